// The performance bench: the program as a user runs it, beside nzbget, on one
// generated corpus on a private INN, on loopback and through a delay proxy
// (20 ms round trip):
//   1. scan rate, articles/s, of a group of text articles: the program's
//      window (build/src/app/grabwell under X, Scan pressed), the headless
//      engine, and a minimal client one command at a time and pipelined;
//   2. MB/s of files saved from three groups whose parts are scattered as
//      real groups scatter them (shuffled posting order, files interleaved;
//      pictures and movies), cycling on: the window on one connection, the
//      headless engine, and nzbget with 8 connections from an NZB of the same
//      files, its article cache and direct write on; every file checked byte
//      for byte;
//      the same with the headless engine on 1, 4 and 20 connections;
//   3. the decoder benchmark (when its path is given);
//   5. the bytes the server sent to the headless engine with COMPRESS
//      DEFLATE (RFC 8054) and without it, for the text group and for the
//      binary groups.
// Every measured run is a process of its own, so its peak memory is its own.
// The window and the engine are timed from their first connect to the
// server until every group's position is stored (read from their database
// by the preloaded hook, BenchHook.cpp); nzbget from its first connect to
// the last write of its files (their modification times), and in a line of
// its own to its files on the disk (that, plus their sync once it ended).
//
//   grabwell_bench [--megabytes N] [--texts N] [--runs N] [--decoder-bench PATH] [--work DIR]
//                  [--big-pictures N]   (the first N pictures, at most 10, of 10 to 20 MB)
//                  [--profile FILE]   (more window downloads and a scan under perf record:
//                                      FILE, FILE.switches and FILE.scan)
//
// Needs root, inn2, nzbget and an X display for the window (tools/bench runs
// it under xvfb-run).

#include "engine/ScanEngine.h"
#include "perf/bench_cycling.h"
#include "pipeline/BinaryPostHandler.h"
#include "pipeline/FileWrite.h"
#include "pipeline/PipelineFakes.h"
#include "pipeline/SampleEncoders.h"

#include "core/AppError.h"
#include "core/AppSettings.h"
#include "core/Clock.h"
#include "core/Database.h"
#include "core/SettingsStore.h"
#include "support/BenchProcess.h"
#include "support/DelayProxy.h"
#include "support/HeadlessWorld.h"
#include "support/InnServer.h"
#include "support/MinimalNntpClient.h"

#include <QBuffer>
#include <QCoreApplication>
#include <QDir>
#include <QDirIterator>
#include <QElapsedTimer>
#include <QEventLoop>
#include <QFile>
#include <QFileInfo>
#include <QImage>
#include <QRandomGenerator>
#include <QStandardPaths>
#include <QTemporaryDir>
#include <QTimer>

#include <fcntl.h>
#include <signal.h>
#include <spawn.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cstdio>
#include <functional>
#include <map>
#include <set>
#include <vector>

extern char** environ;

