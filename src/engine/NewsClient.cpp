#include "engine/NewsClient.h"

#include "core/AppError.h"
#include "engine/NewsClientCodes.h"
#include "engine/NewsErrors.h"

#include <QStringDecoder>
#include <QTimer>

#include <algorithm>
#include <atomic>
#include <utility>

using namespace newsclient;

namespace {

std::atomic<int> g_liveInstances{0};

} // namespace

QString serverText(QByteArrayView bytes) {
    QStringDecoder utf8(QStringDecoder::Utf8, QStringDecoder::Flag::Stateless);
    QString text = utf8(bytes);
    if (!utf8.hasError())
        return text;
    return QString::fromLatin1(bytes);
}

QString newsclient::replyText(int code, const QByteArray& status) {
    return QString::number(code) + QLatin1Char(' ') + serverText(status);
}

NewsClient::NewsClient(int index, QObject* parent)
    : QObject(parent)
    , m_index(index)
    , m_transport(*this, {[this] { onReadyRead(); },
                          [this](QAbstractSocket::SocketError error) { onSocketError(error); },
                          [this] { onDisconnected(); }}) {
    ++g_liveInstances;
    m_greetingWait.setSingleShot(true);
    connect(&m_greetingWait, &QTimer::timeout, this, &NewsClient::onNoGreeting);
}

NewsClient::~NewsClient() {
    // A destroyed instance drops its connection without a goodbye and
    // raises nothing more.
    dropSocket();
    --g_liveInstances;
}

int NewsClient::liveInstances() {
    return g_liveInstances;
}

void NewsClient::addCaCertificates(const QList<QSslCertificate>& certificates) {
    m_extraCa += certificates;
}

void NewsClient::setConnectAction(int action) {
    if (action == 1)
        Connect();
    else if (action == 2)
        Disconnect();
}

bool NewsClient::connected() const {
    return m_transport.isConnected() && m_readyForCommands;
}

void NewsClient::dropSocket() {
    m_greetingWait.stop();
    if (!m_transport.isOpen())
        return;
    m_transport.close();
    m_readyForCommands = false;
}

void NewsClient::Disconnect() {
    // A GROUP's reply still to come is short: the QUIT goes behind it.
    const bool fetchesOnTheirWay = std::any_of(m_pending.cbegin(), m_pending.cend(), [](const Pending& p) {
        return p.kind != Pending::Kind::GroupCheck;
    });
    if (!connected() || m_op == Op::Connect || fetchesOnTheirWay) {
        // Nothing to say goodbye on, or replies still on their way (a
        // fetch, what was read ahead), which a QUIT's answer would come
        // behind: the connection is closed, and the disconnect is complete
        // at once. What was on its way is asked for anew on the next one.
        dropSocket();
        dropPending();
        m_op = Op::Quit;
        finishLater();
        return;
    }
    forgetReadAhead();
    m_op = Op::Quit;
    m_step = Step::Single;
    send("QUIT", {});
}

void NewsClient::SelectGroup() {
    // RFC 3977 6.1.1. What was read ahead for the group left stays, and so
    // do its replies still on their way (they answer commands sent while it
    // was selected): the caller may come back to that group.
    m_awaited = 0;
    m_plan.selectGroup(GroupName);
    const QByteArray command = "GROUP " + GroupName.toUtf8();
    const auto numbers = m_groupNumbers.find(key(0).first);
    if (!connected() || numbers == m_groupNumbers.end())
        return begin(Op::Group, Step::Single, 0, command);
    // Selected before on this connection: see forgetGroupNumbers. The
    // GROUP's reply updates the numbers for the next time; a refusal closes
    // the connection, so that nothing sent after it is taken for this group.
    m_op = Op::Group;
    m_step = Step::Single;
    m_failedReplyCode = 0;
    FirstArticle = numbers->second.first;
    LastArticle = numbers->second.last;
    EstimatedCount = numbers->second.count;
    send(command, {Pending::Kind::GroupCheck, 0, key(0)});
    finishLater();
}

