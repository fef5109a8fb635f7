#include "headless/ServerSilence.h"

#include "core/Clock.h"
#include "engine/ScanEngine.h"

ServerSilence::ServerSilence(const ScanEngine& engine, const Clock& clock, int minutes,
                             std::function<void()> onSilent)
    : m_engine(engine)
    , m_clock(clock)
    , m_limitSeconds(qint64(minutes) * 60)
    , m_onSilent(std::move(onSilent)) {
    m_tick.setInterval(1000); // as the engine's watchdog looks at its clock
    connect(&m_tick, &QTimer::timeout, this, &ServerSilence::check);
    // Only a reply to what the scan asks counts: a server that greets every
    // new connection and then says nothing more answers nothing.
    connect(&engine, &ScanEngine::serverAnswered, this, [this] {
        switch (m_engine.context().State) {
        case SessionState::AwaitGroup:
        case SessionState::AwaitOverview:
        case SessionState::AwaitHeader:
        case SessionState::AwaitArticle:
            m_lastAnswer = m_clock.now();
            break;
        default:
            break;
        }
    });
}

void ServerSilence::start() {
    if (m_limitSeconds <= 0)
        return;
    m_lastAnswer = m_clock.now();
    m_tick.start();
}

void ServerSilence::check() {
    const QDateTime now = m_clock.now();
    if (m_engine.idleWaiting()) {
        m_lastAnswer = now;
        return;
    }
    if (m_lastAnswer.secsTo(now) < m_limitSeconds)
        return;
    m_tick.stop();
    m_onSilent();
}
