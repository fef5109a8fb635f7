/*
 * Picks the settings, secrets and paths of one run from GRABWELL_HOME: unset or empty means the
 * user's own, anything else a world in that folder. makeHomeDirectory is the step that creates the
 * folder and puts a failure into words.
 */
#include "core/UserWorld.h"

#include "core/AppSettings.h"

#include <QCoreApplication>
#include <QDir>
#include <QFileInfo>

#include <filesystem>
#include <system_error>

UserWorld UserWorld::fromEnvironment() {
    const QString home = qEnvironmentVariable("GRABWELL_HOME");
    if (home.isEmpty())
        return {std::make_unique<SettingsStore>(), std::make_unique<KeychainSecretStore>(kProgramTitle),
                ProgramPaths::forExecutable()};
    return {std::make_unique<SettingsStore>(home + QStringLiteral("/Grabwell.conf")),
            std::make_unique<KeychainSecretStore>(secretService(home)),
            ProgramPaths(QCoreApplication::applicationDirPath(), home)};
}

QString UserWorld::makeHomeDirectory() {
    const QString home = qEnvironmentVariable("GRABWELL_HOME");
    if (home.isEmpty() || QFileInfo(home).isDir())
        return {};
    std::error_code error;
    std::filesystem::create_directories(std::filesystem::path(home.toStdString()), error);
    // Looked up on disk again, because success counts only if a folder is really there.
    if (!error && QFileInfo(home).isDir())
        return {};
    const QString why = error ? QString::fromLocal8Bit(error.message().c_str())
                              : QStringLiteral("a file of that name is in the way");
    return QStringLiteral("GRABWELL_HOME names the folder ") + home +
           QStringLiteral(", which does not exist and cannot be made: ") + why + QLatin1Char('.');
}

QString UserWorld::secretService(const QString& home) {
    // Made absolute and tidied, so that /tmp/w/ and /tmp/x/../w give the same service and so the
    // same password.
    return kProgramTitle + QStringLiteral(" GRABWELL_HOME=") + QDir::cleanPath(QDir(home).absolutePath());
}