void NewsClient::onGroupCheck(int groupId, int code, const QByteArray& status) {
    const auto numbers = m_groupNumbers.find(groupId);
    const std::optional<GroupReply> group = code == kGroupSelected ? parseGroupReply(status) : std::nullopt;
    if (numbers == m_groupNumbers.end())
        return; // forgotten meanwhile: the next selection asks anew
    if (group) {
        numbers->second.first = group->first;
        numbers->second.last = group->last;
        numbers->second.count = group->count;
        return;
    }
    const QString why = QStringLiteral("The server refused ") + numbers->second.name +
                        QStringLiteral(" when it was selected again (") + replyText(code, status) +
                        QStringLiteral("); the connection was closed");
    closeConnection(NewsError::ServerClosed, why);
}

void NewsClient::FetchOverview() {
    // RFC 2980 2.8 XOVER; RFC 3977 8.3 OVER when the server does not know it.
    m_awaited = 0;
    m_overviewCut = 0;
    m_plan.startBatch();
    if (serveKeptOverview())
        return;
    const QByteArray range = number(FirstArticle) + '-' + number(LastArticle);
    if (m_useOver)
        begin(Op::Overview, Step::Over, kOverviewFollows, "OVER " + range);
    else
        begin(Op::Overview, Step::Xover, kOverviewFollows, "XOVER " + range);
}

void NewsClient::FetchArticleById(const QByteArray& messageId) {
    ArticleNumber = 0;
    m_requestedId = messageId;
    begin(Op::Article, Step::Single, kArticleFollows, "ARTICLE " + messageId);
}

void NewsClient::FetchHeader() {
    // RFC 3977 6.2.2
    m_requestedId.clear();
    const std::int64_t article = ArticleNumber;
    // The article itself, when not asked for yet, comes whole if the hint
    // says so, else its HEAD goes out here.
    if (readAheadFrom(article))
        return;
    const Ahead* ahead = m_plan.ahead(article);
    // A whole article read ahead that the server refused is asked for again
    // as a header: the refusal is the article's, its header may still be had
    // (a body taken down, 430). Not so for a number with no article (423):
    // the refusal is served as the header's.
    const bool refused = ahead && ahead->whole && ahead->complete && ahead->head.code != kArticleFollows &&
                         ahead->head.code != kNoArticleWithNumber && !ahead->head.tooLong;
    if (!ahead || refused) {
        begin(Op::Header, Step::Single, kHeadFollows, "HEAD " + number(article));
        return;
    }
    // Asked for ahead: the answer is here already or on its way.
    m_op = Op::Header;
    m_step = Step::Single;
    m_head = Head();
    m_awaited = article;
    if (ahead->headerArrived())
        serveLater(&NewsClient::serveHeader);
}

void NewsClient::FetchArticle() {
    // RFC 3977 6.2.1
    m_requestedId.clear();
    const std::int64_t article = ArticleNumber;
    Ahead* ahead = m_plan.ahead(article);
    if (!ahead || !ahead->whole) {
        begin(Op::Article, Step::Single, kArticleFollows, "ARTICLE " + number(article));
        return;
    }
    m_op = Op::Article;
    m_step = Step::Single;
    if (ahead->complete) {
        m_awaited = article;
        serveLater(&NewsClient::serveArticle);
        return;
    }
    // On its way: its reply becomes the outstanding operation's, and what
    // is still to come arrives as for an article asked for now.
    m_awaited = 0;
    m_head = std::move(ahead->head);
    const std::uint64_t ticket = ahead->ticket;
    m_plan.erase(article);
    for (Pending& pending : m_pending) {
        if (pending.kind == Pending::Kind::ReadAhead && pending.ticket == ticket)
            pending.kind = Pending::Kind::Current;
    }
}

void NewsClient::begin(Op op, Step step, int blockCode, const QByteArray& command) {
    if (op == Op::Header || op == Op::Article)
        m_head = Head();
    m_op = op;
    m_step = step;
    m_awaited = 0;
    m_failedReplyCode = 0;
    if (!connected()) {
        if (m_lostNumber != 0)
            failLater(m_lostNumber, m_lostDescription);
        else
            failLater(NewsError::SocketShutDown, QStringLiteral("Cannot send after socket shutdown"));
        return;
    }
    send(command, {Pending::Kind::Current, blockCode, {}});
}

