#pragma once

#include <QWidget>

class QPlainTextEdit;

// The saved headers of one file; several can be open at once.
class ShowHeaders final : public QWidget {
    Q_OBJECT
public:
    ShowHeaders(const QString& caption, const QString& text, QWidget* parent = nullptr);
    QString text() const;

protected:
    void resizeEvent(QResizeEvent* event) override;

private:
    QPlainTextEdit* m_text1;
};
