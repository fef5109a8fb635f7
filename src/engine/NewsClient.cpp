#include "engine/NewsClient.h"

#include "core/AppError.h"
#include "engine/NewsErrors.h"
#include "engine/ServerAddress.h"

#include <QHostInfo>
#include <QStringDecoder>
#include <QTimer>

#include <algorithm>
#include <atomic>

namespace {

std::atomic<int> g_liveInstances{0};

// Status codes of RFC 3977 that the client acts on.
constexpr int kPostingAllowed = 200;
constexpr int kNoPosting = 201;
constexpr int kGroupSelected = 211;
constexpr int kArticleFollows = 220;
constexpr int kHeadFollows = 221;
constexpr int kOverviewFollows = 224;
constexpr int kAuthAccepted = 281;
constexpr int kPasswordRequired = 381;
constexpr int kAuthRequired = 480;
constexpr int kNoCurrentArticle = 420;
constexpr int kNoArticleInRange = 423;
constexpr int kUnknownCommand = 500;
constexpr int kSyntaxError = 501;

// What was read ahead for a group that was left is dropped once this many
// other selections came without it (a group switched off meanwhile). The
// budget bounds what is kept; this only frees it for the groups scanned.
constexpr long kKeptGroupSelections = 100;
// A header read ahead may take this many bytes before it is read past and
// asked for again when wanted (headers of real posts stay below 16 KiB).
constexpr qint64 kHeaderAllowance = 256 << 10;
// The article budget holds for each group; what is read ahead for all
// groups together is at most this many budgets.
constexpr qint64 kGroupBudgets = 3;

QByteArray number(std::int64_t value) {
    return QByteArray::number(value);
}

// A reply as the user sees it in an error: "430 no such article".
QString replyText(int code, const QByteArray& status) {
    return QString::number(code) + QLatin1Char(' ') + serverText(status);
}

// A field of an overview line (RFC 2980 2.8: number, subject, from, date,
// message-id, references, bytes, lines); empty when the line has fewer.
QByteArrayView overviewField(QByteArrayView line, int index) {
    qsizetype from = 0;
    for (int i = 0; i < index; ++i) {
        from = line.indexOf('\t', from);
        if (from < 0)
            return {};
        ++from;
    }
    const qsizetype end = line.indexOf('\t', from);
    return line.sliced(from, (end < 0 ? line.size() : end) - from).trimmed();
}

} // namespace

