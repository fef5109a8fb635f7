#include "engine/ScanEngine.h"

#include "core/AppContext.h"
#include "core/AppError.h"
#include "core/Clock.h"
#include "core/Database.h"
#include "core/ErrorReport.h"
#include "core/Messages.h"
#include "core/SiteData.h"
#include "engine/NewsClient.h"
#include "engine/NewsErrors.h"
#include "engine/ScanFormat.h"
#include "engine/ScanView.h"

#include <QCoreApplication>
#include <QFileInfo>
#include <QSqlQuery>
#include <QVarLengthArray>

#include <cmath>
#include <limits>

namespace {

using L = ScanLabel;
using C = ScanControl;

const QString kNotConnected = QStringLiteral("Status: Not connected.");
const QString kNoSuchGroup = QStringLiteral("No such group:");
const QString kNameMissing = QStringLiteral("News group must be filled in.");
const QString kReconnectFull = QStringLiteral("Will try to reconnect.");
const QString kReconnectDots = QStringLiteral("Will try to reconnect... ");
const QString kHelpPage = QStringLiteral("https://grabwell.example.org/help/servers.html");
constexpr int kBatchSpan = 101; // a batch is start to start + 101: 102 article numbers
constexpr long kNoCurrentRecord = 3021;
constexpr long kInvalidArgument = 5;

AppError noCurrentRecord() {
    return AppError(kNoCurrentRecord, QStringLiteral("No current record."));
}

// The number at the start of an overview field, as the field's leading
// decimal text reads (digits, an optional fraction), to the nearest 32-bit
// integer; 0 when the field does not start with a number.
std::int32_t leadingNumber(QByteArrayView field) {
    qsizetype at = 0;
    while (at < field.size() && (field[at] == ' ' || field[at] == '\t'))
        ++at;
    const qsizetype start = at;
    if (at < field.size() && (field[at] == '-' || field[at] == '+'))
        ++at;
    while (at < field.size() && std::isdigit(static_cast<unsigned char>(field[at])))
        ++at;
    if (at < field.size() && field[at] == '.') {
        ++at;
        while (at < field.size() && std::isdigit(static_cast<unsigned char>(field[at])))
            ++at;
    }
    bool ok = false;
    const double value = field.sliced(start, at - start).toByteArray().toDouble(&ok);
    if (!ok)
        return 0;
    const double rounded = std::nearbyint(value); // halves to even
    if (rounded > std::numeric_limits<std::int32_t>::max() ||
        rounded < std::numeric_limits<std::int32_t>::min())
        throw AppError(ErrorNumber::Overflow, QStringLiteral("Overflow"));
    return static_cast<std::int32_t>(rounded);
}

void testDirectory(const QString& path) {
    if (path.isEmpty())
        throw AppError(kInvalidArgument, QStringLiteral("Invalid procedure call or argument"));
    if (!QFileInfo(path).isDir())
        throw AppError(ErrorNumber::PathNotFound, QStringLiteral("Path not found"));
}

} // namespace

ScanEngine::ScanEngine(AppContext& app, SiteData& siteData, ScanView& view, QObject* parent)
    : QObject(parent)
    , m_app(app)
    , m_siteData(siteData)
    , m_view(view) {
    m_context.ClientIndex = 1;
    makeClient();
}

ScanEngine::~ScanEngine() = default;

void ScanEngine::setExtraCaCertificates(const QList<QSslCertificate>& certificates) {
    m_extraCa = certificates;
    m_client->addCaCertificates(certificates);
}

void ScanEngine::setReadAhead(int headers) {
    m_readAhead = headers;
    m_client->setReadAhead(headers);
}

void ScanEngine::setWholeArticleHint(WholeArticleHint hint) {
    m_wholeHint = std::move(hint);
    m_client->setWholeArticleHint(m_wholeHint);
}

