// Decoder benchmark: encodes the same random file as uuencode, MIME Base64 and
// yEnc, then decodes each with our decoder and with the peers found on PATH
// (uudecode, base64 -d, python3-yenc, python3-sabyenc, uudeview), and prints
// MB/s of decoded output and ratios. Both sides read the encoded file and
// write the decoded file to the page cache without a flush; the program's
// own save (flushed, renamed) and the decoder alone in memory are rows of
// their own. Then one yEnc article as the program downloads them, decoded
// in memory over and over by each of our kernels and by python3-sabyenc.
//
//   grabwell_decoder_bench [megabytes=200] [work directory=temporary]

#include "pipeline/Crc32.h"
#include "pipeline/MailDecoder.h"
#include "pipeline/SampleEncoders.h"
#include "pipeline/TextDecoder.h"
#include "pipeline/simd/Kernel.h"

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
    // QFile writes through its own buffer, so flush() has to hand the bytes to the kernel before
    // fdatasync() can push them to the disk. A short write, a failed flush or a failed sync all
    // end the program through qFatal, which is why callers check nothing.
    QFile file(path);
    if (!file.open(QIODevice::WriteOnly) || file.write(bytes) != bytes.size() || !file.flush() ||
        ::fdatasync(file.handle()) != 0)
        qFatal("cannot write %s", qPrintable(path));
}

// A file that cannot be opened counts as different. As bestOf removes the output before each run,
// a decoder that writes nothing fails here instead of passing on the file of the run before.
bool sameFile(const QString& path, const QByteArray& expected) {
    QFile file(path);
    return file.open(QIODevice::ReadOnly) && file.readAll() == expected;
}

// The decoded file of the last run, removed before each run (not timed), so
// that no run pays for truncating the file before it.
QString g_output;

// Also the number of runs for the Python peers and the single-article stage, which have loops of
// their own, so every figure is the best of equally many tries.
constexpr int kRuns = 5;

// Best of kRuns runs, in seconds; negative when a run failed or gave other
// bytes. The check is not timed.
double bestOf(const std::function<bool()>& run, const std::function<bool()>& check) {
    // Negative stands for "no time yet", so the first good run always replaces it.
    double best = -1;
    for (int i = 0; i < kRuns; ++i) {
        // The result is ignored on purpose: before the first run, and for the in-memory rows,
        // there is no file to remove.
        QFile::remove(g_output);
        QElapsedTimer timer;
        timer.start();
        const bool ran = run();
        const double s = double(timer.nsecsElapsed()) / 1e9;
        // One bad run throws away the good times before it, so a row never shows the speed of a
        // decoder that only sometimes gives the right bytes.
        if (!ran || !check())
            return -1;
        if (best < 0 || s < best)
            best = s;
    }
    return best;
}

// Starts a program and waits without a time limit. True needs a normal exit with code 0; a program
// that cannot be started gives false as well. With stdoutFile set, the child's standard output
// goes straight to that file rather than through this process's memory.
bool runPeer(const QString& program, const QStringList& arguments, const QString& stdoutFile = QString()) {
    QProcess process;
    if (!stdoutFile.isEmpty())
        process.setStandardOutputFile(stdoutFile);
    process.start(program, arguments);
    return process.waitForFinished(-1) && process.exitStatus() == QProcess::NormalExit &&
           process.exitCode() == 0;
}

// The processor's model and the instruction sets the decoder's kernels and
// its CRC can use, as the compiler's run-time check sees them.
QByteArray processorLine() {
    // Stays "?" when the file cannot be read or has no such line.
    QByteArray model = "?";
    QFile cpuinfo(QStringLiteral("/proc/cpuinfo"));
    if (cpuinfo.open(QIODevice::ReadOnly)) {
        // The first match is enough, since the file repeats the line for each logical processor.
        // Of a line such as "model name : X" only "X" is kept.
        for (const QByteArray& line : cpuinfo.readAll().split('\n')) {
            if (line.startsWith("model name")) {
                model = line.mid(line.indexOf(':') + 1).trimmed();
                break;
            }
        }
    }
    // Stays empty on a build for another architecture or compiler, where the block below is left
    // out; the returned line then says "no vector features" without anything having been tested.
    QByteArrayList features;
#if defined(__x86_64__) && defined(__GNUC__)
    __builtin_cpu_init();
    const std::pair<const char*, bool> known[] = {
        {"SSE2", __builtin_cpu_supports("sse2")},
        {"SSSE3", __builtin_cpu_supports("ssse3")},
        {"PCLMUL", __builtin_cpu_supports("pclmul")},
        {"AVX2", __builtin_cpu_supports("avx2")},
        {"BMI2", __builtin_cpu_supports("bmi2")},
        {"AVX-512F", __builtin_cpu_supports("avx512f")},
        {"AVX-512BW", __builtin_cpu_supports("avx512bw")},
        {"AVX-512VL", __builtin_cpu_supports("avx512vl")},
        {"AVX-512VBMI2", __builtin_cpu_supports("avx512vbmi2")},
        {"VPCLMULQDQ", __builtin_cpu_supports("vpclmulqdq")},
    };
    for (const auto& [name, has] : known)
        if (has)
            features.append(name);
#endif
    return model + "; " + (features.isEmpty() ? QByteArray("no vector features") : features.join(' '));
}

} // namespace

