#include "core/Clock.h"
#include "core/SecretStore.h"
#include "core/SettingsStore.h"
#include "ui/common/EscRule.h"
#include "ui/common/QtMessages.h"
#include "ui/main/Startup.h"

#include <QApplication>

int main(int argc, char* argv[])
{
    QApplication app(argc, argv);
    QApplication::setApplicationName(kProgramTitle);
    Startup::applyProgramFont(app);

    SettingsStore store;
    KeychainSecretStore secrets(kProgramTitle);
    QtMessages messages;
    SystemClock clock;
    EscRule escRule;

    Startup startup(ProgramPaths::forExecutable(), store, secrets, messages, clock);
    if (!startup.Main())
        return 1;
    return app.exec();
}
