#include "engine/ScanEngine.h"

#include "core/AppContext.h"
#include "core/AppError.h"
#include "core/Database.h"
#include "core/DirectoryAccess.h"
#include "core/ErrorReport.h"
#include "core/Messages.h"
#include "core/NewsgroupTable.h"
#include "engine/NewsClient.h"
#include "engine/NewsErrors.h"
#include "engine/ScanShared.h"
#include "engine/ScanView.h"

#include <QFileInfo>
#include <QSqlQuery>

#include <cerrno>
#include <cstring>

using namespace ScanShared;

namespace {

// A folder that is there but takes no new file: every file of the run would
// fail in it, long after the scan began.
constexpr long kNotWritable = ErrorNumber::PathFileAccess;

void testDirectory(const QString& path) {
    if (path.isEmpty())
        throw AppError(kInvalidArgument, QStringLiteral("Invalid procedure call or argument"));
    if (!QFileInfo(path).isDir())
        throw AppError(ErrorNumber::PathNotFound, QStringLiteral("Path not found"));
    if (!directoryTakesNewFiles(path))
        throw AppError(kNotWritable, QString::fromLocal8Bit(std::strerror(errno)));
}

} // namespace

QString ScanEngine::noServerMessage() {
    return QStringLiteral("You must enter the URL for your news server into the News Server box") +
           QStringLiteral(" before you can download anything. It is usually something like ") +
           QLatin1Char('\'') + QStringLiteral("news.example.com") + QLatin1Char('.') + QLatin1Char('\'') +
           QStringLiteral(" You may be able to find it by looking at the settings") +
           QStringLiteral(" of your news reader. Otherwise, you will have to get it from your service ") +
           QStringLiteral("provider.");
}

// Has to run before setConnectAction(1), for a new client as well as for one kept from before. The
// login is cleared when no password is required, so that values set for an earlier connection are
// not used again.
void ScanEngine::setCredentials() {
    m_client->Host = m_view.newsServerText();
    if (m_app.AppSettings.PasswordRequired) {
        m_client->LoginName = m_app.AppSettings.UserName;
        m_client->LoginPassword = m_app.AppSettings.Password;
    } else {
        m_client->LoginName.clear();
        m_client->LoginPassword.clear();
    }
}

void ScanEngine::Scan_Click() {
    try {
        if (m_app.AppSettings.NewsServer == kNoServerText) {
            m_app.messages.information(noServerMessage());
            return;
        }
        if (!CheckDirs())
            return;
        DisableForScan();
        m_app.Scanning = true;
        m_context.AwaitingResponse = true;
        m_view.setTimerEnabled(ScanTimerId::Timer, true);
        m_view.setTimerEnabled(ScanTimerId::ScanTimer, true);
        m_context.ScanMinutes = 0;
        m_context.ScanHours = 0;
        // Each Scan's figures are its own: the peak of an earlier run would
        // say nothing of this one.
        m_meter.restart();
        m_fileParts = 0;
        m_context.PeakThroughput = 0;
        m_view.peakThroughput(0);
        m_view.connectionChanged(serverStatus(ConnectionStatus::Kind::Connecting));
        if (m_newsgroups.eof())
            throw noCurrentRecord();
        resetPacing();
        m_positions.clear();
        m_retries.clear();
        m_emptyEnds.clear();
        const ChannelRow& row = m_newsgroups.current();
        if (row.Name.left(14) == kNoSuchGroup || !row.On)
            GoToNextGroup();
        m_roundStartId = m_newsgroups.current().ID;
        m_context.StopNow = false;
        m_context.StopLater = false;
        armDeadline();
        setCredentials();
        m_context.FirstConnect = true;
        m_context.State = SessionState::AwaitConnect;
        m_client->setConnectAction(1);
    } catch (const std::exception& error) {
        const auto* appError = dynamic_cast<const AppError*>(&error);
        if (appError && NewsError::isNameNotResolved(appError->number())) {
            m_app.messages.beep();
            m_view.showErrBox(ServerErrorText(failureCause(appError->number(), appError->description())) +
                              QStringLiteral("\n\nScan_Click"));
        } else {
            trapErrors(m_app.messages, QStringLiteral("Scan_Click"), [&] { throw; });
        }
        EnableAfterScan();
        m_app.Scanning = false;
        m_view.setTimerEnabled(ScanTimerId::Timer, false);
        m_view.setTimerEnabled(ScanTimerId::ScanTimer, false);
        m_view.connectionChanged({ConnectionStatus::Kind::NotConnected});
    }
}

