/*
 * Checks that encoded article text becomes the right file, or an error and no file. The lower
 * tests feed a TextDecoder that writes into memory and compare its status and bytes over different
 * cuts of the text and different kernels, with the scalar kernel as the reference. The upper ones
 * run a whole MailDecoder into a temporary directory and look at the error number and at what is
 * left on disk. The CRC is tested by itself against a plain bitwise computation.
 */
#include "PipelineFixture.h"

#include "pipeline/Crc32.h"
#include "pipeline/MailDecoder.h"
#include "pipeline/SampleEncoders.h"

#include "core/AppError.h"

#include <QDir>
#include <QFile>
#include <QProcess>
#include <QRandomGenerator>
#include <QTemporaryDir>
#include <QTest>

#include <unistd.h>

#if defined(__x86_64__) && defined(__GNUC__)
#include <cpuid.h>
#include <immintrin.h>
#endif

namespace {

// The samples follow each other with nothing put between them, as a joined multi-part post;
// sampleBytes ends the program if one cannot be read.
QByteArray joined(const QStringList& names) {
    QByteArray text;
    for (const QString& name : names)
        text += sampleBytes(name);
    return text;
}

// Turns the outcome into a number that QCOMPARE can show: 0 for a decode that went through, else
// the AppError's number. An exception of another type passes on and fails the test.
long decodeError(MailDecoder& decoder) {
    try {
        decoder.decode();
    } catch (const AppError& error) {
        return error.number();
    }
    return 0;
}

#if defined(__x86_64__) && defined(__GNUC__)
// Whether the processor says which register states are in use (XGETBV 1).
bool tellsStatesInUse() {
    unsigned a, b, c, d;
    // The order matters: OSXSAVE and AVX are asked first, as XGETBV and vzeroupper need them. Bit
    // 2 of EAX in leaf 0xD, subleaf 1, then says that XGETBV takes the argument 1.
    return __get_cpuid(1, &a, &b, &c, &d) && (c & bit_OSXSAVE) && (c & bit_AVX) &&
           __get_cpuid_count(0xD, 1, &a, &b, &c, &d) && (a & (1u << 2));
}
// Whether the upper halves of the first sixteen vector registers (YMM's, or
// bits 256 to 511 of ZMM's) hold anything: SSE code that runs after that is
// slowed at every instruction.
__attribute__((target("xsave"))) bool upperHalvesInUse() {
    // Call this only after tellsStatesInUse has said yes, since XGETBV with argument 1 faults on a
    // processor without it. Bit 2 is the upper YMM state and bit 6 the upper ZMM state, a mask of
    // 0x44.
    return (_xgetbv(1) & ((1u << 2) | (1u << 6))) != 0;
}
#endif

// Gathers the decoded bytes in memory. It is never emptied, so each decode needs a sink of its
// own.
class CollectingSink final : public Decode::ByteSink {
public:
    void write(const char* data, std::size_t size) override {
        bytes.append(data, static_cast<qsizetype>(size));
    }
    QByteArray bytes;
};

} // namespace

// Qt Test runs a slot once for each row of the slot with the same name and _data at its end. The
// tests share no decoder or directory; the one thing set for the whole process is the kernel
// variable in kernelIsChosenByName.
class TestDecoder : public QObject {
    Q_OBJECT
private Q_SLOTS:
    void crc32KnownValueAndCombine();
    void decodesSamples_data();
    void decodesSamples();
    void anyCutOfTheTextDecodesAlike_data();
    void anyCutOfTheTextDecodesAlike();
    void yencDecodesAlikeWholeAndByteByByte_data();
    void yencDecodesAlikeWholeAndByteByByte();
    void everyKernelDecodesAsScalar_data();
    void everyKernelDecodesAsScalar();
    void kernelIsChosenByName();
    void vectorCodeLeavesUpperHalvesClean();
    void everyCutShortTextIsAnErrorOrTheWholeFile_data();
    void everyCutShortTextIsAnErrorOrTheWholeFile();
    void brokenInputIsAnErrorAndLeavesNoFile_data();
    void brokenInputIsAnErrorAndLeavesNoFile();
    void failedDecodeKeepsTheEarlierFile();
    void missingDirectoryIsNotDiskFull();
    void missingMessageFile();
    void fullDiskIsReportedAndLeavesNoFile();
    void nameFromLatin1BytesIsSaved();
};

