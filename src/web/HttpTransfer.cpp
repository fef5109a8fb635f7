#include "web/HttpTransfer.h"

#include "core/AppError.h"

#include <QDir>
#include <QFileInfo>
#include <QNetworkReply>
#include <QNetworkRequest>

namespace {
// What QNetworkReply may hold back before we drain it into the spool.
constexpr qint64 kReadBuffer = 64 * 1024;
} // namespace

HttpTransfer::HttpTransfer(QObject* parent)
    : QObject(parent) {
    m_network.setRedirectPolicy(QNetworkRequest::ManualRedirectPolicy);
}

HttpTransfer::~HttpTransfer() {
    dropReply();
}

void HttpTransfer::Execute(const QString& url, const QString& operation) {
    dropReply();
    m_verb =
        operation.toUpper() == QStringLiteral("HEAD") ? QByteArrayLiteral("HEAD") : QByteArrayLiteral("GET");
    m_requested = QUrl(url);
    m_redirects = 0;
    start(m_requested);
}

void HttpTransfer::Cancel() {
    dropReply();
}

void HttpTransfer::start(const QUrl& url) {
    m_spool.reset();
    m_headers.clear();
    m_decoder = QStringDecoder(QStringDecoder::Utf8);
    m_spoolFailed = false;
    // QDir::tempPath() is empty when TMPDIR names no directory; never fall
    // back to the root or the working directory.
    const QString tempDir = QDir::tempPath();
    if (tempDir.isEmpty() || !QFileInfo(tempDir).isDir())
        throw AppError(ErrorNumber::PathNotFound, QStringLiteral("The temporary directory cannot be found"));
    m_spool = std::make_unique<QTemporaryFile>(tempDir + QStringLiteral("/grabwell-http-XXXXXX"));
    if (!m_spool->open())
        throw AppError(ErrorNumber::PathFileAccess,
                       QStringLiteral("Cannot create a temporary file: %1").arg(m_spool->errorString()));

    QNetworkRequest request(url);
    request.setTransferTimeout(int(m_timeout.count()));
    // The body as stored, so that its length is the announced content-length.
    request.setRawHeader("Accept-Encoding", "identity");
    m_reply = m_verb == "HEAD" ? m_network.head(request) : m_network.get(request);
    m_reply->setReadBufferSize(kReadBuffer);
    connect(m_reply, &QNetworkReply::readyRead, this, &HttpTransfer::spool);
    connect(m_reply, &QNetworkReply::finished, this, &HttpTransfer::finish);
}

void HttpTransfer::spool() {
    while (m_reply && m_reply->bytesAvailable() > 0) {
        const QByteArray piece = m_reply->read(kReadBuffer);
        if (!m_spoolFailed && m_spool->write(piece) != piece.size())
            m_spoolFailed = true;
    }
}

void HttpTransfer::finish() {
    QNetworkReply* reply = m_reply;
    if (!reply)
        return;
    spool();

    const QVariant status = reply->attribute(QNetworkRequest::HttpStatusCodeAttribute);
    const QNetworkReply::NetworkError error = reply->error();
    const bool timedOut =
        error == QNetworkReply::TimeoutError || error == QNetworkReply::OperationCanceledError;
    if (!status.isValid() || timedOut || m_spoolFailed || !m_spool->flush()) {
        fail();
        return;
    }

    const int code = status.toInt();
    if (code >= 300 && code < 400 && reply->hasRawHeader("Location") && m_redirects < kMaxRedirects) {
        const QUrl target = reply->url().resolved(QUrl::fromEncoded(reply->rawHeader("Location")));
        if (mayFollow(target)) {
            ++m_redirects;
            dropReply();
            try {
                start(target);
            } catch (const AppError&) {
                fail();
            }
            return;
        }
    }

    m_headers = reply->rawHeaderPairs();
    dropReply();
    m_spool->seek(0);
    Q_EMIT StateChanged(icResponseCompleted);
}

void HttpTransfer::fail() {
    dropReply();
    m_spool.reset();
    Q_EMIT StateChanged(icError);
}

void HttpTransfer::dropReply() {
    if (!m_reply)
        return;
    m_reply->disconnect(this);
    if (!m_reply->isFinished())
        m_reply->abort();
    m_reply->deleteLater();
    m_reply = nullptr;
}

bool HttpTransfer::mayFollow(const QUrl& target) const {
    const QString scheme = target.scheme().toLower();
    return (scheme == QStringLiteral("http") || scheme == QStringLiteral("https")) &&
           target.host().compare(m_requested.host(), Qt::CaseInsensitive) == 0;
}

QByteArray HttpTransfer::GetChunk(qint64 size) {
    if (!m_spool || size <= 0)
        return {};
    QByteArray piece(size, Qt::Uninitialized);
    const qint64 got = m_spool->read(piece.data(), size);
    if (got < 0)
        throw AppError(ErrorNumber::PathFileAccess,
                       QStringLiteral("Cannot read the received data: %1").arg(m_spool->errorString()));
    piece.truncate(got);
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
