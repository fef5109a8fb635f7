#pragma once

#include "pipeline/PipelineView.h"

#include <QWidget>

class QLabel;
class QLineEdit;
class QPlainTextEdit;

// "Article Info": the subject, sender and other header lines of the article
// being scanned or fetched, filled by the pipeline's LoadPostInfo while the
// window is loaded.
class PostInfo final : public QWidget, public PostInfoView {
    Q_OBJECT
public:
    explicit PostInfo(QWidget* parent = nullptr);

    void setSubject(const QString& text) override;
    void setFrom(const QString& text) override;
    // Lines end in CR LF, as the header lines are listed.
    void setOther(const QString& text) override;

    QString subjectText() const;
    QString fromText() const;
    QString otherText() const;

protected:
    void resizeEvent(QResizeEvent* event) override;

private:
    QPlainTextEdit* m_tbSubject;
    QLineEdit* m_tbFrom;
    QPlainTextEdit* m_tbOther;
    QLabel* m_label1;
};
