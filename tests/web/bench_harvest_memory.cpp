// Peak memory and peak bytes in $TMPDIR while the harvester saves one large
// movie: the body goes straight into a temporary file in the save directory
// as it arrives, so the memory peak stays far below the file's size and
// $TMPDIR sees nothing. Usage: bench_harvest_memory [bytes] (default 1 GiB).
// The save directory is made in the working directory, outside $TMPDIR.
// Exits non-zero when the peak reaches 100 MB, when anything lands in
// $TMPDIR, or when the saved file differs.
#include "FakeHttpServer.h"
#include "HarvestHarness.h"

#include <QCoreApplication>
#include <QDirIterator>
#include <QElapsedTimer>
#include <QHash>
#include <QTimer>

#include <cstdio>
#include <sys/stat.h>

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

// Bytes of the files in dir, named or unnamed: the files below it, and the
// files this process holds open there, deleted or made without a name
// (O_TMPFILE), as /proc/self/fd shows them. Each file counts once.
qint64 bytesIn(const QString& dir) {
    QHash<quint64, qint64> sizes; // by inode
    auto add = [&](const QByteArray& path) {
        struct stat st {};
        if (::stat(path.constData(), &st) == 0 && S_ISREG(st.st_mode))
            sizes.insert(quint64(st.st_ino), qint64(st.st_size));
    };
    QDirIterator files(dir, QDir::Files | QDir::Hidden | QDir::System, QDirIterator::Subdirectories);
    while (files.hasNext())
        add(QFile::encodeName(files.next()));
    const QString prefix = dir + u'/';
    QDirIterator fds(QStringLiteral("/proc/self/fd"), QDir::AllEntries | QDir::System | QDir::NoDotAndDotDot);
    while (fds.hasNext()) {
        const QString fd = fds.next();
        if (QFileInfo(fd).symLinkTarget().startsWith(prefix))
            add(QFile::encodeName(fd));
    }
    qint64 total = 0;
    for (qint64 size : std::as_const(sizes))
        total += size;
    return total;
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

    // A $TMPDIR of its own, watched for the whole run; the save directory
    // beside the working directory, outside it.
    QTemporaryDir tmpdir;
    QTemporaryDir saveRoot(QDir::currentPath() + QStringLiteral("/bench-harvest-XXXXXX"));
    if (!tmpdir.isValid() || !saveRoot.isValid())
        return 2;
    qputenv("TMPDIR", QFile::encodeName(tmpdir.path()));
    HarvestHarness h;
    h.view.save = saveRoot.path();
    h.view.matchPath = server.hostAndPort() + QStringLiteral("/big/");
    qint64 peakTmp = 0;
    QTimer watch;
    QObject::connect(&watch, &QTimer::timeout, [&] { peakTmp = std::max(peakTmp, bytesIn(tmpdir.path())); });
    watch.start(5);

    QElapsedTimer clock;
    clock.start();
    const bool ended = h.run(600);
    const double seconds = clock.elapsed() / 1000.0;
    watch.stop();
    peakTmp = std::max(peakTmp, bytesIn(tmpdir.path()));

    const qint64 peakKb = peakResidentKb();
    const QString saved = saveRoot.path() + QStringLiteral("/huge.mpg");
    const bool same = sameAsGenerated(saved, size);
    const QStringList left =
        QDir(saveRoot.path()).entryList(QDir::AllEntries | QDir::Hidden | QDir::NoDotAndDotDot);
    const double peakMb = peakKb / 1024.0;
    std::printf(
        "file %lld bytes (%.1f MB) saved in %.1f s (%.0f MB/s); peak memory %.1f MB (%.3f of the file); "
        "peak bytes in $TMPDIR %lld; files left in the save directory %lld; content %s\n",
        static_cast<long long>(size), size / 1048576.0, seconds, size / 1048576.0 / std::max(seconds, 0.001),
        peakMb, peakKb * 1024.0 / double(size), static_cast<long long>(peakTmp),
        static_cast<long long>(left.size()), same ? "identical" : "DIFFERENT");
#if defined(__SANITIZE_ADDRESS__)
    // The address sanitizer's own bookkeeping dwarfs what is measured here.
    const bool memoryOk = true;
#else
    const bool memoryOk = peakKb > 0 && peakMb < 100.0;
#endif
    return ended && same && memoryOk && peakTmp == 0 && left.size() == 1 ? 0 : 1;
}
