// A headless scan run in a process of its own, so that a test can kill it in
// the middle of a scan: grabwell_scan_driver <data directory> <server>.
// Prints "<group> <article number>" for every header handled.

#include "engine/ScanEngine.h"
#include "support/HeadlessWorld.h"

#include <QCoreApplication>
#include <QTimer>

#include <cstdio>

namespace {

class PrintingEngine final : public ScanEngine {
public:
    using ScanEngine::ScanEngine;

protected:
    void GotHeader() override {
        std::printf("%s %d\n", qPrintable(m_context.GroupRecord->Name), m_context.Current.ArticleNo);
        std::fflush(stdout);
        ScanEngine::GotHeader();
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
    PrintingEngine engine(world.context, *world.site, world.view);
    QTimer::singleShot(0, &engine, [&] { engine.Scan_Click(); });
    return app.exec();
}
