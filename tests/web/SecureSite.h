#pragma once

#include "support/NginxServer.h"
#include "support/TestCertificate.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QTemporaryDir>

// Writes a file of a test site, making its directories.
inline bool writeSiteFile(const QString& path, const QByteArray& bytes) {
    QDir().mkpath(QFileInfo(path).path());
    QFile file(path);
    return file.open(QIODevice::WriteOnly) && file.write(bytes) == bytes.size();
}

// A private nginx that serves a temporary directory over https as localhost,
// with a certificate made for the test (which the harvester trusts only when
// told to). Fill root, then start the server.
struct SecureSite {
    SecureSite()
        : certificate(TestCertificate::create(QStringLiteral("localhost"))) {
        if (certificate.valid()) {
            site = server.addTlsSite(root.path(), certificate.certificate, certificate.key);
            host = QStringLiteral("localhost:%1").arg(server.port(site));
        }
    }
    bool valid() const { return certificate.valid() && root.isValid(); }

    TestCertificate certificate;
    QTemporaryDir root;
    NginxServer server;
    int site = -1;
    QString host; // "localhost:<port>"
};
