// Decoder benchmark: encodes the same random file as uuencode, MIME Base64 and
// yEnc, then decodes each with our decoder and with the peers found on PATH
// (uudecode, base64 -d, python3-yenc, uudeview), and prints MB/s of decoded
// output and ratios. Both sides read the encoded file and write the decoded
// file to the page cache without a flush; the program's own save (flushed,
// renamed) and the decoder alone in memory are rows of their own.
//
//   grabwell_decoder_bench [megabytes=200] [work directory=temporary]

#include "pipeline/MailDecoder.h"
#include "pipeline/SampleEncoders.h"
#include "pipeline/TextDecoder.h"

#include <QCoreApplication>
#include <QDir>
#include <QElapsedTimer>
#include <QFile>
#include <QProcess>
#include <QRandomGenerator>
#include <QStandardPaths>
#include <QTemporaryDir>

#include <fcntl.h>
#include <sys/mman.h>
#include <unistd.h>

#include <cstdio>
#include <functional>
#include <map>

namespace {

// The inputs are on disk before anything is timed, so that no run shares
// the disk with their write-back.
void writeFile(const QString& path, const QByteArray& bytes) {
    QFile file(path);
    if (!file.open(QIODevice::WriteOnly) || file.write(bytes) != bytes.size() || !file.flush() ||
        ::fdatasync(file.handle()) != 0)
        qFatal("cannot write %s", qPrintable(path));
}

bool sameFile(const QString& path, const QByteArray& expected) {
    QFile file(path);
    return file.open(QIODevice::ReadOnly) && file.readAll() == expected;
}

// The decoded file of the last run, removed before each run (not timed), so
// that no run pays for truncating the file before it.
QString g_output;

constexpr int kRuns = 5;

// Best of kRuns runs, in seconds; negative when a run failed or gave other
// bytes. The check is not timed.
double bestOf(const std::function<bool()>& run, const std::function<bool()>& check) {
    double best = -1;
    for (int i = 0; i < kRuns; ++i) {
        QFile::remove(g_output);
        QElapsedTimer timer;
        timer.start();
        const bool ran = run();
        const double s = double(timer.nsecsElapsed()) / 1e9;
        if (!ran || !check())
            return -1;
        if (best < 0 || s < best)
            best = s;
    }
    return best;
}

bool runPeer(const QString& program, const QStringList& arguments, const QString& stdoutFile = QString()) {
    QProcess process;
    if (!stdoutFile.isEmpty())
        process.setStandardOutputFile(stdoutFile);
    process.start(program, arguments);
    return process.waitForFinished(-1) && process.exitStatus() == QProcess::NormalExit &&
           process.exitCode() == 0;
}

} // namespace