// Runs in a fixed order: encode and write the inputs, time every decoder on whole files, print the
// table, then time a single yEnc article in memory. A missing peer or a failed row is printed and
// the rest goes on; only writeFile ends the program early.
int main(int argc, char** argv) {
    QCoreApplication app(argc, argv);
    const QStringList args = app.arguments();
    // Needs to be at least 1: the article stage takes the first 700,000 bytes of the data, which 1
    // * 1024 * 1024 = 1,048,576 covers.
    const qsizetype megabytes = args.size() > 1 ? args[1].toLongLong() : 200;
    // Made even when a work directory is given, and removed with its contents when main returns.
    // Files in a directory named on the command line stay there.
    QTemporaryDir temporary;
    const QString work = args.size() > 2 ? args[2] : temporary.path();
    QDir().mkpath(work);

    // The temporary byte arrays behind the constData() pointers live until the whole printf
    // statement is done, so the pointers hold while it prints.
    std::printf("processor: %s; the decoder's kernel: %s (of %s)\n", processorLine().constData(),
                Decode::kernelName(Decode::defaultKernel()),
                [] {
                    QByteArrayList names;
                    for (Decode::Kernel kernel : Decode::availableKernels())
                        names.append(Decode::kernelName(kernel));
                    return names.join(", ");
                }()
                    .constData());
    std::printf("Preparing %lld MB of random data in %s\n", static_cast<long long>(megabytes),
                qPrintable(work));
    // Left uninitialized because fillRange overwrites every byte: the size is a multiple of 1 MiB,
    // so dividing it by 4 leaves no rest.
    QByteArray data(megabytes * 1024 * 1024, Qt::Uninitialized);
    // A fixed seed gives the same bytes for the same size, so results of separate runs of the
    // bench can be compared.
    QRandomGenerator generator(20261220);
    generator.fillRange(reinterpret_cast<quint32*>(data.data()), data.size() / 4);

    struct Input {
        const char* label;
        QString path;
        qint64 size;
    };
    // Each key is also the base name of the file in the work directory ("uu" becomes uu.txt), and
    // the lambdas below build their paths from it. The texts stay in memory because inMemory
    // decodes them from here.
    const std::map<QString, QByteArray> encoded{
        // Line ends as the peers' own encoders write them.
        {QStringLiteral("uu"), SampleEncoders::uuencode(data, "bench.bin").replace("\r\n", "\n")},
        {QStringLiteral("b64"), SampleEncoders::base64(data).replace("\r\n", "\n")},
        {QStringLiteral("yenc"), SampleEncoders::yenc(data, "bench.bin")},
    };
    for (const auto& [key, bytes] : encoded)
        writeFile(work + QLatin1Char('/') + key + QStringLiteral(".txt"), bytes);
    const QString out = work + QStringLiteral("/out.bin");
    // Has to be set before the first bestOf call, which removes this path ahead of every run.
    g_output = out;
    // uudeview is given a directory, not a file name, and stores the result under the name in the
    // encoded header, bench.bin. Its output therefore gets a place of its own.
    const QString outDir = work + QStringLiteral("/uudeview");
    QDir().mkpath(outDir);

    // Times the decoder class the program saves attachments with, file to file. The run itself
    // reports success in any case; whether the decoding worked is decided by comparing the saved
    // file with the data.
    auto ours = [&](const QString& key, const QString& encoding) {
        return bestOf(
            [&] {
                // A new object for each run, so nothing kept from one decoding can speed up the
                // next.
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
        // write() returns nothing, so a failure is remembered here and read by the caller once the
        // decoder has finished.
        bool failed = false;
        void write(const char* at, std::size_t size) override {
            // ::write may take fewer bytes than it is given, so the rest is offered again from
            // where it stopped.
            while (size > 0) {
                const ssize_t done = ::write(fd, at, size);
                // Zero counts as a failure too; otherwise the loop could repeat forever without
                // moving on.
                if (done <= 0) {
                    failed = true;
                    return;
                }
                at += done;
                size -= std::size_t(done);
            }
        }
    };
    // Opening, mapping, decoding and closing all lie inside the timed part, as the peers' own file
    // handling does in theirs.
    auto pageCache = [&](const QString& key) {
        return bestOf(
            [&] {
                const QByteArray in =
                    QFile::encodeName(work + QLatin1Char('/') + key + QStringLiteral(".txt"));
                const int source = ::open(in.constData(), O_RDONLY);
                FileSink sink;
                sink.fd = ::open(QFile::encodeName(out).constData(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
                // The seek serves only to learn the size. The moved file position does no harm,
                // because mmap takes its own offset.
                const off_t size = source >= 0 ? ::lseek(source, 0, SEEK_END) : -1;
                // An empty or unopened file is not mapped, since mmap refuses a length of zero.
                // MAP_POPULATE brings the pages in at once instead of one fault at a time while
                // decoding.
                void* text = size > 0 ? mmap(nullptr, std::size_t(size), PROT_READ,
                                             MAP_PRIVATE | MAP_POPULATE, source, 0)
                                      : MAP_FAILED;
                bool finished = false;
                if (text != MAP_FAILED && sink.fd >= 0) {
                    Decode::TextDecoder decoder(sink, key == QLatin1String("b64"));
                    decoder.feed(static_cast<const char*>(text), std::size_t(size));
                    // finish() stands first so that a write failing during that last call is also
                    // seen in sink.failed.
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
        // Lives outside the run because the sink is gone when the check looks at the count.
        std::size_t decoded = 0;
        return bestOf(
            [&] {
                Discard sink;
                Decode::TextDecoder decoder(sink, false);
                decoder.feed(text.constData(), std::size_t(text.size()));
                const bool finished = decoder.finish() == Decode::Status::Finished;
                // Only the number of bytes is kept and compared here; the content is compared in
                // the rows that write a file.
                decoded = sink.bytes;
                return finished;
            },
            [&] { return decoded == std::size_t(data.size()); });
    };
    // Gives -2 when the program is not on PATH and -1 when it ran but failed, which the table
    // prints as "not found" and "failed". The search is not timed, but starting and ending the
    // process is, and that weighs more the smaller the data is.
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
                // bestOf removes only g_output, so the file of the run before is removed here.
                // This happens inside the timed part.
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
                // base64 writes to standard output, so the output file is passed as the
                // redirection target and not as an argument.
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
        // Cuts the text to what lies between the header line and the trailer: "=ybegin...", data
        // lines, "=yend..." leaves the data lines with their line ends. This expects a single
        // header line.
        const qsizetype from = text.indexOf('\n') + 1;
        writeFile(body, text.mid(from, text.lastIndexOf("=yend") - from));
    }
    // Debian's interpreter, which has the packages' modules.
    const QString python =
        QStandardPaths::findExecutable(QStringLiteral("python3"), {QStringLiteral("/usr/bin")});
    // A peer module timed inside the interpreter: the script prints its
    // seconds; best of kRuns, each run's file checked.
    auto pythonTimed = [&](const QString& module, const QString& script, const QStringList& arguments) {
        // Importing the module alone first tells a missing module (-2) from one that fails to
        // decode (-1).
        if (python.isEmpty() || !runPeer(python, {QStringLiteral("-c"), QStringLiteral("import ") + module}))
            return -2.0;
        double best = -1;
        for (int i = 0; i < kRuns; ++i) {
            QFile::remove(out);
            QProcess process;
            process.start(python, QStringList{QStringLiteral("-c"), script} + arguments);
            if (!process.waitForFinished(-1) || process.exitCode() != 0 || !sameFile(out, data))
                return -1.0;
            // The scripts print nothing but their own time, so starting the interpreter and
            // importing the module are left out, unlike the peers run through runPeer.
            const double s = process.readAllStandardOutput().trimmed().toDouble();
            if (best < 0 || s < best)
                best = s;
        }
        return best;
    };
    auto pythonYenc = [&] {
        return pythonTimed(QStringLiteral("yenc"),
                           QStringLiteral("import sys, time, yenc\n"
                                          "t = time.perf_counter()\n"
                                          "yenc.decode(sys.argv[1], sys.argv[2])\n"
                                          "print(time.perf_counter() - t)\n"),
                           {body, out});
    };
    // python3-sabyenc takes an article as the list of chunks its reader
    // got: read here in 64 KiB chunks, decoded, and written; timed inside
    // the interpreter, from the first read to the decoded file written.
    auto pythonSabyenc = [&] {
        // The time is printed before the exit code is set, and a decoder that does not report True
        // as its last value ends with 1, which makes the row "failed". Leaving the second with
        // block closes the output file, so writing out Python's buffer is counted.
        return pythonTimed(QStringLiteral("sabyenc3"),
                           QStringLiteral("import sys, time, sabyenc3\n"
                                          "t = time.perf_counter()\n"
                                          "chunks = []\n"
                                          "with open(sys.argv[1], 'rb') as f:\n"
                                          "    while chunk := f.read(65536):\n"
                                          "        chunks.append(chunk)\n"
                                          "decoded = sabyenc3.decode_usenet_chunks(chunks)\n"
                                          "with open(sys.argv[2], 'wb') as f:\n"
                                          "    f.write(decoded[0])\n"
                                          "print(time.perf_counter() - t)\n"
                                          "sys.exit(0 if decoded[-1] is True else 1)\n"),
                           {work + QStringLiteral("/yenc.txt"), out});
    };
    // Tested once here, since the article stage calls the module for several chunk sizes.
    const bool haveSabyenc =
        !python.isEmpty() && runPeer(python, {QStringLiteral("-c"), QStringLiteral("import sabyenc3")});

    struct Row {
        QString encoding, decoder;
        // Best time in seconds, or -1 for failed and -2 for not found.
        double seconds;
    };
    std::vector<Row> rows;
    const QString ours1 = QStringLiteral("ours");
    const QString saved = QStringLiteral("ours, saved");
    const QString memory = QStringLiteral("in memory");
    const QString uu = QStringLiteral("uuencode"), b64 = QStringLiteral("base64"),
                  ye = QStringLiteral("yenc");
    // Each measurement runs inside its push_back, one after another, so no two decoders compete
    // for the processor. The label "ours" matters: the table finds the base of each encoding by
    // it.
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
    rows.push_back({ye, QStringLiteral("python3-sabyenc"), pythonSabyenc()});
    rows.push_back({ye, saved, ours(QStringLiteral("yenc"), QStringLiteral("x-uuencode"))});
    rows.push_back({ye, memory, inMemory(QStringLiteral("yenc"))});
    rows.push_back({ye, QStringLiteral("uudeview"), uudeview(QStringLiteral("yenc"))});

    // The size is given in units of 1024 * 1024 but reported in 10^6: 200 gives 209,715,200 bytes,
    // shown as 209.7 MB.
    const double outputMb = double(data.size()) / 1e6;
    std::printf("%-9s %-15s %10s %10s %8s\n", "encoding", "decoder", "seconds", "MB/s", "ours/x");
    for (const Row& row : rows) {
        // Finds the "ours" time of the same encoding. If that is 0.10 s and a peer took 0.25 s,
        // the peer's last column shows 2.50; a value below 1 marks a row faster than "ours".
        double oursSeconds = 0;
        for (const Row& r : rows)
            if (r.encoding == row.encoding && r.decoder == QLatin1String("ours"))
                oursSeconds = r.seconds;
        // Has to come before the test for negative values, which -2 would pass as well. Comparing
        // exactly is fine because the value is handed on unchanged and never calculated.
        if (row.seconds == -2) {
            std::printf("%-9s %-15s %10s\n", qPrintable(row.encoding), qPrintable(row.decoder), "not found");
        } else if (row.seconds < 0) {
            std::printf("%-9s %-15s %10s\n", qPrintable(row.encoding), qPrintable(row.decoder), "failed");
        } else {
            std::printf("%-9s %-15s %10.3f %10.1f %8.2f\n", qPrintable(row.encoding), qPrintable(row.decoder),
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
    // Hands on the -1 and -2 marks as they are, and gives -1 for a row that does not exist, so
    // callers should test for a positive value before dividing.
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
    const double sabyencFile = seconds(ye, QStringLiteral("python3-sabyenc"));
    if (sabyencFile > 0 && oursYenc > 0)
        std::printf("yEnc to the page cache: ours / python3-sabyenc %.2f (no target)\n",
                    sabyencFile / oursYenc);

    // One yEnc article of the size the program downloads, in memory, decoded
    // over and over: the kernels and the CRC alone. Ours is checked by the
    // article's CRC and size, python3-sabyenc byte for byte.
    constexpr qsizetype kArticle = 700 * 1000;
    // Decoding a single article is too short to time well. 2000 times 700,000 bytes makes 1.4 GB
    // of output per run, and the time is then divided by the count.
    constexpr int kRepeats = 2000;
    const QByteArray articleData = data.first(kArticle);
    // Encoded afresh rather than cut from the large text, so that the article has a header, size
    // and CRC of its own.
    const QByteArray article = SampleEncoders::yenc(articleData, "bench.bin");
    // Seconds per article for one kernel, with the text fed in steps of piece bytes. The step has
    // to be above zero, or the feeding loop would not end.
    auto oursArticle = [&](Decode::Kernel kernel, qsizetype piece) {
        double best = -1;
        for (int run = 0; run < kRuns; ++run) {
            bool ok = true;
            QElapsedTimer timer;
            timer.start();
            for (int i = 0; i < kRepeats; ++i) {
                // Sink and decoder are made anew for each repeat, so their setup is part of the
                // time, as it is for every article.
                Discard sink;
                Decode::TextDecoder decoder(sink, false, kernel);
                // The min keeps the last step inside the text: 720,000 bytes in steps of 16,384
                // make 43 full pieces and one of 15,488.
                for (qsizetype at = 0; at < article.size(); at += piece)
                    decoder.feed(article.constData() + at, std::size_t(std::min(piece, article.size() - at)));
                // ok stands last so that finish() runs in every repeat and one failure still marks
                // the whole run.
                ok =
                    decoder.finish() == Decode::Status::Finished && sink.bytes == std::size_t(kArticle) && ok;
            }
            const double s = double(timer.nsecsElapsed()) / 1e9 / kRepeats;
            if (!ok)
                return -1.0;
            if (best < 0 || s < best)
                best = s;
        }
        return best;
    };
    const QString articleText = work + QStringLiteral("/article.txt");
    const QString articleBytes = work + QStringLiteral("/article.bin");
    writeFile(articleText, article);
    writeFile(articleBytes, articleData);
    // Replaced by the name the module reports about itself once sabyencArticle has run.
    QByteArray sabyencKernel = "not found";
    auto sabyencArticle = [&](qsizetype chunk) {
        if (!haveSabyenc)
            return -2.0;
        QProcess process;
        // A chunk of 0 means the whole text in one piece. Reading and splitting the text happen
        // before the clock starts, and the comparison after it stops; it looks at the last
        // decoding of each run.
        process.start(python,
                      {QStringLiteral("-c"),
                       QStringLiteral("import sys, time, sabyenc3\n"
                                      "text = open(sys.argv[1], 'rb').read()\n"
                                      "data = open(sys.argv[2], 'rb').read()\n"
                                      "chunk = int(sys.argv[3]) or len(text)\n"
                                      "chunks = [text[i:i + chunk] for i in range(0, len(text), chunk)]\n"
                                      "repeats, runs, best = int(sys.argv[4]), int(sys.argv[5]), None\n"
                                      "for run in range(runs):\n"
                                      "    t = time.perf_counter()\n"
                                      "    for i in range(repeats):\n"
                                      "        decoded = sabyenc3.decode_usenet_chunks(chunks)\n"
                                      "    s = (time.perf_counter() - t) / repeats\n"
                                      "    if decoded[0] != data or decoded[-1] is not True:\n"
                                      "        sys.exit(1)\n"
                                      "    best = s if best is None else min(best, s)\n"
                                      "print(sabyenc3.simd, best)\n"),
                       articleText, articleBytes, QString::number(chunk), QString::number(kRepeats),
                       QString::number(kRuns)});
        if (!process.waitForFinished(-1) || process.exitStatus() != QProcess::NormalExit ||
            process.exitCode() != 0)
            return -1.0;
        // The script prints two words, the module's kernel name and its best time. Any other
        // number of words counts as failed.
        const QByteArrayList said = process.readAllStandardOutput().trimmed().split(' ');
        sabyencKernel = said.first();
        return said.size() == 2 ? said.last().toDouble() : -1.0;
    };
    std::printf("\nyEnc, one article of %lld bytes (%lld bytes of text) in memory, decoded %d times a run, "
                "best of %d runs\n",
                static_cast<long long>(kArticle), static_cast<long long>(article.size()), kRepeats, kRuns);
    std::printf("%-48s %12s %10s\n", "decoder", "s/article", "MB/s");
    // Takes the same -2 and -1 marks as the table above. For a real time it gives the rate too:
    // 0.0001 s for 0.7 MB is 7000 MB/s.
    auto printArticle = [&](const QByteArray& label, double s) {
        if (s == -2)
            std::printf("%-48s %12s\n", label.constData(), "not found");
        else if (s < 0)
            std::printf("%-48s %12s\n", label.constData(), "failed");
        else
            std::printf("%-48s %12.7f %10.1f\n", label.constData(), s, double(kArticle) / 1e6 / s);
    };
    const Decode::Kernel ourKernel = Decode::defaultKernel();
    double oursBest = -1;
    for (Decode::Kernel kernel : Decode::availableKernels()) {
        const double s = oursArticle(kernel, article.size());
        // The target line at the end uses the default kernel's time, even if another kernel turns
        // out faster on this processor.
        if (kernel == ourKernel)
            oursBest = s;
        printArticle(QByteArray("ours, ") + Decode::kernelName(kernel) +
                         (kernel == ourKernel ? " (the decoder's kernel)" : ""),
                     s);
    }
    // Against the row fed in one piece, this shows what stopping and resuming at piece borders
    // costs.
    printArticle(QByteArray("ours, ") + Decode::kernelName(ourKernel) + ", fed in 16 KiB pieces",
                 oursArticle(ourKernel, 16 * 1024));
    // Of which the CRC of the decoded bytes alone, which every kernel shares.
    const std::uint32_t articleCrc = Crc32::update(0, articleData.constData(), std::size_t(kArticle));
    double crcBest = -1;
    for (int run = 0; run < kRuns; ++run) {
        bool same = true;
        QElapsedTimer timer;
        timer.start();
        // The comparison comes before same, so the CRC is calculated in every repeat even after a
        // mismatch.
        for (int i = 0; i < kRepeats; ++i)
            same = Crc32::update(0, articleData.constData(), std::size_t(kArticle)) == articleCrc && same;
        const double s = double(timer.nsecsElapsed()) / 1e9 / kRepeats;
        // A run with a wrong CRC is left out; if all of them are wrong, the value stays negative
        // and prints as "failed".
        if (same && (crcBest < 0 || s < crcBest))
            crcBest = s;
    }
    printArticle("of which the CRC-32 of the decoded bytes alone", crcBest);
    double peerBest = -1;
    qsizetype peerChunk = 0;
    for (const qsizetype chunk : {qsizetype(0), qsizetype(16 * 1024), qsizetype(64 * 1024)}) {
        // Has to run before the label is put together, because the call fills in sabyencKernel.
        const double s = sabyencArticle(chunk);
        printArticle("python3-sabyenc (" + sabyencKernel + "), " +
                         (chunk ? QByteArray::number(chunk / 1024) + " KiB chunks" : QByteArray("one chunk")),
                     s);
        // The test for a positive time keeps the -1 and -2 marks from passing as the fastest
        // result.
        if (s > 0 && (peerBest < 0 || s < peerBest)) {
            peerBest = s;
            peerChunk = chunk;
        }
    }
    // Skipped unless both sides have a real time. The ratio is the peer's time over ours: 0.0002 s
    // against 0.0001 s prints 2.00, so above 1 ours is faster.
    if (oursBest > 0 && peerBest > 0)
        std::printf(
            "target: yEnc in memory, ours (%s) / python3-sabyenc at its best (%s) %.2f (at least 1.0)\n",
            Decode::kernelName(ourKernel),
            peerChunk ? qPrintable(QString::number(peerChunk / 1024) + QStringLiteral(" KiB chunks"))
                      : "one chunk",
            peerBest / oursBest);
    // Missed targets and failed rows are only printed; the exit code does not show them.
    return 0;
}