void NewsClient::send(const QByteArray& command, Pending pending) {
    if (!m_transport.isOpen())
        return;
    if (pending.kind == Pending::Kind::Current && !command.startsWith("AUTHINFO ")) {
        m_lastCommand = command;
        m_lastBlockCode = pending.blockCode;
    }
    m_pending.push_back(pending);
    if (m_pending.size() == 1)
        m_parser.start(pending.blockCode, m_articleLimit);
    m_transport.writeLine(command);
}

void NewsClient::onReadyRead() {
    QPointer<NewsClient> self(this);
    while (m_transport.readMore()) {
        if (tlsWhereGreetingShouldBe())
            return failTlsMismatch(hostAndPort() +
                                   QStringLiteral(" answered in TLS where the greeting should be: the port "
                                                  "speaks NNTP over TLS. Enter nntps://") +
                                   hostAndPort() + QStringLiteral(" in the News Server box"));
        processBuffer();
        if (!self)
            return;
    }
    if (m_transport.inflateFailed())
        closeForProtocolError(QStringLiteral("The server's compressed data cannot be read"));
}

void NewsClient::processBuffer() {
    QPointer<NewsClient> self(this);
    while (!m_pending.empty() && m_transport.hasUnread()) {
        m_gotData = false;
        const auto status = m_transport.feed(
            m_parser, [this](QByteArrayView line) { takeLine(line); },
            [this](QByteArrayView lines) { takeBodyLines(lines); });
        if (m_parser.code() != 0 && !answersRequest(m_pending.front()))
            return onMisnamedReply();
        if (m_gotData && (m_op == Op::Overview || m_op == Op::Header || m_op == Op::Article)) {
            Q_EMIT DataReady(m_index);
            if (!self)
                return;
        }
        if (m_op == Op::Header && m_awaited != 0) {
            // The header block of a whole article read ahead is in: the
            // header is served while its body still arrives.
            const Ahead* ahead = m_plan.ahead(m_awaited);
            if (ahead && ahead->whole && ahead->headerArrived()) {
                serveHeader(m_awaited);
                if (!self)
                    return;
            }
        }
        if (status == NntpReplyParser::Status::Incomplete)
            break;
        if (status == NntpReplyParser::Status::TooLong)
            return onTooLong();
        if (status == NntpReplyParser::Status::Malformed)
            return closeForProtocolError(QStringLiteral("The server's reply is not NNTP"));
        const Pending done = m_pending.front();
        const int code = m_parser.code();
        const QByteArray text = m_parser.text();
        m_pending.pop_front();
        if (!m_pending.empty())
            m_parser.start(m_pending.front().blockCode, m_articleLimit);
        onReplyComplete(done, code, text);
        if (!self)
            return;
    }
    m_transport.keepUnread(!m_pending.empty());
}

void NewsClient::addHeadLine(Head& head, QByteArrayView line) {
    if (head.inBody) {
        head.body.append(line);
        head.body.append("\r\n", 2);
        return;
    }
    if (line.isEmpty()) {
        head.inBody = true;
        m_parser.takeRuns(); // the body is kept as it comes
        return;
    }
    head.text.append(line);
    head.text.append("\r\n", 2);
    // RFC 5322 2.2.3: a line starting with blank continues the previous one.
    if ((line.startsWith(' ') || line.startsWith('\t')) && !head.lines.empty())
        head.lines.back().append(line);
    else
        head.lines.emplace_back(line.toByteArray());
}

