#pragma once

#include "engine/NntpReply.h"

#include <QByteArray>
#include <QList>
#include <QObject>
#include <QPointer>
#include <QSslCertificate>
#include <QSslSocket>
#include <QTcpSocket>
#include <QString>

#include <cstdint>
#include <vector>

// Text from the server for display and for the recogniser: UTF-8 when it is
// valid UTF-8, Latin-1 otherwise.
QString serverText(QByteArrayView bytes);

// The NNTP client (RFC 3977, with XOVER of RFC 2980 and AUTHINFO of RFC 4643),
// one connection per instance. Not blocking: every operation returns at once
// and ends with Done or AsyncError; at most one operation is outstanding.
// Blocking: the operation waits for its answer and throws AppError instead.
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
    bool Blocking = false;
    QString GroupName;
    // After SelectGroup the group's first and last article; before
    // FetchOverview the inclusive range to fetch.
    std::int32_t FirstArticle = 0;
    std::int32_t LastArticle = 0;
    std::int32_t ArticleNumber = 0;

    // 1 connects and logs in, 2 disconnects (QUIT).
    void setConnectAction(int action);
    void Connect();
    void Disconnect();
    void SelectGroup();
    void FetchOverview();
    void FetchHeader();
    void FetchArticle();

    int OverviewCount() const { return static_cast<int>(m_overview.size()); }
    const QByteArray& OverviewLine(int i) const { return m_overview.at(static_cast<size_t>(i)); }

    // Of the last header or article fetched; header lines are unfolded.
    QString SubjectHeader() const { return header("Subject"); }
    QString FromHeader() const { return header("From"); }
    QString NewsgroupsHeader() const { return header("Newsgroups"); }
    int HeaderCount() const { return static_cast<int>(m_headerLines.size()); }
    QString HeaderLine(int i) const { return serverText(m_headerLines.at(static_cast<size_t>(i))); }
    const QByteArray& HeaderText() const { return m_headerText; }
    // The body, each line ending in CRLF; while it arrives, what came so far.
    const QByteArray& ArticleText() const { return m_articleText; }

    // Certificates trusted besides the system's (a private server's own CA).
    void addCaCertificates(const QList<QSslCertificate>& certificates);
    // The deadline of each blocking operation.
    void setBlockingTimeoutMs(int ms) { m_blockingTimeoutMs = ms; }

Q_SIGNALS:
    void Done(int index, int status);
    void DataReady(int index);
    void AsyncError(int index, std::int32_t number, const QString& description);

private:
    enum class Op { None, Connect, Group, Overview, Header, Article, Quit };
    enum class Step { Greeting, ModeReader, AuthUser, AuthPass, Xover, Over, Single };

    QString header(const char* name) const;
    void begin(Op op, Step step, int blockCode, const QByteArray& command);
    void send(const QByteArray& command);
    void onReadyRead();
    void processBuffer();
    void takeLine(QByteArrayView line);
    void onReplyComplete();
    void onSocketError(QAbstractSocket::SocketError error);
    void onDisconnected();
    bool wasReset() const;
    void finish();
    void fail(std::int32_t number, const QString& description);
    void failLater(std::int32_t number, const QString& description);
    void waitIfBlocking();
    void dropSocket();
    void rearmQuickAck();
    bool connected() const;

    int m_index;
    QTcpSocket* m_socket = nullptr; // a QSslSocket for NNTP over TLS
    int m_watchFd = -1; // a duplicate of the socket's descriptor, to tell a reset from a close
    QList<QSslCertificate> m_extraCa;
    QString m_sslErrors;
    Op m_op = Op::None;
    Step m_step = Step::Single;
    bool m_drainFirst = false;   // a fetch's reply is still coming in before QUIT's
    bool m_useOver = false;      // the server does not know XOVER
    bool m_inBody = false;
    bool m_readyForCommands = false;
    QByteArray m_buffer;
    qsizetype m_offset = 0;
    NntpReplyParser m_parser;
    bool m_gotData = false;

    std::vector<QByteArray> m_overview;
    std::vector<QByteArray> m_headerLines;
    QByteArray m_headerText;
    QByteArray m_articleText;

    // Blocking use.
    int m_blockingTimeoutMs = 60000;
    bool m_waiting = false;
    bool m_waitDone = false;
    long m_waitError = 0;
    QString m_waitDescription;
    QPointer<QObject> m_waitLoop;
};
