#include "headless/HeadlessMain.h"

#include "core/AppData.h"
#include "core/AppError.h"
#include "core/Clock.h"
#include "core/Messages.h"
#include "core/ScanLock.h"
#include "core/UserWorld.h"
#include "headless/HeadlessScan.h"
#include "headless/SignalStop.h"

#include <QCommandLineParser>
#include <QCoreApplication>

#include <cstdio>
#include <cstring>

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
    void print(const QString& text) {
        if (scan)
            scan->print(text);
        else
            std::fprintf(stdout, "%s\n", text.simplified().toLocal8Bit().constData());
        std::fflush(stdout);
    }
};

} // namespace

bool HeadlessMain::requested(int argc, char** argv) {
    for (int i = 1; i < argc; ++i)
        if (std::strcmp(argv[i], "--scan") == 0)
            return true;
    return false;
}

int HeadlessMain::run(int argc, char** argv) {
    QCoreApplication app(argc, argv);
    QCoreApplication::setApplicationName(kProgramTitle);
    QCoreApplication::setApplicationVersion(QStringLiteral(GRABWELL_VERSION));
    QCommandLineParser parser;
    parser.setApplicationDescription(QStringLiteral("Scans the enabled newsgroups without a window."));
    const QCommandLineOption scan(QStringLiteral("scan"), QStringLiteral("Scan without a window."));
    const QCommandLineOption untilIdle(QStringLiteral("until-idle"),
                                       QStringLiteral("End after the first round that finds nothing new."));
    parser.addOption(scan);
    parser.addOption(untilIdle);
    parser.addHelpOption();
    parser.addVersionOption();
    if (!parser.parse(app.arguments()) || !parser.positionalArguments().isEmpty()) {
        const QString why = parser.errorText().isEmpty()
                                ? QStringLiteral("Unexpected argument: ") +
                                      parser.positionalArguments().join(QLatin1Char(' '))
                                : parser.errorText();
        std::fprintf(stderr, "%s\n%s", qPrintable(why), qPrintable(parser.helpText()));
        return HeadlessExit::Usage;
    }
    if (parser.isSet(QStringLiteral("help")))
        parser.showHelp(0);
    if (parser.isSet(QStringLiteral("version")))
        parser.showVersion();

    const UserWorld world = UserWorld::fromEnvironment();
    PrintedMessages messages;
    SystemClock clock;
    AppContext context{{}, {}, false, world.paths, *world.store, *world.secrets, messages, clock};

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
        HeadlessScan run(context, stdout, parser.isSet(untilIdle), std::move(lock));
        messages.scan = &run;
        SignalStop stop;
        QObject::connect(&stop, &SignalStop::stopRequested, &run, [&run](int) { run.requestStop(); });
        code = run.run();
        messages.scan = nullptr;
    }
    const QString name = context.AppDatabase.connectionName();
    context.AppDatabase.close();
    context.AppDatabase = QSqlDatabase();
    QSqlDatabase::removeDatabase(name);
    return code;
}
