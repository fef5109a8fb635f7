/*
 * Checks how NNTP replies are read from bytes that arrive in pieces, and how numbers and addresses
 * are read out of short texts. The reply tests share two helpers that feed one NntpReplyParser a
 * growing buffer and an offset which the parser moves past what it has taken, until the status is
 * no longer Incomplete. Call start() before the first feed(), as it sets the code that opens a
 * data block and the limit on that block. The later tests call plain functions with one table row
 * at a time and keep no state between rows.
 */
#include "engine/NntpReply.h"
#include "engine/ServerAddress.h"

#include <QTest>

// Qt Test runs the private slots and calls a slot once per row of the slot with the same name plus
// _data. The two names must stay in step, and the type given to addColumn must match the type in
// QFETCH, or the test aborts at run time.
class TestNntpReply final : public QObject {
    Q_OBJECT
private Q_SLOTS:
    void splitAnywhere_data();
    void splitAnywhere();
    void bodyRunsKeepTheText_data();
    void bodyRunsKeepTheText();
    void statusOnlyReplies();
    void malformed_data();
    void malformed();
    void limits_data();
    void limits();
    void groupReply_data();
    void groupReply();
    void overviewNumber_data();
    void overviewNumber();
    void replyAnswersArticleRequest_data();
    void replyAnswersArticleRequest();
    void serverAddress_data();
    void serverAddress();
};

namespace {

// What one parsed reply came to. The status stays Incomplete when the reply runs out before the
// parser sees its end, so a comparison with Complete also catches a reply that never finished.
struct Parsed {
    NntpReplyParser::Status status = NntpReplyParser::Status::Incomplete;
    int code = 0;
    QList<QByteArray> lines;
    qsizetype used = 0; // bytes of the reply taken
};

// Feeds the reply in pieces of the given size, as reads would deliver it.
Parsed parseInPieces(const QByteArray& reply, int blockCode, int pieceSize) {
    NntpReplyParser parser;
    // No block limit is passed here, so the default of start() applies.
    parser.start(blockCode);
    Parsed parsed;
    QByteArray buffer;
    qsizetype offset = 0;
    // Stops at the first final status. Bytes of the same piece that lie behind the end of the
    // reply are then in the buffer but must not be taken as lines.
    for (qsizetype at = 0; at < reply.size() && parsed.status == NntpReplyParser::Status::Incomplete;
         at += pieceSize) {
        buffer += reply.mid(at, pieceSize);
        // The buffer is never trimmed here, so the offset keeps adding up over the calls and ends
        // as the total of bytes taken. The lines are copied, because a view owns no bytes and the
        // buffer changes with the next piece.
        parsed.status =
            parser.feed(buffer, offset, [&](QByteArrayView line) { parsed.lines << line.toByteArray(); });
    }
    parsed.code = parser.code();
    parsed.used = offset;
    return parsed;
}

} // namespace

void TestNntpReply::splitAnywhere_data() {
    QTest::addColumn<int>("pieceSize");
    // Size 1 puts a cut between any two bytes; 4096 is longer than the reply and hands it over in
    // a single call.
    for (int size : {1, 2, 3, 5, 7, 13, 64, 4096})
        QTest::addRow("pieces of %d", size) << size;
}

// A reply may be cut at any byte: inside the code, between CR and LF, inside
// the final dot line. The lines come out whole and dot-unstuffed.
void TestNntpReply::splitAnywhere() {
    QFETCH(int, pieceSize);
    // The reply ends after 54 of its 68 bytes, at the first line holding a lone dot. The 14 bytes
    // behind it look like more lines of the block. With pieces of 64 they are partly in the buffer
    // when the end is found, and the expected list shows that they are left alone.
    const QByteArray reply = "220 17 <a@b> article\r\nSubject: x\r\n\r\n..leading dot\r\n.\r\n"
                             "..\r\nplain\r\n.\r\n";
    const Parsed parsed = parseInPieces(reply, 220, pieceSize);
    QCOMPARE(parsed.status, NntpReplyParser::Status::Complete);
    QCOMPARE(parsed.code, 220);
    const QList<QByteArray> expected = {"Subject: x", "", ".leading dot"};
    QCOMPARE(parsed.lines, expected);
}