// Hands the head that the reply being read fills to take: the awaited
// article's or one read ahead (its allowance checked after); none for a
// reply read past. False when the reply is the caller's but no head's.
template <typename Take> bool NewsClient::takeIntoHead(Take&& take) {
    Pending& pending = m_pending.front();
    if (!answersRequest(pending))
        return true;
    if (pending.kind == Pending::Kind::GroupCheck)
        return true;
    if (pending.kind == Pending::Kind::ReadAhead) {
        if (Ahead* ahead = m_plan.ahead(pending.article, pending.ticket)) {
            take(ahead->head);
            checkAllowance(pending, *ahead);
        }
        return true;
    }
    m_gotData = true;
    if (m_op != Op::Header && m_op != Op::Article)
        return false;
    take(m_head);
    return true;
}

void NewsClient::takeLine(QByteArrayView line) {
    if (takeIntoHead([&](Head& head) { addHeadLine(head, line); }))
        return;
    if (m_op == Op::Overview)
        m_plan.addBatchLine(line);
    else if (m_step == Step::Capabilities)
        takeCapabilityLine(line);
}

void NewsClient::takeBodyLines(QByteArrayView lines) {
    takeIntoHead([&](Head& head) { head.body.append(lines); });
}

bool NewsClient::answersRequest(Pending& pending) {
    if (!pending.statusChecked) {
        pending.statusChecked = true;
        const std::optional<ArticleRequest> request = requestOf(pending);
        pending.misnamed = request && !replyAnswersRequest(m_parser.code(), m_parser.text(), *request);
    }
    return !pending.misnamed;
}

std::optional<ArticleRequest> NewsClient::requestOf(const Pending& pending) const {
    if (pending.blockCode != kHeadFollows && pending.blockCode != kArticleFollows)
        return std::nullopt;
    if (pending.kind == Pending::Kind::Current) {
        // The outstanding fetch: the article the caller asked for, with the
        // message-id of its line in the batch.
        if (m_op != Op::Header && m_op != Op::Article)
            return std::nullopt;
        if (!m_requestedId.isEmpty())
            return ArticleRequest{pending.blockCode, 0, m_requestedId};
        return ArticleRequest{pending.blockCode, ArticleNumber, m_plan.messageIdOf(ArticleNumber)};
    }
    // Asked ahead (and maybe read past since): the article it was asked for.
    if (pending.article.second == 0)
        return std::nullopt;
    const Ahead* ahead = m_plan.ahead(pending.article);
    return ArticleRequest{pending.blockCode, pending.article.second,
                          ahead ? QByteArrayView(ahead->messageId) : QByteArrayView()};
}

void NewsClient::onReplyComplete(const Pending& pending, int code, const QByteArray& status) {
    if (pending.kind == Pending::Kind::Current)
        return onCurrentReply(code, status);
    if (pending.kind == Pending::Kind::GroupCheck)
        return onGroupCheck(pending.article.first, code, status);
    Ahead* ahead = m_plan.ahead(pending.article, pending.ticket);
    if (!ahead)
        return; // passed over by the caller meanwhile
    ahead->head.code = code;
    ahead->head.status = status;
    ahead->complete = true;
    if (key(m_awaited) != pending.article || m_op != Op::Header)
        return;
    if (ahead->whole && code != kArticleFollows && code != kNoArticleWithNumber) {
        // Refused as a whole article before its header came: ask for the header.
        begin(Op::Header, Step::Single, kHeadFollows, "HEAD " + number(pending.article.second));
        return;
    }
    serveHeader(pending.article.second);
}