int main(int argc, char** argv) {
    QCoreApplication app(argc, argv);
    const QStringList args = app.arguments();
    const qsizetype megabytes = args.size() > 1 ? args[1].toLongLong() : 200;
    QTemporaryDir temporary;
    const QString work = args.size() > 2 ? args[2] : temporary.path();
    QDir().mkpath(work);

    std::printf("Preparing %lld MB of random data in %s\n", static_cast<long long>(megabytes),
                qPrintable(work));
    QByteArray data(megabytes * 1024 * 1024, Qt::Uninitialized);
    QRandomGenerator generator(20261220);
    generator.fillRange(reinterpret_cast<quint32*>(data.data()), data.size() / 4);

    struct Input {
        const char* label;
        QString path;
        qint64 size;
    };
    const std::map<QString, QByteArray> encoded{
        // Line ends as the peers' own encoders write them.
        {QStringLiteral("uu"), SampleEncoders::uuencode(data, "bench.bin").replace("\r\n", "\n")},
        {QStringLiteral("b64"), SampleEncoders::base64(data).replace("\r\n", "\n")},
        {QStringLiteral("yenc"), SampleEncoders::yenc(data, "bench.bin")},
    };
    for (const auto& [key, bytes] : encoded)
        writeFile(work + QLatin1Char('/') + key + QStringLiteral(".txt"), bytes);
    const QString out = work + QStringLiteral("/out.bin");
    g_output = out;
    const QString outDir = work + QStringLiteral("/uudeview");
    QDir().mkpath(outDir);

    auto ours = [&](const QString& key, const QString& encoding) {
        return bestOf(
            [&] {
                MailDecoder decoder;
                decoder.MessageFile = work + QLatin1Char('/') + key + QStringLiteral(".txt");
                decoder.DecodeSource = MailDecoder::Source::MessageFile;
                decoder.Encoding = encoding;
                decoder.AttachmentPath = out;
                decoder.decode();
                return true;
            },
            [&] { return sameFile(out, data); });
    };
    // As the program reads the text (mapped) into a plain file: written to
    // the page cache, not flushed, as the peers write theirs.
    struct FileSink final : Decode::ByteSink {
        int fd = -1;
        bool failed = false;
        void write(const char* at, std::size_t size) override {
            while (size > 0) {
                const ssize_t done = ::write(fd, at, size);
                if (done <= 0) {
                    failed = true;
                    return;
                }
                at += done;
                size -= std::size_t(done);
            }
        }
    };
    auto pageCache = [&](const QString& key) {
        return bestOf(
            [&] {
                const QByteArray in =
                    QFile::encodeName(work + QLatin1Char('/') + key + QStringLiteral(".txt"));
                const int source = ::open(in.constData(), O_RDONLY);
                FileSink sink;
                sink.fd = ::open(QFile::encodeName(out).constData(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
                const off_t size = source >= 0 ? ::lseek(source, 0, SEEK_END) : -1;
                void* text = size > 0 ? mmap(nullptr, std::size_t(size), PROT_READ,
                                             MAP_PRIVATE | MAP_POPULATE, source, 0)
                                      : MAP_FAILED;
                bool finished = false;
                if (text != MAP_FAILED && sink.fd >= 0) {
                    Decode::TextDecoder decoder(sink, key == QLatin1String("b64"));
                    decoder.feed(static_cast<const char*>(text), std::size_t(size));
                    finished = decoder.finish() == Decode::Status::Finished && !sink.failed;
                    munmap(text, std::size_t(size));
                }
                ::close(source);
                ::close(sink.fd);
                return finished;
            },
            [&] { return sameFile(out, data); });
    };
    // The decoder alone, text in memory, bytes discarded: what the CPU can do.
    struct Discard final : Decode::ByteSink {
        std::size_t bytes = 0;
        void write(const char*, std::size_t size) override { bytes += size; }
    };
    auto inMemory = [&](const QString& key) {
        const QByteArray& text = encoded.at(key);
        std::size_t decoded = 0;
        return bestOf(
            [&] {
                Discard sink;
                Decode::TextDecoder decoder(sink, false);
                decoder.feed(text.constData(), std::size_t(text.size()));
                const bool finished = decoder.finish() == Decode::Status::Finished;
                decoded = sink.bytes;
                return finished;
            },
            [&] { return decoded == std::size_t(data.size()); });
    };
    auto peer = [&](const QString& program, const std::function<bool(const QString&)>& run,
                    const QString& result) {
        const QString found = QStandardPaths::findExecutable(program);
        if (found.isEmpty())
            return -2.0;
        return bestOf([&] { return run(found); }, [&] { return sameFile(result, data); });
    };
    auto uudecode = [&](const QString& key) {
        return peer(
            QStringLiteral("uudecode"),
            [&](const QString& exe) {
                return runPeer(
                    exe, {QStringLiteral("-o"), out, work + QLatin1Char('/') + key + QStringLiteral(".txt")});
            },
            out);
    };
    auto uudeview = [&](const QString& key) {
        return peer(
            QStringLiteral("uudeview"),
            [&](const QString& exe) {
                QFile::remove(outDir + QStringLiteral("/bench.bin"));
                return runPeer(exe, {QStringLiteral("-i"), QStringLiteral("-o"), QStringLiteral("-q"),
                                     QStringLiteral("-p"), outDir,
                                     work + QLatin1Char('/') + key + QStringLiteral(".txt")});
            },
            outDir + QStringLiteral("/bench.bin"));
    };
    auto base64d = [&](const QString& key) {
        return peer(
            QStringLiteral("base64"),
            [&](const QString& exe) {
                return runPeer(
                    exe, {QStringLiteral("-d"), work + QLatin1Char('/') + key + QStringLiteral(".txt")}, out);
            },
            out);
    };

    // python3-yenc decodes the data lines alone; timed inside the
    // interpreter, from reading the text to the decoded file written.
    const QString body = work + QStringLiteral("/yenc-body.txt");
    {
        const QByteArray& text = encoded.at(QStringLiteral("yenc"));
        const qsizetype from = text.indexOf('\n') + 1;
        writeFile(body, text.mid(from, text.lastIndexOf("=yend") - from));
    }
    auto pythonYenc = [&] {
        const QString python =
            QStandardPaths::findExecutable(QStringLiteral("python3"), {QStringLiteral("/usr/bin")});
        if (python.isEmpty() || !runPeer(python, {QStringLiteral("-c"), QStringLiteral("import yenc")}))
            return -2.0;
        double best = -1;
        for (int i = 0; i < kRuns; ++i) {
            QFile::remove(out);
            QProcess process;
            process.start(python, {QStringLiteral("-c"),
                                   QStringLiteral("import sys, time, yenc\n"
                                                  "t = time.perf_counter()\n"
                                                  "yenc.decode(sys.argv[1], sys.argv[2])\n"
                                                  "print(time.perf_counter() - t)\n"),
                                   body, out});
            if (!process.waitForFinished(-1) || process.exitCode() != 0 || !sameFile(out, data))
                return -1.0;
            const double s = process.readAllStandardOutput().trimmed().toDouble();
            if (best < 0 || s < best)
                best = s;
        }
        return best;
    };

    struct Row {
        QString encoding, decoder;
        double seconds;
    };
    std::vector<Row> rows;
    const QString ours1 = QStringLiteral("ours");
    const QString saved = QStringLiteral("ours, saved");
    const QString memory = QStringLiteral("in memory");
    const QString uu = QStringLiteral("uuencode"), b64 = QStringLiteral("base64"),
                  ye = QStringLiteral("yenc");
    rows.push_back({uu, ours1, pageCache(QStringLiteral("uu"))});
    rows.push_back({uu, QStringLiteral("uudecode"), uudecode(QStringLiteral("uu"))});
    rows.push_back({uu, saved, ours(QStringLiteral("uu"), QStringLiteral("x-uuencode"))});
    rows.push_back({uu, memory, inMemory(QStringLiteral("uu"))});
    rows.push_back({uu, QStringLiteral("uudeview"), uudeview(QStringLiteral("uu"))});
    rows.push_back({b64, ours1, pageCache(QStringLiteral("b64"))});
    rows.push_back({b64, QStringLiteral("base64 -d"), base64d(QStringLiteral("b64"))});
    rows.push_back({b64, saved, ours(QStringLiteral("b64"), QStringLiteral("base64"))});
    rows.push_back({b64, memory, inMemory(QStringLiteral("b64"))});
    rows.push_back({ye, ours1, pageCache(QStringLiteral("yenc"))});
    rows.push_back({ye, QStringLiteral("python3-yenc"), pythonYenc()});
    rows.push_back({ye, saved, ours(QStringLiteral("yenc"), QStringLiteral("x-uuencode"))});
    rows.push_back({ye, memory, inMemory(QStringLiteral("yenc"))});
    rows.push_back({ye, QStringLiteral("uudeview"), uudeview(QStringLiteral("yenc"))});

    const double outputMb = double(data.size()) / 1e6;
    std::printf("%-9s %-13s %10s %10s %8s\n", "encoding", "decoder", "seconds", "MB/s", "ours/x");
    for (const Row& row : rows) {
        double oursSeconds = 0;
        for (const Row& r : rows)
            if (r.encoding == row.encoding && r.decoder == QLatin1String("ours"))
                oursSeconds = r.seconds;
        if (row.seconds == -2) {
            std::printf("%-9s %-13s %10s\n", qPrintable(row.encoding), qPrintable(row.decoder), "not found");
        } else if (row.seconds < 0) {
            std::printf("%-9s %-13s %10s\n", qPrintable(row.encoding), qPrintable(row.decoder), "failed");
        } else {
            std::printf("%-9s %-13s %10.3f %10.1f %8.2f\n", qPrintable(row.encoding), qPrintable(row.decoder),
                        row.seconds, outputMb / row.seconds,
                        oursSeconds > 0 ? row.seconds / oursSeconds : 0.0);
        }
    }
    std::printf(
        "Best of %d runs each; MB/s counts decoded output (%.1f MB), 1 MB = 10^6 bytes; ours/x is how\n"
        "many times faster \"ours\" is. \"ours\" and the peers read the encoded file and write the decoded "
        "file to the page\n"
        "cache, not flushed; \"ours, saved\" writes it as the program saves a file (temporary name,\n"
        "flushed to disk, renamed); \"in memory\" is the decoder alone on text in memory.\n",
        kRuns, outputMb);
    auto seconds = [&](const QString& encoding, const QString& decoder) {
        for (const Row& r : rows)
            if (r.encoding == encoding && r.decoder == decoder)
                return r.seconds;
        return -1.0;
    };
    const double oursYenc = seconds(ye, ours1);
    std::printf(
        "targets: uudecode / ours %.2f (at least 2), base64 -d / ours %.2f (at least 2), yEnc ours %.0f MB/s "
        "(at least 1500)\n",
        seconds(uu, QStringLiteral("uudecode")) / seconds(uu, ours1),
        seconds(b64, QStringLiteral("base64 -d")) / seconds(b64, ours1),
        oursYenc > 0 ? outputMb / oursYenc : 0.0);
    return 0;
}
