#pragma once

#include <QFrame>

class QLabel;
class QPushButton;

// The progress window of a long task: "<message> <i> of <total>" and Cancel,
// which hides the window; the task sees the cancel as the window no longer
// being visible. Esc does not end the program here.
class ProgressWindow final : public QFrame {
    Q_OBJECT
public:
    explicit ProgressWindow(QWidget* parent = nullptr);

    void SetUpWorking(qint16 total, const QString& message);
    void DoWorking(int i);
    QString text() const;
    QPushButton* cancelButton() const { return m_cmdCancel; }

private:
    qint16 m_total = 0;
    QString m_message;
    QLabel* m_workingMessage;
    QPushButton* m_cmdCancel;
};
