#include "app/CommandLine.h"
#include "core/Clock.h"
#include "core/UserWorld.h"
#include "headless/HeadlessMain.h"
#include "headless/HeadlessScan.h"
#include "ui/common/EscRule.h"
#include "ui/common/Logo.h"
#include "ui/common/QtMessages.h"
#include "ui/main/Startup.h"

#include <QApplication>
#include <QIcon>

#include <cstdio>

int main(int argc, char* argv[]) {
    // Before any application object: "--help" and a wrong option need no display and make no file.
    const CommandLine::Request request = CommandLine::read(argc, argv, stdout, stderr);
    if (request.exitCode)
        return *request.exitCode;
    SystemClock::fixTimeZone();
    // A private world whose folder is missing is made, or told in one line.
    const QString homeProblem = UserWorld::makeHomeDirectory();
    if (!homeProblem.isEmpty())
        std::fprintf(stderr, "grabwell: %s\n", qPrintable(homeProblem));
    // "--scan": no window, and no display needed.
    if (request.scan)
        return homeProblem.isEmpty() ? HeadlessMain::run(argc, argv, request.untilIdle)
                                     : HeadlessExit::Failed;

    QApplication app(argc, argv);
    QApplication::setApplicationName(kProgramTitle);
    Startup::applyProgramFont(app);
    QApplication::setWindowIcon(QIcon(drawLogo(64)));

    QtMessages messages;
    if (!homeProblem.isEmpty()) {
        messages.information(homeProblem);
        return 1;
    }
    UserWorld world = UserWorld::fromEnvironment();
    SystemClock clock;
    EscRule escRule;

    Startup startup(world.paths, *world.store, *world.secrets, messages, clock);
    if (!startup.Main())
        return 1;
    return app.exec();
}
