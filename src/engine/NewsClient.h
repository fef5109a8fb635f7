#pragma once

#include "engine/NewsTransport.h"
#include "engine/NntpReply.h"
#include "engine/ReadAheadPlan.h"

#include <QByteArray>
#include <QList>
#include <QObject>
#include <QPointer>
#include <QSslCertificate>
#include <QString>
#include <QTimer>

#include <algorithm>
#include <cstdint>
#include <deque>
#include <optional>
#include <utility>
#include <vector>

// Text from the server for display and for the recogniser: UTF-8 when it is
// valid UTF-8, Latin-1 otherwise.
QString serverText(QByteArrayView bytes);

// The NNTP client (RFC 3977, with XOVER of RFC 2980 and AUTHINFO of RFC 4643),
// one connection per instance, through a NewsTransport (the socket and the
// bytes that arrived); the client keeps commands and replies, and sends
// what its ReadAheadPlan asks for ahead (NewsClientAhead.cpp). The failure
// paths are in NewsClientFailures.cpp.
// Every operation returns at once and ends with Done or AsyncError; at most
// one operation is outstanding. Connect() resolves the server's name before
// it returns, and throws AppError there when the name is not valid or not
// found (HostNotFound, TryAgain, NoAddress).
// The numbers of every failure are listed in engine/NewsErrors.h.
class NewsClient final : public QObject {
    Q_OBJECT
public:
    explicit NewsClient(int index, QObject* parent = nullptr);
    ~NewsClient() override;

    int index() const { return m_index; }
    // Instances alive in this process (the engine keeps at most one).
    static int liveInstances();

    // The server box's text (see ServerAddress.h); credentials empty when none.
    QString Host;
    QString LoginName;
    QString LoginPassword;
    QString GroupName;
    // After SelectGroup the group's first and last article; before
    // FetchOverview the inclusive range to fetch. 63-bit (NntpReply.h).
    // An overview line past the limits ends the batch before it (see
    // overviewCutAt), and the connection with it.
    std::int64_t FirstArticle = 0;
    std::int64_t LastArticle = 0;
    std::int64_t ArticleNumber = 0;
    // After SelectGroup the server's estimate of the group's article count.
    std::int64_t EstimatedCount = 0;

    // 1 connects and logs in, 2 disconnects (QUIT).
    void setConnectAction(int action);
    void Connect();
    void Disconnect();
    void SelectGroup();
    void FetchOverview();
    void FetchHeader();
    void FetchArticle();
    // RFC 3977 6.2.1 by message-id (a fill server, whose numbers are its
    // own): ARTICLE <message-id>, no group needed; takeArticle has it.
    void FetchArticleById(const QByteArray& messageId);
    // The outstanding operation is Connect (the greeting and MODE READER).
    bool connecting() const { return m_op == Op::Connect; }

    // The article whose overview line passed the limits and ended the last
    // overview batch (0: none). LastArticle is then the number before it;
    // a later request fails (20002), for the connection went with it.
    std::int64_t overviewCutAt() const { return m_overviewCut; }
    int OverviewCount() const { return static_cast<int>(m_plan.batch().size()); }
    const QByteArray& OverviewLine(int i) const { return m_plan.batch().at(static_cast<size_t>(i)); }

    // Of the last header or article fetched; header lines are unfolded.
    QString SubjectHeader() const { return header("Subject"); }
    QString FromHeader() const { return header("From"); }
    QString NewsgroupsHeader() const { return header("Newsgroups"); }
    int HeaderCount() const { return static_cast<int>(m_head.lines.size()); }
    QString HeaderLine(int i) const { return serverText(m_head.lines.at(static_cast<size_t>(i))); }
    const QByteArray& HeaderText() const { return m_head.text; }
    // The body, each line ending in CRLF; while it arrives, what came so far.
    const QByteArray& ArticleText() const { return m_head.body; }

