/*
 * Keeps secrets either in the desktop keychain, through jobs that runToEnd turns into blocking
 * calls, or in a hash in memory. Both stores report the outcome in what they return.
 */
#include "core/SecretStore.h"

#include <QEventLoop>

#include <qt6keychain/keychain.h>

namespace {
// QtKeychain jobs are asynchronous; the callers need the answer before they go on.
void runToEnd(QKeychain::Job& job) {
    QEventLoop loop;
    // Connected before the start, so that the finish cannot be missed.
    QObject::connect(&job, &QKeychain::Job::finished, &loop, &QEventLoop::quit);
    job.start();
    // Only user input is held back: timers and other events still run during the wait and may call
    // into the program.
    loop.exec(QEventLoop::ExcludeUserInputEvents);
}
} // namespace

KeychainSecretStore::KeychainSecretStore(QString service)
    : m_service(std::move(service)) {}

SecretStore::Result KeychainSecretStore::read(const QString& key) {
    QKeychain::ReadPasswordJob job(m_service);
    // The job is on the stack and is read after it finishes, so it must not delete itself.
    job.setAutoDelete(false);
    job.setInsecureFallback(false);
    job.setKey(key);
    runToEnd(job);
    Result result;
    switch (job.error()) {
    case QKeychain::NoError:
        result.ok = true;
        result.found = true;
        result.value = job.textData();
        break;
    // A missing entry is still an answer: ok is true and found stays false, whereas a failure
    // leaves both false.
    case QKeychain::EntryNotFound:
        result.ok = true;
        break;
    default:
        result.error = job.errorString();
        break;
    }
    return result;
}

QString KeychainSecretStore::write(const QString& key, const QString& value) {
    QKeychain::WritePasswordJob job(m_service);
    job.setAutoDelete(false);
    job.setInsecureFallback(false);
    job.setKey(key);
    job.setTextData(value);
    runToEnd(job);
    if (job.error() == QKeychain::NoError)
        return {};
    const QString why = job.errorString();
    // An empty text would tell the caller that the write succeeded, so a failure without a message
    // gets one.
    return why.isEmpty() ? QStringLiteral("the secret store did not answer") : why;
}

SecretStore::Result MemorySecretStore::read(const QString& key) {
    Result result;
    result.ok = true;
    result.found = m_values.contains(key);
    result.value = m_values.value(key);
    return result;
}

QString MemorySecretStore::write(const QString& key, const QString& value) {
    m_values.insert(key, value);
    return {};
}