void ScanEngine::setArticleReadAheadBytes(qint64 bytes) {
    m_articleReadAheadBytes = bytes;
    m_client->setArticleReadAheadBytes(bytes);
}

void ScanEngine::makeClient() {
    m_client = std::make_unique<NewsClient>(m_context.ClientIndex);
    m_client->Blocking = false;
    m_client->addCaCertificates(m_extraCa);
    if (m_readAhead >= 0)
        m_client->setReadAhead(m_readAhead);
    m_client->setWholeArticleHint(m_wholeHint);
    if (m_articleReadAheadBytes >= 0)
        m_client->setArticleReadAheadBytes(m_articleReadAheadBytes);
    connect(m_client.get(), &NewsClient::Done, this, &ScanEngine::News_Done);
    connect(m_client.get(), &NewsClient::DataReady, this, &ScanEngine::News_DataReady);
    connect(m_client.get(), &NewsClient::AsyncError, this, &ScanEngine::News_AsyncError);
}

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

void ScanEngine::armDeadline() {
    m_context.LastActivity = m_app.clock.now();
    m_context.ReconnectDeadline =
        m_context.LastActivity.addSecs(qint64(m_app.AppSettings.MinutesToWaitBeforeReset) * 60);
}

qint64 ScanEngine::secondsBetween(const QDateTime& from, const QDateTime& to) const {
    // Second boundaries passed, as a clock with whole seconds counts them.
    return to.toSecsSinceEpoch() - from.toSecsSinceEpoch();
}

QString ScanEngine::currentGroupName() const {
    return m_siteData.eof() ? QString() : m_siteData.current().Name;
}

QString ScanEngine::noServerMessage() {
    return QStringLiteral("You must enter the URL for your news server into the News Server box") +
           QStringLiteral(" before you can download anything. It is usually something like ") +
           QLatin1Char('\'') + QStringLiteral("news.example.com") + QLatin1Char('.') + QLatin1Char('\'') +
           QStringLiteral(" You may be able to find it by looking at the settings") +
           QStringLiteral(" of your news reader. Otherwise, you will have to get it from your service ") +
           QStringLiteral("provider.");
}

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

// ---- Session ---------------------------------------------------------------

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
        m_view.setLabelText(L::lbTimer, QStringLiteral("Status: Connecting to ") + m_view.newsServerText() +
                                            QStringLiteral("..."));
        if (m_siteData.eof())
            throw noCurrentRecord();
        const ChannelRow& row = m_siteData.current();
        if (row.Name.left(14) == kNoSuchGroup || !row.On)
            GoToNextGroup();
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
            m_view.showErrBox(ServerErrorText() + QStringLiteral("\n\nScan_Click"));
        } else {
            trapErrors(m_app.messages, QStringLiteral("Scan_Click"), [&] { throw; });
        }
        EnableAfterScan();
        m_app.Scanning = false;
        m_view.setTimerEnabled(ScanTimerId::Timer, false);
        m_view.setTimerEnabled(ScanTimerId::ScanTimer, false);
        m_view.setLabelText(L::lbTimer, kNotConnected);
    }
}

bool ScanEngine::CheckDirs() {
    m_view.setLabelText(L::lbTimer, QStringLiteral("Status: Checking download paths..."));
    QString underTest;
    try {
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
        m_app.messages.information(
            errorReportText(QStringLiteral("CheckDirs"), error.number(), error.description()));
        return false;
    }
}

void ScanEngine::DisableForScan() {
    m_view.setControlEnabled(C::mnuFile, false);
    m_view.setControlEnabled(C::SiteGrid, false);
    m_view.setControlEnabled(C::tbNewsServer, false);
    m_view.setControlEnabled(C::cbStopNow, true);
    m_view.setControlEnabled(C::cbStopLater, true);
    m_view.setControlEnabled(C::Scan, false);
}

