#include "engine/ScanEngine.h"

#include "core/AppContext.h"
#include "core/Messages.h"
#include "core/SiteData.h"
#include "engine/NewsErrors.h"
#include "engine/ScanShared.h"
#include "engine/ScanView.h"

// Every answer of the engine to a failure the client reports
// (News_AsyncError), and the texts it shows for them.

using namespace ScanShared;

namespace {

const QString kReconnectFull = QStringLiteral("Will try to reconnect.");
const QString kReconnectDots = QStringLiteral("Will try to reconnect... ");
const QString kHelpPage = QStringLiteral("https://grabwell.example.org/help/servers.html");

} // namespace

QString ScanEngine::ServerErrorText() const {
    return QStringLiteral("Unable to contact your news server. ") +
           QStringLiteral("Please make sure that you have entered the URL (") + m_view.newsServerText() +
           QStringLiteral(") correctly. Make sure that it is entered ") +
           QStringLiteral("exactly as it is in your news reader's settings.") + QStringLiteral("\n\n") +
           QStringLiteral("If that does not solve the problem, then your news server may be ") +
           QStringLiteral("down at the momement. If you are also unable to connect with your ") +
           QStringLiteral("news reader, then wait a while and try it again.") + QStringLiteral("\n\n") +
           QStringLiteral("If you can connect to your news server with your news reader, then ") +
           QStringLiteral("it is possible that your new server is not compatible with ") + kProgramTitle +
           QStringLiteral(". In that case, or if you have a lot of trouble connecting ") +
           QStringLiteral("or staying connected to your news server, you may want to try a third ") +
           QStringLiteral("party news service. You can find a list of them at: ") + QLatin1Char('(') +
           kHelpPage + QLatin1Char(')') + QLatin1Char('.');
}

QString ScanEngine::currentGroupName() const {
    return m_siteData.eof() ? QString() : m_siteData.current().Name;
}

void ScanEngine::skipCurrentArticle() {
    // Only an entry of the selected group's own batch is recorded.
    if (m_context.GroupRecord && m_currentFromRecord && m_context.Current.ArticleNo != 0)
        recordCurrentArticle();
}

void ScanEngine::News_AsyncError(int /*index*/, std::int32_t number, const QString& description) {
    const QString said = QStringLiteral("Something has gone wrong.\n") + QString::number(number) +
                         QStringLiteral(" - ") + description;
    auto invalidGroup = [&] {
        return said + QStringLiteral("\nYou may have entered an invalid newsgroup: ") + currentGroupName();
    };
    try {
        if (number == 20001 || number == NewsError::ServerClosed) {
            if (m_context.StopNow)
                return;
            m_view.showErrBox(said + QLatin1Char('\n') + kReconnectFull);
            GoToNextGroup();
            Reconnect();
        } else if ((number >= 20002 && number <= 20007) || number == 20009) {
            m_view.showErrBox(said + QLatin1Char('\n') + kReconnectDots);
            Reconnect();
        } else if (number == 20008 || number == NewsError::InvalidGroup) {
            m_view.showErrBox(invalidGroup());
            GoToNextGroup();
            InitGroup();
        } else if (number == NewsError::FailureCode) {
            switch (m_context.State) {
            case SessionState::AwaitConnect:
                // The server cannot be contacted: the run ends.
                m_app.messages.beep();
                m_view.showErrBox(ServerErrorText());
                EnableAfterScan();
                m_app.Scanning = false;
                m_view.setTimerEnabled(ScanTimerId::Timer, false);
                m_view.setTimerEnabled(ScanTimerId::ScanTimer, false);
                m_view.setLabelText(L::lbTimer, kNotConnected);
                break;
            case SessionState::AwaitGroup:
                m_view.showErrBox(invalidGroup());
                GoToNextGroup();
                Reconnect();
                break;
            case SessionState::AwaitHeader:
                skipCurrentArticle();
                Reconnect();
                break;
            default:
                m_view.showErrBox(said + QLatin1Char('\n') + kReconnectDots);
                Reconnect();
                break;
            }
        } else if (number == NewsError::ReadTimeout) {
            if (m_context.StopNow)
                return;
            m_view.showErrBox(said + QLatin1Char('\n') + kReconnectFull);
            Reconnect();
        } else if (number == NewsError::ConnectionReset) {
            m_view.showErrBox(said + QLatin1Char('\n') + kReconnectDots);
            Reconnect();
        } else {
            m_view.showErrBox(said + QLatin1Char('\n') + kReconnectDots);
            skipCurrentArticle();
            Reconnect();
        }
    } catch (const std::exception&) {
        m_view.showErrBox(QStringLiteral("Something has gone wrong.\nErrorHandler: ") +
                          QString::number(number) + QStringLiteral(" - ") + description + QLatin1Char('\n') +
                          kReconnectDots);
        Reconnect();
    }
}
