// The performance bench: one generated corpus on a private INN, measured in
// one run on loopback and through a delay proxy (20 ms round trip):
//   1. scan rate, articles/s: the engine with its header read-ahead, the
//      engine without it, a minimal client one command at a time and the
//      same client with a batch's HEADs pipelined;
//   2. MB/s of wanted files saved: the engine with the binary post pipeline
//      (one connection) against nzbget fetching the yEnc files from an NZB
//      with 1 and with 8 connections, every saved file checked byte for byte;
//   3. the decoder benchmark's MB/s (when its path is given).
// Every measured run is a process of its own, so its peak memory is its own.
//
//   grabwell_bench [--megabytes N] [--texts N] [--decoder-bench PATH] [--work DIR]
//
// Needs root and inn2 (see support/InnServer.h); nzbget rows need nzbget.

#include "engine/ScanEngine.h"
#include "perf/bench_cycling.h"
#include "pipeline/BinaryPostHandler.h"
#include "pipeline/PipelineFakes.h"
#include "pipeline/SampleEncoders.h"

#include "core/Clock.h"
#include "engine/NewsClient.h"
#include "support/DelayProxy.h"
#include "support/HeadlessWorld.h"
#include "support/InnServer.h"
#include "support/MinimalNntpClient.h"
#include "support/PassingHandler.h"

#include <QCoreApplication>
#include <QCryptographicHash>
#include <QDir>
#include <QDirIterator>
#include <QElapsedTimer>
#include <QEventLoop>
#include <QFile>
#include <QRandomGenerator>
#include <QSqlQuery>
#include <QStandardPaths>
#include <QTemporaryDir>
#include <QTimer>

#include <fcntl.h>
#include <spawn.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdio>
#include <map>
#include <optional>
#include <vector>

extern char** environ;

