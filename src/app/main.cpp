/*
 * Chooses between a headless scan and the window, and enters the event loop only when
 * Startup::Main succeeds; otherwise the process ends with exit code 1.
 */
#include "core/Clock.h"
#include "core/UserWorld.h"
#include "headless/HeadlessMain.h"
#include "ui/common/EscRule.h"
#include "ui/common/Logo.h"
#include "ui/common/QtMessages.h"
#include "ui/main/Startup.h"

#include <QApplication>
#include <QIcon>

int main(int argc, char* argv[]) {
    SystemClock::fixTimeZone();
    // "--scan": no window, and no display needed.
    if (HeadlessMain::requested(argc, argv))
        return HeadlessMain::run(argc, argv);

    QApplication app(argc, argv);
    QApplication::setApplicationName(kProgramTitle);
    Startup::applyProgramFont(app);
    QApplication::setWindowIcon(QIcon(drawLogo(64)));

    // The objects handed to startup are declared before it, so they are destroyed after it.
    UserWorld world = UserWorld::fromEnvironment();
    QtMessages messages;
    SystemClock clock;
    EscRule escRule;

    Startup startup(world.paths, *world.store, *world.secrets, messages, clock);
    if (!startup.Main())
        return 1;
    return app.exec();
}
