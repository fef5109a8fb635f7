// A headless scan run with the binary post pipeline, in a process of its
// own, so that a test can kill it at any moment of a download:
//   grabwell_pipeline_driver <data directory> <server> [<journal>]
// The data directory holds Grabwell.mdb (with its Channel rows) and parts/.
// With a journal, every file a flush has brought to the disk is appended to
// it, one path a line, before the database's writes about it are committed:
// what a power cut at that moment would leave.

#include "engine/ScanEngine.h"
#include "pipeline/BinaryPostHandler.h"
#include "pipeline/PipelineFakes.h"
#include "support/HeadlessWorld.h"

#include <QCoreApplication>
#include <QFile>
#include <QTimer>

#include <cstdio>

int main(int argc, char** argv) {
    QCoreApplication app(argc, argv);
    const QStringList args = app.arguments();
    if (args.size() != 3 && args.size() != 4) {
        std::fprintf(stderr, "usage: grabwell_pipeline_driver <data directory> <server> [<journal>]\n");
        return 2;
    }
    HeadlessWorld world(args.at(1), args.at(2));
    world.context.AppSettings.ShowPics = false;
    FakePipelineView pictures;
    ScanEngine engine(world.context, *world.site, world.view);
    QFile journal(args.value(3)); // outlives the handler, whose last flush it is told of
    BinaryPostHandler posts(world.context, engine, pictures);
    if (args.size() == 4) {
        if (!journal.open(QIODevice::Append | QIODevice::Unbuffered))
            return 2;
        posts.flushes().setObserver([&journal](const QStringList& paths) {
            journal.write((paths.join(QLatin1Char('\n')) + QLatin1Char('\n')).toUtf8());
        });
    }
    QTimer::singleShot(0, &engine, [&] { engine.Scan_Click(); });
    return app.exec();
}