namespace {

// The text an article's reader keeps: every line with CRLF, the lines after
// the blank one taken in runs when withRuns is set.
struct Kept {
    // Has the same meaning as in Parsed: Incomplete after the loop means that no end was found.
    NntpReplyParser::Status status = NntpReplyParser::Status::Incomplete;
    QByteArray text;
    // Counts the calls of the run callback, which shows whether a body really came in runs.
    int runs = 0;
};

Kept keepInPieces(const QByteArray& reply, int pieceSize, bool withRuns, qint64 blockLimit) {
    NntpReplyParser parser;
    parser.start(220, blockLimit);
    Kept kept;
    QByteArray buffer;
    qsizetype offset = 0;
    // Lines arrive without their line end, so CRLF is put back. A line that was sent with a bare
    // LF therefore also ends in CRLF here.
    auto line = [&](QByteArrayView taken) {
        kept.text += taken.toByteArray() + "\r\n";
        // The blank line ends the headers. The switch to runs is made from inside the callback,
        // while feed() is still working on the buffer, so the rest of the same piece can already
        // come as runs.
        if (taken.isEmpty() && withRuns)
            parser.takeRuns();
    };
    // A run carries the line ends of its lines, so nothing is added, unlike for a single line.
    auto run = [&](QByteArrayView lines) {
        kept.text += lines.toByteArray();
        ++kept.runs;
    };
    for (qsizetype at = 0; at < reply.size() && kept.status == NntpReplyParser::Status::Incomplete;
         at += pieceSize) {
        buffer += reply.mid(at, pieceSize);
        kept.status = parser.feed(buffer, offset, line, run);
        // Drops what was taken and keeps the unread rest, as a client with a long connection
        // would. The offset must go back to 0 with it, or the next call would skip unread bytes.
        buffer.remove(0, offset);
        offset = 0;
    }
    return kept;
}

} // namespace

void TestNntpReply::bodyRunsKeepTheText_data() {
    QTest::addColumn<int>("pieceSize");
    for (int size : {1, 2, 5, 13, 64, 4096})
        QTest::addRow("pieces of %d", size) << size;
}

// Taken in runs, a body keeps exactly the text taken line by line: a
// dot-stuffed line, a bare LF, an empty line and a CR alone inside a line
// between runs, and the limits hold as before.
void TestNntpReply::bodyRunsKeepTheText() {
    QFETCH(int, pieceSize);
    // Stuffed lines lose one dot: "..dot" becomes ".dot" and "..." becomes "..". The bare LF ends
    // a line, while the CR inside "c\rr" is ordinary text.
    const QByteArray body = "=ybegin line=128 size=9 name=a.bin\r\nabc\r\n..dot\r\nbare\nnext\r\n\r\n"
                            "c\rr\r\n...\r\n=yend size=9\r\n";
    const QByteArray reply = "220 1 <a@b>\r\nSubject: x\r\n\r\n" + body + ".\r\n";
    const Kept lines = keepInPieces(reply, pieceSize, false, kDefaultArticleLimit);
    const Kept runs = keepInPieces(reply, pieceSize, true, kDefaultArticleLimit);
    QCOMPARE(lines.status, NntpReplyParser::Status::Complete);
    QCOMPARE(runs.status, NntpReplyParser::Status::Complete);
    QCOMPARE(runs.text, lines.text);
    // Two equal texts could both be wrong in the same way, so the result is also held against a
    // fixed text.
    QVERIFY(lines.text.endsWith("\r\n\r\n=ybegin line=128 size=9 name=a.bin\r\nabc\r\n.dot\r\nbare\r\n"
                                "next\r\n\r\nc\rr\r\n..\r\n=yend size=9\r\n"));
    QCOMPARE(lines.runs, 0);
    // Without this check the test would pass even if all lines still came through the line
    // callback.
    QVERIFY(runs.runs > 0);
    // The block limit counts the bytes of runs as of lines.
    for (const qint64 limit : {qint64(body.size()), qint64(body.size() - 1)}) {
        // The limit counts bytes as sent, before unstuffing, without the status line and the final
        // dot line. The body has 85 bytes and the headers 14, so a limit of 99 completes and 98 is
        // too long. The kept body is only 84 bytes, two dots fewer and one CR more, so counting
        // kept bytes would wrongly accept 98.
        const auto expected =
            limit == body.size() ? NntpReplyParser::Status::Complete : NntpReplyParser::Status::TooLong;
        // The header lines count too: the limit is raised by their bytes.
        const qint64 headerBytes = qint64(QByteArray("Subject: x\r\n\r\n").size());
        QCOMPARE(keepInPieces(reply, pieceSize, true, limit + headerBytes).status, expected);
        QCOMPARE(keepInPieces(reply, pieceSize, false, limit + headerBytes).status, expected);
    }
}

