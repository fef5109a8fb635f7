/*
 * Sends one HTTP request at a time, gathers its answer in memory or in a scratch file, and reports
 * the outcome through StateChanged. Execute and ExecuteToFile go through prepare, which clears the
 * last answer, and then start. The reply's readyRead signal drives take and its finished signal
 * drives finish, which starts the next hop of a redirect or ends in complete or fail. These steps
 * share m_reply, so dropReply must detach it before another reply starts. The response head and
 * error texts stay until the next reset, and a file still needs commitFile to get its name.
 */
#include "web/HttpTransfer.h"

#include "core/AppError.h"
#include "pipeline/FileWrite.h"
#include "web/RequestUrl.h"

#include <QFileInfo>
#include <QNetworkReply>
#include <QNetworkRequest>
#include <QSslConfiguration>
#include <QSslError>

namespace {
// What QNetworkReply may hold back before we take it.
constexpr qint64 kReadBuffer = 64 * 1024;
} // namespace

HttpTransfer::HttpTransfer(QObject* parent)
    : QObject(parent) {
    // Qt then hands over a 3xx answer as an ordinary reply, which leaves the choice of following
    // it to followedRedirect.
    m_network.setRedirectPolicy(QNetworkRequest::ManualRedirectPolicy);
}

HttpTransfer::~HttpTransfer() {
    dropReply();
}

void HttpTransfer::reset() {
    dropReply();
    // Outdates a delivery that deliverLater queued for the previous request, which would otherwise
    // be taken for an answer to the new one.
    ++m_generation;
    m_file.reset();
    m_body.clear();
    m_readPos = 0;
    m_received = 0;
    m_overLimit = false;
    m_fileError.clear();
    m_refusedLink.clear();
    m_certificateError.clear();
    m_failureReason.clear();
    m_statusCode = 0;
    m_reasonPhrase.clear();
    m_refusedRedirect.clear();
    m_headers.clear();
    // A fresh decoder, since the old one may still hold the first bytes of an unfinished
    // multi-byte character.
    m_decoder = QStringDecoder(QStringDecoder::Utf8);
    m_redirects = 0;
}

void HttpTransfer::Execute(const QString& url, const QString& operation, qint64 limit) {
    // Any operation other than HEAD is sent as GET.
    prepare(url,
            operation.toUpper() == QStringLiteral("HEAD") ? QByteArrayLiteral("HEAD")
                                                          : QByteArrayLiteral("GET"),
            limit);
    start(m_requested);
}

void HttpTransfer::ExecuteToFile(const QString& url, const QString& target, qint64 limit) {
    prepare(url, QByteArrayLiteral("GET"), limit);
    if (target.isEmpty()) {
        m_fileError = QStringLiteral("No save directory");
    } else {
        try {
            m_file = std::make_unique<FileWrite::ScratchFile>(target, ErrorNumber::PathNotFound,
                                                              ErrorNumber::DiskFull);
        } catch (const AppError& error) {
            m_fileError = error.description();
            if (error.number() == ErrorNumber::PermissionDenied)
                m_refusedLink = target + FileWrite::kScratchSuffix;
        }
    }
    // No request goes out without a file, but the caller still gets its event after this call has
    // returned, with a status code of 0.
    if (!m_file) {
        deliverLater(icResponseCompleted);
        return;
    }
    start(m_requested);
}

void HttpTransfer::prepare(const QString& url, const QByteArray& verb, qint64 limit) {
    // Runs before the address is checked, so even a call that throws has dropped the previous
    // request and its answer.
    reset();
    m_verb = verb;
    m_limit = std::max<qint64>(0, limit);
    m_requested = RequestUrl(url);
    if (!m_requested.isValid())
        throw AppError(ErrorNumber::PathFileAccess,
                       QStringLiteral("The address %1 cannot be requested").arg(url));
}

void HttpTransfer::Cancel() {
    dropReply();
    ++m_generation;
    m_file.reset();
}

void HttpTransfer::addCaCertificates(const QList<QSslCertificate>& certificates) {
    m_extraCa += certificates;
}

void HttpTransfer::clearCaCertificates() {
    m_extraCa.clear();
    m_network.clearConnectionCache();
}