void TestDecoder::crc32KnownValueAndCombine() {
    // The published check value of CRC-32 for these nine digits. The first argument is the CRC so
    // far, 0 at the start.
    QCOMPARE(Crc32::update(0, "123456789", 9), 0xCBF43926u);
    const QByteArray a = sampleBytes(QStringLiteral("sunset.jpg"));
    const QByteArray b = sampleBytes(QStringLiteral("clip.mpg"));
    const QByteArray ab = a + b;
    const std::uint32_t crcA = Crc32::update(0, a.constData(), std::size_t(a.size()));
    const std::uint32_t crcB = Crc32::update(0, b.constData(), std::size_t(b.size()));
    // Combining needs the length of the second block alone: the first CRC is moved on by that many
    // bytes, then the second is merged in.
    QCOMPARE(Crc32::combine(crcA, crcB, std::uint64_t(b.size())),
             Crc32::update(0, ab.constData(), std::size_t(ab.size())));
    // An empty second block must leave the first CRC as it is.
    QCOMPARE(Crc32::combine(crcA, Crc32::update(0, "", 0), 0), crcA);

    // Every length and alignment against the bit-at-a-time definition, past
    // several steps of the widest folding loop.
    auto reference = [](const char* p, std::size_t n) {
        // The register starts with all bits set and is inverted at the end, so no bytes at all
        // give 0. Each byte goes in at the low end, hence the right shifts and the reflected
        // polynomial.
        std::uint32_t c = 0xFFFFFFFFu;
        for (std::size_t i = 0; i < n; ++i) {
            c ^= static_cast<unsigned char>(p[i]);
            for (int k = 0; k < 8; ++k)
                c = (c & 1) ? (c >> 1) ^ 0xEDB88320u : c >> 1;
        }
        return ~c;
    };
    // Offsets 0 to 3 with lengths 0 to 1099 read up to byte 1102 of the clip, so the sample must
    // be at least that long.
    for (std::size_t offset = 0; offset < 4; ++offset) {
        for (std::size_t n = 0; n < 1100; ++n)
            QCOMPARE(Crc32::update(0, b.constData() + offset, n), reference(b.constData() + offset, n));
    }
    // A finished CRC can be passed back in to go on: 100 bytes and then the rest must equal one
    // pass over the whole.
    const std::uint32_t head = Crc32::update(0, a.constData(), 100);
    QCOMPARE(Crc32::update(head, a.constData() + 100, std::size_t(a.size()) - 100),
             reference(a.constData(), std::size_t(a.size())));
}

void TestDecoder::decodesSamples_data() {
    QTest::addColumn<QStringList>("parts");
    // The encoding is a hint to the decoder, while format is what it must find in the text. The
    // two disagree in several rows on purpose, and the yEnc rows all carry the uuencode hint.
    QTest::addColumn<QString>("encoding");
    QTest::addColumn<QString>("original");
    QTest::addColumn<int>("format");
    const QString uu = QStringLiteral("x-uuencode");
    const QString b64 = QStringLiteral("base64");
    QTest::newRow("uuencode, one article") << QStringList{QStringLiteral("uu_single.txt")} << uu
                                           << QStringLiteral("sunset.jpg") << int(Decode::Format::Uuencode);
    QTest::newRow("uuencode, three parts with chatter between")
        << QStringList{QStringLiteral("uu_multi_1.txt"), QStringLiteral("uu_multi_2.txt"),
                       QStringLiteral("uu_multi_3.txt")}
        << uu << QStringLiteral("sunset.jpg") << int(Decode::Format::Uuencode);
    QTest::newRow("MIME part after a text part")
        << QStringList{QStringLiteral("mime_base64.txt")} << b64 << QStringLiteral("beach.gif")
        << int(Decode::Format::Base64);
    QTest::newRow("MIME part, hint says uuencode")
        << QStringList{QStringLiteral("mime_base64.txt")} << uu << QStringLiteral("beach.gif")
        << int(Decode::Format::Base64);
    QTest::newRow("bare Base64 body") << QStringList{QStringLiteral("bare_base64.txt")} << b64
                                      << QStringLiteral("beach.gif") << int(Decode::Format::Base64);
    QTest::newRow("bare Base64 body, hint says uuencode")
        << QStringList{QStringLiteral("bare_base64.txt")} << uu << QStringLiteral("beach.gif")
        << int(Decode::Format::Base64);
    QTest::newRow("yEnc, one article") << QStringList{QStringLiteral("yenc_single.txt")} << uu
                                       << QStringLiteral("clip.mpg") << int(Decode::Format::Yenc);
    QTest::newRow("yEnc, three parts")
        << QStringList{QStringLiteral("yenc_multi_1.txt"), QStringLiteral("yenc_multi_2.txt"),
                       QStringLiteral("yenc_multi_3.txt")}
        << uu << QStringLiteral("clip.mpg") << int(Decode::Format::Yenc);
}

