// Peak memory of the harvester, in two runs. Usage:
//   bench_harvest_memory [bytes]   one large movie (default 1 GiB): the body
//     goes straight into a temporary file in the save directory as it
//     arrives, so the memory peak stays far below the file's size and $TMPDIR
//     sees nothing. The save directory is made in the working directory,
//     outside $TMPDIR. Exits non-zero when the peak reaches 100 MB, when
//     anything lands in $TMPDIR, or when the saved file differs.
//   bench_harvest_memory links     the harvester window on three pages of
//     16 MiB from a private nginx, each with about 700,000 links to pages and
//     pictures: the link and image lists stop at their cap, the log keeps its
//     last lines. Exits non-zero when the run takes 100 MB or more beyond
//     what the window held before it, or does not end as it should; with 77
//     when nginx is not there.
#include "FakeHttpServer.h"
#include "HarvestHarness.h"
#include "SecureSite.h"
#include "support/TestEnvironment.h"
#include "ui/web/WebHarvester.h"
#include "ui/windows/SharedWindows.h"

#include <QApplication>
#include <QDirIterator>
#include <QElapsedTimer>
#include <QHash>
#include <QLineEdit>
#include <QPushButton>
#include <QTimer>

#include <cstdio>
#include <sys/stat.h>

namespace {
// A line of /proc/self/status in kB: "VmHWM" the process's peak resident
// set, "VmRSS" its resident set now.
qint64 statusKb(const QByteArray& key) {
    QFile status(QStringLiteral("/proc/self/status"));
    if (!status.open(QIODevice::ReadOnly))
        return -1;
    for (const QByteArray& line : status.readAll().split('\n')) {
        if (line.startsWith(key + ':'))
            return line.mid(key.size() + 1).trimmed().split(' ').value(0).toLongLong();
    }
    return -1;
}

qint64 peakResidentKb() {
    return statusKb("VmHWM");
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

// Writes page i of the links run, of about limit bytes: links to the next
// pages first, then links to pages and references to pictures of a type
// that is skipped (one log line each), all of them new to the run. Written
// piece by piece, so that the page is never in this process's memory.
// Returns the number of links, -1 when the file cannot be written.
qint64 writeLinksPage(const QString& path, int i, int pages, qint64 limit) {
    QDir().mkpath(QFileInfo(path).path());
    QFile file(path);
    if (!file.open(QIODevice::WriteOnly))
        return -1;
    qint64 links = 0;
    QByteArray piece;
    for (int next = i + 1; next < pages; ++next, ++links)
        piece += "<a href=\"page" + QByteArray::number(next) + ".htm\">\n";
    const QByteArray prefix = QByteArray::number(i) + '_';
    for (int n = 0; file.size() + piece.size() < limit - 64; ++n, links += 2) {
        const QByteArray name = prefix + QByteArray::number(n);
        piece += "<a href=\"" + name + ".htm\"><img src=\"" + name + ".bmp\">\n";
        if (piece.size() >= 1 << 16) {
            if (file.write(piece) != piece.size())
                return -1;
            piece.clear();
        }
    }
    return file.write(piece) == piece.size() ? links : -1;
}

int linksBench() {
    if (const QString why = NginxServer::unavailableReason(); !why.isEmpty()) {
        std::fprintf(stderr, "%s\n", qPrintable(why));
        return 77;
    }
    constexpr int kPages = 3;
    const qint64 limit = HarvestDriver::kDefaultPageLimit;
    QTemporaryDir www;
    qint64 links = 0;
    for (int i = 0; i < kPages; ++i) {
        const QString name = i == 0 ? QStringLiteral("index.html") : QStringLiteral("page%1.htm").arg(i);
        const qint64 written = writeLinksPage(www.path() + QStringLiteral("/site/") + name, i, kPages, limit);
        if (written < 0)
            return 2;
        links += written;
    }
    // The pages come from another process, so that only the harvester's
    // memory is measured.
    NginxServer server;
    const int site = server.addSite(www.path());
    if (const QString failed = server.start(); !failed.isEmpty()) {
        std::fprintf(stderr, "%s\n", qPrintable(failed));
        return 2;
    }

    TestEnvironment env;
    SharedWindows shared(env.messages());
    WebHarvester window(env.context(), shared);
    auto set = [&](const char* box, const QString& text) {
        window.findChild<QLineEdit*>(QString::fromLatin1(box))->setText(text);
    };
    set("tbMatchPath", server.hostAndPort(site) + QStringLiteral("/site/"));
    QDir().mkpath(env.root() + QStringLiteral("/saved"));
    set("tbSave", env.root() + QStringLiteral("/saved"));
    set("tbMaxPages", QString::number(kPages));
    set("tbMaxImages", QStringLiteral("100"));
    window.show();
    const qint64 beforeKb = statusKb("VmRSS");
    QElapsedTimer clock;
    clock.start();
    QSignalSpy ended(&window.driver(), &HarvestDriver::runEnded);
    window.findChild<QPushButton*>(QStringLiteral("GetPics"))->click();
    const bool ok = ended.wait(600 * 1000);
    const double seconds = clock.elapsed() / 1000.0;
    const qint64 peakKb = peakResidentKb();

    const HarvestFields& f = window.driver().fields();
    const QStringList log = window.statusText().split(u'\n');
    const bool capped = f.TotalPageLinks == HarvestDriver::kMaxListEntries &&
                        f.TotalImages == HarvestDriver::kMaxListEntries &&
                        f.TotalImagesSkipped == HarvestDriver::kMaxListEntries;
    const bool allDone =
        log.size() >= 2 && log.at(log.size() - 2) == QStringLiteral("****** All Done ******");
    const double runMb = (peakKb - beforeKb) / 1024.0;
    std::printf("%d pages of %lld bytes with %lld links in all, harvested in %.1f s: %lld pages and %lld "
                "images listed, %lld images skipped, %lld lines kept in the log; peak memory %.1f MB, of "
                "which %.1f MB taken by the run (the window before it: %.1f MB)\n",
                kPages, static_cast<long long>(limit), static_cast<long long>(links), seconds,
                static_cast<long long>(f.TotalPageLinks), static_cast<long long>(f.TotalImages),
                static_cast<long long>(f.TotalImagesSkipped), static_cast<long long>(log.size()),
                peakKb / 1024.0, runMb, beforeKb / 1024.0);
#if defined(__SANITIZE_ADDRESS__)
    const bool memoryOk = true;
#else
    const bool memoryOk = peakKb > 0 && beforeKb > 0 && runMb < 100.0;
#endif
    return ok && capped && allDone && memoryOk ? 0 : 1;
}

int movieBench(qint64 size) {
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

} // namespace

int main(int argc, char** argv) {
    if (qEnvironmentVariableIsEmpty("QT_QPA_PLATFORM"))
        qputenv("QT_QPA_PLATFORM", "offscreen");
    QApplication app(argc, argv);
    if (argc > 1 && QByteArray(argv[1]) == "links")
        return linksBench();
    return movieBench(argc > 1 ? QByteArray(argv[1]).toLongLong() : (qint64(1) << 30));
}
