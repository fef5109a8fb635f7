#include "core/UserWorld.h"

#include "core/AppSettings.h"

#include <QCoreApplication>
#include <QDir>

UserWorld UserWorld::fromEnvironment() {
    const QString home = qEnvironmentVariable("GRABWELL_HOME");
    if (home.isEmpty())
        return {std::make_unique<SettingsStore>(), std::make_unique<KeychainSecretStore>(kProgramTitle),
                ProgramPaths::forExecutable()};
    return {std::make_unique<SettingsStore>(home + QStringLiteral("/Grabwell.conf")),
            std::make_unique<KeychainSecretStore>(secretService(home)),
            ProgramPaths(QCoreApplication::applicationDirPath(), home)};
}

QString UserWorld::secretService(const QString& home) {
    return kProgramTitle + QStringLiteral(" GRABWELL_HOME=") + QDir::cleanPath(QDir(home).absolutePath());
}