// Each sample decodes to its original byte for byte, from memory and from a file.
void TestDecoder::decodesSamples() {
    QFETCH(QStringList, parts);
    QFETCH(QString, encoding);
    QFETCH(QString, original);
    QFETCH(int, format);
    QTemporaryDir dir;
    const QByteArray text = joined(parts);
    const QByteArray expected = sampleBytes(original);

    MailDecoder fromText;
    fromText.MessageText = text;
    fromText.AttachmentPath = dir.filePath(QStringLiteral("fromtext.bin"));
    fromText.DecodeSource = MailDecoder::Source::MessageText;
    fromText.Encoding = encoding;
    fromText.decode();
    QCOMPARE(fileBytes(fromText.AttachmentPath), expected);
    // Shows that the format was told from the text and did not just follow the hint; compared as
    // int because the data column is one.
    QCOMPARE(int(fromText.lastFormat()), format);

    const QString joinedPath = dir.filePath(QStringLiteral("joined.txt"));
    QFile joinedFile(joinedPath);
    QVERIFY(joinedFile.open(QIODevice::WriteOnly));
    joinedFile.write(text);
    // Closed before the decoder opens it, or bytes still in QFile's buffer would be absent from
    // the text it reads.
    joinedFile.close();
    MailDecoder fromFile;
    fromFile.MessageFile = joinedPath;
    fromFile.AttachmentPath = dir.filePath(QStringLiteral("fromfile.bin"));
    fromFile.DecodeSource = MailDecoder::Source::MessageFile;
    fromFile.Encoding = encoding;
    fromFile.decode();
    QCOMPARE(fileBytes(fromFile.AttachmentPath), expected);

    // The parts as files of their own, read in turn, the first cut in two
    // inside a line: the same as their joined text.
    MailDecoder fromParts;
    QList<QByteArray> pieces;
    for (const QString& part : parts)
        pieces.append(sampleBytes(part));
    // The second half is copied out before the first piece is cut, or it would be lost. Three
    // parts thus become four files, 0piece.txt to 3piece.txt, and a single part becomes two.
    pieces.insert(1, pieces[0].mid(pieces[0].size() / 2));
    pieces[0].truncate(pieces[0].size() / 2);
    for (int i = 0; i < pieces.size(); ++i) {
        fromParts.MessageFiles.append(dir.filePath(QStringLiteral("%1piece.txt").arg(i)));
        // The file is closed at the end of each round, so all pieces are complete on disk when
        // decode runs.
        QFile piece(fromParts.MessageFiles.last());
        QVERIFY(piece.open(QIODevice::WriteOnly));
        piece.write(pieces[i]);
    }
    fromParts.AttachmentPath = dir.filePath(QStringLiteral("fromparts.bin"));
    fromParts.DecodeSource = MailDecoder::Source::MessageFiles;
    fromParts.Encoding = encoding;
    fromParts.decode();
    QCOMPARE(fileBytes(fromParts.AttachmentPath), expected);
    QVERIFY(!fromParts.readFailure());
    // Removal succeeds only if the decoder left its input files in place. After it, the listing
    // must hold the three results and joined.txt, which also shows that no working file stayed
    // behind.
    for (const QString& piece : fromParts.MessageFiles)
        QVERIFY(QFile::remove(piece));
    QCOMPARE(filesIn(dir.path()),
             (QStringList{QStringLiteral("fromfile.bin"), QStringLiteral("fromparts.bin"),
                          QStringLiteral("fromtext.bin"), QStringLiteral("joined.txt")}));
}

void TestDecoder::anyCutOfTheTextDecodesAlike_data() {
    QTest::addColumn<QString>("name");
    QTest::addColumn<QString>("original");
    QTest::addColumn<int>("piece");
    // Pieces of 1 put every CR and its LF into separate feeds; the larger sizes cut lines at
    // varying places, and 4096 takes many lines in one feed.
    for (int piece : {1, 2, 3, 7, 127, 4096}) {
        QTest::addRow("uuencode, pieces of %d", piece)
            << QStringLiteral("uu_single.txt") << QStringLiteral("sunset.jpg") << piece;
        QTest::addRow("MIME, pieces of %d", piece)
            << QStringLiteral("mime_base64.txt") << QStringLiteral("beach.gif") << piece;
        QTest::addRow("yEnc, pieces of %d", piece)
            << QStringLiteral("yenc_single.txt") << QStringLiteral("clip.mpg") << piece;
    }
}

// A line cut between two reads of the file, even inside its CR LF, changes nothing.
void TestDecoder::anyCutOfTheTextDecodesAlike() {
    QFETCH(QString, name);
    QFETCH(QString, original);
    QFETCH(int, piece);
    const QByteArray text = sampleBytes(name);
    CollectingSink sink;
    Decode::TextDecoder decoder(sink, false);
    // The last piece is whatever remains: 10 bytes in pieces of 3 are fed as 3, 3, 3 and 1.
    for (qsizetype i = 0; i < text.size(); i += piece)
        decoder.feed(text.constData() + i, std::size_t(std::min<qsizetype>(piece, text.size() - i)));
    QCOMPARE(int(decoder.finish()), int(Decode::Status::Finished));
    QCOMPARE(sink.bytes, sampleBytes(original));
}