void HttpTransfer::start(const QUrl& url) {
    // Both are per reply: each hop of a redirect gets the full limit again and its own redirect
    // decision.
    m_received = 0;
    m_following.reset();
    QNetworkRequest request(url);
    request.setTransferTimeout(int(m_timeout.count()));
    // The body as stored, so that its length is the announced content-length.
    request.setRawHeader("Accept-Encoding", "identity");
    if (!m_extraCa.isEmpty()) {
        QSslConfiguration tls = QSslConfiguration::defaultConfiguration();
        tls.addCaCertificates(m_extraCa);
        request.setSslConfiguration(tls);
    }
    ++m_requestsStarted;
    m_reply = m_verb == "HEAD" ? m_network.head(request) : m_network.get(request);
    // With a bounded buffer Qt stops reading from the network until take empties it, so a large
    // body does not pile up in memory.
    m_reply->setReadBufferSize(kReadBuffer);
    connect(m_reply, &QNetworkReply::readyRead, this, &HttpTransfer::take);
    connect(m_reply, &QNetworkReply::finished, this, &HttpTransfer::finish);
    // Only notes the reasons. The errors are not ignored, so the handshake fails and finish
    // reports it with this text already in place.
    connect(m_reply, &QNetworkReply::sslErrors, this, [this](const QList<QSslError>& errors) {
        QStringList reasons;
        for (const QSslError& error : errors)
            reasons.append(error.errorString());
        m_certificateError = reasons.join(QStringLiteral("; "));
    });
}

// The target of a redirect that is followed: a 3xx answer with a Location on
// the same scheme, host and port as the request, within the redirect budget.
std::optional<QUrl> HttpTransfer::followedRedirect() {
    // Decided once per reply, as take asks for every piece and finish asks again. An unset
    // m_following means undecided, an invalid URL means the answer is not followed.
    if (!m_following) {
        m_following = QUrl();
        const int code = m_reply->attribute(QNetworkRequest::HttpStatusCodeAttribute).toInt();
        // With kMaxRedirects at 5, the fifth redirect is followed and a sixth is delivered as the
        // response.
        if (code >= 300 && code < 400 && m_reply->hasRawHeader("Location") && m_redirects < kMaxRedirects) {
            const QUrl location = m_reply->url().resolved(QUrl::fromEncoded(m_reply->rawHeader("Location")));
            const QUrl target = RequestUrl(location.toString());
            if (SameOrigin(target, m_requested))
                m_following = target;
            else
                m_refusedRedirect = location.toString();
        }
    }
    return m_following->isValid() ? m_following : std::nullopt;
}

// Takes what has arrived: into the page buffer or the file, or nowhere for
// the body of a redirect that is followed. Every byte counts against the
// limit, so that no answer can run on for ever.
void HttpTransfer::take() {
    while (m_reply && m_reply->bytesAvailable() > 0) {
        const QByteArray piece = m_reply->read(kReadBuffer);
        // Room is measured before the piece is counted. With a limit of 100 and 90 received, a
        // piece of 30 has room for 10: 10 bytes are kept, m_received becomes 120 and the transfer
        // stops. A body of exactly 100 passes.
        const qint64 room = m_limit - m_received;
        m_received += piece.size();
        const bool dropped = followedRedirect().has_value();
        if (!dropped)
            keep(piece.size() > room ? piece.left(room) : piece);
        if (piece.size() > room) {
            stopOverLimit();
            return;
        }
        if (!m_fileError.isEmpty()) {
            // The file cannot be written (a full disk): no sense in reading on.
            keepResponseHead();
            dropReply();
            m_file.reset();
            complete();
            return;
        }
    }
}

void HttpTransfer::keep(const QByteArray& piece) {
    if (!m_file) {
        m_body += piece;
    } else if (m_fileError.isEmpty()) {
        try {
            m_file->write(piece.constData(), piece.size());
        } catch (const AppError& error) {
            // Only noted here, so that the exception does not leave a slot called by Qt; take sees
            // the text and ends the transfer.
            m_fileError = error.description();
        }
    }
}

void HttpTransfer::stopOverLimit() {
    m_overLimit = true;
    // Must come before dropReply, which clears the m_reply that the head is read from.
    keepResponseHead();
    dropReply();
    m_file.reset();
    complete();
}

