#pragma once

#include <QHash>
#include <QString>

// Protected storage for secrets (the server password).
class SecretStore {
public:
    struct Result {
        bool ok = false;    // the store answered
        bool found = false; // it holds a value under the key
        QString value;
        QString error; // why it did not answer, in plain words
    };

    virtual ~SecretStore() = default;
    virtual Result read(const QString& key) = 0;
    // Returns an empty text on success, else why it failed.
    virtual QString write(const QString& key, const QString& value) = 0;
};

// The desktop secret store (Secret Service) through QtKeychain. There is no
// plain-text fallback: a store that does not answer is reported as such.
class KeychainSecretStore final : public SecretStore {
public:
    explicit KeychainSecretStore(QString service);
    Result read(const QString& key) override;
    QString write(const QString& key, const QString& value) override;

private:
    QString m_service;
};

// Secrets that live only as long as the program: for a private demonstration
// world that must not touch the user's own secret store.
class MemorySecretStore final : public SecretStore {
public:
    Result read(const QString& key) override;
    QString write(const QString& key, const QString& value) override;

private:
    QHash<QString, QString> m_values;
};
