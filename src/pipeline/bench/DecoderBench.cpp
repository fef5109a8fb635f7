// Decoder benchmark: encodes the same random file as uuencode, MIME Base64 and
// yEnc, then decodes each with our decoder and with the peers found on PATH
// (uudecode, uudeview, base64 -d), and prints MB/s of encoded input and ratios.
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

#include <cstdio>
#include <functional>
#include <map>

namespace {

// Ends the whole program through qFatal when the file can't be opened or takes fewer bytes than
// given, since every later measurement reads these inputs.
void writeFile(const QString& path, const QByteArray& bytes) {
    QFile file(path);
    if (!file.open(QIODevice::WriteOnly) || file.write(bytes) != bytes.size())
        qFatal("cannot write %s", qPrintable(path));
}

// Compares the whole content in memory, so a length difference counts as well. A file that is
// missing or can't be opened gives false, which bestOf turns into a failed run.
bool sameFile(const QString& path, const QByteArray& expected) {
    QFile file(path);
    return file.open(QIODevice::ReadOnly) && file.readAll() == expected;
}

// Best of three runs, in seconds; negative when a run failed or gave other
// bytes. The check is not timed.
double bestOf(const std::function<bool()>& run, const std::function<bool()>& check) {
    // Negative means no run has been timed yet, so the first time is taken whatever it is. Runs of
    // 0.9, 0.7 and 0.8 s give 0.7.
    double best = -1;
    for (int i = 0; i < 3; ++i) {
        QElapsedTimer timer;
        timer.start();
        const bool ran = run();
        // Read before check() is called, because comparing hundreds of megabytes would otherwise
        // add to the time.
        const double s = double(timer.nsecsElapsed()) / 1e9;
        // One bad run discards the earlier good times too: a decoder that gives wrong bytes even
        // once gets no figure.
        if (!ran || !check())
            return -1;
        if (best < 0 || s < best)
            best = s;
    }
    return best;
}

// Runs a program to its end and gives true only for a normal exit with code 0. With stdoutFile
// set, the program's standard output goes straight to that file, for tools that have no option for
// an output path.
bool runPeer(const QString& program, const QStringList& arguments, const QString& stdoutFile = QString()) {
    QProcess process;
    // The redirection has to be set before start() to apply to this process.
    if (!stdoutFile.isEmpty())
        process.setStandardOutputFile(stdoutFile);
    process.start(program, arguments);
    // -1 means no time limit, as large inputs may take long. A program that could not be started
    // makes waitForFinished false, so the exit code is not looked at.
    return process.waitForFinished(-1) && process.exitStatus() == QProcess::NormalExit &&
           process.exitCode() == 0;
}

} // namespace

