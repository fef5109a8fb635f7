// A headless scan run with the binary post pipeline, in a process of its
// own, so that a test can kill it at any moment of a download:
//   grabwell_pipeline_driver <data directory> <server> [<journal> [<flushes>]]
// (GRABWELL_CONNECTIONS in its environment sets the Connections setting.)
// The data directory holds Grabwell.mdb (with its Channel rows) and parts/.
// With a journal, every file a flush has brought to the disk is appended to
// it, one path a line, before the database's writes about it are committed:
// what a power cut at that moment would leave. With a number of flushes as
// well, the process stops for good inside the first flush after that many
// that brings a file the journal does not name yet, once its files are
// named and before the journal is told of them or the database's writes
// committed, and says so by making <data directory>/held: a test that kills
// it then cuts the power between a write and the end of its flush.

#include "engine/ScanEngine.h"
#include "pipeline/BinaryPostHandler.h"
#include "pipeline/PipelineFakes.h"
#include "support/HeadlessWorld.h"

#include <QCoreApplication>
#include <QFile>
#include <QSet>
#include <QTimer>

#include <algorithm>
#include <cstdio>

#include <unistd.h>

int main(int argc, char** argv) {
    QCoreApplication app(argc, argv);
    const QStringList args = app.arguments();
    if (args.size() < 3 || args.size() > 5) {
        std::fprintf(stderr,
                     "usage: grabwell_pipeline_driver <data directory> <server> [<journal> [<flushes>]]\n");
        return 2;
    }
    HeadlessWorld world(args.at(1), args.at(2));
    world.context.AppSettings.ShowPics = false;
    // The Connections setting, from the test that runs this process.
    if (const int connections = qEnvironmentVariableIntValue("GRABWELL_CONNECTIONS"); connections > 0)
        world.context.AppSettings.Connections = std::int16_t(connections);
    FakePipelineView pictures;
    ScanEngine engine(world.context, *world.site, world.view);
    QFile journal(args.value(3)); // outlives the handler, whose last flush it is told of
    BinaryPostHandler posts(world.context, engine, pictures);
    const int holdAfter = args.size() == 5 ? args.at(4).toInt() : -1;
    int flushesTold = 0;
    QSet<QString> journaled; // by the processes before this one
    const QString held = args.at(1) + QStringLiteral("/held");
    if (args.size() >= 4) {
        if (QFile before(journal.fileName()); before.open(QIODevice::ReadOnly))
            for (const QByteArray& line : before.readAll().split('\n'))
                journaled.insert(QString::fromUtf8(line));
        if (!journal.open(QIODevice::Append | QIODevice::Unbuffered))
            return 2;
        posts.flushes().setObserver([&](const QStringList& paths) {
            const bool bringsNew = std::any_of(
                paths.begin(), paths.end(), [&](const QString& path) { return !journaled.contains(path); });
            if (holdAfter >= 0 && flushesTold++ >= holdAfter && bringsNew) {
                QFile marker(held);
                (void)marker.open(QIODevice::WriteOnly);
                for (;;)
                    ::pause(); // until the test's SIGKILL
            }
            journal.write((paths.join(QLatin1Char('\n')) + QLatin1Char('\n')).toUtf8());
        });
    }
    QTimer::singleShot(0, &engine, [&] { engine.Scan_Click(); });
    return app.exec();
}
