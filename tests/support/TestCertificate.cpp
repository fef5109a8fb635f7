#include "support/TestCertificate.h"

#include <QFile>
#include <QProcess>
#include <QTemporaryDir>

TestCertificate TestCertificate::create(const QString& hostName) {
    TestCertificate made;
    QTemporaryDir dir;
    const QString keyPath = dir.filePath(QStringLiteral("key.pem"));
    const QString certPath = dir.filePath(QStringLiteral("cert.pem"));
    QProcess openssl;
    openssl.start(
        QStringLiteral("openssl"),
        {QStringLiteral("req"), QStringLiteral("-x509"), QStringLiteral("-newkey"), QStringLiteral("ec"),
         QStringLiteral("-pkeyopt"), QStringLiteral("ec_paramgen_curve:prime256v1"), QStringLiteral("-nodes"),
         QStringLiteral("-keyout"), keyPath, QStringLiteral("-out"), certPath, QStringLiteral("-days"),
         QStringLiteral("2"), QStringLiteral("-subj"), QStringLiteral("/CN=") + hostName,
         QStringLiteral("-addext"), QStringLiteral("subjectAltName=DNS:") + hostName});
    if (!openssl.waitForFinished(30000) || openssl.exitCode() != 0)
        return made;
    QFile certFile(certPath);
    QFile keyFile(keyPath);
    if (!certFile.open(QIODevice::ReadOnly) || !keyFile.open(QIODevice::ReadOnly))
        return made;
    made.certificate = QSslCertificate(certFile.readAll(), QSsl::Pem);
    made.key = QSslKey(keyFile.readAll(), QSsl::Ec, QSsl::Pem);
    return made;
}
