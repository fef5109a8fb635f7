/*
 * Runs one scan as a console program and turns its outcome into the exit code. Control passes from
 * the database lock to opening the data and then to a HeadlessScan, whose run() blocks until the
 * scan is over. Messages go to standard output until that scan is attached, and through its log
 * afterwards. The scan must be gone before the database connection is closed and removed.
 */
#include "headless/HeadlessMain.h"

#include "core/AppData.h"
#include "core/AppError.h"
#include "core/Clock.h"
#include "core/Messages.h"
#include "core/ScanLock.h"
#include "core/UserWorld.h"
#include "headless/HeadlessScan.h"
#include "headless/SignalStop.h"

#include <QCoreApplication>

#include <cstdio>

namespace {

// Message boxes as printed lines; a question is answered No.
class PrintedMessages final : public Messages {
public:
    bool question(const QString& text) override {
        print(QStringLiteral("Question (answered No): ") + text);
        return false;
    }
    void beep() override {}

    HeadlessScan* scan = nullptr;

protected:
    void showInformation(const QString& text) override { print(QStringLiteral("Message: ") + text); }

private:
    // With a scan attached, its log writes the line to the output itself. Otherwise simplified()
    // folds line breaks into spaces, so a message stays on one line.
    void print(const QString& text) {
        if (scan)
            scan->print(text);
        else
            std::fprintf(stdout, "%s\n", text.simplified().toLocal8Bit().constData());
        std::fflush(stdout);
    }
};

} // namespace

int HeadlessMain::run(int argc, char** argv, bool untilIdle) {
    QCoreApplication app(argc, argv);
    QCoreApplication::setApplicationName(kProgramTitle);
    QCoreApplication::setApplicationVersion(QStringLiteral(GRABWELL_VERSION));

    const UserWorld world = UserWorld::fromEnvironment();
    PrintedMessages messages;
    SystemClock clock;
    AppContext context{{}, {}, false, world.paths, *world.store, *world.secrets, messages, clock};

    // Taken before OpenAppData(), so a refused lock ends the program with the database unopened.
    auto lock = std::make_unique<ScanLock>(context.DatabasePath(), HeadlessScan::lockHolder());
    if (!lock->tryLock()) {
        messages.information(lock->refusalText(context.DatabasePath()));
        return lock->heldByAnother() ? HeadlessExit::Busy : HeadlessExit::Failed;
    }
    try {
        const QString secretProblem = OpenAppData(context, QStringLiteral("AppDatabase"));
        // A clear password (a world without a secret store) needs none.
        if (!secretProblem.isEmpty() && context.AppSettings.PasswordRequired &&
            context.AppSettings.Password.isEmpty()) {
            messages.information(secretStoreProblemText(secretProblem));
            return HeadlessExit::Failed;
        }
    } catch (const AppError& error) {
        messages.information(QString::number(error.number()) + QStringLiteral(" - ") + error.description());
        return HeadlessExit::Failed;
    }

    int code = HeadlessExit::Failed;
    {
        // The inner block ends the scan's life before the connection is closed below. The scan
        // takes over the lock here.
        HeadlessScan run(context, stdout, untilIdle, std::move(lock));
        messages.scan = &run;
        SignalStop stop;
        QObject::connect(&stop, &SignalStop::stopRequested, &run, [&run](int) { run.requestStop(); });
        code = run.run();
        // The message object outlives the scan, so the pointer is cleared before it would dangle.
        messages.scan = nullptr;
    }
    const QString name = context.AppDatabase.connectionName();
    context.AppDatabase.close();
    // Qt wants no QSqlDatabase object left on a connection when it is removed, hence the empty one
    // assigned here and the name read beforehand.
    context.AppDatabase = QSqlDatabase();
    QSqlDatabase::removeDatabase(name);
    return code;
}