namespace {

// Three groups of binaries, cycled through, and one of text articles.
const std::vector<QByteArray> kGroups{"alt.binaries.bench.pictures", "alt.binaries.bench.movies",
                                      "alt.binaries.bench.mixed"};
const QByteArray kTexts = "alt.bench.discussion";
constexpr int kRoundTripMs = 20;
constexpr qint64 kPart = 700 * 1000; // decoded bytes per yEnc article
constexpr int kRawWindow = 102;      // HEADs in flight at once of the pipelined minimal client
constexpr int kWholeWindow = 16;     // ARTICLEs in flight at once of the fetching minimal client
constexpr int kTimeoutSeconds = 300; // a measured run that takes longer is ended and fails

// ---- Measured child processes ----------------------------------------------

struct Measured {
    bool ok = false;
    double seconds = 0;     // as the child or the hook reports it, else wall time
    double count = 0;       // articles or bytes
    double serverBytes = 0; // what the server sent, when the hook counted it
    long peakKiB = 0;
    double cpuSeconds = 0;  // user and system time of the process
    double wallSeconds = 0; // from its start to its end
};

// Runs a program with extra environment variables, waits for it (at most
// kTimeoutSeconds, then it is killed) and takes its peak memory. The child
// or the hook reports "count seconds [server bytes]" into resultFile (when
// it is given).
Measured runMeasured(const QString& program, const QStringList& arguments, const QString& resultFile,
                     const QString& logFile, const QStringList& environment = {}) {
    std::vector<QByteArray> storage{QFile::encodeName(program)};
    for (const QString& argument : arguments)
        storage.push_back(argument.toLocal8Bit());
    std::vector<char*> argv;
    for (QByteArray& a : storage)
        argv.push_back(a.data());
    argv.push_back(nullptr);
    std::vector<QByteArray> envStorage;
    for (const QString& e : environment)
        envStorage.push_back(e.toLocal8Bit());
    std::vector<char*> envp;
    for (QByteArray& e : envStorage)
        envp.push_back(e.data());
    for (char** e = environ; *e; ++e) {
        const QByteArray name = QByteArray(*e).left(QByteArray(*e).indexOf('=') + 1);
        if (std::none_of(envStorage.begin(), envStorage.end(),
                         [&](const QByteArray& mine) { return mine.startsWith(name); }))
            envp.push_back(*e);
    }
    envp.push_back(nullptr);
    if (!resultFile.isEmpty())
        QFile::remove(resultFile);
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    const QByteArray log = QFile::encodeName(logFile);
    posix_spawn_file_actions_addopen(&actions, 1, log.constData(), O_WRONLY | O_CREAT | O_APPEND, 0644);
    posix_spawn_file_actions_adddup2(&actions, 1, 2);
    QElapsedTimer wall;
    wall.start();
    pid_t pid = 0;
    Measured m;
    const int spawned = posix_spawn(&pid, argv[0], &actions, nullptr, argv.data(), envp.data());
    posix_spawn_file_actions_destroy(&actions);
    if (spawned != 0)
        return m;
    // The child's own high-water mark since its exec, read while it runs
    // (wait4's ru_maxrss would count the spawning parent's pages too).
    int status = 0;
    rusage usage{};
    bool killed = false;
    for (;;) {
        m.peakKiB = std::max(m.peakKiB, BenchProcess::highWaterKiB(pid));
        if (::wait4(pid, &status, WNOHANG, &usage) == pid)
            break;
        if (!killed && wall.elapsed() > kTimeoutSeconds * 1000) {
            std::fprintf(stderr, "%s ran out of time\n", qPrintable(program));
            ::kill(pid, SIGKILL);
            killed = true;
        }
        ::usleep(10000);
    }
    m.seconds = double(wall.nsecsElapsed()) / 1e9;
    m.wallSeconds = m.seconds;
    m.cpuSeconds = double(usage.ru_utime.tv_sec + usage.ru_stime.tv_sec) +
                   double(usage.ru_utime.tv_usec + usage.ru_stime.tv_usec) / 1e6;
    m.ok = !killed && WIFEXITED(status) && WEXITSTATUS(status) == 0;
    if (resultFile.isEmpty())
        return m;
    QFile file(resultFile);
    m.ok = m.ok && file.open(QIODevice::ReadOnly);
    const QList<QByteArray> fields = file.readAll().trimmed().split(' ');
    m.ok = m.ok && fields.size() >= 2;
    if (m.ok) {
        m.count = fields[0].toDouble();
        m.seconds = fields[1].toDouble();
        m.serverBytes = fields.value(2).toDouble();
    }
    return m;
}

void writeResult(const QString& path, double count, double seconds) {
    QFile file(path);
    if (file.open(QIODevice::WriteOnly))
        file.write(QByteArray::number(count, 'f', 0) + ' ' + QByteArray::number(seconds, 'f', 6) + '\n');
}

// ---- Child: the headless engine ---------------------------------------------

// The engine with the binary post pipeline and a viewer that shows nothing,
// on the given groups with the default settings (cycling on; compression
// unless told otherwise). The preloaded hook times it and ends the process
// once every group's position is stored.
int childEngine(const QString& server, const QString& dataDir, const QStringList& groups,
                bool compress = true) {
    HeadlessWorld world(dataDir, server);
    // The Connections setting, from the parent (1 when not given).
    if (const int connections = qEnvironmentVariableIntValue("GRABWELL_CONNECTIONS"); connections > 0)
        world.context.AppSettings.Connections = std::int16_t(connections);
    world.context.AppSettings.Compress = compress;
    for (const QString& group : groups) {
        const QString saveDir = dataDir + QStringLiteral("/Downloads/") + group;
        QDir().mkpath(saveDir);
        world.site->addRow(true, group, saveDir);
    }
    world.site->moveFirst();
    FakePipelineView viewer;
    ScanEngine engine(world.context, *world.site, world.view);
    BinaryPostHandler posts(world.context, engine, viewer);
    QTimer::singleShot(kTimeoutSeconds * 1000, QCoreApplication::instance(), &QCoreApplication::quit);
    engine.Scan_Click();
    QCoreApplication::exec();
    for (const QString& message : world.view.errBox + viewer.errBox)
        std::fprintf(stderr, "ErrBox: %s\n", qPrintable(message));
    return 1; // the hook ends a run that finishes
}

// ---- Child: the minimal client -----------------------------------------------

int childMinimal(quint16 port, const QString& group, int window, long maxHeads, const QString& result) {
    QElapsedTimer clock;
    clock.start();
    MinimalNntpClient client(port);
    const long heads = client.scan(group.toStdString(), window, maxHeads);
    writeResult(result, double(heads), double(clock.nsecsElapsed()) / 1e9);
    return heads >= maxHeads ? 0 : 1;
}

// Every article of the groups, one group after the other over one connection
// each, kWholeWindow ARTICLEs in flight, read past unlooked at: what one
// connection from this server can carry, nothing decoded or written.
int childFetch(quint16 port, const QStringList& groups, const QString& result) {
    QElapsedTimer clock;
    clock.start();
    long articles = 0;
    for (const QString& group : groups)
        articles += MinimalNntpClient(port).fetchArticles(group.toStdString(), kWholeWindow);
    writeResult(result, double(articles), double(clock.nsecsElapsed()) / 1e9);
    return 0;
}

// How long this disk takes to write bytes into one new file and sync them
// (1 MiB writes, then fdatasync). One stream at a time: it is no bound on
// what the window, which writes many files side by side, can save.
double syncedWriteSeconds(const QString& path, qint64 bytes) {
    const int fd =
        ::open(QFile::encodeName(path).constData(), O_CREAT | O_TRUNC | O_WRONLY | O_CLOEXEC, 0600);
    if (fd < 0)
        return -1;
    const QByteArray chunk(1 << 20, 'x');
    QElapsedTimer clock;
    clock.start();
    bool ok = true;
    for (qint64 left = bytes; left > 0 && ok;) {
        const ssize_t wrote = ::write(fd, chunk.constData(), size_t(std::min<qint64>(left, chunk.size())));
        ok = wrote > 0;
        left -= wrote;
    }
    ok = ok && ::fdatasync(fd) == 0;
    const double seconds = clock.nsecsElapsed() / 1e9;
    ::close(fd);
    QFile::remove(path);
    return ok ? seconds : -1;
}

// ---- The corpus -----------------------------------------------------------

struct CorpusFile {
    QByteArray name;
    QByteArray group;
    QByteArray bytes;
    bool picture = false;
};

// A JPEG the viewer really decodes: a colour gradient with grain, about as
// large as a photograph of its size.
QByteArray picture(quint32 seed, int width, int height) {
    QImage image(width, height, QImage::Format_RGB32);
    QRandomGenerator random(seed);
    const int r = random.bounded(256), g = random.bounded(256), b = random.bounded(256);
    for (int y = 0; y < height; ++y) {
        auto* line = reinterpret_cast<QRgb*>(image.scanLine(y));
        for (int x = 0; x < width; ++x) {
            const int grain = random.bounded(48);
            line[x] =
                qRgb((r + x / 4 + grain) & 255, (g + y / 4 + grain) & 255, (b + (x + y) / 8 + grain) & 255);
        }
    }
    QByteArray jpeg;
    QBuffer buffer(&jpeg);
    buffer.open(QIODevice::WriteOnly);
    image.save(&buffer, "JPEG", 90);
    return jpeg;
}

struct Article {
    QByteArray group, subject, body;
};

struct Corpus {
    std::vector<CorpusFile> files;
    qint64 articles = 0;
    qint64 encodedBytes = 0;
    qint64 multiPartBytes = 0; // the articles of files of more than one part
};

// At most this many pictures of 10 to 20 MB: each is generated in memory
// at up to 37 million pixels.
constexpr int kMostBigPictures = 10;

// Movies (yEnc, 5 to 20 MB in 700 KB parts) and pictures (JPEG, 0.2 to
// 1.5 MB, one or more parts; the first bigPictures of them 10 to 20 MB),
// megabytes of them in all spread over the three groups, about a quarter of
// the bytes pictures; each group's articles are posted in shuffled order, so
// that a file's parts are scattered among the other files' parts. Then the
// text articles into their own group.
QString postCorpus(InnServer& inn, qint64 megabytes, int texts, int bigPictures, Corpus& corpus) {
    const qint64 total = megabytes * 1000 * 1000;
    QRandomGenerator random(20261220);
    std::map<QByteArray, std::vector<Article>> byGroup;
    qint64 done = 0, pictureBytes = 0;
    int pictures = 0;
    for (int n = 1; done < total; ++n) {
        // Pictures go to the first and the third group, movies to the second
        // and the third; the big pictures, being few, to the first, which
        // then is never empty.
        const bool isPicture = pictureBytes * 4 < done;
        const bool big = isPicture && pictures++ < bigPictures;
        const QByteArray group = kGroups[big ? 0 : isPicture ? (n % 2 ? 0 : 2) : (n % 2 ? 1 : 2)];
        CorpusFile file;
        file.group = group;
        file.picture = isPicture;
        if (isPicture) {
            // The grain makes some 0.55 bytes a pixel: 5,200 to 7,000 pixels
            // wide is 10 to 20 MB.
            const int width = big ? 5200 + random.bounded(1800) : 640 + random.bounded(1000);
            file.bytes = picture(quint32(n), width, width * 3 / 4);
            file.name = "photo" + QByteArray::number(n).rightJustified(4, '0') + ".jpg";
        } else {
            file.bytes = SampleEncoders::randomBytes(quint32(n), 5000000 + random.bounded(15000000));
            file.name = "movie" + QByteArray::number(n).rightJustified(4, '0') + (n % 2 ? ".mpg" : ".avi");
        }
        const int count = int((file.bytes.size() + kPart - 1) / kPart);
        const QList<QByteArray> parts = count == 1
                                            ? QList<QByteArray>{SampleEncoders::yenc(file.bytes, file.name)}
                                            : SampleEncoders::yencParts(file.bytes, file.name, count);
        for (int i = 0; i < count && count > 1; ++i)
            corpus.multiPartBytes += parts[i].size();
        for (int i = 0; i < count; ++i)
            byGroup[group].push_back({group,
                                      "\"" + file.name + "\" yEnc (" + QByteArray::number(i + 1) + "/" +
                                          QByteArray::number(count) + ")",
                                      parts[i]});
        done += file.bytes.size();
        if (isPicture)
            pictureBytes += file.bytes.size();
        corpus.files.push_back(std::move(file));
    }
    for (auto& [group, articles] : byGroup) {
        std::shuffle(articles.begin(), articles.end(), random);
        for (const Article& article : articles) {
            corpus.encodedBytes += article.body.size();
            ++corpus.articles;
            if (QString refused = inn.post(article.group, article.subject, article.body); !refused.isEmpty())
                return refused;
        }
    }
    for (int i = 1; i <= texts; ++i)
        if (QString refused = inn.post(kTexts, "Discussion " + QByteArray::number(i),
                                       "Has anyone seen the new posts?\r\n\r\nThanks.\r\n");
            !refused.isEmpty())
            return refused;
    return {};
}

// The overview of a whole group: number, subject, message-id and bytes.
struct OverviewRow {
    long number;
    QByteArray subject, messageId;
    long bytes;
};

std::vector<OverviewRow> overview(quint16 port, const QByteArray& group, long& last) {
    MinimalNntpClient client(port);
    client.command("GROUP " + group.toStdString());
    long first = 0;
    std::sscanf(client.line().c_str(), "211 %*d %ld %ld", &first, &last);
    client.command("XOVER " + std::to_string(first) + "-" + std::to_string(last));
    std::vector<OverviewRow> rows;
    if (client.line().rfind("224", 0) != 0)
        return rows;
    for (std::string text = client.line(); text != "." && !text.empty(); text = client.line()) {
        const QList<QByteArray> f = QByteArray::fromStdString(text).split('\t');
        if (f.size() >= 8)
            rows.push_back({f[0].toLong(), f[1], f[4], f[6].toLong()});
    }
    return rows;
}

QByteArray xmlEscaped(const QByteArray& text) {
    return QString::fromUtf8(text).toHtmlEscaped().toUtf8();
}

// An NZB (version 1.1) of every file of the groups, its segments in part
// order, from the overviews ("name" yEnc (i/n) subjects).
QByteArray nzbOf(const std::map<QByteArray, std::vector<OverviewRow>>& groups) {
    QByteArray nzb = "<?xml version=\"1.0\" encoding=\"utf-8\"?>\n"
                     "<!DOCTYPE nzb PUBLIC \"-//newzBin//DTD NZB 1.1//EN\" "
                     "\"http://www.newzbin.com/DTD/nzb/nzb-1.1.dtd\">\n"
                     "<nzb xmlns=\"http://www.newzbin.com/DTD/2003/nzb\">\n";
    for (const auto& [group, rows] : groups) {
        std::map<QByteArray, std::map<int, const OverviewRow*>> byName;
        for (const OverviewRow& row : rows) {
            const qsizetype open = row.subject.lastIndexOf(" yEnc (");
            byName[row.subject.left(open)][row.subject.mid(open + 7).split('/').value(0).toInt()] = &row;
        }
        for (const auto& [name, parts] : byName) {
            nzb += " <file poster=\"poster@test.invalid\" date=\"1766188800\" subject=\"" +
                   xmlEscaped(parts.begin()->second->subject) + "\">\n  <groups><group>" + group +
                   "</group></groups>\n  <segments>\n";
            for (const auto& [number, part] : parts) {
                const QByteArray id = part->messageId.mid(1, part->messageId.size() - 2); // without < >
                nzb += "   <segment bytes=\"" + QByteArray::number(qlonglong(part->bytes)) + "\" number=\"" +
                       QByteArray::number(number) + "\">" + xmlEscaped(id) + "</segment>\n";
            }
            nzb += "  </segments>\n </file>\n";
        }
    }
    return nzb + "</nzb>\n";
}

// Every file of dir (searched through), by name.
std::map<QString, QString> filesUnder(const QString& dir) {
    std::map<QString, QString> found;
    QDirIterator it(dir, QDir::Files, QDirIterator::Subdirectories);
    while (it.hasNext()) {
        const QString path = it.next();
        found[it.fileName()] = path;
    }
    return found;
}

// Checks that exactly the expected files were saved, byte for byte; returns
// their total size, or -1 with the reason printed.
qint64 checkSaved(const QString& dir, const std::vector<CorpusFile>& expected) {
    const std::map<QString, QString> saved = filesUnder(dir);
    qint64 bytes = 0;
    for (const CorpusFile& file : expected) {
        const auto found = saved.find(QString::fromLatin1(file.name));
        QFile f(found == saved.end() ? QString() : found->second);
        if (found == saved.end() || !f.open(QIODevice::ReadOnly) || f.readAll() != file.bytes) {
            std::fprintf(stderr, "check: %s missing or different in %s\n", file.name.constData(),
                         qPrintable(dir));
            return -1;
        }
        bytes += file.bytes.size();
    }
    return bytes;
}

// The newest modification time of the files under dir, ns since the epoch.
qint64 lastWriteNs(const QString& dir) {
    qint64 newest = 0;
    for (const auto& [name, path] : filesUnder(dir)) {
        struct stat st {};
        if (::stat(QFile::encodeName(path).constData(), &st) == 0)
            newest = std::max(newest, qint64(st.st_mtim.tv_sec) * 1000000000 + st.st_mtim.tv_nsec);
    }
    return newest;
}

// Brings every file under dir to the disk as the window brings its own:
// the writeback of all of them started first, then each synced, then the
// directories. The seconds it took, -1 when a file could not be synced.
double syncFilesSeconds(const QString& dir) {
    QElapsedTimer clock;
    clock.start();
    std::vector<int> handles;
    std::set<QString> dirs;
    bool ok = true;
    for (const auto& [name, path] : filesUnder(dir)) {
        const int fd = ::open(QFile::encodeName(path).constData(), O_RDONLY | O_CLOEXEC);
        ok = ok && fd >= 0;
        if (fd < 0)
            continue;
        ::sync_file_range(fd, 0, 0, SYNC_FILE_RANGE_WRITE);
        handles.push_back(fd);
        dirs.insert(QFileInfo(path).absolutePath());
    }
    for (const int fd : handles) {
        ok = ::fdatasync(fd) == 0 && ok;
        ::close(fd);
    }
    try {
        for (const QString& path : dirs)
            FileWrite::syncDirectory(path, ErrorNumber::DiskFull);
    } catch (const AppError&) {
        ok = false;
    }
    return ok ? clock.nsecsElapsed() / 1e9 : -1;
}

// nzbget as its users set it up for speed: direct write with an article
// cache and a write buffer (the values its own configuration recommends),
// CRC check on, par check and unpack off.
QByteArray nzbgetConfig(const QString& dir, quint16 port, int connections) {
    const QByteArray d = dir.toUtf8();
    return "MainDir=" + d + "\nDestDir=" + d + "/dst\nInterDir=" + d + "/inter\nNzbDir=" + d +
           "/nzb\nQueueDir=" + d + "/queue\nTempDir=" + d + "/tmp\nScriptDir=" + d +
           "/scripts\nLockFile=" + d + "/nzbget.lock\nLogFile=" + d +
           "/nzbget.log\nWebDir=\nConfigTemplate=\n"
           "Server1.Active=yes\nServer1.Name=local\nServer1.Level=0\nServer1.Host=127.0.0.1\nServer1.Port=" +
           QByteArray::number(port) + "\nServer1.Connections=" + QByteArray::number(connections) +
           "\nServer1.Encryption=no\nServer1.JoinGroup=no\n"
           "ControlIP=127.0.0.1\nControlPort=0\nControlUsername=\nControlPassword=\n"
           "OutputMode=log\nWriteLog=append\nDetailTarget=log\nDebugTarget=none\n"
           "ParCheck=manual\nUnpack=no\nDirectUnpack=no\nHealthCheck=none\nDupeCheck=no\n"
           "CrcCheck=yes\nDirectWrite=yes\nArticleCache=200\nWriteBuffer=1024\nDiskSpace=0\nKeepHistory=0\n"
           "FileNaming=article\nAppendCategoryDir=no\nUpdateCheck=none\nNzbCleanupDisk=no\nReorderFiles=no\n"
           "ArticleRetries=0\nArticleTimeout=60\nContinuePartial=no\nFlushQueue=no\n";
}

// ---- The parent -------------------------------------------------------------

struct Bench {
    QString self;
    QString work;
    QString log;
    QString hook;   // grabwell_bench_hook.so
    QString stamp;  // grabwell_bench_stamp.so
    QString window; // build/src/app/grabwell
    int results = 0;
    int runs = 0;