QString serverText(QByteArrayView bytes) {
    QStringDecoder utf8(QStringDecoder::Utf8, QStringDecoder::Flag::Stateless);
    QString text = utf8(bytes);
    if (!utf8.hasError())
        return text;
    return QString::fromLatin1(bytes);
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

void NewsClient::Connect() {
    const ServerAddress address = parseServerAddress(Host);
    if (!address.valid)
        throw AppError(NewsError::HostNotFound, QStringLiteral("Host not found: ") + Host);
    // The name is resolved at once, so that a wrong name is reported to the
    // caller directly rather than as an event.
    const QHostInfo info = QHostInfo::fromName(address.host);
    if (info.error() == QHostInfo::HostNotFound)
        throw AppError(NewsError::HostNotFound, QStringLiteral("Host not found: ") + address.host);
    if (info.error() != QHostInfo::NoError)
        throw AppError(NewsError::TryAgain, info.errorString());
    if (info.addresses().isEmpty())
        throw AppError(NewsError::NoAddress, QStringLiteral("No address for ") + address.host);

    dropSocket();
    m_pending.clear();
    forgetReadAhead();
    adoptHandover();
    m_keptOverview.clear();
    m_useOver = false;
    m_lostNumber = 0;
    // The greeting is the reply to the connection itself.
    m_op = Op::Connect;
    m_step = Step::Greeting;
    m_pending.push_back({Pending::Kind::Current, 0, {}});
    m_parser.start(0);
    m_transport.open(info.addresses().constFirst().toString(), address.port,
                     address.tls ? address.host : QString(), m_extraCa);
    m_tls = address.tls;
    if (!m_tls)
        m_greetingWait.start(kGreetingWaitMs);
}

void NewsClient::Disconnect() {
    if (!connected() || m_op == Op::Connect || !m_pending.empty()) {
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
    // was selected): the caller may come back to that group. The numbers
    // are always the server's answer of now: a post made since the group's
    // last selection is seen at this one.
    m_nextAhead = 0;
    m_hintedIndex = SIZE_MAX;
    m_awaited = 0;
    m_overviewNumbers.clear();
    const auto known = m_groupIds.try_emplace(GroupName, int(m_groupIds.size()) + 1).first;
    m_group = known->second;
    m_groupSelected[m_group] = ++m_selections;
    forgetOldGroups();
    begin(Op::Group, Step::Single, 0, "GROUP " + GroupName.toUtf8());
}

void NewsClient::FetchOverview() {
    // RFC 2980 2.8 XOVER; RFC 3977 8.3 OVER when the server does not know it.
    // What was read ahead of this group stays: a batch asked for again
    // after the caller came back to the group starts with it.
    m_nextAhead = 0;
    m_hintedIndex = SIZE_MAX;
    m_awaited = 0;
    m_overviewCut = 0;
    m_overview.clear();
    m_overviewNumbers.clear();
    if (serveKeptOverview())
        return;
    const QByteArray range = number(FirstArticle) + '-' + number(LastArticle);
    if (m_useOver)
        begin(Op::Overview, Step::Over, kOverviewFollows, "OVER " + range);
    else
        begin(Op::Overview, Step::Xover, kOverviewFollows, "XOVER " + range);
}

void NewsClient::FetchHeader() {
    // RFC 3977 6.2.2
    const std::int64_t article = ArticleNumber;
    // The article itself, when not asked for yet, comes whole if the hint
    // says so, else its HEAD goes out here.
    if (readAheadFrom(article))
        return;
    const auto ahead = m_ahead.find(key(article));
    // A whole article read ahead that the server refused is asked for again
    // as a header: the refusal is the article's, its header may still be had.
    const bool refused = ahead != m_ahead.end() && ahead->second.whole && ahead->second.complete &&
                         ahead->second.head.code != kArticleFollows && !ahead->second.head.tooLong;
    if (ahead == m_ahead.end() || refused) {
        begin(Op::Header, Step::Single, kHeadFollows, "HEAD " + number(article));
        return;
    }
    // Asked for ahead: the answer is here already or on its way.
    m_op = Op::Header;
    m_step = Step::Single;
    m_head = Head();
    m_awaited = article;
    if (headerArrived(ahead->second))
        serveLater(&NewsClient::serveHeader);
}

void NewsClient::FetchArticle() {
    // RFC 3977 6.2.1
    const std::int64_t article = ArticleNumber;
    const auto ahead = m_ahead.find(key(article));
    if (ahead == m_ahead.end() || !ahead->second.whole) {
        begin(Op::Article, Step::Single, kArticleFollows, "ARTICLE " + number(article));
        return;
    }
    m_op = Op::Article;
    m_step = Step::Single;
    if (ahead->second.complete) {
        m_awaited = article;
        serveLater(&NewsClient::serveArticle);
        return;
    }
    // On its way: its reply becomes the outstanding operation's, and what
    // is still to come arrives as for an article asked for now.
    m_awaited = 0;
    m_head = std::move(ahead->second.head);
    m_ahead.erase(ahead);
    for (Pending& pending : m_pending) {
        if (pending.kind == Pending::Kind::ReadAhead && pending.article == key(article))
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
            const auto ahead = m_ahead.find(key(m_awaited));
            if (ahead != m_ahead.end() && ahead->second.whole && headerArrived(ahead->second)) {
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
    switch (pending.kind) {
    case Pending::Kind::Stale:
        return true;
    case Pending::Kind::ReadAhead:
        if (const auto ahead = m_ahead.find(pending.article); ahead != m_ahead.end()) {
            take(ahead->second.head);
            checkAllowance(pending, ahead->second);
        }
        return true;
    case Pending::Kind::Current:
        break;
    }
    m_gotData = true;
    if (m_op != Op::Header && m_op != Op::Article)
        return false;
    take(m_head);
    return true;
}

void NewsClient::takeLine(QByteArrayView line) {
    if (!takeIntoHead([&](Head& head) { addHeadLine(head, line); }) && m_op == Op::Overview)
        m_overview.emplace_back(line.toByteArray());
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
        const auto at = std::find(m_overviewNumbers.cbegin(), m_overviewNumbers.cend(), ArticleNumber);
        const QByteArrayView messageId =
            at == m_overviewNumbers.cend()
                ? QByteArrayView()
                : overviewField(m_overview[size_t(at - m_overviewNumbers.cbegin())], 4);
        return ArticleRequest{pending.blockCode, ArticleNumber, messageId};
    }
    // Asked ahead (and maybe read past since): the article it was asked for.
    if (pending.article.second == 0)
        return std::nullopt;
    const auto ahead = m_ahead.find(pending.article);
    return ArticleRequest{pending.blockCode, pending.article.second,
                          ahead == m_ahead.end() ? QByteArrayView()
                                                 : QByteArrayView(ahead->second.messageId)};
}

void NewsClient::onMisnamedReply() {
    // A reply repeated, left out or sent out of order: the replies still
    // to come answer other requests than the client would take them for.
    // Nothing of this one is kept; what was asked is asked for again on a
    // new connection.
    const ArticleRequest request = requestOf(m_pending.front()).value();
    const QString asked =
        (request.code == kHeadFollows ? QStringLiteral("HEAD ") : QStringLiteral("ARTICLE ")) +
        QString::number(request.number);
    m_head = Head();
    closeForProtocolError(
        QStringLiteral("The reply to ") + asked + QStringLiteral(" does not name that article (") +
        replyText(m_parser.code(), m_parser.text()) + QStringLiteral("); the connection was closed"));
}

void NewsClient::closeForProtocolError(const QString& why) {
    dropSocket();
    dropPending();
    if (m_op != Op::None)
        return fail(NewsError::ProtocolError, why);
    m_lostNumber = NewsError::ProtocolError;
    m_lostDescription = why;
}

void NewsClient::onReplyComplete(const Pending& pending, int code, const QByteArray& status) {
    switch (pending.kind) {
    case Pending::Kind::Stale:
        return;
    case Pending::Kind::ReadAhead: {
        const auto found = m_ahead.find(pending.article);
        if (found == m_ahead.end())
            return; // passed over by the caller meanwhile
        Ahead& ahead = found->second;
        ahead.head.code = code;
        ahead.head.status = status;
        ahead.complete = true;
        if (key(m_awaited) != pending.article || m_op != Op::Header)
            return;
        if (ahead.whole && code != kArticleFollows) {
            // Refused as a whole article before its header came: ask for the header.
            begin(Op::Header, Step::Single, kHeadFollows, "HEAD " + number(pending.article.second));
            return;
        }
        serveHeader(pending.article.second);
        return;
    }
    case Pending::Kind::Current:
        onCurrentReply(code, status);
        return;
    }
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
            return finish();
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
        return finish();
    }
    case Op::Overview:
        if (code == kOverviewFollows || code == kNoArticleInRange || code == kNoCurrentArticle) {
            // An empty range: INN answers XOVER with 224 and no lines, OVER with 423.
            for (const QByteArray& line : m_overview)
                m_overviewNumbers.push_back(overviewArticleNumber(line).value_or(0));
            m_keptOverview[m_group] = {FirstArticle, LastArticle, m_overview};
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

void NewsClient::dropPending() {
    // With the connection gone nothing more comes: what read ahead had
    // arrived stays good, what was on its way is asked for anew.
    m_pending.clear();
    std::erase_if(m_ahead, [](const auto& entry) { return !entry.second.complete; });
}

void NewsClient::forgetReadAhead() {
    for (Pending& pending : m_pending) {
        if (pending.kind == Pending::Kind::ReadAhead)
            pending.kind = Pending::Kind::Stale;
    }
    m_ahead.clear();
    m_nextAhead = 0;
    m_hintedIndex = SIZE_MAX;
    m_awaited = 0;
}

NewsClient::Handover NewsClient::handOver() {
    Handover handover = std::exchange(m_handover, {});
    if (handover.host != Host)
        handover = {};
    handover.host = Host;
    auto name = [this](int group) {
        for (const auto& [known, id] : m_groupIds)
            if (id == group)
                return known;
        return QString();
    };
    for (auto& [where, ahead] : m_ahead) {
        if (ahead.complete)
            handover.ahead.try_emplace({name(where.first), where.second}, std::move(ahead));
    }
    forgetReadAhead();
    for (const AheadKey& where : m_notAhead)
        handover.notAhead.insert({name(where.first), where.second});
    for (const AheadKey& where : m_wantedWhole)
        handover.wantedWhole.insert({name(where.first), where.second});
    return handover;
}

void NewsClient::takeOver(Handover handover) {
    m_handover = std::move(handover);
}

void NewsClient::adoptHandover() {
    Handover handover = std::exchange(m_handover, {});
    if (handover.host != Host)
        return; // another server's article numbers mean nothing here
    auto local = [this](const Handover::Key& where) {
        const int group = m_groupIds.try_emplace(where.first, int(m_groupIds.size()) + 1).first->second;
        // A group the caller does not come back to ages out as any other.
        m_groupSelected.try_emplace(group, m_selections);
        return AheadKey{group, where.second};
    };
    for (auto& [where, ahead] : handover.ahead)
        m_ahead.try_emplace(local(where), std::move(ahead));
    for (const Handover::Key& where : handover.notAhead)
        m_notAhead.insert(local(where));
    for (const Handover::Key& where : handover.wantedWhole)
        m_wantedWhole.insert(local(where));
}

void NewsClient::forgetOldGroups() {
    // A group not selected again for a while is not coming back soon: what
    // it holds would only keep the budget from the groups scanned now.
    std::vector<int> old;
    for (const auto& [group, selected] : m_groupSelected) {
        if (selected < m_selections - kKeptGroupSelections)
            old.push_back(group);
    }
    for (const int group : old) {
        m_groupSelected.erase(group);
        m_keptOverview.erase(group);
        std::erase_if(m_ahead, [group](const auto& entry) { return entry.first.first == group; });
        for (Pending& pending : m_pending) {
            if (pending.kind == Pending::Kind::ReadAhead && pending.article.first == group)
                pending.kind = Pending::Kind::Stale;
        }
    }
}

bool NewsClient::serveKeptOverview() {
    const auto kept = m_keptOverview.find(m_group);
    if (!connected() || kept == m_keptOverview.end() || FirstArticle < kept->second.first ||
        FirstArticle > kept->second.last)
        return false;
    // A range that reaches past the kept batch ends with it, as a batch cut
    // short does: the caller asks for the rest next.
    LastArticle = std::min(LastArticle, kept->second.last);
    // The lines from the first numbered at or after FirstArticle to the
    // last numbered at or before LastArticle; lines whose number cannot be
    // read go with their neighbours, as the server sent them.
    const std::vector<QByteArray>& lines = kept->second.lines;
    size_t from = 0;
    while (from < lines.size() && overviewArticleNumber(lines[from]).value_or(FirstArticle) < FirstArticle)
        ++from;
    size_t to = lines.size();
    while (to > from && overviewArticleNumber(lines[to - 1]).value_or(LastArticle) > LastArticle)
        --to;
    m_overview.assign(lines.begin() + qsizetype(from), lines.begin() + qsizetype(to));
    for (const QByteArray& line : m_overview)
        m_overviewNumbers.push_back(overviewArticleNumber(line).value_or(0));
    m_op = Op::Overview;
    m_step = Step::Xover;
    m_failedReplyCode = 0;
    // Done comes as an event, never inside the caller's own call.
    finishLater();
    return true;
}

bool NewsClient::readAheadFrom(std::int64_t article) {
    if (m_readAhead <= 0 || !connected())
        return false;
    // Keep up to m_readAhead articles of the batch asked for beyond the one
    // the caller waits for, so that the server is never idle while the
    // caller handles an article (one command at a time costs a round trip
    // per article).
    const auto at = std::find(m_overviewNumbers.cbegin(), m_overviewNumbers.cend(), article);
    if (at == m_overviewNumbers.cend())
        return false;
    m_nextAhead = std::max(m_nextAhead, static_cast<size_t>(at - m_overviewNumbers.cbegin()));
    // What the caller went past in this group is read past.
    const auto groupStart = m_ahead.lower_bound({m_group, 0});
    const auto passed = m_ahead.lower_bound(key(article));
    for (Pending& pending : m_pending) {
        if (pending.kind == Pending::Kind::ReadAhead && pending.article.first == m_group &&
            pending.article.second < article)
            pending.kind = Pending::Kind::Stale;
    }
    m_ahead.erase(groupStart, passed);
    m_wantedWhole.erase(m_wantedWhole.lower_bound({m_group, 0}), m_wantedWhole.lower_bound(key(article)));
    // The budget is per group, so that what is kept for the groups left
    // does not starve the one scanned now; all groups together hold at most
    // kGroupBudgets of it.
    qint64 groupBytes = 0;
    qint64 allBytes = 0;
    for (const auto& [number, ahead] : m_ahead) {
        allBytes += ahead.cost;
        if (number.first == m_group)
            groupBytes += ahead.cost;
    }
    bool headSent = false;
    // The entries of this group beyond the caller's article.
    auto beyond = [this, article] {
        const auto from = m_ahead.upper_bound(key(article));
        const auto to = m_ahead.lower_bound({m_group + 1, 0});
        return qsizetype(std::distance(from, to));
    };
    while (m_nextAhead < m_overviewNumbers.size() && beyond() < m_readAhead) {
        const QByteArray& line = m_overview[m_nextAhead];
        const std::int64_t next = m_overviewNumbers[m_nextAhead];
        if (next == 0 || m_ahead.count(key(next)) != 0) {
            // Its number cannot be read (the caller passes over it), or it
            // was read ahead before the caller left the group and came back.
            ++m_nextAhead;
            continue;
        }
        // The hint is asked once per article, even when the budget holds it back.
        if (m_hintedIndex != m_nextAhead) {
            m_hintedIndex = m_nextAhead;
            m_hintedWhole = (m_wholeHint && m_wholeHint(line)) || m_wantedWhole.count(key(next)) != 0;
        }
        if (next == article && !m_hintedWhole) {
            // The caller's own header, asked for now as the outstanding
            // operation, ahead of what is read ahead after it.
            ++m_nextAhead;
            begin(Op::Header, Step::Single, kHeadFollows, "HEAD " + number(article));
            headSent = true;
            continue;
        }
        if (m_notAhead.count(key(next)) != 0) {
            // Read past once for passing its allowance: it comes only when asked for.
            ++m_nextAhead;
            if (next == article) {
                begin(Op::Header, Step::Single, kHeadFollows, "HEAD " + number(article));
                headSent = true;
            }
            continue;
        }
        Ahead ahead;
        ahead.whole = m_hintedWhole;
        ahead.messageId = overviewField(line, 4).toByteArray();
        if (ahead.whole) {
            const qint64 bytes = overviewField(line, 6).toLongLong();
            ahead.cost = std::max(bytes, kMinArticleCost);
            // The caller's own article is a request, not read-ahead: it
            // goes out now whatever is kept.
            if (next != article && groupBytes > 0 &&
                (groupBytes + ahead.cost > m_articleBudget ||
                 allBytes + ahead.cost > kGroupBudgets * m_articleBudget))
                break; // until the caller has taken what is here
            groupBytes += ahead.cost;
            allBytes += ahead.cost;
            // Room for the whole text at once (the count includes the header).
            ahead.head.body.reserve(std::clamp(bytes, qint64(0), m_articleBudget));
            // A server whose counts are far too low gets no more than this.
            ahead.allowance = 2 * ahead.cost + kHeaderAllowance;
        } else {
            ahead.allowance = kHeaderAllowance;
        }
        ++m_nextAhead;
        const bool whole = ahead.whole;
        m_ahead[key(next)] = std::move(ahead);
        if (whole)
            send("ARTICLE " + number(next), {Pending::Kind::ReadAhead, kArticleFollows, key(next)});
        else
            send("HEAD " + number(next), {Pending::Kind::ReadAhead, kHeadFollows, key(next)});
    }
    return headSent;
}

void NewsClient::serveLater(void (NewsClient::*serve)(std::int64_t)) {
    // Done comes as an event, never inside the caller's own call; by then
    // the caller may have moved on.
    const Op op = m_op;
    const std::int64_t article = m_awaited;
    QMetaObject::invokeMethod(
        this,
        [this, op, article, serve] {
            if (m_op == op && m_awaited == article)
                (this->*serve)(article);
        },
        Qt::QueuedConnection);
}

bool NewsClient::headerArrived(const Ahead& ahead) const {
    return ahead.complete || ahead.head.inBody;
}

void NewsClient::serveHeader(std::int64_t article) {
    const auto found = m_ahead.find(key(article));
    Ahead& ahead = found->second;
    m_awaited = 0;
    if (ahead.head.tooLong) {
        m_ahead.erase(found);
        return fail(NewsError::ReplyTooLong, tooLongText(article));
    }
    if (ahead.whole) {
        // The article stays for FetchArticle; the header is what HEAD gives.
        m_head = Head();
        m_head.code = kHeadFollows;
        m_head.lines = ahead.head.lines;
        m_head.text = ahead.head.text;
        return finish();
    }
    Head head = std::move(ahead.head);
    m_ahead.erase(found);
    m_failedReplyCode = head.code;
    if (head.code != kHeadFollows)
        return fail(NewsError::FailureCode, replyText(head.code, head.status));
    m_head = std::move(head);
    finish();
}

void NewsClient::serveArticle(std::int64_t article) {
    const auto found = m_ahead.find(key(article));
    Head head = std::move(found->second.head);
    m_ahead.erase(found);
    m_awaited = 0;
    if (head.tooLong)
        return fail(NewsError::ReplyTooLong, tooLongText(article));
    m_failedReplyCode = head.code;
    if (head.code != kArticleFollows)
        return fail(NewsError::FailureCode, replyText(head.code, head.status));
    m_head = std::move(head);
    // The whole text came at once.
    QPointer<NewsClient> self(this);
    Q_EMIT DataReady(m_index);
    if (self && m_op == Op::Article)
        finish();
}

qint64 NewsClient::headBytes(const Head& head) {
    qint64 bytes = head.text.size() + head.body.size();
    for (const QByteArray& line : head.lines)
        bytes += line.size();
    return bytes;
}

qint64 NewsClient::heldBytes() const {
    qint64 bytes = m_transport.heldBytes() + headBytes(m_head);
    for (const QByteArray& line : m_overview)
        bytes += line.size();
    for (const auto& [group, kept] : m_keptOverview)
        for (const QByteArray& line : kept.lines)
            bytes += line.size();
    for (const auto& [number, ahead] : m_ahead)
        bytes += headBytes(ahead.head);
    return bytes;
}

QString NewsClient::tooLongText(std::int64_t article) const {
    const QString what =
        article > 0 ? QStringLiteral("Article ") + QString::number(article) : QStringLiteral("The reply");
    return what + QStringLiteral(" is longer than ") + QString::number(m_articleLimit >> 20) +
           QStringLiteral(" MiB or has a line longer than 1 MiB; the connection was closed");
}

void NewsClient::checkAllowance(Pending& pending, Ahead& ahead) {
    if (headBytes(ahead.head) <= ahead.allowance)
        return;
    // Far more than the overview said: the rest is read past, and the
    // article is asked for on its own when the caller wants it.
    const std::int64_t article = pending.article.second;
    const bool awaited = pending.article == key(m_awaited) && m_op == Op::Header;
    pending.kind = Pending::Kind::Stale;
    m_ahead.erase(pending.article);
    m_notAhead.insert(pending.article);
    if (awaited)
        begin(Op::Header, Step::Single, kHeadFollows, "HEAD " + number(article));
}

bool NewsClient::cutOverview() {
    // The overview line past the limits starts with its article number:
    // the batch ends before it (overviewCutAt says where), and the caller
    // goes on on a new connection. Without its number the request fails.
    const QByteArrayView unread = m_transport.unread();
    const qsizetype tab = unread.first(std::min<qsizetype>(unread.size(), 24)).indexOf('\t');
    const std::optional<std::int64_t> number = tab > 0 ? parseArticleNumber(unread.first(tab)) : std::nullopt;
    if (!number || *number < FirstArticle || *number > LastArticle)
        return false;
    if (!m_overview.empty() && overviewArticleNumber(m_overview.back()).value_or(0) >= *number)
        return false;
    dropSocket();
    dropPending();
    m_transport.keepUnread(false); // the rest of the line is not for anyone
    m_overviewNumbers.clear();
    for (const QByteArray& line : m_overview)
        m_overviewNumbers.push_back(overviewArticleNumber(line).value_or(0));
    LastArticle = *number - 1;
    m_overviewCut = *number;
    m_lostNumber = NewsError::ProtocolError;
    m_lostDescription = QStringLiteral("The connection was closed: the overview line of article ") +
                        QString::number(*number) + QStringLiteral(" is longer than 1 MiB");
    finish();
    return true;
}

void NewsClient::onTooLong() {
    // RFC 3977 gives no way to stop a reply midway: the connection goes.
    const Pending over = m_pending.front();
    std::int64_t article = 0;
    bool current = over.kind == Pending::Kind::Current;
    if (over.kind == Pending::Kind::ReadAhead) {
        if (const auto found = m_ahead.find(over.article); found != m_ahead.end()) {
            found->second.head = Head();
            found->second.head.tooLong = true;
            found->second.complete = true;
            article = over.article.second;
            current = over.article == key(m_awaited) && m_op != Op::None;
        }
    } else if (current && (m_op == Op::Header || m_op == Op::Article)) {
        article = ArticleNumber;
    }
    if (current && m_op == Op::Overview && cutOverview())
        return;
    m_head = Head();
    dropSocket();
    dropPending();
    m_transport.keepUnread(false);
    const QString why = tooLongText(article);
    if (current && m_op != Op::None) {
        m_awaited = 0;
        return fail(NewsError::ReplyTooLong, why);
    }
    // A reply that was not the caller's: its own request is lost with the
    // connection, and is asked again on a new one.
    closeForProtocolError(QStringLiteral("The connection was closed: ") + why);
}

void NewsClient::onSocketError(QAbstractSocket::SocketError error) {
    if (m_op == Op::Quit) {
        // The server hung up on our goodbye: that is what was asked for.
        dropSocket();
        dropPending();
        return finish();
    }
    const bool connecting = m_op == Op::Connect;
    const bool reset = error == QAbstractSocket::RemoteHostClosedError && m_transport.wasReset();
    const bool certificate = connecting && !m_transport.sslErrors().isEmpty();
    if (connecting && m_tls && !certificate && error == QAbstractSocket::SslHandshakeFailedError)
        return failTlsMismatch(
            QStringLiteral("The TLS handshake with ") + hostAndPort() + QStringLiteral(" failed (") +
            m_transport.errorString() +
            QStringLiteral("): the port seems to speak plain NNTP. If it does, enter nntp://") +
            hostAndPort() + QStringLiteral(" in the News Server box"));
    QString description = m_transport.errorString();
    if (certificate)
        description = QStringLiteral("The certificate of ") + parseServerAddress(Host).host +
                      QStringLiteral(" was refused: ") + m_transport.sslErrors();
    // What arrived ahead stays good; only what is still coming is lost.
    dropSocket();
    dropPending();
    m_failedReplyCode = 0;
    const std::int32_t number = certificate ? NewsError::CertificateRefused
                                : reset     ? NewsError::ConnectionReset
                                            : NewsError::numberForSocketError(error, connecting);
    if (reset)
        description = QStringLiteral("Connection reset by peer");
    if (m_op == Op::None) {
        // Nothing outstanding: the next request reports why.
        m_lostNumber = number;
        m_lostDescription = description;
        return;
    }
    fail(number, description);
}

void NewsClient::onDisconnected() {
    if (m_op == Op::Quit) {
        dropSocket();
        dropPending();
        return finish();
    }
    dropSocket();
    dropPending();
    if (m_op == Op::None) {
        if (m_lostNumber == 0) {
            m_lostNumber = NewsError::ServerClosed;
            m_lostDescription = QStringLiteral("The server closed the connection");
        }
        return;
    }
    fail(NewsError::ServerClosed, QStringLiteral("The server closed the connection"));
}

void NewsClient::resumeAfterLogin() {
    m_loggedIn = true;
    m_op = m_resume.op;
    m_step = m_resume.step;
    send(m_resume.command, {Pending::Kind::Current, m_resume.blockCode, {}});
}

void NewsClient::failLogin(const QString& why) {
    // The server waits for a login that cannot be given: the connection goes.
    dropSocket();
    dropPending();
    fail(NewsError::LoginRequired, why);
}

void NewsClient::onNoGreeting() {
    if (m_op != Op::Connect || m_step != Step::Greeting)
        return;
    // While the connection itself is still being made, the caller's own
    // deadline is the one that counts.
    if (!m_transport.isConnected())
        return m_greetingWait.start(kGreetingWaitMs);
    failTlsMismatch(hostAndPort() + QStringLiteral(" sent no greeting within ") +
                    QString::number(kGreetingWaitMs / 1000) +
                    QStringLiteral(" seconds, as a port that speaks NNTP over TLS does until the client "
                                   "begins. If it is one, enter nntps://") +
                    hostAndPort() + QStringLiteral(" in the News Server box"));
}

bool NewsClient::tlsWhereGreetingShouldBe() const {
    if (m_op != Op::Connect || m_step != Step::Greeting || m_tls)
        return false;
    // A TLS record: handshake (22) or alert (21), then version 3.0 to 3.4.
    const QByteArrayView bytes = m_transport.unread();
    return bytes.size() >= 3 && (bytes[0] == 0x16 || bytes[0] == 0x15) && bytes[1] == 0x03 &&
           quint8(bytes[2]) <= 0x04;
}

void NewsClient::failTlsMismatch(const QString& why) {
    dropSocket();
    dropPending();
    m_failedReplyCode = 0;
    fail(NewsError::TlsMismatch, why);
}

QString NewsClient::hostAndPort() const {
    const ServerAddress address = parseServerAddress(Host);
    const QString host = address.host.contains(QLatin1Char(':'))
                             ? QLatin1Char('[') + address.host + QLatin1Char(']')
                             : address.host;
    return host + QLatin1Char(':') + QString::number(address.port);
}

void NewsClient::finish() {
    m_op = Op::None;
    m_failedReplyCode = 0;
    Q_EMIT Done(m_index, 0);
}

void NewsClient::fail(std::int32_t number, const QString& description) {
    if (m_op == Op::Article && !m_transport.isOpen())
        m_wantedWhole.insert(key(ArticleNumber)); // lost with its connection
    m_op = Op::None;
    m_awaited = 0;
    Q_EMIT AsyncError(m_index, number, description);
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

void NewsClient::failLater(std::int32_t number, const QString& description) {
    // Never inside the caller's own call: it returns first, as with any event.
    const Op op = m_op;
    QMetaObject::invokeMethod(
        this,
        [this, op, number, description] {
            if (m_op == op)
                fail(number, description);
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