void HttpTransfer::finish() {
    QNetworkReply* reply = m_reply;
    if (!reply)
        return;
    // Bytes may still wait in the reply's buffer when it finishes, so they are drained before the
    // outcome is judged.
    take();
    if (!m_reply)
        return; // taken as over the limit or unwritable

    const QVariant status = reply->attribute(QNetworkRequest::HttpStatusCodeAttribute);
    const QNetworkReply::NetworkError error = reply->error();
    const bool timedOut =
        error == QNetworkReply::TimeoutError || error == QNetworkReply::OperationCanceledError;
    // The status decides, not the error: a 404 also sets a network error, yet is delivered as a
    // response. A time-out fails even after the headers have arrived.
    if (!status.isValid() || timedOut) {
        m_failureReason = timedOut
                              ? QStringLiteral("no answer within %1 seconds").arg(m_timeout.count() / 1000.0)
                              : reply->errorString();
        // A handshake that failed with no certificate refused is no
        // certificate problem: most often a plain http server spoken to over https.
        if (error == QNetworkReply::SslHandshakeFailedError && m_certificateError.isEmpty())
            m_failureReason += QStringLiteral("; the server may not speak https at this address");
        fail();
        return;
    }

    if (const std::optional<QUrl> target = followedRedirect()) {
        ++m_redirects;
        dropReply();
        start(*target);
        return;
    }

    keepResponseHead();
    dropReply();
    complete();
}

void HttpTransfer::keepResponseHead() {
    m_headers = m_reply->rawHeaderPairs();
    m_statusCode = m_reply->attribute(QNetworkRequest::HttpStatusCodeAttribute).toInt();
    m_reasonPhrase = m_reply->attribute(QNetworkRequest::HttpReasonPhraseAttribute).toString();
}

void HttpTransfer::complete() {
    m_readPos = 0;
    Q_EMIT StateChanged(icResponseCompleted);
}

void HttpTransfer::fail() {
    dropReply();
    m_file.reset();
    Q_EMIT StateChanged(icError);
}

// The state event comes from the event loop, never from inside Execute.
void HttpTransfer::deliverLater(qint16 state) {
    const quint64 generation = m_generation;
    QMetaObject::invokeMethod(
        this,
        [this, generation, state] {
            if (generation != m_generation)
                return;
            if (state == icResponseCompleted)
                complete();
            else
                fail();
        },
        Qt::QueuedConnection);
}

void HttpTransfer::dropReply() {
    if (!m_reply)
        return;
    // Disconnected first because abort emits finished at once, which would run finish for a
    // request already given up.
    m_reply->disconnect(this);
    if (!m_reply->isFinished())
        m_reply->abort();
    // Deleted later because this often runs inside a slot called by the reply itself.
    m_reply->deleteLater();
    m_reply = nullptr;
}

bool HttpTransfer::commitFile(bool replace) {
    // An error met while receiving is kept as the reason rather than overwritten by the general
    // text.
    if (!m_file) {
        if (m_fileError.isEmpty())
            m_fileError = QStringLiteral("Nothing to save");
        return false;
    }
    bool saved = false;
    try {
        m_file->syncData();
        saved = replace || m_file->nameIfFree();
        if (saved) {
            m_file->commit();
        } else {
            m_fileError = QStringLiteral("Cannot write %1: its name is taken").arg(m_file->path());
            if (QFileInfo(m_file->path()).isSymLink())
                m_refusedLink = m_file->path();
        }
    } catch (const AppError& error) {
        m_fileError = error.description();
    }
    // The scratch file is let go whatever the outcome, so a commit cannot be repeated without a
    // new request.
    m_file.reset();
    return saved;
}

void HttpTransfer::discardFile() {
    m_file.reset(); // a file never named is gone
}

QByteArray HttpTransfer::GetChunk(qint64 size) {
    if (size <= 0 || m_readPos >= m_body.size())
        return {};
    const QByteArray piece = m_body.mid(m_readPos, size);
    m_readPos += piece.size();
    if (m_readPos == m_body.size()) {
        // Gives the memory back with the last piece. A body of 10 bytes read by 4 yields 4, 4 and
        // 2 bytes, then empty pieces.
        m_body = QByteArray();
        m_readPos = 0;
    }
    return piece;
}

QString HttpTransfer::GetTextChunk(qint64 size) {
    // A piece that ends inside a multi-byte sequence decodes to fewer
    // characters; only the end of the body gives an empty piece.
    QString text;
    while (text.isEmpty()) {
        const QByteArray bytes = GetChunk(size);
        if (bytes.isEmpty())
            break;
        // The decoder keeps a split character's first bytes between calls. With size 1, a two-byte
        // character decodes to nothing on the first round and appears on the second.
        text = m_decoder.decode(bytes);
    }
    return text;
}

QString HttpTransfer::GetHeader(const QString& name) const {
    const QByteArray wanted = name.toLatin1();
    for (const auto& [key, value] : m_headers) {
        if (key.compare(wanted, Qt::CaseInsensitive) == 0)
            return QString::fromLatin1(value);
    }
    return {};
}