    // How many articles of the batch (headers, or whole articles, see
    // below) are asked for ahead of the engine (0: none). The engine still
    // sees one operation at a time. By default the
    // rest of an overview batch (102 articles): at a 20 ms round trip that
    // scans about 35 times as fast as one command at a time, 4 ahead only
    // 4.4 times, 64 ahead 26 times (docs/performance.md).
    static constexpr int kDefaultReadAhead = ReadAheadPlan::kDefaultDepth;
    void setReadAhead(int headers) { m_plan.setDepth(headers); }

    // Says from an overview line whether the caller will probably fetch that
    // article whole. Such an article is read ahead with ARTICLE instead of
    // HEAD: FetchHeader is served from its header block, FetchArticle from
    // the rest, so the body costs no round trip of its own. A wrong guess
    // costs only the bytes read past.
    using WholeArticleHint = ReadAheadPlan::WholeArticleHint;
    void setWholeArticleHint(WholeArticleHint hint) { m_plan.setWholeArticleHint(std::move(hint)); }
    // At most this many bytes (by the overview's counts, each article at
    // least kMinArticleCost) of whole articles are read ahead, one article
    // always, for each group (what is kept for a group left waits for the
    // caller to come back), and three times that for all groups together:
    // with three groups cycled that keeps one connection busy at a 20 ms
    // round trip, and the window below 100 MB (docs/performance.md).
    static constexpr qint64 kDefaultArticleReadAheadBytes = ReadAheadPlan::kDefaultArticleBudget;
    static constexpr qint64 kMinArticleCost = ReadAheadPlan::kMinArticleCost;
    void setArticleReadAheadBytes(qint64 bytes) { m_plan.setArticleBudget(bytes); }
    // Whether article of the selected group passed its allowance and was read past.
    bool wasReadPast(std::int64_t article) const { return m_plan.wasReadPast(m_plan.key(article)); }

    // The status code of the reply that made the last operation fail with
    // NewsError::FailureCode (0 when no reply did: a socket failure).
    int FailedReplyCode() const { return m_failedReplyCode; }
    // What the socket met while the last connection was being made: refused,
    // host not found, SocketTimeoutError for a greeting that never came;
    // UnknownSocketError for none.
    QAbstractSocket::SocketError FailedSocketError() const { return m_failedSocketError; }
    // Why the server's certificate was refused, as the TLS layer says it.
    QString CertificateProblems() const { return m_transport.sslErrors(); }
    // The most bytes one reply's data block may hold (an article, a header,
    // an overview batch); a longer one, or a line longer than 1 MiB
    // (kMaxReplyLine), ends the reply: the connection is closed and the
    // request fails with NewsError::ReplyTooLong.
    void setArticleLimit(qint64 bytes) { m_articleLimit = bytes; }
    qint64 articleLimit() const { return m_articleLimit; }
    // The bytes the client holds for replies: what arrived and was not yet
    // read, the overview, the last header or article, and what was read
    // ahead. Bounded whatever the server sends.
    qint64 heldBytes() const;

    // What a connection leaves to the instance that takes its place (the
    // engine makes a fresh one for each connection): the replies read ahead
    // that arrived whole, which are not asked for again, and the article
    // the caller was fetching when the connection ended, which the next
    // connection asks for whole and first, ahead of any read-ahead.
    using Handover = ReadAheadPlan::Handover;
    Handover handOver();
    // Taken up by the next Connect when it goes to the same Host.
    void takeOver(Handover handover);