void TestNntpReply::statusOnlyReplies() {
    // A code other than the block code has no data block, even for a
    // command that could bring one (423 to HEAD).
    const Parsed parsed = parseInPieces("423 no such article\r\n221 next\r\n", 221, 4);
    QCOMPARE(parsed.status, NntpReplyParser::Status::Complete);
    QCOMPARE(parsed.code, 423);
    QVERIFY(parsed.lines.isEmpty());

    // An empty overview: 224 and the end line at once.
    const Parsed empty = parseInPieces("224 overview\r\n.\r\n", 224, 1);
    QCOMPARE(empty.status, NntpReplyParser::Status::Complete);
    QVERIFY(empty.lines.isEmpty());
}

void TestNntpReply::malformed_data() {
    QTest::addColumn<QByteArray>("reply");
    QTest::newRow("no code") << QByteArray("hello there\r\n");
    QTest::newRow("two digits") << QByteArray("20\r\n");
    // This row has no line end at all, so the parser has to give up by length alone instead of
    // waiting for more.
    QTest::newRow("endless status line") << QByteArray(kMaxStatusLine + 10, 'x');
    // Fed whole, the line end is already in the buffer; fed in pieces, the limit can be passed
    // before the end arrives. Both ways must give the same result.
    QTest::newRow("status line past the limit, then its end")
        << QByteArray(kMaxStatusLine + 100, '2') + "\r\n";
}

// Malformed however the reply arrives, having taken the same bytes.
void TestNntpReply::malformed() {
    QFETCH(QByteArray, reply);
    // Block code 0 matches none of these replies, so only the status line is judged. The second
    // call uses the reply's own size as the piece and so feeds once.
    const Parsed pieces = parseInPieces(reply, 0, 100);
    const Parsed whole = parseInPieces(reply, 0, int(reply.size()));
    QCOMPARE(pieces.status, NntpReplyParser::Status::Malformed);
    QCOMPARE(whole.status, NntpReplyParser::Status::Malformed);
    QCOMPARE(pieces.used, whole.used);
}

void TestNntpReply::limits_data() {
    QTest::addColumn<QByteArray>("reply");
    QTest::addColumn<qint64>("blockLimit");
    QTest::addColumn<int>("status");
    // The line limit leaves out the CRLF: exactly kMaxReplyLine bytes plus a line end pass, and
    // one byte more fails.
    const QByteArray line = QByteArray(kMaxReplyLine, 'a');
    QTest::newRow("line of 1 MiB") << "220 a\r\n" + line + "\r\n.\r\n"
                                   << kDefaultArticleLimit << int(NntpReplyParser::Status::Complete);
    QTest::newRow("line one byte longer") << "220 a\r\n" + line + "a\r\n.\r\n"
                                          << kDefaultArticleLimit << int(NntpReplyParser::Status::TooLong);
    QTest::newRow("line without end")
        << "220 a\r\n" + line + line << kDefaultArticleLimit << int(NntpReplyParser::Status::TooLong);
    // The block limit includes line ends: "123" and "567" with CRLF make 5 + 5 = 10 bytes and just
    // fit, while "5678" makes it 11.
    QTest::newRow("block at its limit")
        << QByteArray("220 a\r\n123\r\n567\r\n.\r\n") << qint64(10) << int(NntpReplyParser::Status::Complete);
    QTest::newRow("block past its limit")
        << QByteArray("220 a\r\n123\r\n5678\r\n.\r\n") << qint64(10) << int(NntpReplyParser::Status::TooLong);
}

