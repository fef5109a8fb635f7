#pragma once

#include <QByteArray>
#include <QList>
#include <QNetworkAccessManager>
#include <QObject>
#include <QPointer>
#include <QSslCertificate>
#include <QStringDecoder>
#include <QUrl>

#include <chrono>
#include <memory>
#include <optional>

class QNetworkReply;

namespace FileWrite {
class ScratchFile;
}

// The harvester's HTTP transfer: one request at a time, started by Execute or
// ExecuteToFile and answered later, from the event loop, by StateChanged(12)
// when the response is complete and readable or StateChanged(11) when the
// request failed.
//
// A body is never held whole and never lands in $TMPDIR: a page is kept in
// memory up to a limit, a file's body goes straight into a file written
// unnamed, or under a scratch name beside its target (FileWrite::ScratchFile),
// and is named by commitFile when whole; never through a link. When
// more bytes arrive than the limit, the transfer stops at once: a page keeps
// what was read, a file's temporary file is removed; the response is then
// delivered with overLimit() true.
//
// A response counts as received once its status line and headers arrived,
// whatever its status (statusCode()); a body cut short by the server closing
// the connection is delivered as it came. Failures (state 11): no response at
// all, a time-out of the transfer, a failed TLS handshake (failureReason()
// tells why), a server certificate that does not verify (certificateError()
// tells why).
// Redirects (RFC 9110 section 15.4) are followed up to kMaxRedirects times,
// only to the same scheme, host and port as the request (compared on the URL
// as it will be sent); any other redirect response is delivered as the
// response itself.
class HttpTransfer final : public QObject {
    Q_OBJECT
public:
    static constexpr qint16 icError = 11;
    static constexpr qint16 icResponseCompleted = 12;
    static constexpr int kMaxRedirects = 5;
    static constexpr std::chrono::milliseconds kDefaultTimeout{30000};
    static constexpr qint64 kDefaultBodyLimit = qint64(16) << 20;

    explicit HttpTransfer(QObject* parent = nullptr);
    ~HttpTransfer() override;

    // operation "GET" or "HEAD" (letter case ignored); the body is kept in
    // memory, at most limit bytes. Abandons any request still outstanding.
    // Throws AppError when url cannot be sent as an http or https request.
    void Execute(const QString& url, const QString& operation, qint64 limit = kDefaultBodyLimit);
    // A GET whose body is written into a file that takes target's name when
    // whole, at most limit bytes. When that file cannot be made no request
    // is sent: the response is delivered empty, with fileError() set (and
    // refusedLink(), when a link was in the way).
    void ExecuteToFile(const QString& url, const QString& target, qint64 limit);

    // Drops the outstanding request, if any, without a state event; a file's
    // temporary file goes with it.
    void Cancel();

    // The next piece of a body kept in memory: at most size bytes, or at most
    // size characters decoded as UTF-8; empty once everything has been read,
    // and then the body's memory is given back.
    QByteArray GetChunk(qint64 size);
    QString GetTextChunk(qint64 size);

    // A header of the completed response, empty when it has none.
    QString GetHeader(const QString& name) const;

    // Of the completed response: the body's bytes received (kept or written),
    // whether more arrived than the limit, why its file could not be written.
    qint64 bodySize() const { return m_received; }
    bool overLimit() const { return m_overLimit; }
    const QString& fileError() const { return m_fileError; }
    // Names a file's whole body: in place of what has the name (a link
    // itself, not its target) when replace is set, else only where nothing
    // has it; false (fileError() set) when that fails. discardFile removes
    // it unused.
    bool commitFile(bool replace);
    void discardFile();
    // Of a file: the link that kept it from being written or named (one at
    // its scratch name, or at its name when not replaced); else empty.
    const QString& refusedLink() const { return m_refusedLink; }

    // Of the completed response: where a redirect pointed that was not
    // followed for leaving the request's scheme, host or port; else empty.
    const QString& refusedRedirect() const { return m_refusedRedirect; }

    // Of the completed response: its status code and reason phrase ("404",
    // "Not Found"). Only a 2xx answer carries the thing asked for.
    int statusCode() const { return m_statusCode; }
    const QString& reasonPhrase() const { return m_reasonPhrase; }

    // Of a failed request: why the server's certificate was not accepted;
    // empty when the failure had nothing to do with it.
    const QString& certificateError() const { return m_certificateError; }
    // Of a failed request: what went wrong, in the network layer's words
    // (a refused connection, a time-out, a failed TLS handshake).
    const QString& failureReason() const { return m_failureReason; }

    // Requests sent so far, redirects followed included: a test sees at once
    // that nothing more was asked for.
    quint64 requestsStarted() const { return m_requestsStarted; }

    // Certificates trusted besides the system's (a private server's own CA).
    void addCaCertificates(const QList<QSslCertificate>& certificates);
    // Trusts only the system's certificates from the next request on;
    // connections made under the old trust are not used again.
    void clearCaCertificates();
    // Longest pause in a transfer before it counts as failed.
    void setTimeout(std::chrono::milliseconds timeout) { m_timeout = timeout; }

Q_SIGNALS:
    void StateChanged(qint16 state);

private:
    void reset();
    void keepResponseHead();
    void prepare(const QString& url, const QByteArray& verb, qint64 limit);
    void start(const QUrl& url);
    std::optional<QUrl> followedRedirect();
    void take();
    void keep(const QByteArray& piece);
    void stopOverLimit();
    void finish();
    void complete();
    void fail();
    void deliverLater(qint16 state);
    void dropReply();

    QNetworkAccessManager m_network;
    std::chrono::milliseconds m_timeout = kDefaultTimeout;
    QList<QSslCertificate> m_extraCa;
    QPointer<QNetworkReply> m_reply;
    quint64 m_generation = 0; // a new request or Cancel outdates deliveries still queued
    QByteArray m_verb;
    QUrl m_requested;
    int m_redirects = 0;
    std::optional<QUrl> m_following; // of the reply under way: invalid when not a redirect that is followed
    qint64 m_limit = 0;
    qint64 m_received = 0;
    bool m_overLimit = false;
    QByteArray m_body;
    qint64 m_readPos = 0;
    std::unique_ptr<FileWrite::ScratchFile> m_file;
    QString m_fileError;
    QString m_refusedLink;
    QString m_certificateError;
    QString m_failureReason;
    int m_statusCode = 0;
    QString m_reasonPhrase;
    quint64 m_requestsStarted = 0;
    QString m_refusedRedirect;
    QList<std::pair<QByteArray, QByteArray>> m_headers;
    QStringDecoder m_decoder{QStringDecoder::Utf8};
};