bool ScanEngine::CheckDirs() {
    m_view.connectionChanged({ConnectionStatus::Kind::CheckingPaths});
    QString underTest;
    try {
        // A database that cannot take the scan's records (read-only, or
        // locked by another program) refuses the scan before anything is saved.
        Database::checkWritable(m_app.AppDatabase);
        QSqlQuery enabled =
            Database::run(m_app.AppDatabase, QStringLiteral("SELECT * FROM Channel WHERE \"On\" = 1"));
        underTest = m_app.AppSettings.PartsDir;
        testDirectory(underTest);
        if (!enabled.next())
            throw noCurrentRecord();
        do {
            if (enabled.value(QStringLiteral("On")).toInt() != 0) {
                underTest = enabled.value(QStringLiteral("Save_To_Dir")).toString();
                testDirectory(underTest);
            }
        } while (enabled.next());
        return true;
    } catch (const AppError& error) {
        if (error.number() == ErrorNumber::PathNotFound || error.number() == ErrorNumber::FileNotFound ||
            error.number() == kInvalidArgument) {
            m_app.messages.information(QStringLiteral("The directory ") + underTest +
                                       QStringLiteral(" was not found. Please restore it before scanning."));
            return false;
        }
        if (error.number() == kNotWritable && !underTest.isEmpty()) {
            m_app.messages.information(QStringLiteral("The directory ") + underTest +
                                       QStringLiteral(" cannot be written (") + error.description() +
                                       QStringLiteral("). Give yourself write permission on it, or ") +
                                       QStringLiteral("choose another folder, before scanning."));
            return false;
        }
        m_app.messages.information(
            errorReportText(QStringLiteral("CheckDirs"), error.number(), error.description()));
        return false;
    }
}

void ScanEngine::DisableForScan() {
    m_view.runStarted();
}

void ScanEngine::EnableAfterScan() {
    m_view.runEnded();
}

void ScanEngine::DoFirstConnect() {
    trapErrors(m_app.messages, QStringLiteral("DoFirstConnect"), [&] {
        m_context.FirstConnect = false;
        startPool();
        InitGroup();
    });
}

void ScanEngine::SubsequentConnect() {
    trapErrors(m_app.messages, QStringLiteral("SubsequentConnect"), [&] { InitGroup(); });
}

void ScanEngine::renewClient() {
    trapErrors(m_app.messages, QStringLiteral("IdLikeAFreshControlPlease"), [&] {
        // The old instance goes first: at most one exists at any time, and
        // whatever it still had outstanding raises nothing more. What it
        // received whole, and the article it was fetching, go to the new
        // one: nothing that arrived is asked for again.
        m_poolWait = 0;
        NewsClient::Handover handover = m_client->handOver();
        m_client.reset();
        m_context.ClientIndex = static_cast<std::int16_t>(m_context.ClientIndex + 1);
        if (m_context.ClientIndex > 10)
            m_context.ClientIndex = 1;
        makeClient();
        m_client->takeOver(std::move(handover));
    });
}

void ScanEngine::Reconnect() {
    cancelWaits();
    renewClient();
    connectAgain();
}

