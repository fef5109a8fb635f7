#include "core/Clock.h"
#include "core/SecretStore.h"
#include "core/SettingsStore.h"
#include "ui/common/EscRule.h"
#include "ui/common/Logo.h"
#include "ui/common/QtMessages.h"
#include "ui/main/Startup.h"

#include <QApplication>
#include <QIcon>

#include <memory>

int main(int argc, char* argv[]) {
    SystemClock::fixTimeZone();
    QApplication app(argc, argv);
    QApplication::setApplicationName(kProgramTitle);
    Startup::applyProgramFont(app);
    QApplication::setWindowIcon(QIcon(drawLogo(64)));

    // GRABWELL_HOME names a private world (the demo): settings, database and
    // default folders in that directory, secrets in memory only, so that the
    // user's own settings and secret store are never touched.
    const QString home = qEnvironmentVariable("GRABWELL_HOME");
    std::unique_ptr<SettingsStore> store;
    std::unique_ptr<SecretStore> secrets;
    if (home.isEmpty()) {
        store = std::make_unique<SettingsStore>();
        secrets = std::make_unique<KeychainSecretStore>(kProgramTitle);
    } else {
        store = std::make_unique<SettingsStore>(home + QStringLiteral("/Grabwell.conf"));
        secrets = std::make_unique<MemorySecretStore>();
    }
    const ProgramPaths paths = home.isEmpty() ? ProgramPaths::forExecutable()
                                              : ProgramPaths(QCoreApplication::applicationDirPath(), home);
    QtMessages messages;
    SystemClock clock;
    EscRule escRule;

    Startup startup(paths, *store, *secrets, messages, clock);
    if (!startup.Main())
        return 1;
    return app.exec();
}