void TestDecoder::yencDecodesAlikeWholeAndByteByByte_data() {
    QTest::addColumn<QByteArray>("text");
    QTest::addColumn<QByteArray>("original"); // empty: only alike
    // Bytes that the encoder escapes (NUL, LF, CR, "=" once shifted by 42),
    // among others, so that escapes and line ends fall on every place of the
    // wide loops' blocks, their last byte included.
    auto data = [](quint32 seed, int escapeEvery) {
        // A constant seed for each row gives the same data in every run, so a failure can be
        // repeated.
        QRandomGenerator random(seed);
        QByteArray bytes(9000, Qt::Uninitialized);
        // Adding 42 modulo 256 gives 0, 10, 13 and 61: NUL, LF, CR and the equals sign.
        const char escaped[] = {char(214), char(224), char(227), char(19)};
        // With 5, about one byte in five is taken from the escaped set, besides those that chance
        // adds. With 0 the bytes are just random, and the test before the && keeps bounded from
        // being asked for a range of 0.
        for (char& b : bytes)
            b = escapeEvery > 0 && random.bounded(escapeEvery) == 0 ? escaped[random.bounded(4)]
                                                                    : char(random.bounded(256));
        return bytes;
    };
    for (int every : {0, 2, 5, 40}) {
        const QByteArray original = data(quint32(every) + 1, every);
        QTest::addRow("one byte in %d escaped", every) << SampleEncoders::yenc(original, "x.bin") << original;
    }
    // Each 214 becomes NUL and so is written as two characters, which leaves the wide loops no
    // plain byte to copy.
    const QByteArray escapesOnly(3000, char(214));
    QTest::newRow("every byte escaped") << SampleEncoders::yenc(escapesOnly, "x.bin") << escapesOnly;
    // Not from an encoder: escapes in a row, escapes before line ends and at
    // line starts, a line that starts with "=y" and is no control line.
    QByteArray odd = "=ybegin line=128 size=4000 name=x.bin\r\n";
    QRandomGenerator random(7);
    const QList<QByteArray> pieces{"==", "=\r\n", "=\n", "\r\n=y", "\r\n=}", "\n=", "abc", "\r\n", "=", "\r"};
    // About a third of the additions are awkward pieces; the others are runs of 0 to 89 equal
    // letters, so the pieces land at shifting distances and sometimes side by side.
    while (odd.size() < 6000)
        odd += random.bounded(3) == 0 ? pieces[random.bounded(pieces.size())]
                                      : QByteArray(random.bounded(90), char('a' + random.bounded(26)));
    odd += "\r\n=yend size=4000\r\n";
    // The size of 4000 in the frame is not worked out from the body, so no outcome is expected
    // here; the empty second column limits the row to comparing the ways of feeding.
    QTest::newRow("odd escapes and line ends") << odd << QByteArray();
}

// The wide loops that take many lines at once give what the line by line
// code gives for the same text fed a byte at a time.
void TestDecoder::yencDecodesAlikeWholeAndByteByByte() {
    QFETCH(QByteArray, text);
    QFETCH(QByteArray, original);
    auto decode = [&](qsizetype piece) {
        CollectingSink sink;
        Decode::TextDecoder decoder(sink, false);
        for (qsizetype i = 0; i < text.size(); i += piece)
            decoder.feed(text.constData() + i, std::size_t(std::min<qsizetype>(piece, text.size() - i)));
        // Status and bytes are compared together, so a cut that changes only the verdict is caught
        // too.
        return std::pair{int(decoder.finish()), sink.bytes};
    };
    // A piece as long as the text makes a single feed, which gives the loops over many lines the
    // most to work on.
    const auto whole = decode(text.size());
    QCOMPARE(decode(1), whole);
    // Since 61 is odd, the cuts wander over a 64-byte block: they fall at 61, 122 and 183, which
    // are places 61, 58 and 55 of their blocks.
    QCOMPARE(decode(61), whole);
    if (!original.isEmpty()) {
        QCOMPARE(whole.first, int(Decode::Status::Finished));
        QCOMPARE(whole.second, original);
    }
}

