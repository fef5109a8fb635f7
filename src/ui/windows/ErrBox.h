#pragma once

#include <QWidget>

class QPlainTextEdit;

// "Whoops": a message in a scrolling box, shown without blocking, so that a
// scan in progress is not held up by a message box.
class ErrBox final : public QWidget {
    Q_OBJECT
public:
    explicit ErrBox(QWidget* parent = nullptr);
    void InitAndOpen(const QString& message);
    QString message() const;

private:
    QPlainTextEdit* m_msg;
};
