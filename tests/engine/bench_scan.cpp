// Scans a local INN group through the engine and through a minimal client
// that sends the same commands (GROUP, XOVER batches of 102, HEAD for every
// article, one command at a time, TCP_QUICKACK re-armed after each read),
// on the same server in the same run, and prints both rates, their ratio and
// the peak memory. Without an argument it runs itself for 2,000 and 20,000
// articles. Each side runs three times, turn about, and its best run counts:
// other work on the machine only ever slows a run down. Needs root and inn2
// (see support/InnServer.h).

#include "engine/ScanEngine.h"
#include "support/HeadlessWorld.h"
#include "support/InnServer.h"
#include "support/MinimalNntpClient.h"
#include "support/PassingHandler.h"

#include <QCoreApplication>
#include <QElapsedTimer>
#include <QEventLoop>
#include <QProcess>
#include <QSqlQuery>
#include <QTemporaryDir>
#include <QTimer>

#include <sys/resource.h>

#include <algorithm>
#include <climits>
#include <cstdio>

namespace {

const QByteArray kGroup = "alt.grabwell.bench";

long scanMinimal(quint16 port) {
    return MinimalNntpClient(port).scan(kGroup.toStdString(), 1, LONG_MAX);
}

// ---- The engine. ----

struct EngineRun {
    long headers = 0;
    double seconds = 0;
};

// From Scan to the last header handled: the connection and the group
// selection count, setting up the database does not.
EngineRun scanEngine(const QString& dataDir, const QString& server, int articles) {
    HeadlessWorld world(dataDir, server);
    world.site->addRow(true, QString::fromUtf8(kGroup), dataDir);
    world.site->moveFirst();
    ScanEngine engine(world.context, *world.site, world.view);
    CountingHandler counter(world.context, engine);
    QEventLoop loop;
    QTimer check;
    QObject::connect(&check, &QTimer::timeout, &loop, [&] {
        if (counter.headers >= articles && engine.context().State != SessionState::AwaitHeader)
            loop.quit();
    });
    check.start(20);
    counter.clock.start();
    engine.Scan_Click();
    loop.exec();
    engine.cbStopNow_Click();
    while (engine.context().State != SessionState::Idle)
        QCoreApplication::processEvents(QEventLoop::WaitForMoreEvents, 100);
    return {counter.headers, counter.secondsToLastHeader};
}

long peakKilobytes() {
    rusage usage{};
    ::getrusage(RUSAGE_SELF, &usage);
    return usage.ru_maxrss;
}

int runOne(int articles) {
    const QString why = InnServer::unavailableReason();
    if (!why.isEmpty()) {
        std::fprintf(stderr, "cannot run: %s\n", qPrintable(why));
        return 1;
    }
    InnServer inn;
    const QString failed = inn.start({QString::fromUtf8(kGroup)});
    if (!failed.isEmpty()) {
        std::fprintf(stderr, "innd: %s\n", qPrintable(failed));
        return 1;
    }
    for (int n = 1; n <= articles; ++n) {
        const QString refused = inn.post(kGroup, "bench post " + QByteArray::number(n), "one line of text\n");
        if (!refused.isEmpty()) {
            std::fprintf(stderr, "post: %s\n", qPrintable(refused));
            return 1;
        }
    }
    scanMinimal(inn.port()); // warms the server's caches for both

    double engineRate = 0;
    double minimalRate = 0;
    long engineHeaders = 0;
    long minimalHeaders = 0;
    for (int round = 0; round < 3; ++round) {
        QTemporaryDir data;
        const EngineRun run = scanEngine(data.path(), inn.address(), articles);
        engineHeaders = run.headers;
        engineRate = std::max(engineRate, run.headers / run.seconds);
        QElapsedTimer timer;
        timer.start();
        minimalHeaders = scanMinimal(inn.port());
        minimalRate = std::max(minimalRate, minimalHeaders / (timer.nsecsElapsed() / 1e9));
    }
    std::printf("%6d articles: engine %7.0f articles/s, minimal client %7.0f articles/s (best of 3 each), "
                "ratio %.2f, peak memory of the process %ld KiB\n",
                articles, engineRate, minimalRate, engineRate / minimalRate, peakKilobytes());
    return engineHeaders == articles && minimalHeaders == articles ? 0 : 1;
}

} // namespace

int main(int argc, char** argv) {
    QCoreApplication app(argc, argv);
    if (argc > 1)
        return runOne(std::atoi(argv[1]));
    // One process per size, so that each peak memory is its own.
    int failures = 0;
    for (const char* size : {"2000", "20000"})
        failures += QProcess::execute(app.applicationFilePath(), {QString::fromLatin1(size)}) != 0;
    return failures;
}
