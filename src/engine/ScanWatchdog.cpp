#include "engine/ScanEngine.h"

#include "core/AppContext.h"
#include "core/Clock.h"
#include "core/ErrorReport.h"
#include "engine/FetchPool.h"
#include "engine/FillServer.h"
#include "engine/NewsClient.h"
#include "engine/ScanShared.h"
#include "engine/ScanView.h"

#include <algorithm>
#include <limits>

using namespace ScanShared;

// From 10:00:00.900 to 10:00:01.100 this gives 1, although only 0.2 seconds have passed; from
// 10:00:01.100 to 10:00:01.900 it gives 0. The result is negative when to lies in an earlier
// second.
qint64 ScanEngine::secondsBetween(const QDateTime& from, const QDateTime& to) const {
    // Second boundaries passed, as a clock with whole seconds counts them.
    return to.toSecsSinceEpoch() - from.toSecsSinceEpoch();
}

void ScanEngine::endRunByTimeout() {
    cancelWaits();
    stopPool();
    renewClient();
    EnableAfterScan();
    m_app.Scanning = false;
    m_context.AwaitingResponse = false;
    m_view.setTimerEnabled(ScanTimerId::ScanTimer, false);
    m_view.connectionChanged({ConnectionStatus::Kind::NotConnected});
    m_view.setTimerEnabled(ScanTimerId::Timer, false);
}

void ScanEngine::tellProgress() {
    m_meter.sample(m_app.clock.now().toMSecsSinceEpoch(), m_client->bytesReceived());
    ScanProgress progress;
    progress.bytesPerSecond = m_meter.bytesPerSecond();
    progress.peakBytesPerSecond = m_meter.peakBytesPerSecond();
    progress.articlesSkipped = m_context.ArticlesSkipped;
    const bool article =
        m_context.State == SessionState::AwaitHeader || m_context.State == SessionState::AwaitArticle;
    if (m_fileParts >= 2 && article) {
        progress.fileParts = m_fileParts;
        progress.partsDone = m_partsDone;
        if (m_context.State == SessionState::AwaitArticle && m_context.Current.Bytes > 0)
            progress.partShare = double(m_client->ArticleText().size()) / double(m_context.Current.Bytes);
    }
    if (article && m_context.GroupRecord && m_context.Current.ArticleNo > 0) {
        progress.articlesLeft =
            std::max<std::int64_t>(0, m_context.LastArticle - m_context.Current.ArticleNo);
        qint64 lines = 0;
        progress.batchBytesLeft = batchBytesAfterCurrent(&lines);
        // The rest of the group is taken to be like the batch's rest; the
        // article under way counts with what is left of it.
        qint64 bytes = progress.batchBytesLeft;
        if (lines > 0 && progress.articlesLeft > lines)
            bytes += bytes / lines * (progress.articlesLeft - lines);
        if (m_context.State == SessionState::AwaitArticle)
            bytes += std::max<qint64>(0, m_context.Current.Bytes - m_client->ArticleText().size());
        progress.secondsLeft = m_meter.secondsFor(bytes);
    }
    m_view.progressChanged(progress);
    // What the engine asked for last waits behind the articles read ahead:
    // the bytes arriving are theirs, and the status line says so rather
    // than keep the step before.
    if (awaitsBehindReadAhead()) {
        m_view.downloadChanged({DownloadStatus::Kind::ReadAheadArriving});
        // No article is awaited: the throughput is the connection's, in
        // kilobits a second as the article's is.
        m_context.Throughput = progress.bytesPerSecond * 8 / 1024;
        m_view.throughput(m_context.Throughput);
    }
}

bool ScanEngine::awaitsBehindReadAhead() const {
    return m_context.AwaitingResponse &&
           (m_context.State == SessionState::AwaitGroup || m_context.State == SessionState::AwaitOverview) &&
           m_client->readAheadArriving();
}

