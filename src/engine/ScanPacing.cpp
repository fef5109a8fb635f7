#include "engine/ScanEngine.h"

#include "core/AppContext.h"
#include "core/Clock.h"
#include "core/ErrorReport.h"
#include "core/NewsgroupTable.h"
#include "engine/NewsClient.h"
#include "engine/NewsErrors.h"
#include "engine/ScanShared.h"
#include "engine/ScanView.h"

// How the engine keeps its distance from the server: reconnections wait
// 1, 2, 4 ... seconds (at most 5 minutes), the same article failing a third
// time is passed over, and a round over the enabled groups that found
// nothing new is followed by a rest before the next round.

using namespace ScanShared;

void ScanEngine::resetPacing() {
    cancelWaits();
    m_backoff.reset();
    m_reported.clear();
    m_articleFailures.clear();
    m_roundStartId = -1;
    m_roundFoundNew = false;
    m_roundHadError = false;
    m_restDue = false;
}

void ScanEngine::cancelWaits() {
    m_retryWait.reset();
    m_retryAt = QDateTime();
    m_restWait.reset();
    m_idleUntil = QDateTime();
}

void ScanEngine::reportOnce(const QString& key, const QString& message) {
    if (m_reported.contains(key))
        return;
    m_reported.insert(key);
    m_view.showErrBox(message);
}

bool ScanEngine::thirdFailureAtArticle() {
    m_roundHadError = true;
    const bool article =
        m_context.State == SessionState::AwaitHeader || m_context.State == SessionState::AwaitArticle;
    if (!article || !articleUnderWork())
        return false;
    const QPair<int, qint64> key(m_context.GroupRecord->ID, qint64(m_context.Current.ArticleNo));
    if (++m_articleFailures[key] < 3)
        return false;
    m_articleFailures.remove(key);
    m_view.showErrBox(QStringLiteral("Article ") + QString::number(m_context.Current.ArticleNo) +
                      QStringLiteral(" of ") + m_context.GroupRecord->Name +
                      QStringLiteral(" failed three times in a row and is skipped."));
    return true;
}

void ScanEngine::scheduleReconnect(const QString& why) {
    m_roundHadError = true;
    const qint64 wait = m_backoff.next();
    // The failed connection goes now; nothing it still had outstanding can
    // raise an event any more.
    renewClient();
    m_view.articleBytesCleared();
    m_context.State = SessionState::AwaitConnect;
    m_context.AwaitingResponse = true;
    const QDateTime now = m_app.clock.now();
    m_retryWhy = why.trimmed();
    if (!m_retryWhy.endsWith(QLatin1Char('.')))
        m_retryWhy += QLatin1Char('.');
    m_retryAt = now.addSecs(wait);
    // The watchdog guards the connection from when it is asked for.
    m_context.LastActivity = now;
    m_context.ReconnectDeadline = m_retryAt.addSecs(qint64(m_app.AppSettings.MinutesToWaitBeforeReset) * 60);
    m_view.connectionChanged(waitStatus());
    m_retryWait = m_app.clock.callAfter(wait, [this] {
        m_retryWait.reset();
        m_retryAt = QDateTime();
        connectAgain();
    });
}

bool ScanEngine::restBeforeSelecting() {
    if (!m_restDue)
        return false;
    m_restDue = false;
    const qint64 rest = m_app.AppSettings.SecondsBetweenRounds;
    if (rest <= 0)
        return false;
    // Nothing is outstanding: the watchdog only counts down.
    m_context.AwaitingResponse = false;
    m_context.State = SessionState::Connected;
    m_idleUntil = m_app.clock.now().addSecs(rest);
    m_view.downloadChanged({DownloadStatus::Kind::NotDownloading});
    m_view.connectionChanged(waitStatus());
    m_restWait = m_app.clock.callAfter(rest, [this] {
        m_restWait.reset();
        m_idleUntil = QDateTime();
        if (m_context.StopLater)
            disconnectForStopLater();
        else
            InitGroup();
    });
    // Nothing comes until then: what waits for the disk need not wait for
    // its flush to fall due.
    if (m_handler)
        m_handler->flushWaiting();
    return true;
}

void ScanEngine::noteGroupMove() {
    if (m_newsgroups.eof() || m_newsgroups.current().ID != m_roundStartId)
        return;
    // Back at the group the round began with: a round over the enabled
    // groups has ended.
    const bool foundNew = m_roundFoundNew;
    const bool failed = m_roundHadError;
    if (!foundNew)
        m_restDue = true;
    if (!failed)
        m_backoff.reset();
    m_roundFoundNew = false;
    m_roundHadError = false;
    m_view.roundEnded(foundNew, failed);
}

void ScanEngine::noteArticleFetched() {
    m_backoff.reset();
    if (m_context.GroupRecord)
        m_articleFailures.remove({m_context.GroupRecord->ID, qint64(m_context.Current.ArticleNo)});
}

void ScanEngine::disconnectForStopLater() {
    m_view.setTimerEnabled(ScanTimerId::Timer, true);
    armDeadline();
    m_context.State = SessionState::AwaitDisconnect;
    m_client->setConnectAction(2);
}

ConnectionStatus ScanEngine::waitStatus() const {
    const QDateTime now = m_app.clock.now();
    ConnectionStatus status;
    if (m_idleUntil.isValid()) {
        status.kind = ConnectionStatus::Kind::Resting;
        status.secondsLeft = now.secsTo(m_idleUntil);
    } else if (m_retryAt.isValid()) {
        status.kind = ConnectionStatus::Kind::ReconnectWait;
        status.why = m_retryWhy;
        status.secondsLeft = now.secsTo(m_retryAt);
    }
    return status;
}

ConnectionStatus ScanEngine::serverStatus(ConnectionStatus::Kind kind) const {
    ConnectionStatus status{kind};
    status.server = m_view.newsServerText();
    return status;
}

void ScanEngine::endRunNotConnected() {
    cancelWaits();
    stopPool();
    EnableAfterScan();
    m_app.Scanning = false;
    m_view.setTimerEnabled(ScanTimerId::Timer, false);
    m_view.setTimerEnabled(ScanTimerId::ScanTimer, false);
    m_view.connectionChanged({ConnectionStatus::Kind::NotConnected});
}