void ScanEngine::EnableAfterScan() {
    m_view.setControlEnabled(C::mnuFile, true);
    m_view.setControlEnabled(C::SiteGrid, true);
    m_view.setControlEnabled(C::tbNewsServer, true);
    m_view.setControlEnabled(C::cbStopNow, false);
    m_view.setControlEnabled(C::cbStopLater, false);
    m_view.setControlVisible(C::cbStopLater, true);
    m_view.setControlVisible(C::cbDontStop, false);
    m_view.setControlEnabled(C::Scan, true);
}

void ScanEngine::DoFirstConnect() {
    trapErrors(m_app.messages, QStringLiteral("DoFirstConnect"), [&] {
        m_context.FirstConnect = false;
        InitGroup();
    });
}

void ScanEngine::SubsequentConnect() {
    trapErrors(m_app.messages, QStringLiteral("SubsequentConnect"), [&] { InitGroup(); });
}

void ScanEngine::IdLikeAFreshControlPlease() {
    trapErrors(m_app.messages, QStringLiteral("IdLikeAFreshControlPlease"), [&] {
        // The old instance goes first: at most one exists at any time, and
        // whatever it still had outstanding raises nothing more.
        m_client.reset();
        m_context.ClientIndex = static_cast<std::int16_t>(m_context.ClientIndex + 1);
        if (m_context.ClientIndex > 10)
            m_context.ClientIndex = 1;
        makeClient();
    });
}

void ScanEngine::Reconnect() {
    try {
        IdLikeAFreshControlPlease();
        armDeadline();
        m_client->Blocking = false;
        setCredentials();
        m_view.setLabelText(L::lbBytes, QStringLiteral("0"));
        m_context.State = SessionState::AwaitConnect;
        m_client->setConnectAction(1);
    } catch (const AppError& error) {
        // AwaitingResponse stays true: the watchdog tries again at the next deadline.
        if (NewsError::isNameNotResolved(error.number()))
            m_app.messages.information(QStringLiteral("Can't connect to news server."));
        else
            m_app.messages.information(
                errorReportText(QStringLiteral("Reconnect"), error.number(), error.description()));
    }
}

void ScanEngine::GracefullDisconnect() {
    trapErrors(m_app.messages, QStringLiteral("GracefullDisconnect"), [&] {
        m_context.StopNow = true;
        m_view.setTimerEnabled(ScanTimerId::Timer, true);
        armDeadline();
        m_context.State = SessionState::AwaitDisconnect;
        m_client->setConnectAction(2);
    });
}

void ScanEngine::cbStopNow_Click() {
    trapErrors(m_app.messages, QStringLiteral("cbStopNow_Click"), [&] { GracefullDisconnect(); });
}

void ScanEngine::cbStopLater_Click() {
    trapErrors(m_app.messages, QStringLiteral("cbStopLater_Click"), [&] {
        // The watchdog's status text would overwrite the line below.
        m_view.setTimerEnabled(ScanTimerId::Timer, false);
        m_view.setLabelText(L::lbTimer, QStringLiteral("Will stop after the current file is downloaded."));
        m_view.setControlVisible(C::cbStopLater, false);
        m_view.setControlVisible(C::cbDontStop, true);
        m_context.StopLater = true;
    });
}

void ScanEngine::cbDontStop_Click() {
    trapErrors(m_app.messages, QStringLiteral("cbDontStop_Click"), [&] {
        m_view.setTimerEnabled(ScanTimerId::Timer, true);
        m_view.setControlVisible(C::cbDontStop, false);
        m_view.setControlVisible(C::cbStopLater, true);
        m_context.StopLater = false;
    });
}

