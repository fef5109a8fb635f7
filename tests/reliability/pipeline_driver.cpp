// A headless scan run with the binary post pipeline, in a process of its
// own, so that a test can kill it at any moment of a download:
//   grabwell_pipeline_driver <data directory> <server>
// The data directory holds Grabwell.mdb (with its Channel rows) and parts/.

#include "engine/ScanEngine.h"
#include "pipeline/BinaryPostHandler.h"
#include "pipeline/PipelineFakes.h"
#include "support/HeadlessWorld.h"

#include <QCoreApplication>
#include <QTimer>

#include <cstdio>

int main(int argc, char** argv) {
    QCoreApplication app(argc, argv);
    const QStringList args = app.arguments();
    if (args.size() != 3) {
        std::fprintf(stderr, "usage: grabwell_pipeline_driver <data directory> <server>\n");
        return 2;
    }
    HeadlessWorld world(args.at(1), args.at(2));
    world.context.AppSettings.ShowPics = false;
    FakePipelineView pictures;
    ScanEngine engine(world.context, *world.site, world.view);
    BinaryPostHandler posts(world.context, engine, pictures);
    QTimer::singleShot(0, &engine, [&] { engine.Scan_Click(); });
    return app.exec();
}