// A line over 1 MiB, or a data block over its limit, ends the reply however
// it arrives: memory stays bounded.
void TestNntpReply::limits() {
    QFETCH(QByteArray, reply);
    QFETCH(qint64, blockLimit);
    QFETCH(int, status);
    for (const int piece : {7, 65536, int(reply.size())}) {
        NntpReplyParser parser;
        parser.start(220, blockLimit);
        QByteArray buffer;
        qsizetype offset = 0;
        auto result = NntpReplyParser::Status::Incomplete;
        for (qsizetype at = 0; at < reply.size() && result == NntpReplyParser::Status::Incomplete;
             at += piece) {
            buffer += reply.mid(at, piece);
            result = parser.feed(buffer, offset, [](QByteArrayView) {});
            // What a client keeps: the unread rest of a line.
            buffer.remove(0, offset);
            offset = 0;
            // At most one unfinished line, its CRLF and the newest piece may remain. This tells
            // most for small pieces; when the piece is the whole reply, the bound is larger than
            // the buffer can get.
            QVERIFY(buffer.size() <= kMaxReplyLine + 2 + piece);
        }
        QCOMPARE(int(result), status);
    }
}

// The texts start behind the reply code and hold a count, the first number, the last number and
// the group name. Rows that are not valid carry 0 for both numbers as filler, which the test does
// not read.
void TestNntpReply::groupReply_data() {
    QTest::addColumn<QByteArray>("text");
    QTest::addColumn<bool>("valid");
    QTest::addColumn<qint64>("first");
    QTest::addColumn<qint64>("last");
    QTest::newRow("small") << QByteArray("3 1 3 alt.a") << true << qint64(1) << qint64(3);
    // 4000000000 is above 2147483647, the largest signed 32-bit value, so a parser that went
    // through int would fail here.
    QTest::newRow("past 2^32") << QByteArray("5 4000000000 4000000004 alt.a") << true << qint64(4000000000)
                               << qint64(4000000004);
    QTest::newRow("at 2^31 - 1") << QByteArray("2 2147483646 2147483647 alt.a") << true << qint64(2147483646)
                                 << qint64(2147483647);
    // 9223372036854775807 is 2^63 - 1, the largest qint64, and must still be accepted.
    QTest::newRow("largest 63-bit") << QByteArray("1 9223372036854775807 9223372036854775807 g") << true
                                    << qint64(9223372036854775807) << qint64(9223372036854775807);
    QTest::newRow("two blanks") << QByteArray("3  1 3 alt.a") << true << qint64(1) << qint64(3);
    // An empty group is a valid answer with zeros, to be told apart from a text that cannot be
    // read.
    QTest::newRow("empty group") << QByteArray("0 0 0 alt.a") << true << qint64(0) << qint64(0);
    QTest::newRow("past 63 bits") << QByteArray("5 1 100000000000000000000 alt.a") << false << qint64(0)
                                  << qint64(0);
    QTest::newRow("negative low") << QByteArray("5 -5 10 alt.a") << false << qint64(0) << qint64(0);
    QTest::newRow("no numbers") << QByteArray("alt.a") << false << qint64(0) << qint64(0);
    QTest::newRow("nothing") << QByteArray() << false << qint64(0) << qint64(0);
}

