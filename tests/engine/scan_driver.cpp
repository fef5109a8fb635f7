// A headless scan run in a process of its own, so that a test can kill it in
// the middle of a scan: grabwell_scan_driver <data directory> <server>.
// Prints "<group> <article number>" for every header handled.

#include "engine/ScanEngine.h"
#include "support/HeadlessWorld.h"
#include "support/PassingHandler.h"

#include <QCoreApplication>
#include <QTimer>

#include <cstdio>

namespace {

class PrintingHandler final : public PassingHandler {
public:
    using PassingHandler::PassingHandler;

    void GotHeader() override {
        std::printf("%s %lld\n", qPrintable(m_scan.groupName()), qint64(m_scan.currentArticleNo()));
        std::fflush(stdout);
        PassingHandler::GotHeader();
    }
};

} // namespace

int main(int argc, char** argv) {
    QCoreApplication app(argc, argv);
    const QStringList args = app.arguments();
    if (args.size() != 3) {
        std::fprintf(stderr, "usage: grabwell_scan_driver <data directory> <server>\n");
        return 2;
    }
    HeadlessWorld world(args.at(1), args.at(2));
    ScanEngine engine(world.context, *world.site, world.view);
    PrintingHandler printer(world.context, engine);
    QTimer::singleShot(0, &engine, [&] { engine.Scan_Click(); });
    return app.exec();
}
