#pragma once

#include <QList>
#include <QNetworkAccessManager>
#include <QObject>
#include <QPointer>
#include <QStringDecoder>
#include <QTemporaryFile>
#include <QUrl>

#include <chrono>
#include <memory>

class QNetworkReply;

// The harvester's HTTP transfer: one request at a time, started by Execute and
// answered later, from the event loop, by StateChanged(12) when the response
// is complete and readable or StateChanged(11) when the request failed.
//
// The body is spooled to a temporary file as it arrives, so that no whole body
// is ever held in memory; GetChunk reads it back in pieces. The response stays
// readable until the next Execute.
//
// A response counts as received once its status line and headers arrived; a
// body cut short by the server closing the connection is delivered as it
// came. Failures (state 11): no response at all, a time-out of the transfer,
// a spool file that cannot be written. Redirects (RFC 9110 section 15.4) are
// followed up to kMaxRedirects times, only to http or https on the same host;
// any other redirect response is delivered as the response itself.
class HttpTransfer final : public QObject {
    Q_OBJECT
public:
    static constexpr qint16 icError = 11;
    static constexpr qint16 icResponseCompleted = 12;
    static constexpr int kMaxRedirects = 5;
    static constexpr std::chrono::milliseconds kDefaultTimeout{30000};

    explicit HttpTransfer(QObject* parent = nullptr);
    ~HttpTransfer() override;

    // operation "GET" or "HEAD" (letter case ignored). Abandons any request
    // still outstanding. Throws AppError when the spool file cannot be made.
    void Execute(const QString& url, const QString& operation);

    // Drops the outstanding request, if any, without a state event.
    void Cancel();

    // The next piece of the body: at most size bytes, or at most size
    // characters decoded as UTF-8; empty once everything has been read.
    // Throws AppError when the spool cannot be read.
    QByteArray GetChunk(qint64 size);
    QString GetTextChunk(qint64 size);

    // A header of the completed response, empty when it has none.
    QString GetHeader(const QString& name) const;

    // Longest pause in a transfer before it counts as failed.
    void setTimeout(std::chrono::milliseconds timeout) { m_timeout = timeout; }

Q_SIGNALS:
    void StateChanged(qint16 state);

private:
    void start(const QUrl& url);
    void spool();
    void finish();
    void fail();
    void dropReply();
    bool mayFollow(const QUrl& target) const;

    QNetworkAccessManager m_network;
    std::chrono::milliseconds m_timeout = kDefaultTimeout;
    QPointer<QNetworkReply> m_reply;
    QByteArray m_verb;
    QUrl m_requested;
    int m_redirects = 0;
    bool m_spoolFailed = false;
    std::unique_ptr<QTemporaryFile> m_spool;
    QList<std::pair<QByteArray, QByteArray>> m_headers;
    QStringDecoder m_decoder{QStringDecoder::Utf8};
};
