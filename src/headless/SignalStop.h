#pragma once

#include <QObject>

class QSocketNotifier;

// SIGINT and SIGTERM as a Qt signal in the event loop: the handler only
// writes a byte to a socket pair, which a notifier reads on the loop's turn,
// so nothing runs inside the signal handler.
class SignalStop final : public QObject {
    Q_OBJECT
public:
    explicit SignalStop(QObject* parent = nullptr);
    ~SignalStop() override;

Q_SIGNALS:
    void stopRequested(int signalNumber);

private:
    static void handle(int signalNumber);
    void readSignal();

    QSocketNotifier* m_notifier = nullptr;
};
