// What storing costs: a movie-heavy group on a private INN (yEnc movies in
// 700 KB parts, posted shuffled, several files interleaved, and single-part
// yEnc clips among them) saved by the engine with the binary post
// pipeline on one connection. Each run is a process of its own; the bench
// prints its wall time from Scan until the group's last article is stored
// in the database (read through a second connection, as a restart would
// see it), its CPU time (user and system) and peak memory, and checks every
// saved file byte for byte.
//
//   grabwell_store_bench [--megabytes N=120] [--runs N=3]
//   GRABWELL_STORE_BENCH_WRAP="strace -f -c -w -o FILE" grabwell_store_bench --runs 1
//
// Needs root and inn2 (see support/InnServer.h).

#include "engine/ScanEngine.h"
#include "pipeline/BinaryPostHandler.h"
#include "pipeline/PipelineFakes.h"
#include "pipeline/SampleEncoders.h"

#include "core/Clock.h"
#include "support/BenchProcess.h"
#include "support/HeadlessWorld.h"
#include "support/InnServer.h"

#include <QCoreApplication>
#include <QDir>
#include <QFile>
#include <QRandomGenerator>
#include <QSqlQuery>
#include <QTemporaryDir>

#include <algorithm>
#include <cstdio>
#include <map>
#include <vector>

