#pragma once

#include <QWidget>

class MessageLog;
class QPlainTextEdit;

// "Message Log": the message log as a read-only list, one line an entry
// with its time, newest last; it follows the log while open. Lines can be
// selected and copied, or all copied at once.
class MessageLogWindow final : public QWidget {
    Q_OBJECT
public:
    explicit MessageLogWindow(MessageLog& log, QWidget* parent = nullptr);
    // The lines shown, oldest first.
    QStringList lines() const;
    void copyAll() const;

private:
    QPlainTextEdit* m_list;
};