void TestDecoder::everyKernelDecodesAsScalar_data() {
    QTest::addColumn<QByteArray>("text");
    // yEnc lines as they stand, framed with the size they decode to.
    auto yenc = [](const QByteArray& body) {
        CollectingSink sink;
        Decode::TextDecoder decoder(sink, false, Decode::Kernel::Scalar);
        const QByteArray open = "=ybegin line=128 size=999999999 name=x.bin\r\n" + body;
        decoder.feed(open.constData(), std::size_t(open.size()));
        const QByteArray size = QByteArray::number(decoder.decodedBytes());
        return "=ybegin line=128 size=" + size + " name=x.bin\r\n" + body + "=yend size=" + size + "\r\n";
    };
    // An escape, two escapes and an escape before the line end at every
    // place of a 64-byte block, on lines longer and shorter than a block.
    for (const QByteArray& escape : {QByteArray("=J"), QByteArray("==J"), QByteArray("=")}) {
        QByteArray body;
        // At 3 the line is three a's, the escape and 127 b's, which runs over several blocks. At 4
        // it is four a's, the escape and seven b's, so that line ends and escapes share a block.
        for (int at = 0; at < 130; ++at)
            body += QByteArray(at, 'a') + escape + QByteArray(at % 3 == 0 ? 130 - at : 7, 'b') + "\r\n";
        QTest::addRow("\"%s\" at every place", escape.constData()) << yenc(body);
    }
    // Line ends at every place of a block, bare LFs, lone and doubled CRs,
    // and a line end followed by an escape or by "=y" that is no control line.
    for (const QByteArray& end :
         {QByteArray("\r\n"), QByteArray("\n"), QByteArray("\r"), QByteArray("\r\r\n"), QByteArray("\n=J"),
          QByteArray("\r\n=y"), QByteArray("=\r\n")}) {
        QByteArray body;
        // The filler letter changes with the length, from c to v, so a line lost or moved shows in
        // the bytes. A run of one letter after "=y" also cannot spell a control word such as
        // "=yend".
        for (int at = 1; at < 140; ++at)
            body += QByteArray(at, char('c' + at % 20)) + end;
        // Percent encoding keeps the row name readable: CR LF shows as %0D%0A. The line end added
        // to the body puts the end line at the start of a line even after a bare CR or "=y".
        QTest::addRow("\"%s\" after every length", end.toPercentEncoding().constData())
            << yenc(body + "\r\n");
    }
    // NNTP doubles a dot that starts a line. Doubled dots and a lone dot stand at line starts
    // here, where a kernel that looks only for escapes and line ends would go wrong.
    QTest::newRow("dot-stuffed line") << yenc("..abc\r\n..\r\n.\r\nxyz\r\n");
    // One line of 90,002 characters with a single escape inside, far longer than the 128 the
    // header announces.
    QTest::newRow("long line") << yenc(QByteArray(70000, 'q') + "=J" + QByteArray(20000, 'r') + "\r\n");
    QByteArray everyByte;
    // Each round starts one value later, so a value moves back one place a round: 10 stands at
    // place 10 in round 0 and at place 9 in round 1. Over 64 rounds each value meets every place
    // of a 64-byte block.
    for (int round = 0; round < 64; ++round)
        for (int b = 0; b < 256; ++b)
            everyByte += char(b + round);
    QTest::newRow("every byte value, encoded") << SampleEncoders::yenc(everyByte, "x.bin");
    // The same bytes unencoded, so that NUL, CR, LF and the equals sign stand in the body as they
    // are.
    QTest::newRow("every byte value, raw") << yenc(everyByte + "\r\n");
    QTest::newRow("yEnc in parts") << joined({QStringLiteral("yenc_multi_1.txt"),
                                              QStringLiteral("yenc_multi_2.txt"),
                                              QStringLiteral("yenc_multi_3.txt")});
    QTest::newRow("uuencode") << sampleBytes(QStringLiteral("uu_single.txt"));
    // A full uuencode line with one character outside the alphabet at each place.
    QByteArray uu = "begin 644 x.bin\r\n";
    // "M" announces 45 bytes, which take 60 characters. Each line with a stray is followed by a
    // line wholly inside the alphabet, which shows whether the kernel recovers.
    for (int at = 0; at < 60; ++at) {
        QByteArray line(60, char(0x21 + at));
        // Taken in turn: above the alphabet, DEL, a byte with the high bit set, and a control
        // character. The last is used only at places 3, 7, 11 and so on, which gives 0x1C, 0x18,
        // 0x14 down to 0x00 and so never the CR or LF that would break the line.
        const char stray[] = {char(0x61 + at % 30), char(0x7F), char(0x90 + at), char(0x1F - at % 32)};
        line[at] = stray[at % 4];
        uu += "M" + line + "\r\nM" + QByteArray(60, char(0x60 - at)) + "\r\n";
    }
    // The backquote is a line of length 0, which closes the data before "end".
    QTest::newRow("uuencode, a stray character at every place") << uu + "`\r\nend\r\n";
}

// Each vector kernel the processor has gives what the plain code gives,
// whole and cut into pieces, whatever kernel the decoder would pick itself.
void TestDecoder::everyKernelDecodesAsScalar() {
    QFETCH(QByteArray, text);
    // The kernel is passed in, so neither the environment nor the processor's best choice decides
    // what is tested.
    auto decode = [&](Decode::Kernel kernel, qsizetype piece) {
        CollectingSink sink;
        Decode::TextDecoder decoder(sink, false, kernel);
        for (qsizetype i = 0; i < text.size(); i += piece)
            decoder.feed(text.constData() + i, std::size_t(std::min<qsizetype>(piece, text.size() - i)));
        return std::pair{int(decoder.finish()), sink.bytes};
    };
    const auto scalar = decode(Decode::Kernel::Scalar, text.size());
    // The reference must have finished with some output, or kernels that all fail alike would
    // pass.
    QCOMPARE(scalar.first, int(Decode::Status::Finished));
    QVERIFY(!scalar.second.isEmpty());
    QCOMPARE(decode(Decode::Kernel::Scalar, 1), scalar);
    // Scalar comes first in the list, so a processor without vector code still has one kernel to
    // test. The loop below therefore runs it again too.
    QCOMPARE(Decode::availableKernels().front(), Decode::Kernel::Scalar);
    for (Decode::Kernel kernel : Decode::availableKernels()) {
        // Logged because the list depends on the processor: the output shows which kernels a run
        // covered.
        qInfo("kernel %s", Decode::kernelName(kernel));
        QCOMPARE(decode(kernel, text.size()), scalar);
        QCOMPARE(decode(kernel, 61), scalar);
        QCOMPARE(decode(kernel, 4096), scalar);
    }
}