namespace {

const QByteArray kMixed = "alt.binaries.bench.mixed"; // every article of the corpus
const QByteArray kYenc = "alt.binaries.bench.yenc";   // the yEnc posts only (cross-posted)
constexpr int kRoundTripMs = 20;
constexpr qint64 kYencPart = 700 * 1000; // decoded bytes per yEnc article
constexpr qint64 kUuPart = 300 * 1000;   // decoded bytes per uuencode article
constexpr qint64 kYencFile = 20 * 1000 * 1000;
constexpr int kRawWindow = 16; // ARTICLEs in flight at once of the minimal client
constexpr qint64 kUuFile = 3 * 1000 * 1000;
constexpr qint64 kBase64File = 500 * 1000;

// ---- Measured child processes ----------------------------------------------

struct Measured {
    bool ok = false;
    double seconds = 0; // as the child reports it (its own clock), else wall time
    double count = 0;   // articles or bytes, as the child reports it
    long peakKiB = 0;
    double cpuSeconds = 0;  // user and system time of the process
    double wallSeconds = 0; // from its start to its end
};

long highWaterKiB(const QString& statusFile) {
    QFile file(statusFile);
    if (!file.open(QIODevice::ReadOnly))
        return 0;
    for (const QByteArray& line : file.readAll().split('\n'))
        if (line.startsWith("VmHWM:"))
            return line.mid(6).trimmed().split(' ').value(0).toLong();
    return 0;
}

// Runs a program, waits for it and takes its peak memory.
// The child reports "count seconds" into resultFile (when it is given).
Measured runMeasured(const QString& program, const QStringList& arguments, const QString& resultFile = {},
                     const QString& logFile = {}) {
    std::vector<QByteArray> storage{QFile::encodeName(program)};
    for (const QString& argument : arguments)
        storage.push_back(argument.toLocal8Bit());
    std::vector<char*> argv;
    for (QByteArray& a : storage)
        argv.push_back(a.data());
    argv.push_back(nullptr);
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    const QByteArray log = QFile::encodeName(logFile.isEmpty() ? QStringLiteral("/dev/null") : logFile);
    posix_spawn_file_actions_addopen(&actions, 1, log.constData(), O_WRONLY | O_CREAT | O_APPEND, 0644);
    posix_spawn_file_actions_adddup2(&actions, 1, 2);
    QElapsedTimer wall;
    wall.start();
    pid_t pid = 0;
    Measured m;
    if (posix_spawn(&pid, argv[0], &actions, nullptr, argv.data(), environ) != 0) {
        posix_spawn_file_actions_destroy(&actions);
        return m;
    }
    posix_spawn_file_actions_destroy(&actions);
    // The child's own high-water mark since its exec, read while it runs
    // (wait4's ru_maxrss would count the spawning parent's pages too).
    int status = 0;
    rusage usage{};
    const QString statusFile = QStringLiteral("/proc/") + QString::number(pid) + QStringLiteral("/status");
    for (;;) {
        m.peakKiB = std::max(m.peakKiB, highWaterKiB(statusFile));
        if (::wait4(pid, &status, WNOHANG, &usage) == pid)
            break;
        ::usleep(10000);
    }
    m.seconds = double(wall.nsecsElapsed()) / 1e9;
    m.wallSeconds = m.seconds;
    m.cpuSeconds = double(usage.ru_utime.tv_sec + usage.ru_stime.tv_sec) +
                   double(usage.ru_utime.tv_usec + usage.ru_stime.tv_usec) / 1e6;
    m.ok = WIFEXITED(status) && WEXITSTATUS(status) == 0;
    if (!resultFile.isEmpty()) {
        QFile file(resultFile);
        m.ok = m.ok && file.open(QIODevice::ReadOnly);
        const QList<QByteArray> fields = file.readAll().trimmed().split(' ');
        m.ok = m.ok && fields.size() == 2;
        if (m.ok) {
            m.count = fields[0].toDouble();
            m.seconds = fields[1].toDouble();
        }
    }
    return m;
}

void writeResult(const QString& path, double count, double seconds) {
    QFile file(path);
    if (file.open(QIODevice::WriteOnly))
        file.write(QByteArray::number(count, 'f', 0) + ' ' + QByteArray::number(seconds, 'f', 6) + '\n');
}

// ---- Child: a scan by the engine -------------------------------------------

// From Scan to the maxHeads-th header handled; setting up the database does
// not count. depth < 0 keeps the client's own read-ahead.
int childScan(const QString& server, int depth, long maxHeads, const QString& result) {
    QTemporaryDir data;
    HeadlessWorld world(data.path(), server);
    world.site->addRow(true, QString::fromLatin1(kMixed), data.path());
    world.site->moveFirst();
    ScanEngine engine(world.context, *world.site, world.view);
    CountingHandler counter(world.context, engine);
    if (depth >= 0)
        engine.setReadAhead(depth);
    QEventLoop loop;
    QTimer check;
    QObject::connect(&check, &QTimer::timeout, &loop, [&] {
        if (counter.headers >= maxHeads)
            loop.quit();
    });
    check.start(5);
    QTimer::singleShot(10 * 60 * 1000, &loop, &QEventLoop::quit);
    counter.clock.start();
    engine.Scan_Click();
    loop.exec();
    writeResult(result, double(counter.headers), counter.secondsToLastHeader);
    return counter.headers >= maxHeads ? 0 : 1;
}

// ---- Child: a download run by the engine with the pipeline -------------------

// From Scan until the group's last article is recorded as finished with.
// wholeBytes < 0 keeps the client's own budget of whole articles read ahead,
// 0 reads none ahead whole.
int childDownload(const QString& server, const QString& group, qint64 lastArticle, const QString& dataDir,
                  qint64 wholeBytes, const QString& result) {
    HeadlessWorld world(dataDir, server);
    world.context.AppSettings.RotateGroupsOn = false;
    const QString saveDir = dataDir + QStringLiteral("/save");
    QDir().mkpath(saveDir);
    world.site->addRow(true, group, saveDir);
    world.site->moveFirst();
    FakePipelineView viewer;
    ScanEngine engine(world.context, *world.site, world.view);
    BinaryPostHandler posts(world.context, engine, viewer);
    if (wholeBytes == 0)
        engine.setWholeArticleHint({});
    else if (wholeBytes > 0)
        engine.setArticleReadAheadBytes(wholeBytes);
    QElapsedTimer clock;
    auto finished = [&] {
        const auto& record = engine.context().GroupRecord;
        return record && !record->LastMessageID.isNull() && record->LastMessageID.toLongLong() >= lastArticle;
    };
    QEventLoop loop;
    QTimer check;
    double seconds = 0;
    QObject::connect(&check, &QTimer::timeout, &loop, [&] {
        if (finished()) {
            seconds = double(clock.nsecsElapsed()) / 1e9;
            loop.quit();
        }
    });
    check.start(1);
    QTimer::singleShot(10 * 60 * 1000, &loop, &QEventLoop::quit);
    clock.start();
    engine.Scan_Click();
    loop.exec();
    engine.cbStopNow_Click();
    for (const QString& message : world.view.errBox + viewer.errBox)
        std::fprintf(stderr, "ErrBox: %s\n", qPrintable(message));
    writeResult(result, 0, seconds);
    return finished() ? 0 : 1;
}

// ---- Child: the minimal client -----------------------------------------------

int childMinimal(quint16 port, int window, long maxHeads, const QString& result) {
    QElapsedTimer clock;
    clock.start();
    MinimalNntpClient client(port);
    const long heads = client.scan(kMixed.toStdString(), window, maxHeads);
    writeResult(result, double(heads), double(clock.nsecsElapsed()) / 1e9);
    return heads >= maxHeads ? 0 : 1;
}

// What one connection of the server can carry: every article of a group,
// pipelined, read past.
int childRawArticles(quint16 port, const QString& group, int window, const QString& result) {
    QElapsedTimer clock;
    clock.start();
    MinimalNntpClient client(port);
    const long articles = client.fetchArticles(group.toStdString(), window);
    writeResult(result, double(articles), double(clock.nsecsElapsed()) / 1e9);
    return articles > 0 ? 0 : 1;
}

// ---- The corpus -----------------------------------------------------------

struct CorpusFile {
    QByteArray name;
    QByteArray bytes;
    bool yenc = false;
};

QByteArray randomBytes(quint32 seed, qint64 size) {
    QByteArray bytes(size, Qt::Uninitialized);
    QRandomGenerator random(seed);
    random.fillRange(reinterpret_cast<quint32*>(bytes.data()), size / 4);
    for (qint64 i = size / 4 * 4; i < size; ++i)
        bytes[i] = char(random.bounded(256));
    return bytes;
}

struct Corpus {
    std::vector<CorpusFile> files;
    qint64 articles = 0;
    qint64 yencArticles = 0;
    qint64 encodedBytes = 0;
};

// yEnc multi-part movies (70 %), uuencode multi-part movies (20 %), single
// Base64 movies (10 %), and a text article after every binary one until the
// texts are used up.
QString postCorpus(InnServer& inn, qint64 megabytes, int texts, Corpus& corpus) {
    const qint64 total = megabytes * 1000 * 1000;
    int textsLeft = texts;
    quint32 seed = 1;
    auto post = [&](const QByteArray& groups, const QByteArray& subject, const QByteArray& body) -> QString {
        corpus.encodedBytes += body.size();
        ++corpus.articles;
        if (QString refused = inn.post(groups, subject, body); !refused.isEmpty())
            return refused;
        if (textsLeft > 0) {
            --textsLeft;
            ++corpus.articles;
            return inn.post(kMixed, "Discussion " + QByteArray::number(texts - textsLeft),
                            "Has anyone seen the new posts?\r\n\r\nThanks.\r\n");
        }
        return {};
    };
    for (qint64 done = 0, n = 1; done < total * 7 / 10; ++n) {
        const QByteArray name = "movie" + QByteArray::number(n).rightJustified(3, '0') + ".mpg";
        CorpusFile file{name, randomBytes(seed++, kYencFile), true};
        const int count = int((file.bytes.size() + kYencPart - 1) / kYencPart);
        const QList<QByteArray> parts = SampleEncoders::yencParts(file.bytes, name, count);
        for (int i = 0; i < count; ++i) {
            const QByteArray subject =
                "\"" + name + "\" yEnc (" + QByteArray::number(i + 1) + "/" + QByteArray::number(count) + ")";
            if (QString refused = post(kMixed + ',' + kYenc, subject, parts[i]); !refused.isEmpty())
                return refused;
            ++corpus.yencArticles;
        }
        done += file.bytes.size();
        corpus.files.push_back(std::move(file));
    }
    for (qint64 done = 0, n = 1; done < total * 2 / 10; ++n) {
        const QByteArray name = "reel" + QByteArray::number(n).rightJustified(3, '0') + ".avi";
        CorpusFile file{name, randomBytes(seed++, kUuFile), false};
        const int count = int((file.bytes.size() + kUuPart - 1) / kUuPart);
        const QList<QByteArray> parts = SampleEncoders::uuencodeParts(file.bytes, name, count);
        for (int i = 0; i < count; ++i) {
            const QByteArray subject =
                name + " (" + QByteArray::number(i + 1) + "/" + QByteArray::number(count) + ")";
            if (QString refused = post(kMixed, subject, parts[i]); !refused.isEmpty())
                return refused;
        }
        done += file.bytes.size();
        corpus.files.push_back(std::move(file));
    }
    for (qint64 done = 0, n = 1; done < total / 10; ++n) {
        const QByteArray name = "short" + QByteArray::number(n).rightJustified(3, '0') + ".mov";
        CorpusFile file{name, randomBytes(seed++, kBase64File), false};
        if (QString refused = post(kMixed, name, SampleEncoders::base64(file.bytes)); !refused.isEmpty())
            return refused;
        done += file.bytes.size();
        corpus.files.push_back(std::move(file));
    }
    while (textsLeft > 0) {
        --textsLeft;
        ++corpus.articles;
        if (QString refused =
                inn.post(kMixed, "Discussion " + QByteArray::number(texts - textsLeft), "Any more?\r\n");
            !refused.isEmpty())
            return refused;
    }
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

// An NZB (version 1.1) of the yEnc posts, one <file> per subject name.
QByteArray nzbOf(const std::vector<OverviewRow>& rows) {
    std::map<QByteArray, std::vector<const OverviewRow*>> byName;
    std::vector<QByteArray> order;
    for (const OverviewRow& row : rows) {
        const QByteArray name = row.subject.left(row.subject.indexOf(" yEnc ("));
        if (!byName.count(name))
            order.push_back(name);
        byName[name].push_back(&row);
    }
    QByteArray nzb = "<?xml version=\"1.0\" encoding=\"utf-8\"?>\n"
                     "<!DOCTYPE nzb PUBLIC \"-//newzBin//DTD NZB 1.1//EN\" "
                     "\"http://www.newzbin.com/DTD/nzb/nzb-1.1.dtd\">\n"
                     "<nzb xmlns=\"http://www.newzbin.com/DTD/2003/nzb\">\n";
    for (const QByteArray& name : order) {
        const std::vector<const OverviewRow*>& parts = byName[name];
        nzb += " <file poster=\"poster@test.invalid\" date=\"1766188800\" subject=\"" +
               xmlEscaped(parts.front()->subject) + "\">\n  <groups><group>" + kYenc +
               "</group></groups>\n  <segments>\n";
        int number = 0;
        for (const OverviewRow* part : parts) {
            const QByteArray id = part->messageId.mid(1, part->messageId.size() - 2); // without < >
            nzb += "   <segment bytes=\"" + QByteArray::number(qlonglong(part->bytes)) + "\" number=\"" +
                   QByteArray::number(++number) + "\">" + xmlEscaped(id) + "</segment>\n";
        }
        nzb += "  </segments>\n </file>\n";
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
qint64 checkSaved(const QString& dir, const std::vector<const CorpusFile*>& expected) {
    const std::map<QString, QString> saved = filesUnder(dir);
    qint64 bytes = 0;
    for (const CorpusFile* file : expected) {
        const auto found = saved.find(QString::fromLatin1(file->name));
        QFile f(found == saved.end() ? QString() : found->second);
        if (found == saved.end() || !f.open(QIODevice::ReadOnly) || f.readAll() != file->bytes) {
            std::fprintf(stderr, "check: %s missing or different in %s\n", file->name.constData(),
                         qPrintable(dir));
            return -1;
        }
        bytes += file->bytes.size();
    }
    return bytes;
}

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
           "CrcCheck=yes\nDirectWrite=yes\nArticleCache=0\nWriteBuffer=1024\nDiskSpace=0\nKeepHistory=0\n"
           "FileNaming=article\nAppendCategoryDir=no\nUpdateCheck=none\nNzbCleanupDisk=no\nReorderFiles=no\n"
           "ArticleRetries=0\nArticleTimeout=60\nContinuePartial=no\nFlushQueue=no\n";
}

// ---- The parent -------------------------------------------------------------

struct Bench {
    QString self;
    QString work;
    QString log;
    int results = 0;

    QString resultFile() { return work + QStringLiteral("/result-") + QString::number(++results); }

    Measured child(const QStringList& arguments) {
        const QString result = resultFile();
        return runMeasured(self, arguments + QStringList{result}, result, log);
    }
};

QString rate(const Measured& m, double per = 1) {
    if (!m.ok)
        return QStringLiteral("failed");
    return QString::number(m.count / m.seconds / per, 'f', per == 1 ? 0 : 1);
}

void printHeader(const char* first, int width) {
    std::printf("| %-46s | %*s | %*s | %21s |\n", first, width, "loopback", width, "20 ms RTT",
                "peak KiB loop / 20ms");
    std::printf("|%s|%s|%s|%s|\n", QByteArray(48, '-').constData(), QByteArray(width + 2, '-').constData(),
                QByteArray(width + 2, '-').constData(), QByteArray(23, '-').constData());
}

void printRow(const char* what, const QString& loopback, const QString& delayed, long peakA, long peakB,
              int width) {
    std::printf("| %-46s | %*s | %*s | %9ld / %-9ld |\n", what, width, qPrintable(loopback), width,
                qPrintable(delayed), peakA, peakB);
}

int parent(const QStringList& args) {
    auto option = [&](const QString& name, const QString& fallback) {
        const qsizetype at = args.indexOf(name);
        return at >= 0 && at + 1 < args.size() ? args[at + 1] : fallback;
    };
    const qint64 megabytes = option(QStringLiteral("--megabytes"), QStringLiteral("300")).toLongLong();
    const int texts = option(QStringLiteral("--texts"), QStringLiteral("5000")).toInt();
    const QString decoderBench = option(QStringLiteral("--decoder-bench"), QString());
    QTemporaryDir temporary;
    Bench bench;
    bench.self = QCoreApplication::applicationFilePath();
    bench.work = option(QStringLiteral("--work"), temporary.path());
    QDir().mkpath(bench.work);
    bench.log = bench.work + QStringLiteral("/children.log");

    if (const QString why = InnServer::unavailableReason(); !why.isEmpty()) {
        std::fprintf(stderr, "cannot run: %s\n", qPrintable(why));
        return 1;
    }
    InnServer inn;
    if (const QString failed = inn.start({QString::fromLatin1(kMixed), QString::fromLatin1(kYenc)});
        !failed.isEmpty()) {
        std::fprintf(stderr, "innd: %s\n", qPrintable(failed));
        return 1;
    }
    QElapsedTimer phase;
    phase.start();
    Corpus corpus;
    if (const QString refused = postCorpus(inn, megabytes, texts, corpus); !refused.isEmpty()) {
        std::fprintf(stderr, "post: %s\n", qPrintable(refused));
        return 1;
    }
    long lastMixed = 0;
    long lastYenc = 0;
    const std::vector<OverviewRow> all = overview(inn.port(), kMixed, lastMixed);
    const std::vector<OverviewRow> yencRows = overview(inn.port(), kYenc, lastYenc);
    qint64 wantedBytes = 0;
    for (const CorpusFile& file : corpus.files)
        wantedBytes += file.bytes.size();
    std::printf("Corpus: %lld articles (%lld yEnc, %d text), %.0f MB encoded, %zu files of %.0f MB; posted "
                "in %.0f s\n",
                qlonglong(corpus.articles), qlonglong(corpus.yencArticles), texts, corpus.encodedBytes / 1e6,
                corpus.files.size(), wantedBytes / 1e6, phase.elapsed() / 1000.0);
    if (qint64(all.size()) != corpus.articles || qint64(yencRows.size()) != corpus.yencArticles) {
        std::fprintf(stderr, "the server's overview does not hold the corpus\n");
        return 1;
    }
    const QString nzbPath = bench.work + QStringLiteral("/yenc.nzb");
    // And one of the first file alone, to tell nzbget's start and end from its rate.
    const QString firstNzbPath = bench.work + QStringLiteral("/first.nzb");
    std::vector<OverviewRow> firstRows;
    for (const OverviewRow& row : yencRows)
        if (row.subject.startsWith(
                yencRows.front().subject.left(yencRows.front().subject.indexOf(" yEnc ("))))
            firstRows.push_back(row);
    for (const auto& [path, rows] : {std::pair{nzbPath, yencRows}, std::pair{firstNzbPath, firstRows}}) {
        QFile nzb(path);
        if (!nzb.open(QIODevice::WriteOnly) || nzb.write(nzbOf(rows)) < 0)
            return 1;
    }

    DelayProxy proxy(inn.port(), kRoundTripMs);
    if (proxy.port() == 0)
        return 1;
    struct Net {
        QString server;
        quint16 port;
    };
    const Net loopback{inn.address(), inn.port()};
    const Net delayed{proxy.address(), proxy.port()};
    const long allHeads = long(all.size());
    // One command at a time through the proxy costs a round trip per article.
    const long delayedHeads = std::min<long>(allHeads, 612);

    // Server caches warm for everyone.
    MinimalNntpClient(inn.port()).scan(kMixed.toStdString(), 102, allHeads);

    // Best of three turns about on loopback, where other work on the machine
    // is felt most; one run through the proxy.
    auto best = [](const std::vector<Measured>& runs) {
        Measured b;
        for (const Measured& m : runs)
            if (m.ok && (!b.ok || m.count / m.seconds > b.count / b.seconds))
                b = m;
        return b;
    };
    struct ScanRow {
        const char* name;
        std::function<QStringList(const Net&, long)> arguments;
    };
    const std::vector<ScanRow> scanRows{
        {"engine, read-ahead (client default)",
         [](const Net& n, long h) {
             return QStringList{QStringLiteral("--scan"), n.server, QStringLiteral("-1"), QString::number(h)};
         }},
        {"engine, no read-ahead",
         [](const Net& n, long h) {
             return QStringList{QStringLiteral("--scan"), n.server, QStringLiteral("0"), QString::number(h)};
         }},
        {"minimal client, one command at a time",
         [](const Net& n, long h) {
             return QStringList{QStringLiteral("--minimal"), QString::number(n.port), QStringLiteral("1"),
                                QString::number(h)};
         }},
        {"minimal client, a batch's HEADs pipelined",
         [](const Net& n, long h) {
             return QStringList{QStringLiteral("--minimal"), QString::number(n.port), QStringLiteral("102"),
                                QString::number(h)};
         }},
    };
    // Best of five turns about on loopback (single runs vary by 10 to 20 %).
    std::vector<std::vector<Measured>> loopRuns(scanRows.size());
    for (int round = 0; round < 5; ++round)
        for (size_t i = 0; i < scanRows.size(); ++i) {
            loopRuns[i].push_back(bench.child(scanRows[i].arguments(loopback, allHeads)));
        }
    std::vector<Measured> loopBest;
    std::vector<Measured> delayedRuns;
    for (size_t i = 0; i < scanRows.size(); ++i) {
        loopBest.push_back(best(loopRuns[i]));
        delayedRuns.push_back(bench.child(scanRows[i].arguments(delayed, delayedHeads)));
    }
    // The same scan over a tenth of the group: peak memory against group size.
    const Measured tenth = bench.child(scanRows[0].arguments(loopback, allHeads / 10));

    std::printf("\n1. Scan rate, articles/s (group of %ld articles; loopback: all of them, best of 5; "
                "%d ms round trip: the first %ld, one run)\n\n",
                allHeads, kRoundTripMs, delayedHeads);
    printHeader("client", 9);
    for (size_t i = 0; i < scanRows.size(); ++i)
        printRow(scanRows[i].name, rate(loopBest[i]), rate(delayedRuns[i]), loopBest[i].peakKiB,
                 delayedRuns[i].peakKiB, 9);
    std::printf("\nengine with read-ahead over the first tenth of the group (%ld articles): %s articles/s, "
                "peak %ld KiB (whole group: %ld KiB)\n",
                allHeads / 10, qPrintable(rate(tenth)), tenth.peakKiB, loopBest[0].peakKiB);
    auto ratio = [](const Measured& a, const Measured& b) {
        return a.ok && b.ok ? (a.count / a.seconds) / (b.count / b.seconds) : 0.0;
    };
    std::printf("at %d ms: read-ahead / one at a time = %.1fx (target 10x); "
                "on loopback: read-ahead / pipelined raw client = %.2f (target 0.8)\n",
                kRoundTripMs, ratio(delayedRuns[0], delayedRuns[2]), ratio(loopBest[0], loopBest[3]));

    // The depth of the read-ahead against the rate it gives.
    std::printf(
        "\nread-ahead depth (headers asked for beyond the one the engine waits for), articles/s:\n\n");
    std::printf("| %5s | %9s | %9s | %15s |\n", "depth", "loopback", "20 ms RTT", "peak KiB 20 ms");
    std::printf("|-------|-----------|-----------|-----------------|\n");
    for (int depth : {1, 2, 4, 8, 16, 32, 64, 101}) {
        const QString d = QString::number(depth);
        std::vector<Measured> runs;
        for (int round = 0; round < 3; ++round)
            runs.push_back(
                bench.child({QStringLiteral("--scan"), loopback.server, d, QString::number(allHeads)}));
        const Measured far =
            bench.child({QStringLiteral("--scan"), delayed.server, d, QString::number(delayedHeads)});
        std::printf("| %5d | %9s | %9s | %15ld |\n", depth, qPrintable(rate(best(runs))),
                    qPrintable(rate(far)), far.peakKiB);
    }

    // ---- Downloads ----
    std::vector<const CorpusFile*> everyFile;
    std::vector<const CorpusFile*> yencFiles;
    for (const CorpusFile& file : corpus.files) {
        everyFile.push_back(&file);
        if (file.yenc)
            yencFiles.push_back(&file);
    }
    struct DownloadRow {
        const char* name;
        Measured loop, far;
        qint64 bytesLoop = -1, bytesFar = -1;
    };
    std::vector<DownloadRow> downloads;
    int runNo = 0;
    auto ours = [&](const Net& net, const QByteArray& group, long last,
                    const std::vector<const CorpusFile*>& expected, qint64& bytes, qint64 wholeBytes = -1) {
        const QString dir = bench.work + QStringLiteral("/ours-") + QString::number(++runNo);
        QDir().mkpath(dir);
        Measured m = bench.child({QStringLiteral("--download"), net.server, QString::fromLatin1(group),
                                  QString::number(last), dir, QString::number(wholeBytes)});
        bytes = m.ok ? checkSaved(dir + QStringLiteral("/save"), expected) : -1;
        m.count = double(bytes);
        m.ok = m.ok && bytes >= 0;
        QDir(dir).removeRecursively();
        return m;
    };
    const QString nzbget = QStandardPaths::findExecutable(QStringLiteral("nzbget"));
    auto peer = [&](const Net& net, int connections, qint64& bytes, const QString& nzbFile,
                    const std::vector<const CorpusFile*>& expected) {
        Measured m;
        if (nzbget.isEmpty())
            return m;
        const QString dir = bench.work + QStringLiteral("/nzbget-") + QString::number(++runNo);
        QDir().mkpath(dir);
        QFile config(dir + QStringLiteral("/nzbget.conf"));
        if (!config.open(QIODevice::WriteOnly) || config.write(nzbgetConfig(dir, net.port, connections)) < 0)
            return m;
        config.close();
        // Standalone mode: downloads the NZB's files and ends.
        m = runMeasured(nzbget, {QStringLiteral("-c"), config.fileName(), nzbFile}, {}, bench.log);
        bytes = m.ok ? checkSaved(dir + QStringLiteral("/dst"), expected) : -1;
        m.count = double(bytes);
        m.ok = m.ok && bytes >= 0;
        QDir(dir).removeRecursively();
        return m;
    };
    struct Downloader {
        const char* name;
        std::function<Measured(const Net&, qint64&)> run;
    };
    // The yEnc group's articles through one connection with nothing decoded
    // or saved, counted as the bytes of the files they hold.
    auto raw = [&](const Net& net, qint64& bytes) {
        Measured m = bench.child({QStringLiteral("--raw-articles"), QString::number(net.port),
                                  QString::fromLatin1(kYenc), QString::number(kRawWindow)});
        bytes = 0;
        for (const CorpusFile* file : yencFiles)
            bytes += file->bytes.size();
        m.ok = m.ok && long(m.count) == long(yencRows.size());
        m.count = double(bytes);
        return m;
    };
    const std::vector<Downloader> downloaders{
        {"engine + pipeline, 1 connection, every file",
         [&](const Net& n, qint64& b) { return ours(n, kMixed, lastMixed, everyFile, b); }},
        {"engine + pipeline, 1 connection, yEnc group",
         [&](const Net& n, qint64& b) { return ours(n, kYenc, lastYenc, yencFiles, b); }},
        {"nzbget, NZB of the yEnc files, 1 connection",
         [&](const Net& n, qint64& b) { return peer(n, 1, b, nzbPath, yencFiles); }},
        {"nzbget, NZB of the yEnc files, 8 connections",
         [&](const Net& n, qint64& b) { return peer(n, 8, b, nzbPath, yencFiles); }},
        {"minimal client, yEnc group, ARTICLEs read past", raw},
    };
    // Best of five turns about on loopback (runs there vary by about 10 %),
    // one run through the proxy.
    std::vector<std::vector<Measured>> loopDownloads(downloaders.size());
    for (int round = 0; round < 5; ++round)
        for (size_t i = 0; i < downloaders.size(); ++i) {
            qint64 bytes = -1;
            loopDownloads[i].push_back(downloaders[i].run(loopback, bytes));
        }
    for (size_t i = 0; i < downloaders.size(); ++i) {
        DownloadRow row{downloaders[i].name, best(loopDownloads[i]), {}};
        row.bytesLoop = row.loop.ok ? qint64(row.loop.count) : -1;
        row.far = downloaders[i].run(delayed, row.bytesFar);
        downloads.push_back(row);
    }
    std::printf("\n2. Wanted files saved, MB/s (1 MB = 10^6 bytes of decoded file; every file checked byte "
                "for byte;\n"
                "   loopback best of 5; every file: %.0f MB, yEnc files: %.0f MB; in brackets CPU time / "
                "wall time of the process; the engine's\n"
                "   MB/s counts from Scan to the last article, nzbget's the whole process)\n\n",
                downloads[0].bytesLoop / 1e6, downloads[1].bytesLoop / 1e6);
    printHeader("downloader", 24);
    for (const DownloadRow& row : downloads) {
        // With the CPU time of the process beside the wall time of the run.
        auto cell = [](const Measured& m) {
            return m.ok ? rate(m, 1e6) + QStringLiteral(" (cpu ") + QString::number(m.cpuSeconds, 'f', 1) +
                              QStringLiteral("s/") + QString::number(m.wallSeconds, 'f', 1) +
                              QStringLiteral("s)")
                        : rate(m, 1e6);
        };
        printRow(row.name, cell(row.loop), cell(row.far), row.loop.peakKiB, row.far.peakKiB, 24);
    }

    if (!nzbget.isEmpty()) {
        // nzbget's rate once its start and end are taken out: the whole NZB
        // against its first file alone, best of three each, on loopback.
        const std::vector<const CorpusFile*> firstFile{yencFiles.front()};
        for (int connections : {1, 8}) {
            std::vector<Measured> runs;
            qint64 firstBytes = -1;
            for (int round = 0; round < 3; ++round)
                runs.push_back(peer(loopback, connections, firstBytes, firstNzbPath, firstFile));
            const Measured first = best(runs);
            const Measured& whole = downloads[connections == 1 ? 2 : 3].loop;
            if (first.ok && whole.ok)
                std::printf("nzbget, %d connection%s, loopback: %.2f s for the first file (%.0f MB), "
                            "%.1f MB/s beyond it\n",
                            connections, connections == 1 ? "" : "s", first.seconds, first.count / 1e6,
                            (whole.count - first.count) / (whole.seconds - first.seconds) / 1e6);
        }
    }

    // The budget of whole articles read ahead against the rate it gives.
    std::printf(
        "\nwhole articles read ahead (MB of them asked for ahead at most, by the overview's counts; one\n"
        "article always), yEnc group saved, MB/s (loopback best of 3):\n\n");
    std::printf("| %12s | %9s | %9s | %15s |\n", "budget", "loopback", "20 ms RTT", "peak KiB 20 ms");
    std::printf("|--------------|-----------|-----------|-----------------|\n");
    for (const qint64 budget : {qint64(0), qint64(1), qint64(2) << 20, qint64(4) << 20, qint64(8) << 20,
                                qint64(16) << 20, qint64(32) << 20}) {
        qint64 bytes = -1;
        std::vector<Measured> runs;
        for (int round = 0; round < 3; ++round)
            runs.push_back(ours(loopback, kYenc, lastYenc, yencFiles, bytes, budget));
        const Measured loop = best(runs);
        const Measured far = ours(delayed, kYenc, lastYenc, yencFiles, bytes, budget);
        const QString name = budget == 0   ? QStringLiteral("none")
                             : budget == 1 ? QStringLiteral("one article")
                                           : QString::number(budget >> 20) + QStringLiteral(" MB");
        std::printf("| %12s | %9s | %9s | %15ld |\n", qPrintable(name), qPrintable(rate(loop, 1e6)),
                    qPrintable(rate(far, 1e6)), far.peakKiB);
    }

    if (!decoderBench.isEmpty()) {
        std::printf("\n3. Decoders (grabwell_decoder_bench 100)\n\n");
        std::fflush(stdout);
        const QString out = bench.work + QStringLiteral("/decoder.txt");
        const Measured m = runMeasured(
            decoderBench, {QStringLiteral("100"), bench.work + QStringLiteral("/decoder")}, {}, out);
        QFile text(out);
        if (text.open(QIODevice::ReadOnly))
            std::printf("%s", text.readAll().constData());
        std::printf(
            "peak memory of the decoder bench: %ld KiB (it holds the 100 MB input and its three encodings)\n",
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
    if (mode == QStringLiteral("--scan") && args.size() == 6)
        return childScan(args[2], args[3].toInt(), args[4].toLong(), args[5]);
    if (mode == QStringLiteral("--minimal") && args.size() == 6)
        return childMinimal(quint16(args[2].toUInt()), args[3].toInt(), args[4].toLong(), args[5]);
    if (mode == QStringLiteral("--raw-articles") && args.size() == 6)
        return childRawArticles(quint16(args[2].toUInt()), args[3], args[4].toInt(), args[5]);
    if (mode == QStringLiteral("--download") && args.size() == 8)
        return childDownload(args[2], args[3], args[4].toLongLong(), args[5], args[6].toLongLong(), args[7]);
    return parent(args);
}
