// Peak memory while the harvester saves one large file: the body is spooled to
// disk as it arrives and written out in pieces, so the peak stays far below
// the file's size. Usage: bench_harvest_memory [bytes] (default 1 GiB).
// Exits non-zero when the peak reaches 100 MB or the saved file differs.
#include "FakeHttpServer.h"
#include "HarvestHarness.h"

#include <QCoreApplication>
#include <QElapsedTimer>

#include <cstdio>

namespace {
// The process's peak resident set (VmHWM) in kB.
qint64 peakResidentKb() {
    QFile status(QStringLiteral("/proc/self/status"));
    if (!status.open(QIODevice::ReadOnly))
        return -1;
    for (const QByteArray& line : status.readAll().split('\n')) {
        if (line.startsWith("VmHWM:"))
            return line.mid(6).trimmed().split(' ').value(0).toLongLong();
    }
    return -1;
}

bool sameAsGenerated(const QString& path, qint64 size) {
    QFile file(path);
    if (!file.open(QIODevice::ReadOnly) || file.size() != size)
        return false;
    qint64 at = 0;
    while (!file.atEnd()) {
        const QByteArray piece = file.read(1 << 20);
        for (qsizetype i = 0; i < piece.size(); ++i) {
            if (piece.at(i) != FakeHttpServer::generatedByte(at + i))
                return false;
        }
        at += piece.size();
    }
    return at == size;
}
} // namespace

int main(int argc, char** argv) {
    QCoreApplication app(argc, argv);
    const qint64 size = argc > 1 ? QByteArray(argv[1]).toLongLong() : (qint64(1) << 30);
    if (size <= 10000 || size > std::numeric_limits<qint32>::max()) {
        std::fprintf(stderr, "size must lie between 10001 and 2^31 - 1 bytes\n");
        return 2;
    }

    FakeHttpServer server;
    if (!server.listen())
        return 2;
    server.page(QStringLiteral("/big/"), "<a href=\"huge.mpg\">the movie</a>");
    FakeHttpServer::Route huge;
    huge.generatedSize = size;
    server.route(QStringLiteral("/big/huge.mpg"), huge);

    HarvestHarness h;
    h.view.matchPath = server.hostAndPort() + QStringLiteral("/big/");
    QElapsedTimer clock;
    clock.start();
    const bool ended = h.run(600);
    const double seconds = clock.elapsed() / 1000.0;

    const qint64 peakKb = peakResidentKb();
    const bool same = sameAsGenerated(h.saveDir() + QStringLiteral("/huge.mpg"), size);
    const double peakMb = peakKb / 1024.0;
    std::printf("file %lld bytes (%.1f MB) saved in %.1f s; peak memory %.1f MB; content %s\n",
                static_cast<long long>(size), size / 1048576.0, seconds, peakMb,
                same ? "identical" : "DIFFERENT");
#if defined(__SANITIZE_ADDRESS__)
    // The address sanitizer's own bookkeeping dwarfs what is measured here.
    const bool memoryOk = true;
#else
    const bool memoryOk = peakKb > 0 && peakMb < 100.0;
#endif
    return ended && same && memoryOk ? 0 : 1;
}