    QString resultFile() { return work + QStringLiteral("/result-") + QString::number(++results); }
    QString runDir(const QString& kind) {
        const QString dir = work + QLatin1Char('/') + kind + QLatin1Char('-') + QString::number(++runs);
        QDir().mkpath(dir);
        return dir;
    }

    Measured child(const QStringList& arguments) {
        const QString result = resultFile();
        return runMeasured(self, arguments + QStringList{result}, result, log);
    }
};

// What the hook needs to time a run of the program or the engine.
QStringList hookEnvironment(const Bench& bench, const QString& dataDir, quint16 port, const QString& result,
                            const std::map<QByteArray, long>& last) {
    QString positions;
    for (const auto& [group, number] : last)
        positions +=
            QString::fromLatin1(group) + QLatin1Char('=') + QString::number(number) + QLatin1Char(';');
    return {QStringLiteral("LD_PRELOAD=") + bench.hook,
            QStringLiteral("GRABWELL_BENCH_PORT=") + QString::number(port),
            QStringLiteral("GRABWELL_BENCH_DATABASE=") + dataDir + QStringLiteral("/Grabwell.mdb"),
            QStringLiteral("GRABWELL_BENCH_LAST=") + positions,
            QStringLiteral("GRABWELL_BENCH_RESULT=") + result};
}

// The program's own world in home, as a user sets it up: the first-run
// questions answered (server, folders), the groups on, every other setting
// at its default.
bool setUpHome(const QString& home, const QString& server, const std::map<QByteArray, long>& groups) {
    QDir().mkpath(home + QStringLiteral("/Parts"));
    {
        QSqlDatabase db =
            Database::openAppDatabase(home + QStringLiteral("/Grabwell.mdb"), QStringLiteral("setup"));
        Database::UpgradeDatabase(db);
        for (const auto& [group, last] : groups) {
            const QString folder = home + QStringLiteral("/Downloads/") + QString::fromLatin1(group);
            QDir().mkpath(folder);
            Database::run(db,
                          QStringLiteral("INSERT INTO Channel (\"On\", Name, Save_To_Dir) VALUES (1, ?, ?)"),
                          {QString::fromLatin1(group), folder});
        }
        db.close();
    }
    QSqlDatabase::removeDatabase(QStringLiteral("setup"));
    SettingsStore store(home + QStringLiteral("/Grabwell.conf"));
    store.write(SettingsKey::FirstRun, QStringLiteral("No"));
    store.write(SettingsKey::DownloadPath, home + QStringLiteral("/Downloads"));
    store.write(SettingsKey::PartsDir, home + QStringLiteral("/Parts/"));
    store.write(SettingsKey::NewsServer, server);
    return true;
}

double rateOf(const Measured& m) {
    return m.ok ? m.count / m.seconds : 0;
}

// The runs' rates in the order they ran, and their median, low and high.
struct Spread {
    std::vector<double> rates;
    double median = 0, low = 0, high = 0;
    long peakKiB = 0;
    bool ok = true;
    double cpu = 0, wall = 0, serverBytes = 0; // of the median run
};

Spread spreadOf(const std::vector<Measured>& runs) {
    Spread s;
    std::vector<std::pair<double, const Measured*>> sorted;
    for (const Measured& m : runs) {
        s.ok = s.ok && m.ok;
        s.rates.push_back(rateOf(m));
        s.peakKiB = std::max(s.peakKiB, m.peakKiB);
        sorted.push_back({rateOf(m), &m});
    }
    if (sorted.empty())
        return s;
    std::sort(sorted.begin(), sorted.end(), [](const auto& a, const auto& b) { return a.first < b.first; });
    // The middle run, or the lower of the two middle ones (their mean is the median).
    const auto& mid = sorted[(sorted.size() - 1) / 2];
    s.median = sorted.size() % 2 ? mid.first : (mid.first + sorted[sorted.size() / 2].first) / 2;
    s.low = sorted.front().first;
    s.high = sorted.back().first;
    s.cpu = mid.second->cpuSeconds;
    s.wall = mid.second->wallSeconds;
    s.serverBytes = mid.second->serverBytes;
    return s;
}

QString runsText(const Spread& s, double per) {
    QStringList parts;
    for (double r : s.rates)
        parts << (r > 0 ? QString::number(r / per, 'f', per == 1 ? 0 : 1) : QStringLiteral("failed"));
    return parts.join(QLatin1Char(' '));
}

void printSpreadRow(const char* what, const Spread& loop, const Spread& far, double per) {
    const int decimals = per == 1 ? 0 : 1;
    auto cell = [&](const Spread& s) {
        return s.ok ? QString::number(s.median / per, 'f', decimals) + QStringLiteral(" (") +
                          QString::number(s.low / per, 'f', decimals) + QStringLiteral("-") +
                          QString::number(s.high / per, 'f', decimals) + QStringLiteral(")")
                    : QStringLiteral("failed");
    };
    std::printf("| %-44s | %21s | %21s | %9ld / %-9ld |\n", what, qPrintable(cell(loop)),
                qPrintable(cell(far)), loop.peakKiB, far.peakKiB);
}

void printSpreadHeader(const char* first) {
    std::printf("| %-44s | %21s | %21s | %21s |\n", first, "loopback", "20 ms RTT", "peak KiB loop / 20ms");
    std::printf("|%s|%s|%s|%s|\n", QByteArray(46, '-').constData(), QByteArray(23, '-').constData(),
                QByteArray(23, '-').constData(), QByteArray(23, '-').constData());
}

QString loadAverage() {
    QFile file(QStringLiteral("/proc/loadavg"));
    return file.open(QIODevice::ReadOnly) ? QString::fromLatin1(file.readAll().split(' ').mid(0, 3).join(' '))
                                          : QStringLiteral("unknown");
}

int parent(const QStringList& args) {
    auto option = [&](const QString& name, const QString& fallback) {
        const qsizetype at = args.indexOf(name);
        return at >= 0 && at + 1 < args.size() ? args[at + 1] : fallback;
    };
    const qint64 megabytes = option(QStringLiteral("--megabytes"), QStringLiteral("300")).toLongLong();
    const int texts = option(QStringLiteral("--texts"), QStringLiteral("5000")).toInt();
    const int rounds = std::max(1, option(QStringLiteral("--runs"), QStringLiteral("3")).toInt());
    const int bigPictures = std::clamp(option(QStringLiteral("--big-pictures"), QStringLiteral("0")).toInt(),
                                       0, kMostBigPictures);
    const QString decoderBench = option(QStringLiteral("--decoder-bench"), QString());
    QTemporaryDir temporary;
    Bench bench;
    bench.self = QCoreApplication::applicationFilePath();
    bench.work = option(QStringLiteral("--work"), temporary.path());
    QDir().mkpath(bench.work);
    bench.log = bench.work + QStringLiteral("/children.log");
    const QString here = QCoreApplication::applicationDirPath();
    bench.hook = here + QStringLiteral("/grabwell_bench_hook.so");
    bench.stamp = here + QStringLiteral("/grabwell_bench_stamp.so");
    bench.window = QDir(here + QStringLiteral("/../../src/app/grabwell")).absolutePath();
    const QString nzbget = QStandardPaths::findExecutable(QStringLiteral("nzbget"));

    for (const QString& needed : {bench.hook, bench.stamp, bench.window})
        if (!QFile::exists(needed)) {
            std::fprintf(stderr, "cannot run: %s is not built\n", qPrintable(needed));
            return 1;
        }
    if (qEnvironmentVariable("DISPLAY").isEmpty()) {
        std::fprintf(stderr, "cannot run: no X display for the window (run it under xvfb-run -a)\n");
        return 1;
    }
    if (nzbget.isEmpty()) {
        std::fprintf(stderr, "cannot run: nzbget is not installed\n");
        return 1;
    }
    if (const QString why = InnServer::unavailableReason(); !why.isEmpty()) {
        std::fprintf(stderr, "cannot run: %s\n", qPrintable(why));
        return 1;
    }
    InnServer inn;
    QStringList groupNames{QString::fromLatin1(kTexts)};
    for (const QByteArray& g : kGroups)
        groupNames << QString::fromLatin1(g);
    if (const QString failed = inn.start(groupNames); !failed.isEmpty()) {
        std::fprintf(stderr, "innd: %s\n", qPrintable(failed));
        return 1;
    }
    QElapsedTimer phase;
    phase.start();
    std::printf("load average at the start: %s (%d cores)\n", qPrintable(loadAverage()),
                int(sysconf(_SC_NPROCESSORS_ONLN)));
    Corpus corpus;
    if (const QString refused = postCorpus(inn, megabytes, texts, bigPictures, corpus); !refused.isEmpty()) {
        std::fprintf(stderr, "post: %s\n", qPrintable(refused));
        return 1;
    }
    std::map<QByteArray, long> lastOf;
    std::map<QByteArray, std::vector<OverviewRow>> binaryRows;
    qint64 postedBytes = 0; // the articles as the server holds them, headers included
    for (const QByteArray& group : kGroups) {
        binaryRows[group] = overview(inn.port(), group, lastOf[group]);
        for (const OverviewRow& row : binaryRows[group])
            postedBytes += row.bytes;
    }
    long lastText = 0;
    const std::vector<OverviewRow> textRows = overview(inn.port(), kTexts, lastText);
    qint64 wantedBytes = 0, pictureBytes = 0, largestPicture = 0;
    int pictures = 0;
    for (const CorpusFile& file : corpus.files) {
        wantedBytes += file.bytes.size();
        if (file.picture) {
            ++pictures;
            pictureBytes += file.bytes.size();
            largestPicture = std::max<qint64>(largestPicture, file.bytes.size());
        }
    }
    std::printf(
        "Corpus: %zu files of %.0f MB (%d pictures of %.0f MB, the largest %.1f MB, %zu movies) in %lld yEnc "
        "articles of %.0f MB over %zu groups, posted in shuffled order; %d text articles in %s; posted in "
        "%.0f s\n",
        corpus.files.size(), wantedBytes / 1e6, pictures, pictureBytes / 1e6, largestPicture / 1e6,
        corpus.files.size() - size_t(pictures), qlonglong(corpus.articles), postedBytes / 1e6, kGroups.size(),
        texts, kTexts.constData(), phase.elapsed() / 1000.0);
    qint64 overviewArticles = 0;
    for (const auto& [group, rows] : binaryRows)
        overviewArticles += qint64(rows.size());
    if (overviewArticles != corpus.articles || long(textRows.size()) != texts) {
        std::fprintf(stderr, "the server's overview does not hold the corpus\n");
        return 1;
    }
    const QString nzbPath = bench.work + QStringLiteral("/corpus.nzb");
    {
        QFile nzb(nzbPath);
        if (!nzb.open(QIODevice::WriteOnly) || nzb.write(nzbOf(binaryRows)) < 0)
            return 1;
    }

    DelayProxy proxy(inn.port(), kRoundTripMs, 20 * 60 * 1000);
    if (proxy.port() == 0)
        return 1;
    struct Net {
        QString server;
        quint16 port;
    };
    const Net loopback{inn.address(), inn.port()};
    const Net delayed{proxy.address(), proxy.port()};

    // Server caches warm for everyone.
    for (const QByteArray& group : kGroups)
        MinimalNntpClient(inn.port()).fetchArticles(group.toStdString(), 16);
    MinimalNntpClient(inn.port()).scan(kTexts.toStdString(), kRawWindow, texts);

    // ---- Runs: the program's window, the headless engine, the peers ----
    // With a profile path, the window runs under perf record with the
    // recording options given, the profile is written there and the run is
    // not counted.
    auto window = [&](const Net& net, const std::map<QByteArray, long>& groups, const QString& profile = {},
                      const QStringList& recording = {}) {
        const QString home = bench.runDir(QStringLiteral("window"));
        setUpHome(home, net.server, groups);
        const QString result = bench.resultFile();
        QStringList env = hookEnvironment(bench, home, net.port, result, groups);
        env << QStringLiteral("GRABWELL_HOME=") + home << QStringLiteral("QT_QPA_PLATFORM=xcb");
        const QString perf = QStandardPaths::findExecutable(QStringLiteral("perf"));
        Measured m =
            profile.isEmpty() || perf.isEmpty()
                ? runMeasured(bench.window, {}, result, bench.log, env)
                : runMeasured(
                      perf,
                      QStringList{QStringLiteral("record"), QStringLiteral("-q")} + recording +
                          QStringList{QStringLiteral("-o"), profile, QStringLiteral("--"), bench.window},
                      result, bench.log, env);
        m.count = 0;
        return std::pair{m, home};
    };
    auto engine = [&](const Net& net, const std::map<QByteArray, long>& groups, bool compress = true,
                      int connections = 1) {
        const QString dir = bench.runDir(QStringLiteral("engine"));
        const QString result = bench.resultFile();
        QStringList arguments{compress ? QStringLiteral("--engine") : QStringLiteral("--engine-uncompressed"),
                              net.server, dir};
        for (const auto& [group, last] : groups)
            arguments << QString::fromLatin1(group);
        Measured m = runMeasured(
            bench.self, arguments, result, bench.log,
            hookEnvironment(bench, dir, net.port, result, groups) +
                QStringList{QStringLiteral("GRABWELL_CONNECTIONS=") + QString::number(connections)});
        m.count = 0;
        return std::pair{m, dir};
    };
    auto saved = [&](std::pair<Measured, QString> run) {
        Measured& m = run.first;
        const qint64 bytes = m.ok ? checkSaved(run.second + QStringLiteral("/Downloads"), corpus.files) : -1;
        m.ok = m.ok && bytes >= 0;
        m.count = double(bytes);
        QDir(run.second).removeRecursively();
        return m;
    };
    auto scanned = [&](std::pair<Measured, QString> run) {
        run.first.count = double(texts);
        QDir(run.second).removeRecursively();
        return run.first;
    };
    const std::map<QByteArray, long> textGroup{{kTexts, lastText}};
    // thenSynced: nzbget syncs none of its files; this adds the time the
    // disk takes for them once it has ended, so that it is timed to where
    // the window is timed: its files on the disk.
    auto peer = [&](const Net& net, int connections, bool thenSynced) {
        const QString dir = bench.runDir(QStringLiteral("nzbget"));
        QFile config(dir + QStringLiteral("/nzbget.conf"));
        if (!config.open(QIODevice::WriteOnly) || config.write(nzbgetConfig(dir, net.port, connections)) < 0)
            return Measured{};
        config.close();
        const QString result = bench.resultFile();
        // Standalone mode: downloads the NZB's files and ends.
        Measured m =
            runMeasured(nzbget, {QStringLiteral("-c"), config.fileName(), nzbPath}, result, bench.log,
                        {QStringLiteral("LD_PRELOAD=") + bench.stamp,
                         QStringLiteral("GRABWELL_BENCH_PORT=") + QString::number(net.port),
                         QStringLiteral("GRABWELL_BENCH_RESULT=") + result});
        // The hook wrote the first connect's time; the last write is the
        // newest file's modification time.
        const double firstConnectNs = m.count;
        const double syncSeconds = thenSynced && m.ok ? syncFilesSeconds(dir + QStringLiteral("/dst")) : 0;
        const qint64 bytes = m.ok ? checkSaved(dir + QStringLiteral("/dst"), corpus.files) : -1;
        m.seconds =
            double(lastWriteNs(dir + QStringLiteral("/dst")) - qint64(firstConnectNs)) / 1e9 + syncSeconds;
        m.ok = m.ok && bytes >= 0 && firstConnectNs > 0 && m.seconds > 0 && syncSeconds >= 0;
        m.count = double(bytes);
        QDir(dir).removeRecursively();
        return m;
    };
    auto fetched = [&](const Net& net) {
        QStringList arguments{QStringLiteral("--fetch"), QString::number(net.port)};
        for (const QByteArray& group : kGroups)
            arguments << QString::fromLatin1(group);
        Measured m = bench.child(arguments);
        // Counted as the files the articles make, as the other lines are.
        m.ok = m.ok && qint64(m.count) == corpus.articles;
        m.count = double(wantedBytes);
        return m;
    };
    auto minimal = [&](const Net& net, int inFlight, long heads) {
        return bench.child({QStringLiteral("--minimal"), QString::number(net.port),
                            QString::fromLatin1(kTexts), QString::number(inFlight), QString::number(heads)});
    };

    struct Line {
        const char* name;
        std::function<Measured(const Net&)> run;
        std::vector<Measured> loop, far;
    };
    // Turns about, so that other work on the machine falls on every line alike.
    auto measure = [&](std::vector<Line>& lines, int farRounds, const Net* far = nullptr) {
        for (int round = 0; round < rounds; ++round)
            for (Line& line : lines)
                line.loop.push_back(line.run(loopback));
        for (int round = 0; round < farRounds; ++round)
            for (Line& line : lines)
                line.far.push_back(line.run(far ? *far : delayed));
    };

    // Every run of each line, and the median run's CPU and wall time.
    auto printRuns = [&](const std::vector<Line>& lines, const char* unit, double scale) {
        std::printf("\nruns, %s (loopback ..., 20 ms ...), and the median run's CPU / wall time of the "
                    "process:\n",
                    unit);
        for (const Line& line : lines) {
            const Spread loop = spreadOf(line.loop), far = spreadOf(line.far);
            std::printf("  %-44s %s | %s; cpu %.2f s / %.2f s, %.2f s / %.2f s\n", line.name,
                        qPrintable(runsText(loop, scale)), qPrintable(runsText(far, scale)), loop.cpu,
                        loop.wall, far.cpu, far.wall);
        }
    };
    auto ratio = [](const Spread& a, const Spread& b) {
        return a.ok && b.ok && b.median > 0 ? a.median / b.median : 0.0;
    };
    // --only scans|downloads|connections|decoders|compression runs that part alone.
    const QString only = option(QStringLiteral("--only"), QString());
    auto wanted = [&](const char* part) { return only.isEmpty() || only == QLatin1String(part); };

    // ---- 1. Scan ----
    if (wanted("scans")) {
        // One command at a time through the proxy costs a round trip per
        // article: that line takes the first 250 articles there.
        const long slowHeads = std::min<long>(texts, 250);
        std::vector<Line> scans{
            {"program's window (Scan pressed)",
             [&](const Net& n) { return scanned(window(n, textGroup)); },
             {},
             {}},
            {"headless engine", [&](const Net& n) { return scanned(engine(n, textGroup)); }, {}, {}},
            {"minimal client, HEADs pipelined",
             [&](const Net& n) { return minimal(n, kRawWindow, texts); },
             {},
             {}},
            {"minimal client, one command at a time",
             [&](const Net& n) { return minimal(n, 1, &n == &delayed ? slowHeads : texts); },
             {},
             {}},
        };
        std::printf("\nload average before the scans: %s\n", qPrintable(loadAverage()));
        std::fflush(stdout);
        measure(scans, 1);
        std::printf(
            "\n1. Scan rate, articles/s, of %s (%d text articles; loopback: median of %d runs (low-high), "
            "20 ms round trip: one run; one command at a time at 20 ms: the first %ld)\n\n",
            kTexts.constData(), texts, rounds, slowHeads);
        printSpreadHeader("client");
        for (const Line& line : scans)
            printSpreadRow(line.name, spreadOf(line.loop), spreadOf(line.far), 1);
        printRuns(scans, "articles/s", 1);
        std::printf("window / pipelined raw client: %.2f on loopback, %.2f at 20 ms (target 0.8); "
                    "engine / pipelined raw client: %.2f on loopback\n",
                    ratio(spreadOf(scans[0].loop), spreadOf(scans[2].loop)),
                    ratio(spreadOf(scans[0].far), spreadOf(scans[2].far)),
                    ratio(spreadOf(scans[1].loop), spreadOf(scans[2].loop)));
    }

    // ---- 2. Downloads ----
    if (wanted("downloads")) {
        std::vector<Line> downloads{
            {"program's window, 1 connection, Scan pressed",
             [&](const Net& n) { return saved(window(n, lastOf)); },
             {},
             {}},
            {"headless engine, 1 connection", [&](const Net& n) { return saved(engine(n, lastOf)); }, {}, {}},
            {"nzbget, 8 connections, NZB of the same files",
             [&](const Net& n) { return peer(n, 8, false); },
             {},
             {}},
            {"nzbget, 8 connections, then its files synced",
             [&](const Net& n) { return peer(n, 8, true); },
             {},
             {}},
            {"minimal client, 1 connection, nothing saved", fetched, {}, {}},
        };
        std::printf("\nload average before the downloads: %s\n", qPrintable(loadAverage()));
        std::fflush(stdout);
        measure(downloads, rounds);
        std::printf(
            "\n2. Files saved, MB/s (1 MB = 10^6 bytes of saved file; %.0f MB in %zu files over three "
            "groups; "
            "every file checked byte for byte; first connect to the last position stored (program, engine) "
            "or to the last write (nzbget; the line \"then its files synced\" adds the sync of its files "
            "after it ended); median of %d runs (low-high))\n\n",
            wantedBytes / 1e6, corpus.files.size(), rounds);
        printSpreadHeader("downloader");
        for (const Line& line : downloads)
            printSpreadRow(line.name, spreadOf(line.loop), spreadOf(line.far), 1e6);
        printRuns(downloads, "MB/s", 1e6);
        for (size_t i = 0; i < 2; ++i) {
            const Spread loop = spreadOf(downloads[i].loop), far = spreadOf(downloads[i].far);
            std::printf(
                "%s: the server's bytes / the posts' bytes (%.0f MB) = %.2f on loopback, %.2f at 20 ms "
                "(target 1.1)\n",
                downloads[i].name, postedBytes / 1e6, loop.serverBytes / double(postedBytes),
                far.serverBytes / double(postedBytes));
        }
        std::printf("window / nzbget 8: %.2f on loopback, %.2f at 20 ms (target 1.0); engine / nzbget 8: "
                    "%.2f, %.2f\n",
                    ratio(spreadOf(downloads[0].loop), spreadOf(downloads[2].loop)),
                    ratio(spreadOf(downloads[0].far), spreadOf(downloads[2].far)),
                    ratio(spreadOf(downloads[1].loop), spreadOf(downloads[2].loop)),
                    ratio(spreadOf(downloads[1].far), spreadOf(downloads[2].far)));
        std::printf("window / nzbget 8 timed to its files on the disk: %.2f on loopback, %.2f at 20 ms "
                    "(no target)\n",
                    ratio(spreadOf(downloads[0].loop), spreadOf(downloads[3].loop)),
                    ratio(spreadOf(downloads[0].far), spreadOf(downloads[3].far)));
        std::printf("window / minimal client on 1 connection: %.2f on loopback, %.2f at 20 ms; nzbget 8 / "
                    "minimal client on 1 connection: %.2f, %.2f\n",
                    ratio(spreadOf(downloads[0].loop), spreadOf(downloads[4].loop)),
                    ratio(spreadOf(downloads[0].far), spreadOf(downloads[4].far)),
                    ratio(spreadOf(downloads[2].loop), spreadOf(downloads[4].loop)),
                    ratio(spreadOf(downloads[2].far), spreadOf(downloads[4].far)));
        long highest = 0;
        for (size_t i = 0; i < 2; ++i)
            highest =
                std::max({highest, spreadOf(downloads[i].loop).peakKiB, spreadOf(downloads[i].far).peakKiB});
        std::printf("peak memory of the window and the engine, highest of every download run: %ld KiB "
                    "(target at most "
                    "100 MB = 97656 KiB)\n",
                    highest);
        // The window records a file only once it is on the disk, and the
        // part files of a multi-part file as well; nzbget flushes nothing.
        const qint64 durable = corpus.multiPartBytes + wantedBytes;
        std::vector<double> diskSeconds;
        for (int round = 0; round < rounds; ++round)
            diskSeconds.push_back(syncedWriteSeconds(bench.work + QStringLiteral("/disk-test"), durable));
        std::sort(diskSeconds.begin(), diskSeconds.end());
        QStringList diskRuns;
        for (double seconds : diskSeconds)
            diskRuns << QString::number(seconds, 'f', 3);
        std::printf(
            "the disk: %.0f MB (the multi-part files' %.0f MB of parts and the %.0f MB of files, which "
            "the window has on the disk before it records them) written to one file and synced, "
            "%d times: %s s (fastest first)\n",
            durable / 1e6, corpus.multiPartBytes / 1e6, wantedBytes / 1e6, rounds,
            qPrintable(diskRuns.join(QStringLiteral(", "))));
        std::printf("load average after the downloads: %s\n", qPrintable(loadAverage()));
        if (const QString profile = option(QStringLiteral("--profile"), QString()); !profile.isEmpty()) {
            // Where the processor's time goes, and what the threads wait for.
            const QStringList callGraphs{QStringLiteral("-F"), QStringLiteral("499"),
                                         QStringLiteral("--call-graph"), QStringLiteral("dwarf,16384")};
            const QStringList switches{QStringLiteral("-F"), QStringLiteral("999"),
                                       QStringLiteral("-e"), QStringLiteral("cpu-clock"),
                                       QStringLiteral("-e"), QStringLiteral("sched:sched_switch"),
                                       QStringLiteral("-g")};
            const Measured m = saved(window(loopback, lastOf, profile, callGraphs));
            std::printf("profiled window download (perf record, not counted): %s MB/s, profile in %s\n",
                        m.ok ? qPrintable(QString::number(rateOf(m) / 1e6, 'f', 1)) : "failed",
                        qPrintable(profile));
            const QString switchProfile = profile + QStringLiteral(".switches");
            const Measured w = saved(window(loopback, lastOf, switchProfile, switches));
            std::printf("profiled window download with the scheduler's switches (not counted): %s MB/s, "
                        "profile in %s\n",
                        w.ok ? qPrintable(QString::number(rateOf(w) / 1e6, 'f', 1)) : "failed",
                        qPrintable(switchProfile));
            const QString scanProfile = profile + QStringLiteral(".scan");
            const Measured s = scanned(window(loopback, textGroup, scanProfile, callGraphs));
            std::printf("profiled window scan (perf record, not counted): %s articles/s, profile in %s\n",
                        s.ok ? qPrintable(QString::number(rateOf(s), 'f', 0)) : "failed",
                        qPrintable(scanProfile));
        }
    }

    // ---- Downloads over several connections ----
    if (wanted("connections")) {
        // A proxy of its own: the shared one takes at most 16 connections.
        DelayProxy wide(inn.port(), kRoundTripMs, 20 * 60 * 1000, 24);
        if (wide.port() == 0)
            return 1;
        const Net far{wide.address(), wide.port()};
        std::vector<Line> lines;
        for (const int connections : {1, 4, 20})
            lines.push_back(
                {connections == 1   ? "headless engine, 1 connection"
                 : connections == 4 ? "headless engine, 4 connections"
                                    : "headless engine, 20 connections",
                 [&, connections](const Net& n) { return saved(engine(n, lastOf, true, connections)); },
                 {},
                 {}});
        std::printf("\nload average before the downloads over several connections: %s\n",
                    qPrintable(loadAverage()));
        std::fflush(stdout);
        measure(lines, rounds, &far);
        std::printf("\nFiles saved over several connections, MB/s (the corpus and timing of 2.; median of %d "
                    "runs (low-high))\n\n",
                    rounds);
        printSpreadHeader("downloader");
        for (const Line& line : lines)
            printSpreadRow(line.name, spreadOf(line.loop), spreadOf(line.far), 1e6);
        printRuns(lines, "MB/s", 1e6);
        for (size_t i = 1; i < lines.size(); ++i)
            std::printf("%s / 1 connection: %.2f on loopback, %.2f at 20 ms (target: at least 1.0 on "
                        "loopback); the server's bytes / the posts' bytes: %.2f, %.2f\n",
                        lines[i].name, ratio(spreadOf(lines[i].loop), spreadOf(lines[0].loop)),
                        ratio(spreadOf(lines[i].far), spreadOf(lines[0].far)),
                        spreadOf(lines[i].loop).serverBytes / double(postedBytes),
                        spreadOf(lines[i].far).serverBytes / double(postedBytes));
        // A provider far away, through the same kind of proxy: one run each
        // of the engine on 1 and 20 connections and nzbget on 20.
        constexpr int kFarRoundTripMs = 120;
        DelayProxy farther(inn.port(), kFarRoundTripMs, 20 * 60 * 1000, 24);
        if (farther.port() == 0)
            return 1;
        const Net distant{farther.address(), farther.port()};
        const Measured one = saved(engine(distant, lastOf, true, 1));
        const Measured twenty = saved(engine(distant, lastOf, true, 20));
        const Measured nzbget20 = peer(distant, 20, false);
        auto rate = [](const Measured& m) {
            return m.ok ? QString::number(rateOf(m) / 1e6, 'f', 1) : QStringLiteral("failed");
        };
        std::printf(
            "at a %d ms round trip (delay proxy), one run each, MB/s: headless engine, 1 connection %s; "
            "20 connections %s; nzbget, 20 connections %s; engine 20 / nzbget 20: %.2f\n",
            kFarRoundTripMs, qPrintable(rate(one)), qPrintable(rate(twenty)), qPrintable(rate(nzbget20)),
            twenty.ok && nzbget20.ok ? rateOf(twenty) / rateOf(nzbget20) : 0.0);
        std::printf("load average after the downloads over several connections: %s\n",
                    qPrintable(loadAverage()));
    }

    // ---- 5. Compression ----
    if (wanted("compression")) {
        std::printf("\n5. Bytes the server sent to the headless engine on loopback (TCP_INFO of its "
                    "connections), without and with COMPRESS DEFLATE; every file checked byte for byte\n\n");
        std::printf("  %-44s %14s %14s %8s\n", "groups", "uncompressed", "compressed", "share");
        struct Part {
            const char* name;
            std::function<Measured(bool compress)> run;
        };
        const std::vector<Part> parts{
            {"text group, scanned (overview and headers)",
             [&](bool compress) { return scanned(engine(loopback, textGroup, compress)); }},
            {"binary groups, every file saved",
             [&](bool compress) { return saved(engine(loopback, lastOf, compress)); }},
        };
        for (const Part& part : parts) {
            const Measured plain = part.run(false);
            const Measured deflated = part.run(true);
            if (!plain.ok || !deflated.ok || plain.serverBytes <= 0) {
                std::printf("  %-44s failed\n", part.name);
                continue;
            }
            std::printf("  %-44s %11.2f MB %11.2f MB %7.1f %%\n", part.name, plain.serverBytes / 1e6,
                        deflated.serverBytes / 1e6, 100 * deflated.serverBytes / plain.serverBytes);
        }
        std::fflush(stdout);
    }

    if (!decoderBench.isEmpty() && wanted("decoders")) {
        std::printf("\n3. Decoders (grabwell_decoder_bench 100)\n\n");
        std::fflush(stdout);
        const QString out = bench.work + QStringLiteral("/decoder.txt");
        const Measured m = runMeasured(
            decoderBench, {QStringLiteral("100"), bench.work + QStringLiteral("/decoder")}, {}, out);
        QFile text(out);
        if (text.open(QIODevice::ReadOnly))
            std::printf("%s", text.readAll().constData());
        std::printf(
            "peak memory of the decoder bench: %ld KiB (it holds the 100 MB input and its encodings)\n",
            m.peakKiB);
        QDir(bench.work + QStringLiteral("/decoder")).removeRecursively();
    }
    printCyclingBytes();
    std::printf("\nwhole bench: %.0f s\n", phase.elapsed() / 1000.0);
    return 0;
}

} // namespace

int main(int argc, char** argv) {
    SystemClock::fixTimeZone(); // as the program does
    QCoreApplication app(argc, argv);
    const QStringList args = app.arguments();
    const QString mode = args.value(1);
    if (mode == QStringLiteral("--cycling")) {
        printCyclingBytes();
        return 0;
    }
    if (mode == QStringLiteral("--minimal") && args.size() == 7)
        return childMinimal(quint16(args[2].toUInt()), args[3], args[4].toInt(), args[5].toLong(), args[6]);
    if (mode == QStringLiteral("--fetch") && args.size() >= 4)
        return childFetch(quint16(args[2].toUInt()), args.mid(3, args.size() - 4), args.last());
    if (mode == QStringLiteral("--engine") && args.size() >= 5)
        return childEngine(args[2], args[3], args.mid(4));
    if (mode == QStringLiteral("--engine-uncompressed") && args.size() >= 5)
        return childEngine(args[2], args[3], args.mid(4), false);
    return parent(args);
}