// A decoder's default kernel is the fastest unless the environment names
// another that the processor has.
void TestDecoder::kernelIsChosenByName() {
    const char* variable = "GRABWELL_DECODE_KERNEL";
    for (Decode::Kernel kernel : Decode::availableKernels()) {
        const QByteArray name = Decode::kernelName(kernel);
        // The name is looked up in lower case here and as spelled through the variable below, so
        // both spellings must work.
        QVERIFY(Decode::availableKernel(name.toLower().toStdString()) == kernel);
        qputenv(variable, name);
        // The variable is set and read again within one process, so defaultKernel must not keep
        // its first answer.
        QVERIFY(Decode::defaultKernel() == kernel);
    }
    QVERIFY(!Decode::availableKernel("AVX-1024"));
    qputenv(variable, "AVX-1024");
    // An unknown name is no error: the choice falls back to the fastest kernel.
    QVERIFY(Decode::defaultKernel() == Decode::fastestKernel());
    // Cleared so that later tests get the default. A value the variable had before the program
    // started is gone as well.
    qunsetenv(variable);
    QVERIFY(Decode::defaultKernel() == Decode::fastestKernel());
}

// The wide kernels and the CRC clear the upper halves of the vector
// registers before they return, so that the SSE code after them, in the
// decoders or anywhere in the program, runs at its speed.
void TestDecoder::vectorCodeLeavesUpperHalvesClean() {
#if defined(__x86_64__) && defined(__GNUC__)
    // Must come before vzeroupper and the first probe, as both are illegal on a processor without
    // these features.
    if (!tellsStatesInUse())
        QSKIP("this processor does not say which register states are in use");
    // Starts from a known state, as earlier code may have left upper halves in use. The check
    // after it shows that the probe can report them clear.
    __asm__ volatile("vzeroupper");
    QVERIFY(!upperHalvesInUse());
    const QByteArray data = sampleBytes(QStringLiteral("clip.mpg"));
    // The CRC value is of no interest, only the registers it leaves behind.
    Crc32::update(0, data.constData(), std::size_t(data.size()));
    QVERIFY(!upperHalvesInUse());
    // Four copies of the clip make the text long enough for the wide loops to do real work.
    const QByteArray text = SampleEncoders::yenc(data.repeated(4), "x.bin");
    for (Decode::Kernel kernel : Decode::availableKernels()) {
        CollectingSink sink;
        Decode::TextDecoder decoder(sink, false, kernel);
        decoder.feed(text.constData(), std::size_t(text.size()));
        QCOMPARE(decoder.finish(), Decode::Status::Finished);
        // Checked after every kernel, with its name in the message, since one that leaves the
        // halves in use would also spoil the check of those after it.
        QVERIFY2(!upperHalvesInUse(), Decode::kernelName(kernel));
    }
#else
    QSKIP("no vector code of this kind on this processor");
#endif
}

void TestDecoder::everyCutShortTextIsAnErrorOrTheWholeFile_data() {
    QTest::addColumn<QStringList>("parts");
    QTest::addColumn<QString>("original");
    QTest::newRow("uuencode") << QStringList{QStringLiteral("uu_multi_1.txt"),
                                             QStringLiteral("uu_multi_2.txt"),
                                             QStringLiteral("uu_multi_3.txt")}
                              << QStringLiteral("sunset.jpg");
    // A MIME part ends at its boundary. (A bare Base64 body has no end
    // marker: a cut at a line end reads as a shorter body.)
    QTest::newRow("MIME") << QStringList{QStringLiteral("mime_base64.txt")} << QStringLiteral("beach.gif");
    QTest::newRow("yEnc") << QStringList{QStringLiteral("yenc_multi_1.txt"),
                                         QStringLiteral("yenc_multi_2.txt"),
                                         QStringLiteral("yenc_multi_3.txt")}
                          << QStringLiteral("clip.mpg");
}

// A text cut off anywhere (as a connection that drops mid-article leaves it)
// is an error, never a shorter file, until the end marker has come.
void TestDecoder::everyCutShortTextIsAnErrorOrTheWholeFile() {
    QFETCH(QStringList, parts);
    QFETCH(QString, original);
    const QByteArray text = joined(parts);
    const QByteArray expected = sampleBytes(original);
    int finished = 0;
    // The cuts are at 0, 7, 14 and so on, and the last is at most 6 bytes short of the whole text.
    // Cuts inside lines, between parts and after the end marker are all tried against the same
    // rule.
    for (qsizetype cut = 0; cut <= text.size(); cut += 7) {
        CollectingSink sink;
        Decode::TextDecoder decoder(sink, false);
        decoder.feed(text.constData(), std::size_t(cut));
        const Decode::Status status = decoder.finish();
        if (status == Decode::Status::Finished) {
            QCOMPARE(sink.bytes, expected);
            ++finished;
        }
    }
    // Without this a decoder that refused every text would pass. At least one cut must lie past
    // the end marker and give the whole file.
    QVERIFY(finished > 0);
}