void TestNntpReply::groupReply() {
    QFETCH(QByteArray, text);
    QFETCH(bool, valid);
    const std::optional<GroupReply> group = parseGroupReply(text);
    QCOMPARE(group.has_value(), valid);
    // Reading the optional without a value is undefined, so the rows that expect none stop here.
    if (!valid)
        return;
    QFETCH(qint64, first);
    QFETCH(qint64, last);
    QCOMPARE(group->first, first);
    QCOMPARE(group->last, last);
}

void TestNntpReply::overviewNumber_data() {
    QTest::addColumn<QByteArray>("line");
    QTest::addColumn<qint64>("number"); // 0: none
    QTest::newRow("plain") << QByteArray("501\tsubject") << qint64(501);
    QTest::newRow("past 2^32") << QByteArray("4000000001\ts") << qint64(4000000001);
    QTest::newRow("only the number") << QByteArray("7") << qint64(7);
    QTest::newRow("text") << QByteArray("two\ts") << qint64(0);
    QTest::newRow("zero") << QByteArray("0\ts") << qint64(0);
    // This is 2^63, one more than a qint64 holds; it has to give no number instead of a wrapped
    // one.
    QTest::newRow("past 63 bits") << QByteArray("9223372036854775808\ts") << qint64(0);
}

void TestNntpReply::overviewNumber() {
    QFETCH(QByteArray, line);
    QFETCH(qint64, number);
    // The value 0 stands for no number in the table, so an empty result and a returned 0 compare
    // alike.
    QCOMPARE(overviewArticleNumber(line).value_or(0), number);
}

// An asked number of 0 means that the article was asked by message-id, and an empty message-id
// means that none is compared. A reply with the asked code must match whatever was asked; the
// refusals 423 and 430 count as answers although they name no article.
void TestNntpReply::replyAnswersArticleRequest_data() {
    QTest::addColumn<QByteArray>("status"); // the reply's status line
    QTest::addColumn<int>("askedCode");
    QTest::addColumn<qint64>("askedNumber");
    QTest::addColumn<QByteArray>("askedMessageId");
    QTest::addColumn<bool>("answers");
    const QByteArray id = "<7@example.net>";
    QTest::newRow("the article asked")
        << QByteArray("220 7 <7@example.net>") << 220 << qint64(7) << id << true;
    QTest::newRow("with text after it")
        << QByteArray("221 7 <7@example.net> head follows") << 221 << qint64(7) << id << true;
    QTest::newRow("blanks of its own")
        << QByteArray("220 \t7  <7@example.net>") << 220 << qint64(7) << id << true;
    QTest::newRow("number only, none asked")
        << QByteArray("220 7 <other@example.net>") << 220 << qint64(7) << QByteArray() << true;
    QTest::newRow("past 2^32") << QByteArray("220 4000000001 <x@y>") << 220 << qint64(4000000001)
                               << QByteArray() << true;
    QTest::newRow("another number") << QByteArray("220 8 <7@example.net>") << 220 << qint64(7) << id << false;
    QTest::newRow("number 0") << QByteArray("220 0 <7@example.net>") << 220 << qint64(7) << id << false;
    QTest::newRow("no number") << QByteArray("220 <7@example.net>") << 220 << qint64(7) << id << false;
    // Number conversions often take "+7" as 7, so the sign has to be refused explicitly.
    QTest::newRow("number with a sign")
        << QByteArray("220 +7 <7@example.net>") << 220 << qint64(7) << id << false;
    QTest::newRow("another message-id")
        << QByteArray("220 7 <8@example.net>") << 220 << qint64(7) << id << false;
    QTest::newRow("message-id in other case")
        << QByteArray("220 7 <7@EXAMPLE.NET>") << 220 << qint64(7) << id << false;
    QTest::newRow("no message-id") << QByteArray("220 7") << 220 << qint64(7) << id << false;
    // The number and message-id match in this row and the two after it; the code alone makes them
    // wrong, as it announces another part of the article than was asked.
    QTest::newRow("head to ARTICLE") << QByteArray("221 7 <7@example.net>") << 220 << qint64(7) << id
                                     << false;
    QTest::newRow("body to HEAD") << QByteArray("222 7 <7@example.net>") << 221 << qint64(7) << id << false;
    QTest::newRow("stat to HEAD") << QByteArray("223 7 <7@example.net>") << 221 << qint64(7) << id << false;
    QTest::newRow("refused: 423") << QByteArray("423 no such article") << 220 << qint64(7) << id << true;
    QTest::newRow("refused: 430") << QByteArray("430 no such article") << 221 << qint64(7) << id << true;
    // Asked by message-id: the number is the server's own.
    QTest::newRow("by message-id, number 0")
        << QByteArray("220 0 <7@example.net>") << 220 << qint64(0) << id << true;
    QTest::newRow("by message-id, its number")
        << QByteArray("220 4711 <7@example.net>") << 220 << qint64(0) << id << true;
    QTest::newRow("by message-id, another one")
        << QByteArray("220 0 <8@example.net>") << 220 << qint64(0) << id << false;
}