    // For connections that fetch what another connection's overview named
    // (FetchPool): the overview lines of the selected group to fetch from,
    // as if FetchOverview had brought them; the last article fetched, taken
    // out of this instance; an article that arrived whole on another
    // connection, served to FetchHeader and FetchArticle as one read ahead;
    // and an article another connection fetches, never read ahead here.
    void useOverview(const std::vector<QByteArray>& lines);
    ArticleReply takeArticle() { return std::exchange(m_head, Head()); }
    void giveArticle(std::int64_t article, ArticleReply reply) { m_plan.give(article, std::move(reply)); }
    void leaveToAnother(std::int64_t article) { m_plan.leaveOut(article); }
    // RFC 8054: asks for COMPRESS DEFLATE on connecting when the server
    // offers it in CAPABILITIES (RFC 3977 5.2), after MODE READER and after
    // a login the server may want (a server that offers AUTHINFO while a
    // user name is set is asked once that login is done). A refusal leaves
    // the connection uncompressed. Off by default.
    void setCompression(bool on) { m_compressWanted = on; }
    // A group selected again on this connection is answered at once with
    // the numbers of its last 211, its GROUP going out without a round trip
    // of its own ahead of the group's commands (cycling groups on one
    // connection would otherwise wait a round trip at every group). After
    // this, each group's next selection waits for the server's numbers
    // again: the caller says so when posts made meanwhile are to be seen at
    // once (after a rest between rounds).
    void forgetGroupNumbers() { m_groupNumbers.clear(); }
    // The connection, or the last one, compresses.
    bool compressing() const { return m_transport.compressing(); }
    // Bytes read from the socket on the connection, or the last one.
    qint64 bytesReceived() const { return m_transport.bytesReceived(); }
    // Replies to what was read ahead are still on their way: whatever the
    // caller asks now is answered after them.
    bool readAheadArriving() const {
        return std::any_of(m_pending.begin(), m_pending.end(),
                           [](const Pending& pending) { return pending.kind == Pending::Kind::ReadAhead; });
    }

    // Certificates trusted besides the system's (a private server's own CA).
    void addCaCertificates(const QList<QSslCertificate>& certificates);
    // How long a plain connection waits for the server's greeting before
    // it takes the port for one that speaks TLS.
    static constexpr int kGreetingWaitMs = 10000;

Q_SIGNALS:
    void Done(int index, int status);
    void DataReady(int index);
    void AsyncError(int index, std::int32_t number, const QString& description);

private:
    enum class Op { None, Connect, Login, Group, Overview, Header, Article, Quit };
    enum class Step { Greeting, ModeReader, Capabilities, Compress, AuthUser, AuthPass, Xover, Over, Single };

    using Head = ArticleReply;
    using Ahead = ReadAheadPlan::Ahead;
    using AheadKey = ReadAheadPlan::Key;

    // One reply still to come, in the order the commands went out: for the
    // outstanding operation, or for a request asked ahead, which fills the
    // read-ahead of its ticket while that is still wanted.
    struct Pending {
        // GroupCheck: the GROUP of a selection answered from its last
        // numbers (see forgetGroupNumbers).
        enum class Kind { Current, ReadAhead, GroupCheck };
        Kind kind = Kind::Current;
        int blockCode = 0;
        AheadKey article{0, 0};
        std::uint64_t ticket = 0;
        // Once its status line is in: whether it names another article
        // than asked (see answersRequest).
        bool statusChecked = false;
        bool misnamed = false;
    };