void NewsClient::onCurrentReply(int code, const QByteArray& status) {
    m_failedReplyCode = code;
    const QString text = replyText(code, status);
    // RFC 4643 2.2: a server that wants a login answers a command with 480;
    // the client logs in (RFC 4643 2.3) and sends that command again. A
    // server that never asks is never sent the user name or the password.
    if (code == kAuthRequired && m_op != Op::Login && m_op != Op::Quit && !m_loggedIn) {
        if (LoginName.isEmpty())
            return failLogin(text + QStringLiteral(" (no user name and password are set)"));
        m_resume = {m_op, m_step, m_lastCommand, m_lastBlockCode};
        m_op = Op::Login;
        m_step = Step::AuthUser;
        send("AUTHINFO USER " + LoginName.toUtf8(), {});
        return;
    }
    switch (m_op) {
    case Op::Connect:
        switch (m_step) {
        case Step::Greeting:
            m_greetingWait.stop();
            if (code != kPostingAllowed && code != kNoPosting)
                return fail(NewsError::FailureCode, text);
            // RFC 3977 5.3: a server that is both feeder and reader waits
            // for MODE READER before it serves reading commands.
            m_readyForCommands = true;
            m_step = Step::ModeReader;
            send("MODE READER", {});
            return;
        case Step::ModeReader:
            if (code != kPostingAllowed && code != kNoPosting && code != kUnknownCommand &&
                code != kSyntaxError)
                return fail(NewsError::FailureCode, text);
            // The login waits until the server asks for it.
            if (m_compressWanted)
                return askCapabilities();
            return finish();
        case Step::Capabilities:
        case Step::Compress:
            if (!takeCompressionReply(code))
                finish();
            return;
        default:
            return;
        }
    case Op::Login:
        switch (m_step) {
        case Step::AuthUser:
            if (code == kAuthAccepted)
                return resumeAfterLogin();
            if (code != kPasswordRequired)
                return fail(NewsError::FailureCode, text);
            if (LoginPassword.isEmpty())
                return failLogin(text + QStringLiteral(" (the password is empty; it was not sent)"));
            m_step = Step::AuthPass;
            send("AUTHINFO PASS " + LoginPassword.toUtf8(), {});
            return;
        case Step::AuthPass:
            if (code != kAuthAccepted)
                return fail(NewsError::FailureCode, text);
            return resumeAfterLogin();
        case Step::Capabilities:
        case Step::Compress:
            if (!takeCompressionReply(code))
                resumeInterrupted();
            return;
        default:
            return;
        }
    case Op::Group: {
        if (code != kGroupSelected)
            return fail(NewsError::FailureCode, text);
        // "211 count first last name"; numbers past 2^31 are common today.
        const std::optional<GroupReply> group = parseGroupReply(status);
        if (!group)
            return fail(NewsError::FailureCode, text + QStringLiteral(" (article numbers out of range)"));
        FirstArticle = group->first;
        LastArticle = group->last;
        EstimatedCount = group->count;
        m_groupNumbers[key(0).first] = {GroupName, group->first, group->last, group->count};
        return finish();
    }
    case Op::Overview:
        if (code == kOverviewFollows || code == kNoArticleInRange || code == kNoCurrentArticle) {
            // An empty range: INN answers XOVER with 224 and no lines, OVER with 423.
            m_plan.numberBatch();
            m_plan.keepBatch(FirstArticle, LastArticle);
            return finish();
        }
        if (code == kUnknownCommand && m_step == Step::Xover) {
            m_useOver = true;
            FetchOverview();
            return;
        }
        return fail(NewsError::FailureCode, text);
    case Op::Header:
        return code == kHeadFollows ? finish() : fail(NewsError::FailureCode, text);
    case Op::Article:
        return code == kArticleFollows ? finish() : fail(NewsError::FailureCode, text);
    case Op::Quit:
        // 205, or whatever else the server says: the connection ends here.
        dropSocket();
        dropPending();
        return finish();
    case Op::None:
        return;
    }
}

void NewsClient::finish() {
    m_op = Op::None;
    m_failedReplyCode = 0;
    Q_EMIT Done(m_index, 0);
}

void NewsClient::finishLater() {
    // Never inside the caller's own call: it returns first, as with any
    // event; by then the caller may have moved on.
    const Op op = m_op;
    QMetaObject::invokeMethod(
        this,
        [this, op] {
            if (m_op == op)
                finish();
        },
        Qt::QueuedConnection);
}

QString NewsClient::header(const char* name) const {
    const QByteArray prefix = QByteArray(name) + ':';
    for (const QByteArray& line : m_head.lines) {
        if (line.size() >= prefix.size() &&
            qstrnicmp(line.constData(), prefix.constData(), prefix.size()) == 0)
            return serverText(QByteArrayView(line).sliced(prefix.size()).trimmed());
    }
    return {};
}
