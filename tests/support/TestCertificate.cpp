/*
 * Makes throwaway elliptic-curve keys and certificates by running the openssl program in a
 * temporary directory. Both makers write PEM files there and load them into memory through
 * readPair() before the directory is removed on return. A step that fails gives no reason, only a
 * pair whose valid() is false, so callers have to check that first.
 */
#include "support/TestCertificate.h"

#include <QFile>
#include <QProcess>
#include <QTemporaryDir>

namespace {

// The working directory matters: req.csr, ca.cnf and the names inside that configuration are
// relative to it. The result is false when openssl cannot be started, takes over 30 seconds,
// crashes or exits with a code other than 0.
bool runOpenssl(const QString& dir, const QStringList& arguments) {
    QProcess openssl;
    openssl.setWorkingDirectory(dir);
    openssl.start(QStringLiteral("openssl"), arguments);
    return openssl.waitForFinished(30000) && openssl.exitStatus() == QProcess::NormalExit &&
           openssl.exitCode() == 0;
}

TestCertificate readPair(const QString& certPath, const QString& keyPath) {
    TestCertificate made;
    QFile certFile(certPath);
    QFile keyFile(keyPath);
    if (!certFile.open(QIODevice::ReadOnly) || !keyFile.open(QIODevice::ReadOnly))
        return made;
    made.certificate = QSslCertificate(certFile.readAll(), QSsl::Pem);
    // The algorithm has to match the "ec" given to -newkey in both makers; a key of another kind
    // would be read as null.
    made.key = QSslKey(keyFile.readAll(), QSsl::Ec, QSsl::Pem);
    return made;
}

} // namespace

TestCertificate TestCertificate::create(const QString& hostName) {
    QTemporaryDir dir;
    const QString keyPath = dir.filePath(QStringLiteral("key.pem"));
    const QString certPath = dir.filePath(QStringLiteral("cert.pem"));
    // With -nodes the key is written without a passphrase, so readPair() can load it without one.
    // The name goes into the subject and into subjectAltName, since TLS clients match the host
    // against the latter: "localhost" gives "DNS:localhost".
    if (!runOpenssl(dir.path(), {QStringLiteral("req"), QStringLiteral("-x509"), QStringLiteral("-newkey"),
                                 QStringLiteral("ec"), QStringLiteral("-pkeyopt"),
                                 QStringLiteral("ec_paramgen_curve:prime256v1"), QStringLiteral("-nodes"),
                                 QStringLiteral("-keyout"), keyPath, QStringLiteral("-out"), certPath,
                                 QStringLiteral("-days"), QStringLiteral("2"), QStringLiteral("-subj"),
                                 QStringLiteral("/CN=") + hostName, QStringLiteral("-addext"),
                                 QStringLiteral("subjectAltName=DNS:") + hostName}))
        return TestCertificate();
    return readPair(certPath, keyPath);
}

TestCertificate TestCertificate::createExpired(const QString& hostName) {
    // "req -x509" takes no dates in the past; "ca -selfsign" does.
    QTemporaryDir dir;
    const QString keyPath = dir.filePath(QStringLiteral("key.pem"));
    const QString certPath = dir.filePath(QStringLiteral("cert.pem"));
    QFile config(dir.filePath(QStringLiteral("ca.cnf")));
    QFile index(dir.filePath(QStringLiteral("index.txt")));
    QFile serial(dir.filePath(QStringLiteral("serial")));
    // "openssl ca" expects its index and serial files to exist already. The index stays empty
    // because nothing has been issued yet.
    if (!config.open(QIODevice::WriteOnly) || !index.open(QIODevice::WriteOnly) ||
        !serial.open(QIODevice::WriteOnly))
        return TestCertificate();
    // copy_extensions carries subjectAltName over from the request; without it the signed
    // certificate would lack the host name there. The policy asks for a common name only, which is
    // all the request's subject holds.
    config.write("[ca]\ndefault_ca = here\n[here]\ndatabase = index.txt\nserial = serial\n"
                 "new_certs_dir = .\ndefault_md = sha256\npolicy = any\ncopy_extensions = copy\n"
                 "unique_subject = no\n[any]\ncommonName = supplied\n");
    serial.write("01\n");
    // Closing flushes the buffered text to disk, where openssl is about to read it.
    config.close();
    index.close();
    serial.close();
    // The first run makes the key and the request, the second signs that request with the same
    // key, so it is tried only if the first succeeded. -batch keeps openssl from waiting for a
    // confirmation. The dates are in UTC and span the 24 hours from midnight on 1 January 2020.
    if (!runOpenssl(dir.path(),
                    {QStringLiteral("req"), QStringLiteral("-new"), QStringLiteral("-newkey"),
                     QStringLiteral("ec"), QStringLiteral("-pkeyopt"),
                     QStringLiteral("ec_paramgen_curve:prime256v1"), QStringLiteral("-nodes"),
                     QStringLiteral("-keyout"), keyPath, QStringLiteral("-out"), QStringLiteral("req.csr"),
                     QStringLiteral("-subj"), QStringLiteral("/CN=") + hostName, QStringLiteral("-addext"),
                     QStringLiteral("subjectAltName=DNS:") + hostName}) ||
        !runOpenssl(dir.path(),
                    {QStringLiteral("ca"), QStringLiteral("-batch"), QStringLiteral("-config"),
                     QStringLiteral("ca.cnf"), QStringLiteral("-selfsign"), QStringLiteral("-keyfile"),
                     keyPath, QStringLiteral("-in"), QStringLiteral("req.csr"), QStringLiteral("-out"),
                     certPath, QStringLiteral("-startdate"), QStringLiteral("20200101000000Z"),
                     QStringLiteral("-enddate"), QStringLiteral("20200102000000Z")}))
        return TestCertificate();
    return readPair(certPath, keyPath);
}