int main(int argc, char** argv) {
    QCoreApplication app(argc, argv);
    const QStringList args = app.arguments();
    const qsizetype megabytes = args.size() > 1 ? args[1].toLongLong() : 200;
    // Made even when a work directory is given, but removed with its content at the end of main.
    // Files written to a directory from the command line stay there.
    QTemporaryDir temporary;
    const QString work = args.size() > 2 ? args[2] : temporary.path();
    QDir().mkpath(work);

    std::printf("Preparing %lld MB of random data in %s\n", static_cast<long long>(megabytes),
                qPrintable(work));
    // Counts in units of 1024 * 1024 bytes, unlike the MB of the results: 200 gives 209,715,200
    // bytes. The content is left uninitialized because fillRange overwrites all of it.
    QByteArray data(megabytes * 1024 * 1024, Qt::Uninitialized);
    // The fixed seed gives the same bytes on every start, so results of different starts compare
    // like with like.
    QRandomGenerator generator(20261220);
    // The count is in 32-bit words, not bytes. A whole number of megabytes divides by 4, so no
    // tail stays unfilled.
    generator.fillRange(reinterpret_cast<quint32*>(data.data()), data.size() / 4);

    struct Input {
        const char* label;
        QString path;
        qint64 size;
    };
    // The key is also the stem of the file name in the work directory, so the lambdas below find
    // both the text in memory and its file from one key.
    const std::map<QString, QByteArray> encoded{
        // Line ends as the peers' own encoders write them.
        {QStringLiteral("uu"), SampleEncoders::uuencode(data, "bench.bin").replace("\r\n", "\n")},
        {QStringLiteral("b64"), SampleEncoders::base64(data).replace("\r\n", "\n")},
        {QStringLiteral("yenc"), SampleEncoders::yenc(data, "bench.bin")},
    };
    for (const auto& [key, bytes] : encoded)
        writeFile(work + QLatin1Char('/') + key + QStringLiteral(".txt"), bytes);
    const QString out = work + QStringLiteral("/out.bin");
    // uudeview is given a directory rather than a file name, so it gets one of its own. Its result
    // is looked for there as bench.bin, the name passed to the encoders above.
    const QString outDir = work + QStringLiteral("/uudeview");
    QDir().mkpath(outDir);

    auto ours = [&](const QString& key, const QString& encoding) {
        return bestOf(
            [&] {
                // A new decoder for each run, so no state carries over. The lambda returns true
                // regardless, and success is judged by the comparison of the output file with
                // data.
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
    // The decoder alone, text in memory, bytes discarded: what the CPU can do.
    struct Discard final : Decode::ByteSink {
        std::size_t bytes = 0;
        void write(const char*, std::size_t size) override { bytes += size; }
    };
    // Checks the final status and the number of bytes, but not their values, since the sink keeps
    // none of them.
    auto inMemory = [&](const QString& key) {
        const QByteArray& text = encoded.at(key);
        std::size_t decoded = 0;
        return bestOf(
            [&] {
                Discard sink;
                Decode::TextDecoder decoder(sink, false);
                decoder.feed(text.constData(), std::size_t(text.size()));
                const bool finished = decoder.finish() == Decode::Status::Finished;
                // Copied out because the sink ends with the run while the check comes after it.
                decoded = sink.bytes;
                return finished;
            },
            [&] { return decoded == std::size_t(data.size()); });
    };
    // Looks the program up once, outside the timing. The result -2 means not found, apart from the
    // -1 of a failed run. It is written as -2.0 because both returns must be double for the
    // lambda's type to be deduced.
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
                // Removes the previous run's result, so that the check can only pass on a file
                // this run wrote.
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

    struct Row {
        QString encoding, decoder;
        double seconds;
    };
    // Each measurement runs to its end as its row is added, one after another, which lets them
    // share the same output path.
    std::vector<Row> rows;
    rows.push_back({QStringLiteral("uuencode"), QStringLiteral("ours"),
                    ours(QStringLiteral("uu"), QStringLiteral("x-uuencode"))});
    rows.push_back({QStringLiteral("uuencode"), QStringLiteral("in memory"), inMemory(QStringLiteral("uu"))});
    rows.push_back({QStringLiteral("uuencode"), QStringLiteral("uudecode"), uudecode(QStringLiteral("uu"))});
    rows.push_back({QStringLiteral("uuencode"), QStringLiteral("uudeview"), uudeview(QStringLiteral("uu"))});
    rows.push_back({QStringLiteral("base64"), QStringLiteral("ours"),
                    ours(QStringLiteral("b64"), QStringLiteral("base64"))});
    rows.push_back({QStringLiteral("base64"), QStringLiteral("in memory"), inMemory(QStringLiteral("b64"))});
    rows.push_back({QStringLiteral("base64"), QStringLiteral("base64 -d"), base64d(QStringLiteral("b64"))});
    rows.push_back({QStringLiteral("yenc"), QStringLiteral("ours"),
                    ours(QStringLiteral("yenc"), QStringLiteral("x-uuencode"))});
    rows.push_back({QStringLiteral("yenc"), QStringLiteral("in memory"), inMemory(QStringLiteral("yenc"))});
    rows.push_back({QStringLiteral("yenc"), QStringLiteral("uudeview"), uudeview(QStringLiteral("yenc"))});

    const std::map<QString, QString> keyOf{{QStringLiteral("uuencode"), QStringLiteral("uu")},
                                           {QStringLiteral("base64"), QStringLiteral("b64")},
                                           {QStringLiteral("yenc"), QStringLiteral("yenc")}};
    std::printf("%-9s %-10s %10s %10s %8s\n", "encoding", "decoder", "seconds", "MB/s", "ours/x");
    for (const Row& row : rows) {
        const double inputMb = double(encoded.at(keyOf.at(row.encoding)).size()) / 1e6;
        double oursSeconds = 0;
        // Finds the row to compare with by name, so the order of the rows does not matter.
        for (const Row& r : rows)
            if (r.encoding == row.encoding && r.decoder == QLatin1String("ours"))
                oursSeconds = r.seconds;
        // Must come before the test for negative values, which -2 would pass too. The exact
        // comparison works because the constant is handed on without arithmetic.
        if (row.seconds == -2) {
            std::printf("%-9s %-10s %10s\n", qPrintable(row.encoding), qPrintable(row.decoder), "not found");
        } else if (row.seconds < 0) {
            std::printf("%-9s %-10s %10s\n", qPrintable(row.encoding), qPrintable(row.decoder), "failed");
        } else {
            // With 1.5 s for ours and 3 s for a peer, the peer's row shows 2.00 and ours 1.00.
            // When ours failed there is nothing to divide by, and the column shows 0.00.
            std::printf("%-9s %-10s %10.3f %10.1f %8.2f\n", qPrintable(row.encoding), qPrintable(row.decoder),
                        row.seconds, inputMb / row.seconds,
                        oursSeconds > 0 ? row.seconds / oursSeconds : 0.0);
        }
    }
    std::printf("MB/s counts encoded input, 1 MB = 10^6 bytes; ours/x is how many times faster ours is.\n"
                "\"ours\" reads the encoded file and writes the decoded file as the program does (temporary\n"
                "name, flushed to disk, renamed); \"in memory\" is the decoder alone on text in memory.\n");
    return 0;
}