void ScanEngine::Timer_Timer() {
    trapErrors(m_app.messages, QStringLiteral("Timer_Timer"), [&] {
        if (m_pool)
            m_pool->tick();
        if (m_fill)
            m_fill->tick();
        if (m_app.Scanning)
            tellProgress();
        if (reconnectWaiting() || idleWaiting()) {
            // A wait on the clock, counted down; its end acts by itself.
            m_view.connectionChanged(waitStatus());
            return;
        }
        if (!m_context.AwaitingResponse) {
            m_view.connectionChanged({ConnectionStatus::Kind::NotConnected});
            return;
        }
        const QDateTime now = m_app.clock.now();
        const qint64 quiet = secondsBetween(m_context.LastActivity, now);
        if (quiet <= 30) {
            if (m_context.State == SessionState::AwaitConnect)
                m_view.connectionChanged(serverStatus(ConnectionStatus::Kind::Connecting));
            else if (m_context.State == SessionState::AwaitDisconnect)
                m_view.connectionChanged(serverStatus(ConnectionStatus::Kind::Disconnecting));
            else
                m_view.connectionChanged({ConnectionStatus::Kind::Downloading});
        } else {
            ConnectionStatus silent{ConnectionStatus::Kind::Silent};
            silent.since = m_context.LastActivity.time();
            silent.secondsLeft = std::max<qint64>(0, secondsBetween(now, m_context.ReconnectDeadline));
            m_view.connectionChanged(silent);
            m_view.throughputStalled();
        }
        if (now > m_context.ReconnectDeadline) {
            if (m_context.State == SessionState::AwaitDisconnect) {
                endRunByTimeout(); // State stays AwaitDisconnect
                return;
            }
            ConnectionStatus tooLong{ConnectionStatus::Kind::SilentTooLong};
            tooLong.minutes = m_app.AppSettings.MinutesToWaitBeforeReset;
            m_view.connectionChanged(tooLong);
            // A server that falls silent at one article every time does
            // not hold the scan there for good.
            if (thirdFailureAtArticle())
                skipCurrentArticle();
            Reconnect();
        }
    });
}

void ScanEngine::ScanTimer_Timer() {
    trapErrors(m_app.messages, QStringLiteral("ScanTimer_Timer"), [&] {
        if (!m_app.Scanning)
            return;
        ++m_context.ScanMinutes;
        if (m_context.ScanMinutes == 60) {
            ++m_context.ScanHours;
            m_context.ScanMinutes = 0;
        }
        m_view.scanTime(m_context.ScanHours, m_context.ScanMinutes);
    });
}

void ScanEngine::News_DataReady(int /*index*/) {
    trapErrors(m_app.messages, QStringLiteral("News_DataReady"), [&] {
        // 16-bit counters; past their range they start again at 0, which
        // keeps both throttles working.
        auto bump = [](std::int16_t& counter) {
            counter = counter == std::numeric_limits<std::int16_t>::max()
                          ? 0
                          : static_cast<std::int16_t>(counter + 1);
        };
        bump(m_context.DataEventCount);
        bump(m_context.YieldEventCount);
        if (!m_context.AwaitingResponse || m_context.StopNow)
            return;
        armDeadline();
        if (m_context.State == SessionState::AwaitArticle) {
            if (m_context.DataEventCount > 20) {
                const qint64 length = m_client->ArticleText().size();
                m_view.articleBytes(length, m_context.Current.Bytes);
                qint64 span = secondsBetween(m_context.DownloadStart, m_app.clock.now());
                if (span == 0)
                    span = 1;
                m_context.Throughput = double(length) * 8 / double(span) / 1024;
                m_view.throughput(m_context.Throughput);
                if (m_context.Throughput > m_context.PeakThroughput) {
                    m_context.PeakThroughput = m_context.Throughput;
                    m_view.peakThroughput(m_context.PeakThroughput);
                }
                m_context.DataEventCount = 1;
            }
            // No event loop runs inside this handler: a click or a tick
            // handled here could end the run or replace the client under
            // the caller's feet. The socket's data arrives in pieces, each
            // its own event, so the window stays responsive without it.
            if (m_context.YieldEventCount > 300)
                m_context.YieldEventCount = 0;
        } else if (m_context.State == SessionState::AwaitOverview && !awaitsBehindReadAhead()) {
            DownloadStatus arriving{DownloadStatus::Kind::HeadersArriving};
            arriving.headers = m_client->OverviewCount();
            m_view.downloadChanged(arriving);
        }
    });
}