namespace {

const QByteArray kGroup = "alt.binaries.bench.store";
constexpr qint64 kPart = 700 * 1000;      // decoded bytes per movie article
constexpr qint64 kMovie = 15 * kPart / 2; // about 5.25 MB, 8 parts
constexpr qint64 kClip = 150 * 1000;      // a single-part clip
constexpr int kInterleaved = 4;           // movies whose parts are posted mixed

// ---- Child: one download ----------------------------------------------------

int childDownload(const QString& server, qint64 lastArticle, const QString& dataDir, const QString& result) {
    HeadlessWorld world(dataDir, server);
    world.context.AppSettings.RotateGroupsOn = false;
    const QString saveDir = dataDir + QStringLiteral("/save");
    QDir().mkpath(saveDir);
    world.site->addRow(true, QString::fromLatin1(kGroup), saveDir);
    world.site->moveFirst();
    FakePipelineView viewer;
    ScanEngine engine(world.context, *world.site, world.view);
    BinaryPostHandler posts(world.context, engine, viewer);
    QSqlDatabase reader = Database::openAppDatabase(world.context.DatabasePath(), QStringLiteral("reader"));
    Database::Statement position{QStringLiteral("SELECT MAX(LastMessageID) FROM Channel")};
    auto stored = [&] {
        QSqlQuery& q = position.run(reader, {});
        const qint64 at = q.next() ? q.value(0).toLongLong() : 0;
        q.finish();
        return at >= lastArticle;
    };
    const double seconds =
        BenchProcess::secondsUntil([&] { engine.Scan_Click(); }, stored, 2, 10 * 60 * 1000);
    const bool done = stored();
    engine.cbStopNow_Click();
    for (const QString& message : world.view.errBox + viewer.errBox)
        std::fprintf(stderr, "ErrBox: %s\n", qPrintable(message));
    QFile file(result);
    if (file.open(QIODevice::WriteOnly))
        file.write(QByteArray::number(seconds, 'f', 6) + '\n');
    return done ? 0 : 1;
}

// ---- Parent -----------------------------------------------------------------

struct Measured {
    bool ok = false;
    double wall = 0; // Scan to the last position stored
    double cpu = 0;  // the whole process, user + system
    long peakKiB = 0;
};

Measured runChild(const QStringList& args, const QString& resultFile) {
    // GRABWELL_STORE_BENCH_WRAP runs each download under a tool ("strace
    // -f -c -w -o FILE" counts the time it spends waiting in system calls).
    std::vector<QByteArray> argv;
    for (const QByteArray& word : qgetenv("GRABWELL_STORE_BENCH_WRAP").split(' '))
        if (!word.isEmpty())
            argv.push_back(word);
    argv.push_back(QFile::encodeName(QCoreApplication::applicationFilePath()));
    for (const QString& arg : args)
        argv.push_back(arg.toLocal8Bit());
    const BenchProcess::Run run = BenchProcess::run(std::move(argv));
    Measured m;
    m.cpu = run.cpuSeconds;
    m.peakKiB = run.peakKiB;
    QFile file(resultFile);
    m.ok = run.exitedZero && file.open(QIODevice::ReadOnly);
    if (m.ok)
        m.wall = file.readAll().trimmed().toDouble();
    return m;
}

int parent(const QStringList& args) {
    qint64 megabytes = 120;
    int runs = 3;
    for (int i = 1; i + 1 < args.size(); i += 2) {
        if (args[i] == QStringLiteral("--megabytes"))
            megabytes = args[i + 1].toLongLong();
        else if (args[i] == QStringLiteral("--runs"))
            runs = args[i + 1].toInt();
    }
    InnServer inn;
    if (!BenchProcess::startInn(inn, {QString::fromLatin1(kGroup)}))
        return 2;

    // The corpus: movies (90 % of the bytes) and single-part clips (10 %).
    std::map<QByteArray, QByteArray> files;
    struct Post {
        QByteArray subject, body;
    };
    std::vector<std::vector<Post>> movies;
    std::vector<Post> clips;
    quint32 seed = 7;
    qint64 bytes = 0;
    for (int n = 1; bytes < megabytes * 1000 * 1000 * 9 / 10; ++n) {
        const QByteArray name = "movie" + QByteArray::number(n).rightJustified(3, '0') + ".mpg";
        const QByteArray data = SampleEncoders::randomBytes(seed++, kMovie);
        const int count = int((data.size() + kPart - 1) / kPart);
        const QList<QByteArray> parts = SampleEncoders::yencParts(data, name, count);
        std::vector<Post> posts;
        for (int i = 0; i < count; ++i)
            posts.push_back({"\"" + name + "\" yEnc (" + QByteArray::number(i + 1) + "/" +
                                 QByteArray::number(count) + ")",
                             parts[i]});
        files[name] = data;
        movies.push_back(std::move(posts));
        bytes += data.size();
    }
    for (int n = 1; bytes < megabytes * 1000 * 1000; ++n) {
        const QByteArray name = "clip" + QByteArray::number(n).rightJustified(4, '0') + ".mov";
        const QByteArray data = SampleEncoders::randomBytes(seed++, kClip);
        clips.push_back({"\"" + name + "\" yEnc (1/1)", SampleEncoders::yenc(data, name)});
        files[name] = data;
        bytes += data.size();
    }
    // Posting order: kInterleaved movies at a time, their parts shuffled
    // together, a clip after every few parts.
    QRandomGenerator order(11);
    std::vector<Post> posting;
    size_t clip = 0;
    for (size_t first = 0; first < movies.size(); first += kInterleaved) {
        std::vector<Post> batch;
        for (size_t m = first; m < std::min(movies.size(), first + kInterleaved); ++m)
            batch.insert(batch.end(), movies[m].begin(), movies[m].end());
        for (size_t i = batch.size(); i > 1; --i)
            std::swap(batch[i - 1], batch[order.bounded(quint32(i))]);
        for (size_t i = 0; i < batch.size(); ++i) {
            posting.push_back(batch[i]);
            if (i % 3 == 2 && clip < clips.size())
                posting.push_back(clips[clip++]);
        }
    }
    while (clip < clips.size())
        posting.push_back(clips[clip++]);
    qint64 encoded = 0;
    for (const Post& post : posting) {
        encoded += post.body.size();
        if (const QString refused = inn.post(kGroup, post.subject, post.body); !refused.isEmpty()) {
            std::fprintf(stderr, "post refused: %s\n", qPrintable(refused));
            return 2;
        }
    }
    const qint64 lastArticle = qint64(posting.size());
    std::printf("Corpus: %zu articles, %.0f MB encoded; %zu movies of %.2f MB in %lld KB parts (%d "
                "interleaved, shuffled), %zu single-part clips of %lld KB; %.0f MB of files\n",
                posting.size(), double(encoded) / 1e6, movies.size(), double(kMovie) / 1e6, kPart / 1000,
                kInterleaved, clips.size(), kClip / 1000, double(bytes) / 1e6);
    std::printf("load average at the start: ");
    QFile load(QStringLiteral("/proc/loadavg"));
    if (load.open(QIODevice::ReadOnly))
        std::printf("%s", load.readLine().constData());
    std::printf("\n run | wall s | MB/s  | CPU s | CPU s per 100 MB | peak MiB | files checked\n");

    std::vector<Measured> all;
    for (int run = 1; run <= runs; ++run) {
        QTemporaryDir data;
        const QString result = data.path() + QStringLiteral("/result.txt");
        const Measured m = runChild(
            {QStringLiteral("--download"), inn.address(), QString::number(lastArticle), data.path(), result},
            result);
        int good = 0;
        for (const auto& [name, content] : files) {
            QFile saved(data.path() + QStringLiteral("/save/") + QString::fromLatin1(name));
            if (saved.open(QIODevice::ReadOnly) && saved.readAll() == content)
                ++good;
        }
        std::printf(" %3d | %6.3f | %5.1f | %5.2f | %16.2f | %8.1f | %d of %zu%s\n", run, m.wall,
                    double(bytes) / 1e6 / m.wall, m.cpu, m.cpu / (double(bytes) / 1e8),
                    double(m.peakKiB) / 1024, good, files.size(), m.ok ? "" : " (run failed)");
        std::fflush(stdout);
        if (m.ok && good == int(files.size()))
            all.push_back(m);
    }
    if (all.empty())
        return 1;
    auto by = [&](auto field) {
        std::vector<double> values;
        for (const Measured& m : all)
            values.push_back(field(m));
        std::sort(values.begin(), values.end());
        return values;
    };
    const std::vector<double> walls = by([](const Measured& m) { return m.wall; });
    const std::vector<double> cpus = by([](const Measured& m) { return m.cpu; });
    std::printf("best of %zu: wall %.3f s (%.1f MB/s), CPU %.2f s; spread wall %.3f to %.3f s, CPU %.2f to "
                "%.2f s\n",
                all.size(), walls.front(), double(bytes) / 1e6 / walls.front(), cpus.front(), walls.front(),
                walls.back(), cpus.front(), cpus.back());
    return 0;
}

} // namespace

int main(int argc, char** argv) {
    SystemClock::fixTimeZone();
    QCoreApplication app(argc, argv);
    const QStringList args = app.arguments();
    if (args.value(1) == QStringLiteral("--download") && args.size() == 6)
        return childDownload(args[2], args[3].toLongLong(), args[4], args[5]);
    return parent(args);
}
