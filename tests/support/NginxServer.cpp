/*
 * Runs a private nginx as a child process for tests. Sites are gathered first, in two lists that
 * share one index: the site's settings and its port. start() turns these lists into nginx.conf,
 * launches nginx and polls the ports until each one accepts a connection, so sites have to be
 * added before it is called. Configuration, certificates and logs lie in one temporary directory,
 * where requests() later reads the access log that nginx wrote for a site.
 */
#include "support/NginxServer.h"

#include <QDir>
#include <QElapsedTimer>
#include <QFile>
#include <QFileInfo>
#include <QHostAddress>
#include <QTcpServer>
#include <QTcpSocket>
#include <QThread>

namespace {

// An absolute path, so the check in unavailableReason() and the launch in start() mean the same
// program, whatever PATH holds.
const QString kNginx = QStringLiteral("/usr/sbin/nginx");

bool writeFile(const QString& path, const QByteArray& bytes) {
    QFile file(path);
    return file.open(QIODevice::WriteOnly | QIODevice::Truncate) && file.write(bytes) == bytes.size();
}

// Port 0 lets the system choose. The probe stops listening when it goes out of scope, which leaves
// the number for nginx to bind later.
quint16 freePort() {
    QTcpServer probe;
    probe.listen(QHostAddress::LocalHost, 0);
    return probe.serverPort();
}

// Only the TCP connection is tried, with no TLS handshake and no request, so plain and TLS sites
// are probed alike and the probe adds no request line of its own.
bool answers(quint16 port) {
    QTcpSocket socket;
    socket.connectToHost(QHostAddress::LocalHost, port);
    return socket.waitForConnected(500);
}

} // namespace

NginxServer::NginxServer() = default;

// nginx has to end before the members go, because its files lie in the temporary directory that is
// removed with them.
NginxServer::~NginxServer() {
    stop();
}

QString NginxServer::unavailableReason() {
    if (!QFileInfo(kNginx).isExecutable())
        return QStringLiteral("nginx is not installed (Debian package nginx)");
    return {};
}

// The number returned is the index in both lists: 0 for the first site, 1 for the second. Both
// lists must grow together, or port() would answer for another site.
int NginxServer::addSite(const QString& root, const QString& directives) {
    Site site;
    site.root = root;
    site.directives = directives;
    m_sites.append(site);
    m_ports.append(freePort());
    return int(m_sites.size() - 1);
}

// Adds a plain site and then fills in its certificate. A certificate that is not null is what
// makes writeConfiguration() choose TLS; a null one would leave the site plain.
int NginxServer::addTlsSite(const QString& root, const QSslCertificate& certificate, const QSslKey& key) {
    const int site = addSite(root);
    m_sites[site].certificate = certificate;
    m_sites[site].key = key;
    return site;
}

QString NginxServer::hostAndPort(int site) const {
    return QStringLiteral("127.0.0.1:%1").arg(port(site));
}

QString NginxServer::writeConfiguration() {
    const QString prefix = m_dir.path();
    // One process that stays in the foreground: its PID is the QProcess's.
    QString conf = QStringLiteral("daemon off;\nmaster_process off;\nworker_processes 1;\n"
                                  "pid %1/nginx.pid;\nerror_log %1/error.log warn;\n"
                                  "events { worker_connections 64; }\n"
                                  "http {\n"
                                  "  types { text/html html htm; image/jpeg jpg jpeg; image/gif gif; "
                                  "video/mpeg mpg mpeg; }\n"
                                  "  default_type application/octet-stream;\n"
                                  "  client_body_temp_path %1/body;\n  proxy_temp_path %1/proxy;\n"
                                  "  fastcgi_temp_path %1/fastcgi;\n  uwsgi_temp_path %1/uwsgi;\n"
                                  "  scgi_temp_path %1/scgi;\n")
                       .arg(prefix);
    for (qsizetype i = 0; i < m_sites.size(); ++i) {
        const Site& site = m_sites.at(i);
        const bool tls = !site.certificate.isNull();
        conf += QStringLiteral("  server {\n    listen 127.0.0.1:%1%2;\n    root %3;\n"
                               "    access_log %4/access-%5.log;\n")
                    .arg(m_ports.at(i))
                    .arg(tls ? QStringLiteral(" ssl") : QString())
                    .arg(site.root, prefix)
                    .arg(i);
        if (tls) {
            const QString cert = QStringLiteral("%1/cert-%2.pem").arg(prefix).arg(i);
            const QString key = QStringLiteral("%1/key-%2.pem").arg(prefix).arg(i);
            if (!writeFile(cert, site.certificate.toPem()) || !writeFile(key, site.key.toPem()))
                return QStringLiteral("cannot write the certificate files");
            conf += QStringLiteral("    ssl_certificate %1;\n    ssl_certificate_key %2;\n").arg(cert, key);
        }
        // The site's own directives come last but still inside its server block, hence the closing
        // brace after them.
        conf += site.directives + QStringLiteral("\n  }\n");
    }
    conf += QStringLiteral("}\n");
    if (!writeFile(prefix + QStringLiteral("/nginx.conf"), conf.toUtf8()))
        return QStringLiteral("cannot write nginx.conf");
    return {};
}