void ScanEngine::connectAgain() {
    try {
        armDeadline();
        setCredentials();
        m_view.articleBytesCleared();
        m_context.State = SessionState::AwaitConnect;
        m_client->setConnectAction(1);
    } catch (const AppError& error) {
        // AwaitingResponse stays true: the watchdog tries again at the next deadline.
        if (NewsError::isNameNotResolved(error.number()))
            m_app.messages.information(QStringLiteral("Can't connect to news server.\n") +
                                       failureCause(error.number(), error.description()));
        else
            m_app.messages.information(
                errorReportText(QStringLiteral("Reconnect"), error.number(), error.description()));
    }
}

void ScanEngine::disconnectGracefully() {
    trapErrors(m_app.messages, QStringLiteral("GracefullDisconnect"), [&] {
        // Asked again while the goodbye is under way (a failure found by
        // two steps): the one QUIT goes on, or the watchdog ends the run.
        if (m_context.StopNow && m_context.State == SessionState::AwaitDisconnect)
            return;
        m_context.StopNow = true;
        cancelWaits();
        // The disconnect is outstanding (also after a rest between rounds,
        // when nothing was): the watchdog ends the run if it gets no answer.
        m_context.AwaitingResponse = true;
        m_view.setTimerEnabled(ScanTimerId::Timer, true);
        armDeadline();
        m_context.State = SessionState::AwaitDisconnect;
        stopPool();
        m_client->setConnectAction(2);
    });
}

void ScanEngine::failRun() {
    m_view.runFailed();
    disconnectGracefully();
}

void ScanEngine::cbStopNow_Click() {
    trapErrors(m_app.messages, QStringLiteral("cbStopNow_Click"), [&] { disconnectGracefully(); });
}

void ScanEngine::cbStopLater_Click() {
    trapErrors(m_app.messages, QStringLiteral("cbStopLater_Click"), [&] {
        // The watchdog's status text would overwrite the line below.
        m_view.setTimerEnabled(ScanTimerId::Timer, false);
        m_view.connectionChanged({ConnectionStatus::Kind::StoppingLater});
        m_view.stopLaterChanged(true);
        m_context.StopLater = true;
        if (idleWaiting()) {
            // Resting between rounds: nothing is being fetched, the run ends now.
            cancelWaits();
            disconnectForStopLater();
        }
    });
}

void ScanEngine::cbDontStop_Click() {
    trapErrors(m_app.messages, QStringLiteral("cbDontStop_Click"), [&] {
        m_view.setTimerEnabled(ScanTimerId::Timer, true);
        m_view.stopLaterChanged(false);
        m_context.StopLater = false;
    });
}

void ScanEngine::endRun() {
    cancelWaits();
    stopPool();
    if (m_handler)
        m_handler->flushWrites();
    m_context.State = SessionState::Idle;
    m_view.scanStopped();
    m_app.Scanning = false;
    m_context.AwaitingResponse = false;
    renewClient();
    EnableAfterScan();
}

void ScanEngine::News_Done(int /*index*/, int /*status*/) {
    trapErrors(m_app.messages, QStringLiteral("News_Done"), [&] {
        switch (m_context.State) {
        case SessionState::AwaitGroup:
            m_context.AwaitingResponse = false;
            GroupSelected();
            break;
        case SessionState::AwaitArticle:
            m_context.AwaitingResponse = false;
            noteArticleFetched();
            GotArticle();
            break;
        case SessionState::AwaitHeader:
            m_context.AwaitingResponse = false;
            GotHeader();
            break;
        case SessionState::AwaitOverview:
            m_context.AwaitingResponse = false;
            overviewDone();
            break;
        case SessionState::AwaitConnect:
            m_context.AwaitingResponse = false;
            m_context.State = SessionState::Connected;
            if (m_context.FirstConnect)
                DoFirstConnect();
            else
                SubsequentConnect();
            break;
        case SessionState::AwaitDisconnect:
            endRun();
            break;
        default:
            m_app.messages.information(QStringLiteral("Unexpected state."));
            break;
        }
    });
}
