#pragma once

#include <QWidget>

class QPlainTextEdit;

// "Whoops": a message in a scrolling box, shown without blocking, so that a
// scan in progress is not held up by a message box. The newest message is
// shown, with how many came before it since the window was cleared (they
// are in the message log).
class ErrBox final : public QWidget {
    Q_OBJECT
public:
    explicit ErrBox(QWidget* parent = nullptr);
    void InitAndOpen(const QString& message);
    // The newest message.
    QString message() const { return m_message; }
    // Messages shown before it.
    int earlier() const { return m_shown > 0 ? m_shown - 1 : 0; }
    // Closed, and the count begins again: a new scan run.
    void clear();

private:
    QPlainTextEdit* m_msg;
    QString m_message;
    int m_shown = 0;
};