void ScanEngine::endRun() {
    m_context.State = SessionState::Idle;
    m_view.setLabelText(L::lbStatus, QStringLiteral("Not scanning."));
    m_view.setLabelText(L::lbStatus2, QStringLiteral("Not downloading."));
    m_view.setLabelText(L::lbBytes, QStringLiteral("0"));
    m_view.setLabelText(L::lbPartsLeft, QString());
    m_app.Scanning = false;
    m_context.AwaitingResponse = false;
    IdLikeAFreshControlPlease();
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
            GotArticle();
            break;
        case SessionState::AwaitHeader:
            m_context.AwaitingResponse = false;
            GotHeader();
            break;
        case SessionState::AwaitOverview:
            m_context.AwaitingResponse = false;
            XOverDone();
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

// ---- Group selection and overview ------------------------------------------

void ScanEngine::InitGroup() {
    trapErrors(m_app.messages, QStringLiteral("InitGroup"), [&] {
        if (m_siteData.eof())
            throw noCurrentRecord();
        const ChannelRow& row = m_siteData.current();
        m_client->GroupName = row.Name;
        m_context.GroupSaveDir = row.Save_To_Dir;
        if (!m_context.GroupSaveDir.endsWith(QLatin1Char('/')))
            m_context.GroupSaveDir += QLatin1Char('/');
        m_context.GroupFileCount = 0;
        m_context.AwaitingResponse = true;
        armDeadline();
        m_context.State = SessionState::AwaitGroup;
        m_client->SelectGroup();
    });
}

void ScanEngine::GroupSelected() {
    trapErrors(m_app.messages, QStringLiteral("GroupSelected"), [&] {
        if (m_siteData.eof())
            throw noCurrentRecord();
        QSqlQuery found =
            Database::run(m_app.AppDatabase, QStringLiteral("SELECT * FROM Channel WHERE ID = ?"),
                          {m_siteData.current().ID});
        m_context.GroupRecord.reset();
        m_currentFromRecord = false;
        if (!found.next()) {
            m_app.messages.information(QStringLiteral("Can't find newsgroup in database."));
            return;
        }
        m_context.GroupRecord = GroupRow{found.value(QStringLiteral("ID")).toInt(),
                                         found.value(QStringLiteral("Name")).toString(),
                                         found.value(QStringLiteral("LastMessageID"))};
        m_context.FirstArticle = m_client->FirstArticle;
        m_context.LastArticle = m_client->LastArticle;
        m_context.ArticleCount = checkedAdd(m_context.LastArticle, -std::int64_t(m_context.FirstArticle));
        const QVariant& storedValue = m_context.GroupRecord->LastMessageID;
        const qint64 stored = storedValue.isNull() ? 0 : storedValue.toLongLong();
        // A stored number below the group's first article means the server
        // has expired those articles: the group restarts at its beginning.
        if (stored != 0 && stored >= m_context.FirstArticle)
            m_client->FirstArticle = checkedAdd(stored, 1);
        m_view.setLabelText(L::lbStatus2,
                            QStringLiteral("Getting headers for ") + m_context.GroupRecord->Name);
        m_client->LastArticle = checkedAdd(m_client->FirstArticle, kBatchSpan);
        armDeadline();
        m_context.AwaitingResponse = true;
        m_context.State = SessionState::AwaitOverview;
        m_client->FetchOverview();
    });
}

void ScanEngine::XOverDone() {
    trapErrors(m_app.messages, QStringLiteral("XOverDone"), [&] {
        m_context.OverviewIndex = 0;
        m_view.setLabelText(L::lbStatus2, QStringLiteral("Got headers."));
        ScanGroup();
    });
}

void ScanEngine::GetMoreHeaders() {
    if (!m_context.GroupRecord)
        throw noCurrentRecord();
    const QVariant& stored = m_context.GroupRecord->LastMessageID;
    if (!stored.isNull() && stored.toLongLong() >= m_context.LastArticle) {
        GoToNextGroup();
        InitGroup();
        return;
    }
    m_client->FirstArticle = checkedAdd(m_client->LastArticle, 1);
    // LastArticle is the end the server reported at selection; later posts
    // are picked up the next time the group is selected.
    if (m_client->FirstArticle > m_context.LastArticle) {
        GoToNextGroup();
        InitGroup();
        return;
    }
    m_client->LastArticle = checkedAdd(m_client->FirstArticle, kBatchSpan);
    armDeadline();
    m_context.AwaitingResponse = true;
    m_context.State = SessionState::AwaitOverview;
    m_client->FetchOverview();
}

void ScanEngine::DecodeOXoverHeader() {
    m_context.Current = OverviewEntry();
    const QByteArray& line = m_client->OverviewLine(m_context.OverviewIndex);
    // number, subject, from, date, message-id, references, bytes, lines
    // (RFC 2980 2.8); fields after the eighth are ignored.
    QVarLengthArray<QByteArrayView, 9> fields;
    for (qsizetype from = 0; fields.size() < 8;) {
        const qsizetype tab = line.indexOf('\t', from);
        if (tab < 0) {
            fields.append(QByteArrayView(line).sliced(from));
            break;
        }
        fields.append(QByteArrayView(line).sliced(from, tab - from));
        from = tab + 1;
    }
    if (fields.size() < 8)
        throw AppError(kInvalidArgument, QStringLiteral("Invalid procedure call or argument"));
    OverviewEntry& entry = m_context.Current;
    entry.ArticleNo = leadingNumber(fields[0]);
    entry.Subject = serverText(fields[1]);
    entry.From = serverText(fields[2]);
    entry.Date = serverText(fields[3]);
    entry.MessageID = serverText(fields[4]);
    entry.References = serverText(fields[5]);
    entry.Bytes = leadingNumber(fields[6]);
    entry.Lines = leadingNumber(fields[7]);
    m_currentFromRecord = true;
}

// ---- Scan loop -------------------------------------------------------------

void ScanEngine::ScanGroup() {
    trapErrors(m_app.messages, QStringLiteral("ScanGroup"), [&] {
        if (m_context.StopNow)
            return; // a disconnect is under way
        if (m_context.StopLater) {
            m_view.setTimerEnabled(ScanTimerId::Timer, true);
            armDeadline();
            m_context.State = SessionState::AwaitDisconnect;
            m_client->setConnectAction(2);
            return;
        }
        if (m_context.ExpiryDue) {
            ExpireStaleParts();
            m_context.ExpiryDue = false;
        }
        if (m_app.AppSettings.RotateGroupsOn &&
            m_context.GroupFileCount >= m_app.AppSettings.RotateGroupsNo) {
            // The rest of the batch is dropped; the group resumes after its
            // stored position when it is next selected.
            GoToNextGroup();
            InitGroup();
            return;
        }
        if (m_context.OverviewIndex < m_client->OverviewCount()) {
            DecodeOXoverHeader();
            const std::int32_t position =
                checkedAdd(m_context.Current.ArticleNo - std::int64_t(m_context.FirstArticle), 1);
            m_view.setLabelText(L::lbStatus, QString::number(m_context.ArticleCount) +
                                                 QStringLiteral(" articles in group. Currently on ") +
                                                 QString::number(position) + QLatin1Char('.'));
            m_context.AwaitingResponse = true;
            armDeadline();
            m_client->ArticleNumber = m_context.Current.ArticleNo;
            m_context.DownloadStart = m_app.clock.now();
            m_context.State = SessionState::AwaitHeader;
            m_client->FetchHeader();
            return;
        }
        GetMoreHeaders();
    });
}

void ScanEngine::GoToNextGroup() {
    trapErrors(m_app.messages, QStringLiteral("GoToNextGroup"), [&] {
        m_view.setLabelText(L::lbStatus2, QStringLiteral("Not downloading."));
        m_view.setLabelText(L::lbBytes, QStringLiteral("0"));
        m_view.setLabelText(L::lbPartsLeft, QString());
        if (m_siteData.eof())
            return;
        const int count = m_siteData.rowCount();
        const int start = m_siteData.currentIndex();
        const int startId = m_siteData.current().ID;
        int at = start;
        // One pass at most: the walk stops wherever it lands on the starting
        // row, even on one of the rows it moves over unseen.
        auto step = [&] {
            at = (at + 1) % count;
            return m_siteData.row(at).ID == startId;
        };
        for (int guard = 0; guard <= count; ++guard) {
            if (step())
                break;
            if (m_siteData.row(at).Name.startsWith(kNoSuchGroup) && step())
                break;
            if (m_siteData.row(at).Name.startsWith(kNameMissing) && step())
                break;
            if (m_siteData.row(at).On)
                break;
        }
        m_siteData.setCurrentIndex(at);
        m_view.selectGroupRow(at);
    });
}

// ---- The post handler's steps -----------------------------------------------

void ScanEngine::setPostHandler(PostHandler* handler) {
    m_handler = handler;
    if (handler)
        setWholeArticleHint([handler](const QByteArray& line) { return handler->probablyFetched(line); });
    else
        setWholeArticleHint({});
}

void ScanEngine::GotHeader() {
    if (m_handler) {
        m_handler->GotHeader();
        return;
    }
    trapErrors(m_app.messages, QStringLiteral("GotHeader"), [&] {
        recordCurrentArticle();
        nextArticle();
    });
}

void ScanEngine::GotArticle() {
    if (m_handler) {
        m_handler->GotArticle();
        return;
    }
    trapErrors(m_app.messages, QStringLiteral("GotArticle"), [&] {
        // Reached only once a handler has asked for articles: the article is
        // finished with and the loop goes on.
        recordCurrentArticle();
        countGroupFiles(1);
        nextArticle();
    });
}

void ScanEngine::ExpireStaleParts() {
    if (m_handler)
        m_handler->ExpireStaleParts();
}

void ScanEngine::fetchArticle() {
    m_context.AwaitingResponse = true;
    m_client->ArticleNumber = m_context.Current.ArticleNo;
    m_context.DownloadStart = m_app.clock.now();
    m_context.State = SessionState::AwaitArticle;
    m_client->FetchArticle();
}

void ScanEngine::recordCurrentArticle() {
    if (!m_context.GroupRecord)
        throw noCurrentRecord();
    const std::int32_t number = m_context.Current.ArticleNo;
    m_recordStatement.run(m_app.AppDatabase, {number, m_context.GroupRecord->ID});
    m_context.GroupRecord->LastMessageID = number;
}

void ScanEngine::nextArticle() {
    ++m_context.OverviewIndex;
    ScanGroup();
}

void ScanEngine::countGroupFiles(int files) {
    m_context.GroupFileCount += files;
}

QString ScanEngine::groupName() const {
    return m_context.GroupRecord ? m_context.GroupRecord->Name : QString();
}

void ScanEngine::setStatusLine(const QString& text) {
    m_view.setLabelText(L::lbStatus2, text);
}

void ScanEngine::setPartsLeft(const QString& text) {
    m_view.setLabelText(L::lbPartsLeft, text);
}

void ScanEngine::showErrBox(const QString& message) {
    m_view.showErrBox(message);
}

// ---- Watchdog, scan clock, progress, server errors -------------------------

void ScanEngine::endRunByTimeout() {
    IdLikeAFreshControlPlease();
    EnableAfterScan();
    m_app.Scanning = false;
    m_context.AwaitingResponse = false;
    m_view.setTimerEnabled(ScanTimerId::ScanTimer, false);
    m_view.setLabelText(L::lbTimer, kNotConnected);
    m_view.setTimerEnabled(ScanTimerId::Timer, false);
}

void ScanEngine::Timer_Timer() {
    trapErrors(m_app.messages, QStringLiteral("Timer_Timer"), [&] {
        auto show = [&](const QString& text) {
            if (m_view.labelText(L::lbTimer) != text)
                m_view.setLabelText(L::lbTimer, text);
        };
        if (!m_context.AwaitingResponse) {
            show(kNotConnected);
            return;
        }
        const QDateTime now = m_app.clock.now();
        const qint64 quiet = secondsBetween(m_context.LastActivity, now);
        if (quiet <= 30) {
            if (m_context.State == SessionState::AwaitConnect)
                show(QStringLiteral("Status: Connecting to ") + m_view.newsServerText() +
                     QStringLiteral("..."));
            else if (m_context.State == SessionState::AwaitDisconnect)
                show(QStringLiteral("Status: Disconnecting from ") + m_view.newsServerText() +
                     QStringLiteral("..."));
            else
                show(QStringLiteral("Status: Downloading..."));
        } else {
            const QTime last = m_context.LastActivity.time();
            const int hour = last.hour() > 12 ? last.hour() - 12 : last.hour();
            const qint64 left = std::max<qint64>(0, secondsBetween(now, m_context.ReconnectDeadline));
            m_view.setLabelText(
                L::lbTimer, QStringLiteral("No response since ") + QString::number(hour) + QLatin1Char(':') +
                                ScanFormat::twoDigits(last.minute()) + QLatin1Char(':') +
                                ScanFormat::twoDigits(last.second()) + QLatin1Char('.') +
                                QStringLiteral(" Will try to reconnect in: ") + QString::number(left / 60) +
                                QLatin1Char(':') + ScanFormat::twoDigits(int(left % 60)) + QLatin1Char('.'));
            m_view.setLabelText(L::lbThroughput, QStringLiteral("0"));
        }
        if (now > m_context.ReconnectDeadline) {
            if (m_context.State == SessionState::AwaitDisconnect) {
                endRunByTimeout(); // State stays AwaitDisconnect
                return;
            }
            m_view.setLabelText(L::lbTimer, QStringLiteral("No response after ") +
                                                QString::number(m_app.AppSettings.MinutesToWaitBeforeReset) +
                                                QStringLiteral(" minutes. Will try to reconnect..."));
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
        m_view.setLabelText(L::lbScanTime, ScanFormat::twoDigits(m_context.ScanHours) + QLatin1Char(':') +
                                               ScanFormat::twoDigits(m_context.ScanMinutes));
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
                // An overview byte count at or below the text received
                // (0 included) shows as complete.
                if (m_context.Current.Bytes <= length)
                    m_view.setLabelText(L::lbBytes,
                                        ScanFormat::thousands(length) + QStringLiteral(" - 100%"));
                else
                    m_view.setLabelText(L::lbBytes,
                                        ScanFormat::thousands(length) + QStringLiteral(" - ") +
                                            ScanFormat::percent(double(length) / m_context.Current.Bytes));
                qint64 span = secondsBetween(m_context.DownloadStart, m_app.clock.now());
                if (span == 0)
                    span = 1;
                m_context.Throughput = double(length) * 8 / double(span) / 1024;
                m_view.setLabelText(L::lbThroughput, ScanFormat::oneDecimal(m_context.Throughput));
                if (m_context.Throughput > m_context.PeakThroughput) {
                    m_context.PeakThroughput = m_context.Throughput;
                    m_view.setLabelText(L::lbPeakThroughput,
                                        ScanFormat::oneDecimal(m_context.PeakThroughput));
                }
                m_context.DataEventCount = 1;
            }
            if (m_context.YieldEventCount > 300) {
                // The one place the engine lets other events run inside a handler.
                QCoreApplication::processEvents();
                m_context.YieldEventCount = 0;
            }
        } else if (m_context.State == SessionState::AwaitOverview) {
            const int n = m_client->OverviewCount();
            m_view.setLabelText(L::lbStatus2,
                                QStringLiteral("Downloading headers: ") + QString::number(n) +
                                    QStringLiteral(" - ") +
                                    (n <= 101 ? ScanFormat::percent(n / 101.0) : QStringLiteral("100%")));
        }
    });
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