void TestDecoder::brokenInputIsAnErrorAndLeavesNoFile_data() {
    QTest::addColumn<QByteArray>("text");
    // The numbers group the failures: 20010 where nothing encoded is found, 20011 where the text
    // stops early or lacks a part, 20012 for a CRC that does not match, 20014 for sizes or parts
    // that contradict each other, 20015 for malformed lines.
    QTest::addColumn<int>("error");
    auto file = [](const char* name) { return sampleBytes(QString::fromLatin1(name)); };
    QTest::newRow("uuencode line cut short in a run") << file("broken_uu_line_length.txt") << 20015;
    QTest::newRow("uuencode without end") << file("broken_uu_no_end.txt") << 20011;
    QTest::newRow("uuencode, last part missing") << file("uu_multi_1.txt") + file("uu_multi_2.txt") << 20011;
    QTest::newRow("junk inside Base64") << file("broken_base64_junk.txt") << 20015;
    const QByteArray mime = file("mime_base64.txt");
    // Everything up to the closing boundary, so the Base64 itself is complete and only its end
    // marker is gone.
    QTest::newRow("MIME part cut before its boundary") << mime.left(mime.indexOf("--=_b0undary--")) << 20011;
    // The first line is 20 characters and gives 15 bytes; the single character left carries 6
    // bits, too few for a byte.
    QTest::newRow("Base64 with a lone last character")
        << QByteArray("QUJDRUZHSElKS0xNTk9Q\r\nR\r\n") << 20015;
    QTest::newRow("yEnc with a bad CRC") << file("broken_yenc_crc.txt") << 20012;
    QTest::newRow("yEnc cut off") << file("broken_yenc_truncated.txt") << 20011;
    QTest::newRow("yEnc, middle part missing")
        << file("yenc_multi_1.txt") + file("yenc_multi_3.txt") << 20011;
    QTest::newRow("yEnc, last part missing") << file("yenc_multi_1.txt") + file("yenc_multi_2.txt") << 20011;
    QTest::newRow("yEnc, a part twice") << file("yenc_multi_1.txt") + file("yenc_multi_1.txt") << 20014;
    QByteArray wrongSize = file("yenc_single.txt");
    // Only the end line is changed, so the data still decodes to 4000 bytes and the contradiction
    // is all there is to find.
    wrongSize.replace("=yend size=4000", "=yend size=3999");
    QTest::newRow("yEnc, end size contradicts") << wrongSize << 20014;
    QByteArray badPart = file("yenc_multi_2.txt");
    // Puts a further digit before the checksum claimed for the middle part, whose data stays
    // right.
    badPart.replace("pcrc32=", "pcrc32=1");
    QTest::newRow("yEnc, bad part CRC")
        << file("yenc_multi_1.txt") + badPart + file("yenc_multi_3.txt") << 20012;
    QTest::newRow("text only") << file("text_only.txt") << 20010;
    QTest::newRow("empty") << QByteArray() << 20010;
}

void TestDecoder::brokenInputIsAnErrorAndLeavesNoFile() {
    QFETCH(QByteArray, text);
    QFETCH(int, error);
    QTemporaryDir dir;
    MailDecoder decoder;
    decoder.MessageText = text;
    decoder.AttachmentPath = dir.filePath(QStringLiteral("out.jpg"));
    decoder.DecodeSource = MailDecoder::Source::MessageText;
    // The same hint serves yEnc and Base64 rows, so each error must come from what the text itself
    // holds.
    decoder.Encoding = QStringLiteral("x-uuencode");
    QCOMPARE(decodeError(decoder), long(error));
    // The directory must be empty: neither a partial out.jpg nor a working file under another name
    // may stay.
    QCOMPARE(filesIn(dir.path()), QStringList());
}

void TestDecoder::failedDecodeKeepsTheEarlierFile() {
    QTemporaryDir dir;
    const QString path = dir.filePath(QStringLiteral("clip.mpg"));
    QFile old(path);
    QVERIFY(old.open(QIODevice::WriteOnly));
    // The target exists before the decode. A decoder that emptied it at the start would lose these
    // bytes once the CRC proved wrong.
    old.write("earlier");
    old.close();
    MailDecoder decoder;
    decoder.MessageText = sampleBytes(QStringLiteral("broken_yenc_crc.txt"));
    decoder.AttachmentPath = path;
    QCOMPARE(decodeError(decoder), DecoderError::CrcError);
    QCOMPARE(fileBytes(path), QByteArray("earlier"));
    // The same decoder is used again after its failure, so an error must leave nothing behind that
    // disturbs the next decode. This time the earlier file is replaced.
    decoder.MessageText = sampleBytes(QStringLiteral("yenc_single.txt"));
    decoder.decode();
    QCOMPARE(fileBytes(path), sampleBytes(QStringLiteral("clip.mpg")));
    QCOMPARE(filesIn(dir.path()), QStringList{QStringLiteral("clip.mpg")});
}