QString NginxServer::start() {
    if (const QString reason = unavailableReason(); !reason.isEmpty())
        return reason;
    if (!m_dir.isValid())
        return QStringLiteral("no temporary directory");
    if (const QString failed = writeConfiguration(); !failed.isEmpty())
        return failed;

    const QString prefix = m_dir.path();
    m_nginx.setProgram(kNginx);
    // The -e option names the error log before nginx has read its configuration, so a mistake in
    // nginx.conf is reported there too.
    m_nginx.setArguments({QStringLiteral("-p"), prefix, QStringLiteral("-c"),
                          prefix + QStringLiteral("/nginx.conf"), QStringLiteral("-e"),
                          prefix + QStringLiteral("/error.log")});
    m_nginx.setProcessChannelMode(QProcess::MergedChannels);
    m_nginx.start();
    if (!m_nginx.waitForStarted(10000))
        return QStringLiteral("nginx did not start: ") + m_nginx.errorString();

    // Reads the log anew when called, so the failure text below includes what nginx wrote up to
    // its end.
    auto errorLog = [&] {
        QFile log(prefix + QStringLiteral("/error.log"));
        return log.open(QIODevice::ReadOnly) ? QString::fromUtf8(log.readAll()) : QString();
    };
    // One clock serves all the sites: the 10 seconds are for the whole start, not for each port.
    QElapsedTimer clock;
    clock.start();
    for (qsizetype i = 0; i < m_ports.size(); ++i) {
        while (!answers(m_ports.at(i))) {
            if (m_nginx.state() == QProcess::NotRunning || clock.elapsed() > 10000) {
                const QString output = QString::fromUtf8(m_nginx.readAll());
                // A failed start leaves no process behind, and the error log is read only after
                // this.
                stop();
                return QStringLiteral("nginx does not answer on port %1: %2%3")
                    .arg(m_ports.at(i))
                    .arg(output, errorLog());
            }
            QThread::msleep(20);
        }
    }
    return {};
}

// Does nothing when nginx is not running, so it may be called before start() or twice. If the
// polite request has no effect within 5 seconds, the process is killed.
void NginxServer::stop() {
    if (m_nginx.state() == QProcess::NotRunning)
        return;
    m_nginx.terminate(); // SIGTERM to nginx's own PID: a fast shutdown
    if (!m_nginx.waitForFinished(5000)) {
        m_nginx.kill();
        m_nginx.waitForFinished(5000);
    }
}

QStringList NginxServer::requests(int site) const {
    QFile log(QStringLiteral("%1/access-%2.log").arg(m_dir.path()).arg(site));
    QStringList lines;
    if (!log.open(QIODevice::ReadOnly))
        return lines;
    // Combined format: ... "GET /path HTTP/1.1" status bytes ...
    for (const QByteArray& line : log.readAll().split('\n')) {
        // The first pair of quotes encloses the request; later pairs, such as the user agent, are
        // ignored. The empty piece after the last line break has no quote and is dropped.
        const qsizetype open = line.indexOf('"');
        const qsizetype close = line.indexOf('"', open + 1);
        if (open >= 0 && close > open)
            lines.append(QString::fromUtf8(line.mid(open + 1, close - open - 1)));
    }
    return lines;
}
