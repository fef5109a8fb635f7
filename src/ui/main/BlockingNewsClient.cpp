/*
 * Turns the signals of a NewsClient into a plain call that returns or throws. Each public
 * operation passes a member pointer to run, which listens for the answer, starts the operation,
 * waits in a nested loop until the answer or the deadline, and throws AppError on failure.
 */
#include "ui/main/BlockingNewsClient.h"

#include "core/AppError.h"
#include "engine/NewsErrors.h"

#include <QEventLoop>
#include <QTimer>

BlockingNewsClient::BlockingNewsClient(int timeoutMs)
    : m_client(0)
    , m_timeoutMs(timeoutMs) {}

void BlockingNewsClient::Connect() {
    run(&NewsClient::Connect);
}

void BlockingNewsClient::SelectGroup() {
    run(&NewsClient::SelectGroup);
}

void BlockingNewsClient::Disconnect() {
    run(&NewsClient::Disconnect);
}

void BlockingNewsClient::run(void (NewsClient::*operation)()) {
    QEventLoop loop;
    bool ended = false;
    std::int32_t error = 0;
    QString description;
    // Connected before the operation starts, so an answer given during the call itself is heard.
    // With loop as context, the connections also end if the operation throws.
    const QMetaObject::Connection done = QObject::connect(&m_client, &NewsClient::Done, &loop, [&](int, int) {
        ended = true;
        loop.quit();
    });
    const QMetaObject::Connection failed = QObject::connect(
        &m_client, &NewsClient::AsyncError, &loop, [&](int, std::int32_t number, const QString& why) {
            ended = true;
            error = number;
            description = why;
            loop.quit();
        });
    // Connect throws at once for a name that does not resolve.
    (m_client.*operation)();
    bool timedOut = false;
    // quit before exec does nothing, so without this test an answer already in would be waited for
    // until the deadline.
    if (!ended) {
        QTimer deadline;
        deadline.setSingleShot(true);
        QObject::connect(&deadline, &QTimer::timeout, &loop, [&] {
            timedOut = true;
            loop.quit();
        });
        deadline.start(m_timeoutMs);
        // The caller waits as for a plain function call: no click may start
        // something else meanwhile.
        loop.exec(QEventLoop::ExcludeUserInputEvents);
    }
    QObject::disconnect(done);
    QObject::disconnect(failed);
    if (timedOut) {
        // Read before Disconnect, which may change it; it picks the error thrown below.
        const bool connecting = m_client.connecting();
        // Nothing more of this operation is heard: the connection goes.
        m_client.Disconnect();
        if (connecting)
            throw AppError(NewsError::ConnectTimeout, QStringLiteral("Connection timed out"));
        throw AppError(NewsError::ReadTimeout, QStringLiteral("Timed out waiting for the server"));
    }
    if (error != 0)
        throw AppError(error, description);
}