void TestDecoder::missingDirectoryIsNotDiskFull() {
    QTemporaryDir dir;
    MailDecoder decoder;
    decoder.MessageText = sampleBytes(QStringLiteral("uu_single.txt"));
    // The directory "gone" is never made. The decoder must report that as its own error, and the
    // empty listing shows that it does not create the directory itself.
    decoder.AttachmentPath = dir.filePath(QStringLiteral("gone/sunset.jpg"));
    QCOMPARE(decodeError(decoder), DecoderError::DirectoryMissing);
    QCOMPARE(filesIn(dir.path()), QStringList());
}

void TestDecoder::missingMessageFile() {
    QTemporaryDir dir;
    MailDecoder decoder;
    decoder.MessageFile = dir.filePath(QStringLiteral("sunset.txt"));
    decoder.DecodeSource = MailDecoder::Source::MessageFile;
    decoder.AttachmentPath = dir.filePath(QStringLiteral("sunset.jpg"));
    // With a single message file, the failure to open it is the error that decode throws. The list
    // of files below behaves differently.
    QCOMPARE(decodeError(decoder), long(ErrorNumber::FileNotFound));
    QCOMPARE(filesIn(dir.path()), QStringList());

    // A part file missing ends the text there: it is told, and the decoder
    // finds the text cut short, even with the parts after it there.
    MailDecoder parts;
    for (int n : {1, 2, 3})
        parts.MessageFiles.append(dir.filePath(QStringLiteral("00%1sunset.txt").arg(n)));
    // Writes parts 1 and 3 and leaves out 002sunset.txt, so the gap is in the middle and not at
    // the end.
    for (int n : {0, 2}) {
        QFile part(parts.MessageFiles[n]);
        QVERIFY(part.open(QIODevice::WriteOnly));
        part.write(sampleBytes(QStringLiteral("uu_multi_%1.txt").arg(n + 1)));
    }
    parts.DecodeSource = MailDecoder::Source::MessageFiles;
    parts.AttachmentPath = dir.filePath(QStringLiteral("sunset.jpg"));
    // Two facts are kept apart: decode throws what is wrong with the text, while readFailure holds
    // the cause, with the name of the file that could not be read.
    QCOMPARE(decodeError(parts), DecoderError::Incomplete);
    QVERIFY(parts.readFailure());
    QCOMPARE(parts.readFailure()->number(), long(ErrorNumber::FileNotFound));
    QVERIFY(parts.readFailure()->description().contains(QStringLiteral("002sunset.txt")));
    QCOMPARE(filesIn(dir.path()),
             (QStringList{QStringLiteral("001sunset.txt"), QStringLiteral("003sunset.txt")}));
}

// A 4 KiB tmpfs as the save-to directory: the 5742-byte picture cannot fit.
void TestDecoder::fullDiskIsReportedAndLeavesNoFile() {
    if (geteuid() != 0)
        QSKIP("mounting a small tmpfs needs root");
    QTemporaryDir dir;
    const QString mountPoint = dir.filePath(QStringLiteral("small"));
    // Declared after the temporary directory, so it is unmounted before that directory is removed.
    SmallDisk disk(mountPoint, QStringLiteral("4k"));
    if (!disk.mounted())
        QSKIP("tmpfs cannot be mounted here");

    MailDecoder decoder;
    decoder.MessageText = sampleBytes(QStringLiteral("uu_single.txt"));
    decoder.AttachmentPath = mountPoint + QStringLiteral("/sunset.jpg");
    QCOMPARE(decodeError(decoder), DecoderError::DiskFull);
    // The partial file must be gone, which also frees its space: the next decode on the same disk
    // depends on it.
    QCOMPARE(filesIn(mountPoint), QStringList());
    // A file that fits still goes in afterwards.
    decoder.MessageText = sampleBytes(QStringLiteral("mime_base64.txt"));
    decoder.AttachmentPath = mountPoint + QStringLiteral("/beach.gif");
    decoder.decode();
    QCOMPARE(fileBytes(decoder.AttachmentPath), sampleBytes(QStringLiteral("beach.gif")));
}

void TestDecoder::nameFromLatin1BytesIsSaved() {
    QTemporaryDir dir;
    const QByteArray latin1Name("caf\xe9 \xbd.jpg");
    // Guards the test data: 0xE9 followed by a space is not UTF-8, so the name really is in the
    // other encoding.
    QVERIFY(!QByteArrayView(latin1Name).isValidUtf8());
    MailDecoder decoder;
    decoder.MessageText = sampleBytes(QStringLiteral("uu_single.txt"));
    // Latin-1 maps each byte to the character of the same number, 0xE9 to U+00E9 and 0xBD to
    // U+00BD, so no byte is lost on the way to the file name.
    decoder.AttachmentPath = dir.path() + QLatin1Char('/') + QString::fromLatin1(latin1Name);
    decoder.decode();
    QCOMPARE(filesIn(dir.path()), QStringList{QStringLiteral("caf\u00e9 \u00bd.jpg")});
    QCOMPARE(fileBytes(decoder.AttachmentPath), sampleBytes(QStringLiteral("sunset.jpg")));
}

// Runs without a GUI application, so the tests need no display.
QTEST_GUILESS_MAIN(TestDecoder)
#include "tst_decoder.moc"