    QString header(const char* name) const;
    void begin(Op op, Step step, int blockCode, const QByteArray& command);
    void resumeAfterLogin();
    void resumeInterrupted();
    // CAPABILITIES, read for what compression needs.
    void askCapabilities();
    void takeCapabilityLine(QByteArrayView line);
    // The reply to CAPABILITIES or COMPRESS: true when it sent the next command.
    bool takeCompressionReply(int code);
    void send(const QByteArray& command, Pending pending);
    void onReadyRead();
    void processBuffer();
    void takeLine(QByteArrayView line);
    void takeBodyLines(QByteArrayView lines); // whole lines of a body, CRLF included
    template <typename Take> bool takeIntoHead(Take&& take);
    void addHeadLine(Head& head, QByteArrayView line);
    void onReplyComplete(const Pending& pending, int code, const QByteArray& status);
    // Whether the reply being read, its status line in, is the one its
    // request asked for (replyAnswersRequest). Nothing of a misnamed reply
    // is taken, and the connection goes (onMisnamedReply).
    bool answersRequest(Pending& pending);
    // What an article request asked for; nullopt for any other request.
    std::optional<ArticleRequest> requestOf(const Pending& pending) const;
    void onMisnamedReply();
    // Closes the connection for a reply that does not fit the protocol
    // (20002): the caller hears why now, or with its next request.
    void closeForProtocolError(const QString& why);
    // The same with the error number given.
    void closeConnection(std::int32_t number, const QString& why);
    void onTooLong();
    // Ends an overview batch at a line past the limits (see onTooLong).
    bool cutOverview();
    // Whether the read-ahead of the reply being read passed its allowance;
    // then it is read past, and asked for again if the caller waits for it.
    void checkAllowance(Pending& pending, Ahead& ahead);
    AheadKey key(std::int64_t article) const { return m_plan.key(article); }
    QString tooLongText(std::int64_t article) const;
    void onCurrentReply(int code, const QByteArray& status);
    void onSocketError(QAbstractSocket::SocketError error);
    void onDisconnected();
    void finish();
    void fail(std::int32_t number, const QString& description);
    // The server asks for a user name or password that is not set.
    void failLogin(const QString& why);
    // A plain connection whose server sent no greeting in time, or a TLS
    // record instead: the port speaks TLS. In TLS, a handshake that failed
    // without a word about the certificate: the port speaks plain NNTP.
    void onNoGreeting();
    bool tlsWhereGreetingShouldBe() const;
    void failTlsMismatch(const QString& why);
    // host:port as the server box would hold it with a scheme in front.
    QString hostAndPort() const;
    // Done as an event of its own, if the operation is still outstanding then.
    void finishLater();
    void failLater(std::int32_t number, const QString& description);
    void dropSocket();
    bool connected() const;
    void dropPending();
    void forgetReadAhead();
    void onGroupCheck(int groupId, int code, const QByteArray& status);
    bool readAheadFrom(std::int64_t article);
    bool serveKeptOverview();
    void serveHeader(std::int64_t article);
    void serveArticle(std::int64_t article);
    // Serves the awaited read-ahead with serve as an event of its own.
    void serveLater(void (NewsClient::*serve)(std::int64_t));

    int m_index;
    NewsTransport m_transport; // the connection and the bytes that arrived on it
    QList<QSslCertificate> m_extraCa;
    Op m_op = Op::None;
    Step m_step = Step::Single;
    bool m_useOver = false; // the server does not know XOVER
    bool m_readyForCommands = false;
    bool m_tls = false;    // the connection is made in TLS
    QTimer m_greetingWait; // a plain connection's wait for the greeting
    // The login the server asked for with a 480, and the command it
    // interrupted, sent again once the login is accepted.
    struct Interrupted {
        Op op = Op::None;
        Step step = Step::Single;
        QByteArray command;
        int blockCode = 0;
    };
    Interrupted m_resume;
    QByteArray m_lastCommand; // the last command sent for the caller, and its block code
    int m_lastBlockCode = 0;
    bool m_loggedIn = false;
    bool m_compressWanted = false;
    bool m_offersDeflate = false; // of the last CAPABILITIES
    bool m_offersLogin = false;
    bool m_compressAfterLogin = false;
    // Why the connection ended while nothing was outstanding.
    std::int32_t m_lostNumber = 0;
    int m_failedReplyCode = 0;
    QAbstractSocket::SocketError m_failedSocketError = QAbstractSocket::UnknownSocketError;
    QString m_lostDescription;
    NntpReplyParser m_parser;
    std::deque<Pending> m_pending;
    bool m_gotData = false;

    Head m_head;
    ReadAheadPlan m_plan; // the batch, and what is asked for ahead in it
    struct GroupNumbers {
        QString name;
        std::int64_t first = 0, last = 0, count = 0;
    };
    std::map<int, GroupNumbers> m_groupNumbers; // of each group's last 211 on this connection
    QByteArray m_requestedId;                   // of the outstanding FetchArticleById
    std::int64_t m_awaited = 0;                 // the outstanding fetch is served from this read-ahead
    qint64 m_articleLimit = kDefaultArticleLimit;
    std::int64_t m_overviewCut = 0;
};