void TestNntpReply::replyAnswersArticleRequest() {
    QFETCH(QByteArray, status);
    QFETCH(int, askedCode);
    QFETCH(qint64, askedNumber);
    QFETCH(QByteArray, askedMessageId);
    QFETCH(bool, answers);
    // The first three characters are the code, and the text starts behind the blank after it.
    // sliced(4) requires at least four bytes, so a new row must not have a shorter status line.
    const int code = status.left(3).toInt();
    QCOMPARE(
        replyAnswersRequest(code, QByteArrayView(status).sliced(4), {askedCode, askedNumber, askedMessageId}),
        answers);
}

void TestNntpReply::serverAddress_data() {
    QTest::addColumn<QString>("text");
    QTest::addColumn<bool>("valid");
    QTest::addColumn<QString>("host");
    QTest::addColumn<int>("port");
    QTest::addColumn<bool>("tls");
    QTest::newRow("plain name") << "news.example.com" << true << "news.example.com" << 119 << false;
    QTest::newRow("blanks around") << "  news.example.com " << true << "news.example.com" << 119 << false;
    QTest::newRow("own port") << "news.example.com:8119" << true << "news.example.com" << 8119 << false;
    QTest::newRow("port 563 is TLS") << "news.example.com:563" << true << "news.example.com" << 563 << true;
    QTest::newRow("nntps scheme") << "nntps://news.example.com" << true << "news.example.com" << 563 << true;
    QTest::newRow("nntps with port") << "NNTPS://news.example.com:4433/" << true << "news.example.com" << 4433
                                     << true;
    QTest::newRow("nntp scheme on 563")
        << "nntp://news.example.com:563" << true << "news.example.com" << 563 << false;
    QTest::newRow("IPv6 in brackets") << "[::1]:1119" << true << "::1" << 1119 << false;
    QTest::newRow("bad port") << "news.example.com:http" << false << "" << 0 << false;
    QTest::newRow("port zero") << "news.example.com:0" << false << "" << 0 << false;
    QTest::newRow("empty") << "" << false << "" << 0 << false;
    QTest::newRow("placeholder text") << "Enter your news server here." << false << "" << 0 << false;
}

void TestNntpReply::serverAddress() {
    QFETCH(QString, text);
    QFETCH(bool, valid);
    const ServerAddress address = parseServerAddress(text);
    QCOMPARE(address.valid, valid);
    // For a text that is refused only the valid flag is checked, so the host, port and TLS values
    // in those rows are filler.
    if (!valid)
        return;
    QFETCH(QString, host);
    QFETCH(int, port);
    QFETCH(bool, tls);
    QCOMPARE(address.host, host);
    QCOMPARE(int(address.port), port);
    QCOMPARE(address.tls, tls);
}

// Runs the tests with a core application and no GUI, so no display is needed. The moc output is
// included below because the Q_OBJECT class is defined in a source file; without it the class
// would lack its meta-object code at link time.
QTEST_GUILESS_MAIN(TestNntpReply)
#include "tst_nntpreply.moc"
