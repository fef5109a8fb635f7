#pragma once

#include <QList>
#include <QProcess>
#include <QSslCertificate>
#include <QSslKey>
#include <QString>
#include <QTemporaryDir>

// A private nginx (Debian's nginx package) for tests: its own configuration,
// logs and temporary paths in a temporary directory, one process (no daemon,
// no workers) started and stopped by its own PID, every site on a free port
// of 127.0.0.1.
class NginxServer final {
public:
    NginxServer();
    ~NginxServer();

    // Empty when nginx can be started here, else why not.
    static QString unavailableReason();

    // Adds a site serving root, with further lines for its server block, and
    // chooses its port, so that the directives of sites added later can name
    // it. Returns the site's number.
    int addSite(const QString& root, const QString& directives = {});
    // The same over TLS, with that certificate and key.
    int addTlsSite(const QString& root, const QSslCertificate& certificate, const QSslKey& key);
    quint16 port(int site) const { return m_ports.value(site); }
    // "127.0.0.1:<port>" of a site.
    QString hostAndPort(int site) const;

    // Starts nginx and waits until every site answers. Returns an empty text
    // or the reason it failed (with nginx's error log).
    QString start();
    void stop();

    // The request lines nginx logged for a site ("GET /path HTTP/1.1").
    QStringList requests(int site) const;

private:
    struct Site {
        QString root;
        QString directives;
        QSslCertificate certificate; // served over TLS when set
        QSslKey key;
    };
    QString writeConfiguration();

    QTemporaryDir m_dir;
    QList<Site> m_sites;
    QList<quint16> m_ports;
    QProcess m_nginx;
};
