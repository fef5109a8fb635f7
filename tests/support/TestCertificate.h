#pragma once

#include <QSslCertificate>
#include <QSslKey>
#include <QString>

// A self-signed server certificate for one host name, made by openssl in a
// temporary directory (tests trust it explicitly).
struct TestCertificate {
    QSslCertificate certificate;
    QSslKey key;
    bool valid() const { return !certificate.isNull() && !key.isNull(); }

    static TestCertificate create(const QString& hostName);
    // The same, valid only on 1 January 2020: expired.
    static TestCertificate createExpired(const QString& hostName);
};
