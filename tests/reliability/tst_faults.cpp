// Faults of the server and of what it sends, against the whole engine with
// the pipeline in it: for each, the reaction the user sees, and afterwards
// every file either whole in its directory or not there at all.

#include "ReliabilityRig.h"

#include "engine/NewsErrors.h"
#include "pipeline/SampleEncoders.h"

#include <QTest>

#include <functional>
#include <map>
#include <vector>

using L = ScanLabel;

namespace {

// Upper limit in milliseconds for a wait. The waits poll a condition and end as soon as it holds,
// so a passing run does not take this long; only a failing one does.
constexpr int kWait = 20000;
const QByteArray kGroup = "alt.binaries.pictures";

// The group every case starts from: a uuencoded picture, a yEnc movie and a
// MIME Base64 picture.
std::vector<FakeArticle> threeFiles() {
    // Numbers and order are relied on below. The faults are written against "ARTICLE 1", "ARTICLE
    // 2" and "XOVER 1-3", and the subject cases change articles[0] and articles[1] by index, so
    // adding or moving an entry means going through the cases again.
    return {
        samplePost(1, "sunset.jpg", QStringLiteral("uu_single.txt")),
        samplePost(2, "film.mpg", QStringLiteral("yenc_single.txt")),
        samplePost(3, "beach.gif", QStringLiteral("bare_base64.txt"), {"Content-Transfer-Encoding: base64"})};
}

// The ARTICLE reply the store would give for an article, with body lines as given.
QByteArray articleReply(const FakeArticle& article, const QByteArray& body, bool withEnd = true) {
    // The body goes in as it is, without any dot-stuffing, and has to end its own last line,
    // because the closing "." must stand on a line by itself. With withEnd false the reply lacks
    // that terminator and the client cannot take the article as finished.
    const QByteArray n = QByteArray::number(article.number);
    QByteArray head = "220 " + n + " <" + n + "@fake.example>\r\nSubject: " + article.subject +
                      "\r\nNewsgroups: " + kGroup + "\r\n";
    for (const QByteArray& extra : article.extraHeaders)
        head += extra + "\r\n";
    return head + "\r\n" + body + (withEnd ? ".\r\n" : "");
}

// The message window's text for a failure: what went wrong in plain words,
// then the number and the client's description.
QByteArray something(const QString& number, const QString& description, const QString& suffix) {
    // Keyed by the error number as text, since callers pass it already converted. A number without
    // an entry, such as that of ProtocolError, is no mistake: its message simply has no plain
    // sentence.
    static const std::map<QString, QString> plain = {
        {QString::number(NewsError::ServerClosed), QStringLiteral("The server closed the connection.")},
        {QString::number(NewsError::ConnectionReset),
         QStringLiteral("The connection to the server was broken off (connection reset).")},
        {QString::number(NewsError::ReplyTooLong),
         QStringLiteral("The server sent more than this program takes in one reply: that article is passed "
                        "over.")},
    };
    const auto cause = plain.find(number);
    // With an entry the result has three parts: the fixed first line, the plain sentence on its
    // own line, then "number - description" with the suffix. Without one the second line drops out
    // entirely, leaving no blank line. The texts are compared exactly, so each newline counts.
    return (QStringLiteral("Something has gone wrong.\n") +
            (cause == plain.end() ? QString() : cause->second + QLatin1Char('\n')) + number +
            QStringLiteral(" - ") + description + suffix)
        .toUtf8();
}

// Declared ahead because the two types need each other: a Setup receives the Case, and a Case
// holds a Setup.
struct Case;
using Setup = std::function<void(ReliabilityRig&, Case&)>;

// One fault: how the world is set up, what the user is told, which files
// end up whole in the save-to directory, and what the group's stored
// position is once the run has done what it can.
struct Case {
    // Becomes the row's tag in the test output. It is a bare pointer that is read after the table
    // has been built, so it must point to a string literal.
    const char* name;
    // Not only descriptive. For a case with runEndsByItself, serverFaults cuts the server's reply
    // out of the first pair of double quotes in this text, so the quoted part must be exactly what
    // the script sends.
    const char* fault;
    // Runs after the group is in the store and before the engine is made, so it may change
    // articles, server options and settings. It gets the test's own copy of the case.
    Setup setup;
    // The ErrBox messages and the message boxes of the run, in order.
    QStringList errBox;
    // Also tells the test when a stalled run has got as far as it will: the wait before the stop
    // ends once the boxes shown equal this list.
    QStringList informations;
    std::map<QString, QString> files; // name -> sample it must equal
    // Serves twice: the run is waited for until the position is at least this, and afterwards it
    // must be exactly this. It stays 3 even where an article yields no file, because a passed-over
    // article counts as dealt with.
    int storedPosition = 3;
    bool runEndsByItself = false; // refused before the first group: nothing to stop
    int beeps = 0;
    // Runs while the engine waits, once it has asked for the article under the fault.
    std::function<void(ReliabilityRig&)> whileWaiting = {};
    int waitMs = kWait;
    int connections = 0;     // connections the run opens (0: not counted)
    int articlesSkipped = 0; // articles passed over: lines that could not be read, replies past the limits
    // Compared as a whole list, so the order and the number of the requests count as well as their
    // ranges.
    QByteArrayList overviews = {}; // the XOVER commands of the run (empty: not checked)
};

// The movie is posted as film.mpg but its content is the sample clip.mpg, hence the one pair whose
// names differ. Cases that lose a file start from this map and erase the entry.
std::map<QString, QString> allThree() {
    return {{QStringLiteral("sunset.jpg"), QStringLiteral("sunset.jpg")},
            {QStringLiteral("film.mpg"), QStringLiteral("clip.mpg")},
            {QStringLiteral("beach.gif"), QStringLiteral("beach.gif")}};
}

// Answers command on connection 1 with reply; everything else comes from the store.
Setup once(const QByteArray& command, const std::function<FakeReply(ReliabilityRig&)>& reply) {
    // The command and the reply are copied into the closure, while the rig is held by reference.
    // That works because the script lives in the rig's own server. Setting a script replaces the
    // one before, so a case can use this helper for one command only.
    return [command, reply](ReliabilityRig& r, Case&) {
        r.rig.server.script = [&r, command, reply](const QByteArray& sent,
                                                   int connection) -> std::optional<FakeReply> {
            // The command must match in full. Limiting the fault to connection 1 is what lets a
            // case recover: after a reconnect the same ARTICLE request is answered from the store.
            if (connection == 1 && sent == command)
                return reply(r);
            return std::nullopt;
        };
    };
}

// Looks up by article number, not by position in the list. The result refers into the server's own
// store, so it shows whatever the setup changed there and must not be kept across a change to the
// list.
const FakeArticle& article(ReliabilityRig& r, int n) {
    for (const FakeArticle& a : r.rig.server.groups[kGroup].articles) {
        if (a.number == n)
            return a;
    }
    // Ends the program, which is why no return follows. A wrong number here is an error in the
    // test itself, not a result to report.
    qFatal("no article %d", n);
}

QByteArray bodyOf(ReliabilityRig& r, int n) {
    return article(r, n).body;
}

// The first half of article 2, then the connection does what after says.
Setup halfOfArticle2(FakeReply::After after) {
    // The cut is by bytes and can fall in the middle of a line. The same halving is repeated in
    // serverFaults to work out which lines the client should hold, so both places must use the
    // same formula.
    return once("ARTICLE 2", [after](ReliabilityRig& r) {
        const QByteArray whole = articleReply(article(r, 2), bodyOf(r, 2));
        return FakeReply{whole.left(whole.size() / 2), after, 0, 0};
    });
}

// Answers each ARTICLE of connection 1 with what replies(n) gives: the
// replies of other articles, out of step with the requests.
Setup articlesOutOfStep(const std::function<QList<int>(int n)>& replies) {
    // The function is given the number asked for and returns the numbers whose replies are sent.
    // An empty list sends nothing at all, so the next reply on the wire is taken for this request;
    // a list of two sends one reply too many.
    return [replies](ReliabilityRig& r, Case&) {
        r.rig.server.script = [&r, replies](const QByteArray& sent,
                                            int connection) -> std::optional<FakeReply> {
            if (connection != 1 || !sent.startsWith("ARTICLE "))
                return std::nullopt;
            QByteArray data;
            // "ARTICLE " is eight characters long, so what follows is the number.
            for (const int n : replies(sent.mid(8).toInt()))
                data += articleReply(article(r, n), bodyOf(r, n));
            return FakeReply{data, FakeReply::After::Stay, 0, 0};
        };
    };
}

// Answers every XOVER from the store, with article 2's line replaced.
Setup overviewWithLine2(const QByteArray& line2) {
    // Applies to each connection, unlike once(): a line that cannot be read stays that way however
    // often it is asked for.
    return [line2](ReliabilityRig& r, Case&) {
        r.rig.server.script = [&r, line2](const QByteArray& sent, int) -> std::optional<FakeReply> {
            if (!sent.startsWith("XOVER "))
                return std::nullopt;
            // "XOVER 1-3" becomes "1" and "3". A request without an upper end would give 0 for it
            // and so select no lines, which means this script only suits requests with both ends.
            const QList<QByteArray> range = sent.mid(6).split('-');
            QByteArray lines;
            for (const FakeArticle& a : r.rig.server.groups[kGroup].articles) {
                if (a.number >= range.value(0).toInt() && a.number <= range.value(1).toInt())
                    lines += (a.number == 2 ? line2 : FakeNntpServer::overviewLine(a)) + "\r\n";
            }
            return FakeReply{"224 overview\r\n" + lines + ".\r\n", FakeReply::After::Stay, 0, 0};
        };
    };
}

// Builds the whole table anew at each call. The entries are filled by position, so a field added
// in the middle of Case shifts the values of those that spell out the later fields, such as the
// greeting and COMPRESS cases.
std::vector<Case> cases() {
    // Three endings that differ in small ways: this one has dots and a trailing blank, the one
    // called reconnect has a full stop and neither. They are compared to the letter, so they
    // cannot be merged.
    const QString reconnectDots = QStringLiteral("\nWill try to reconnect... ");
    const QString misfit = QStringLiteral("\nThe server's reply does not fit the protocol. This is reported "
                                          "once; the engine will try to reconnect... ");
    const QString reconnect = QStringLiteral("\nWill try to reconnect.");
    std::vector<Case> all;

    // All three files are expected although article 2 broke off: the half is dropped and the
    // article is fetched whole on the next connection, where the script no longer applies.
    all.push_back({"connection reset mid-article",
                   "ARTICLE 2: half the article, then RST",
                   halfOfArticle2(FakeReply::After::Reset),
                   {QString::fromUtf8(something(QString::number(NewsError::ConnectionReset),
                                                QStringLiteral("Connection reset by peer"), reconnectDots))},
                   {},
                   allThree()});

    all.push_back({"silence mid-article",
                   "ARTICLE 2: half the article, then nothing",
                   halfOfArticle2(FakeReply::After::Silence),
                   {},
                   {},
                   allThree()});
    all.back().whileWaiting = [](ReliabilityRig& r) {
        // The watchdog's deadline passes (2 minutes by default).
        r.rig.env.clock().advanceSeconds(121);
        // The deadline is 120 seconds and the test clock has moved 121, so this tick is the first
        // to find it passed, without waiting two real minutes. A QCOMPARE that fails in here
        // leaves only this lambda; the test records the failure and the caller goes on.
        r.engine->Timer_Timer();
        QCOMPARE(r.rig.view.label(L::lbTimer),
                 QStringLiteral("No response after 2 minutes. Will try to reconnect..."));
    };

    // All the data has arrived, yet the article must not be taken as complete: without the final
    // "." the client cannot tell a finished article from one cut at a line end. It is therefore
    // reported and fetched again.
    all.push_back(
        {"data block cut before its \".\"",
         "ARTICLE 2: the whole article without the final \".\", then FIN",
         once("ARTICLE 2",
              [](ReliabilityRig& r) {
                  return FakeReply{articleReply(article(r, 2), bodyOf(r, 2), false), FakeReply::After::Close,
                                   0, 0};
              }),
         {QString::fromUtf8(something(QString::number(NewsError::ServerClosed),
                                      QStringLiteral("The remote host closed the connection"), reconnect))},
         {},
         allThree()});

    all.push_back({"bare LF line ends",
                   "ARTICLE 1: every line of the uuencoded body ends in LF alone",
                   once("ARTICLE 1",
                        [](ReliabilityRig& r) {
                            QByteArray body = bodyOf(r, 1);
                            // Only the body is changed; header lines and the closing line keep
                            // CRLF. The final "." now follows a lone LF, so the client has to
                            // recognise the end of the article there too.
                            body.replace("\r\n", "\n");
                            return FakeReply{articleReply(article(r, 1), body), FakeReply::After::Stay, 0, 0};
                        }),
                   {},
                   {},
                   allThree()});

    all.push_back({"bare CR lines",
                   "ARTICLE 1: a line holding only CR after every uuencoded line",
                   once("ARTICLE 1",
                        [](ReliabilityRig& r) {
                            QByteArray body = bodyOf(r, 1);
                            // Each "\r\n" is followed by a further line made of one CR and its own
                            // CRLF. The decoder therefore meets a line that is not empty yet holds
                            // no data between every two lines of uuencoded text.
                            body.replace("\r\n", "\r\n\r\r\n");
                            return FakeReply{articleReply(article(r, 1), body), FakeReply::After::Stay, 0, 0};
                        }),
                   {},
                   {},
                   allThree()});

    all.push_back({"long body line within the limit",
                   "ARTICLE 1: a line of 990 kB of words before the uuencoded data",
                   once("ARTICLE 1",
                        [](ReliabilityRig& r) {
                            // "long line, " is 11 bytes, and 90000 of them make 990000, just under
                            // the 1 MiB limit of 1048576 bytes. The one connection checked below
                            // shows that the line was accepted and not cut off.
                            const QByteArray body =
                                QByteArray("long line, ").repeated(90000) + "\r\n" + bodyOf(r, 1);
                            return FakeReply{articleReply(article(r, 1), body), FakeReply::After::Stay, 0, 0};
                        }),
                   {},
                   {},
                   allThree()});
    all.back().connections = 1;

    // A reply past the limits: the article is skipped with a message and
    // the rest comes on a new connection.
    auto tooLong = [&](const char* name, const char* fault, Setup setup, int n, const QString& file) {
        const QString text =
            QStringLiteral("Article %1 is longer than 64 MiB or has a line longer than 1 MiB; the "
                           "connection was closed")
                .arg(n);
        // The case starts with all three files and then loses the one that is too long. The stored
        // position stays at the default 3, so the test also requires that the run moves past the
        // article instead of asking for it again for ever.
        all.push_back(
            {name,
             fault,
             std::move(setup),
             {QString::fromUtf8(something(QString::number(NewsError::ReplyTooLong), text, reconnectDots))},
             {},
             allThree()});
        all.back().files.erase(file);
        all.back().connections = 2;
        all.back().articlesSkipped = 1;
    };
    tooLong("body line past the limit", "ARTICLE 1: a line of 4 MiB of words before the uuencoded data",
            once("ARTICLE 1",
                 [](ReliabilityRig& r) {
                     // 400000 times 11 bytes is 4400000, more than four times the line limit,
                     // while the article as a whole stays far below 64 MiB. It is thus the line
                     // length alone that stops it.
                     const QByteArray body =
                         QByteArray("long line, ").repeated(400000) + "\r\n" + bodyOf(r, 1);
                     return FakeReply{articleReply(article(r, 1), body), FakeReply::After::Stay, 0, 0};
                 }),
            1, QStringLiteral("sunset.jpg"));
    // Article 2's header, then unit over and over without end.
    auto endless = [](const QByteArray& unit) {
        return once("ARTICLE 2", [unit](ReliabilityRig& r) {
            // The header comes complete and without a terminator, then the unit is repeated up to
            // 2^40 bytes. That is 1 TiB, far more than can be sent within the wait, so the case
            // can only pass if the client breaks off by itself.
            FakeReply reply{articleReply(article(r, 2), {}, false)};
            reply.endlessUnit = unit;
            reply.endlessBytes = qint64(1) << 40;
            return reply;
        });
    };
    // The unit holds no line end, so the line grows by 64 KiB at a time and reaches the 1 MiB
    // limit after 16 units, long before the limit for the whole article.
    tooLong("never-ending line", "ARTICLE 2: the header, then one line that never ends",
            endless(QByteArray(64 << 10, 'y')), 2, QStringLiteral("film.mpg"));
    // Here every line is short, 78 bytes and CRLF, so the line limit is never touched. One unit is
    // 800 times 80, or 64000 bytes, and the 64 MiB limit for the article is passed in the 1049th
    // unit.
    tooLong("never-ending body", "ARTICLE 2: the header, then body lines that never end",
            endless(QByteArray(78, 'z').append("\r\n").repeated(800)), 2, QStringLiteral("film.mpg"));

    all.push_back({"never-ending overview line",
                   "XOVER: article 1's line, then article 2's line that never ends",
                   once("XOVER 1-3",
                        [](ReliabilityRig& r) {
                            // Article 2's line is begun with its number before it runs on without
                            // end. That gives the client the number it needs to name the article
                            // in the message and to leave it out later.
                            FakeReply reply{"224 overview\r\n" + FakeNntpServer::overviewLine(article(r, 1)) +
                                            "\r\n2\tfilm.mpg\t"};
                            reply.endlessUnit = QByteArray(64 << 10, 'o');
                            reply.endlessBytes = qint64(1) << 40;
                            return reply;
                        }),
                   {QString::fromUtf8(something(QString::number(NewsError::ProtocolError),
                                                QStringLiteral("The connection was closed: the overview "
                                                               "line of article 2 is longer than 1 MiB"),
                                                misfit))},
                   {},
                   allThree()});
    // Article 2 is given up, so its file is absent and it counts as skipped, while articles 1 and
    // 3 come on the second connection and the position still reaches 3.
    all.back().files.erase(QStringLiteral("film.mpg"));
    all.back().connections = 2;
    all.back().articlesSkipped = 1;
    // On the new connection no batch reaches article 2 again.
    all.back().overviews = {"XOVER 1-3", "XOVER 1-1", "XOVER 3-3"};

    all.push_back(
        {"very long status line",
         "ARTICLE 2: a status line of 3000 bytes",
         once("ARTICLE 2",
              [](ReliabilityRig&) {
                  // The reply starts with the right code, 220, but is far longer than the 512
                  // octets NNTP allows for a status line. It is treated as a breach of the
                  // protocol, and article 2 is then fetched normally on the next connection.
                  return FakeReply{"220 " + QByteArray(3000, 'x') + "\r\n", FakeReply::After::Stay, 0, 0};
              }),
         {QString::fromUtf8(something(QString::number(NewsError::ProtocolError),
                                      QStringLiteral("The server's reply is not NNTP"), misfit))},
         {},
         allThree()});

    // Replies out of step with the requests, all three asked for at once:
    // the first reply that names another article closes the connection,
    // and each article comes again on the next, from its own reply.
    auto outOfStep = [&](const char* name, const char* fault, const std::function<QList<int>(int)>& replies,
                         const char* misnamed) {
        all.push_back({name,
                       fault,
                       articlesOutOfStep(replies),
                       {QString::fromUtf8(something(
                           QString::number(NewsError::ProtocolError),
                           QStringLiteral("The reply to ARTICLE 2 does not name that article (%1); the "
                                          "connection was closed")
                               .arg(QLatin1String(misnamed)),
                           misfit))},
                       {},
                       allThree()});
        all.back().connections = 2;
    };
    outOfStep(
        "reply repeated", "ARTICLE 1 is answered twice",
        [](int n) {
            // The replies arrive as 1, 1, 2, 3. The first answers ARTICLE 1, and the second copy
            // is then matched with ARTICLE 2, hence "220 1".
            return n == 1 ? QList<int>{1, 1} : QList<int>{n};
        },
        "220 1 <1@fake.example>");
    outOfStep(
        "reply skipped", "ARTICLE 2 is not answered",
        [](int n) { return n == 2 ? QList<int>{} : QList<int>{n}; }, "220 3 <3@fake.example>");
    outOfStep(
        "replies out of order", "ARTICLE 2 and ARTICLE 3 are answered in each other's place",
        [](int n) { return QList<int>{n == 2   ? 3
                                      : n == 3 ? 2
                                               : n}; }, "220 3 <3@fake.example>");

    // The fault lies in the store, not in a script. The file name must come out with the byte 0xE9
    // read as Latin-1, that is as U+00E9, and the content must be that of the unchanged picture.
    all.push_back(
        {"8-bit subject",
         "overview subject \"Caf\\xe9.jpg\" in Latin-1",
         [](ReliabilityRig& r, Case&) { r.rig.server.groups[kGroup].articles[0].subject = "Caf\xe9.jpg"; },
         {},
         {},
         allThree()});
    all.back().files.erase(QStringLiteral("sunset.jpg"));
    all.back().files[QStringLiteral("Caf\u00e9.jpg")] = QStringLiteral("sunset.jpg");

    all.push_back({"RFC 2047 subjects",
                   "\"=?ISO-8859-1?Q?Strand_Caf=E9?= sunset.jpg\" and a Base64 encoded word",
                   [](ReliabilityRig& r, Case&) {
                       // Encoded words are not decoded: the name after a blank is found,
                       // a name hidden inside an encoded word is not.
                       r.rig.server.groups[kGroup].articles[0].subject =
                           "=?ISO-8859-1?Q?Strand_Caf=E9?= sunset.jpg";
                       r.rig.server.groups[kGroup].articles[1].subject = "=?UTF-8?B?ZmlsbS5tcGc=?=";
                   },
                   {},
                   {},
                   allThree()});
    // No name is found in the subject of article 2, so nothing is saved for it. That is not an
    // error: the article is not counted as skipped, and the position moves on to 3.
    all.back().files.erase(QStringLiteral("film.mpg"));

    // An XOVER line normally has eight fields; this one stops after the Message-ID. Only the line
    // is passed over: the connection stays open, the article counts as skipped and its neighbours
    // are fetched.
    all.push_back({"overview line with missing fields",
                   "XOVER: the line of article 2 holds five fields",
                   overviewWithLine2("2\tfilm.mpg\tf@x\tdate\t<2@x>"),
                   {},
                   {},
                   allThree()});
    all.back().files.erase(QStringLiteral("film.mpg"));
    all.back().connections = 1;
    all.back().articlesSkipped = 1;

    all.push_back({"overview line with non-numeric numbers",
                   "XOVER: article 2's number field reads \"two\", its byte count \"many\"",
                   overviewWithLine2("two\tfilm.mpg\tf@x\tdate\t<2@x>\t\tmany\t9"),
                   {},
                   {},
                   allThree()});
    all.back().files.erase(QStringLiteral("film.mpg"));
    all.back().connections = 1;
    all.back().articlesSkipped = 1;

    // The expected ErrBox text is left empty because it is built from the engine's own help text
    // once there is an engine; serverFaults fills it in. The values at the end are position 0, a
    // run that ends by itself, and one beep.
    all.push_back({"greeting 400",
                   "the greeting is \"400 too busy\"",
                   once("(greeting)", [](ReliabilityRig&) { return FakeReply::line("400 too busy"); }),
                   {},
                   {},
                   {},
                   0,
                   true,
                   1});
    all.push_back({"greeting 502",
                   "the greeting is \"502 go away\"",
                   once("(greeting)", [](ReliabilityRig&) { return FakeReply::line("502 go away"); }),
                   {},
                   {},
                   {},
                   0,
                   true,
                   1});
    all.push_back({"COMPRESS refused",
                   "CAPABILITIES offers COMPRESS DEFLATE; COMPRESS is answered \"403 unable to compress\"",
                   [](ReliabilityRig& r, Case& c) {
                       r.rig.server.compresses = true;
                       // Builds the script and installs it at once by calling the Setup that
                       // once() returns. The offer in CAPABILITIES has to be switched on as well,
                       // or the client would have no reason to send the command.
                       once("COMPRESS DEFLATE",
                            [](ReliabilityRig&) { return FakeReply::line("403 unable to compress"); })(r, c);
                   },
                   {},
                   {},
                   allThree(),
                   3,
                   false,
                   0,
                   {},
                   kWait,
                   1});
    // With compression accepted nothing may look different to the user: the same three files, no
    // message, and still one connection.
    all.push_back({"COMPRESS taken",
                   "CAPABILITIES offers COMPRESS DEFLATE, COMPRESS is answered 206: every reply deflated",
                   [](ReliabilityRig& r, Case&) { r.rig.server.compresses = true; },
                   {},
                   {},
                   allThree(),
                   3,
                   false,
                   0,
                   {},
                   kWait,
                   1});
    all.push_back({"refused login",
                   "AUTHINFO PASS is answered \"481 authentication failed\"",
                   [](ReliabilityRig& r, Case& c) {
                       r.rig.server.requiresLogin = true;
                       r.rig.app.AppSettings.PasswordRequired = true;
                       r.rig.app.AppSettings.UserName = QStringLiteral("reader");
                       r.rig.app.AppSettings.Password = QStringLiteral("s3cret'\"pw");
                       // The password contains both kinds of quotation mark. Since the script
                       // compares the whole command, the 481 is given only if the password arrives
                       // exactly as it was set, neither quoted nor escaped.
                       once("AUTHINFO PASS s3cret'\"pw", [](ReliabilityRig&) {
                           return FakeReply::line("481 authentication failed");
                       })(r, c);
                   },
                   {},
                   {},
                   {},
                   0,
                   true,
                   1});
    return all;
}

} // namespace

// Each test function builds its own rig, so no server, store or directory is shared between rows.
// The class is declared in a .cpp file, which is why the generated .moc has to be included at the
// end.
class TestFaults final : public QObject {
    Q_OBJECT
private Q_SLOTS:
    // Keeps number and date formatting by default-constructed locales independent of the machine
    // the tests run on.
    void initTestCase() { QLocale::setDefault(QLocale::c()); }
    void serverFaults_data();
    void serverFaults();
    void articleNumbersPast31Bits_data();
    void articleNumbersPast31Bits();
    void stopNowWithReadAheadInFlight();
    void unknownHost();
};

void TestFaults::serverFaults_data() {
    QTest::addColumn<int>("index");
    // A row carries only the index, as a Case has no meta type to travel in a column. The test
    // function builds the table again, so the order must be the same at every call.
    const std::vector<Case> all = cases();
    for (size_t i = 0; i < all.size(); ++i)
        QTest::newRow(all[i].name) << int(i);
}

void TestFaults::serverFaults() {
    QFETCH(int, index);
    // A copy, because errBox may be filled in below and the setup is allowed to change the case.
    Case c = cases()[size_t(index)];
    ReliabilityRig r;
    r.rig.server.groups[kGroup] = groupOf(threeFiles());
    const int id = r.rig.addGroup(QString::fromLatin1(kGroup));
    c.setup(r, c);
    ScanEngine& engine = r.make();
    engine.Scan_Click();

    if (c.runEndsByItself) {
        QVERIFY(waitUntil([&] { return !r.rig.app.Scanning; }, kWait));
        // Refused while connecting: the long help text with the cause, and
        // the window back to its idle look. The reply is the fault's quoted one.
        const QString reply = QString::fromLatin1(c.fault).section(u'"', 1, 1);
        // For the fault text 'the greeting is "400 too busy"', splitting at the quotes and taking
        // part 1 gives 400 too busy. The expected text comes from the engine's own functions, so
        // the next check makes sure that the server's reply really appears in it.
        c.errBox = QStringList{engine.ServerErrorText(engine.failureCause(NewsError::FailureCode, reply))};
        QVERIFY2(c.errBox.first().contains(reply), qPrintable(c.errBox.first()));
    } else {
        if (c.whileWaiting) {
            // Article 2 must have been requested on the first connection before time is moved on;
            // otherwise the silence would fall on some earlier step.
            QVERIFY(waitUntil([&] { return r.fetched().contains(2) && r.rig.server.connectionCount() == 1; },
                              kWait));
            // The half article arrives: the client holds its body's lines that came whole.
            const QByteArray whole = articleReply(article(r, 2), bodyOf(r, 2));
            // Takes the half that was sent, drops the header with its blank line, and then cuts
            // back to the last complete line, because the remainder of a broken line need not be
            // visible yet.
            QByteArray lines = whole.left(whole.size() / 2).mid(whole.indexOf("\r\n\r\n") + 4);
            lines.truncate(lines.lastIndexOf("\r\n") + 2);
            // Needed because every text starts with an empty one: without this check the wait
            // below could succeed before anything had arrived.
            QVERIFY(!lines.isEmpty());
            QVERIFY(waitUntil([&] { return r.engine->client().ArticleText().startsWith(lines); }, kWait));
            c.whileWaiting(r);
        }
        const bool reached = waitUntil(
            [&] {
                r.rig.passWait();
                // At least, not equal, so that a position that runs too far ends the wait at once
                // and is caught by the exact comparison later. A position not yet stored reads as
                // 0.
                return r.rig.lastMessageID(id).toInt() >= c.storedPosition;
            },
            c.waitMs);
        QVERIFY(reached);
        // Whatever the run does next (poll for news, or stand stalled), it stops on request.
        QVERIFY(waitUntil(
            [&] {
                // A run that stalls with a message never becomes idle, so its message boxes mark
                // the end instead. The test for an empty list matters: without it two empty lists
                // would be equal and the wait would end immediately.
                return engine.idleWaiting() ||
                       (!c.informations.isEmpty() && r.rig.env.messages().informations == c.informations);
            },
            kWait));
        QVERIFY(r.stop());
    }
    // From here on both branches meet: whatever the fault, the messages, the position and the
    // directories are checked in the same way.
    QCOMPARE(r.rig.view.errBox, c.errBox);
    QCOMPARE(r.rig.env.messages().informations, c.informations);
    QCOMPARE(r.rig.env.messages().beeps, c.beeps);
    QVERIFY(!r.rig.app.Scanning);
    QCOMPARE(r.rig.lastMessageID(id).toInt(), c.storedPosition);
    if (c.connections > 0)
        QCOMPARE(r.rig.server.connectionCount(), c.connections);
    QCOMPARE(r.engine->context().ArticlesSkipped, c.articlesSkipped);
    if (!c.overviews.isEmpty())
        QCOMPARE(r.rig.sent("XOVER"), c.overviews);

    const QString dir = r.saveDir(id);
    QStringList expected;
    for (const auto& [name, sample] : c.files) {
        expected << name;
        // Compares whole contents, so a file cut short or with damaged bytes fails even though its
        // name is right.
        QCOMPARE(fileBytes(dir + name), sampleBytes(sample));
    }
    expected.sort();
    // The names must match exactly, which also catches files that should not be there, such as a
    // truncated article saved under its proper name. The empty parts directory then shows that no
    // fragment stayed behind.
    QCOMPARE(filesIn(dir), expected);
    QCOMPARE(filesIn(r.partsDir()), QStringList());

    // Only words the report line; nothing is checked here. The order of the tests matters, since
    // an article past the limits has both an ErrBox message and a skipped count and has to be
    // reported by its message.
    const QString reaction =
        c.runEndsByItself       ? QStringLiteral("beep, ErrBox: the server help text; run ended")
        : !c.errBox.isEmpty()   ? QStringLiteral("ErrBox: ") + c.errBox.join(QStringLiteral(" / "))
        : c.articlesSkipped > 0 ? QStringLiteral("line passed over as done, same connection")
        : !c.informations.isEmpty()
            ? QStringLiteral("message: ") + c.informations.join(QStringLiteral(" / ")) +
                  QStringLiteral("; run stalled until Stop Now")
        : c.whileWaiting
            ? QStringLiteral("watchdog: \"No response after 2 minutes. Will try to reconnect...\"")
            : QStringLiteral("none needed");
    qInfo("case | %s | %s | %s | %lld files whole, parts directory empty, position %d", c.name, c.fault,
          qPrintable(QString(reaction).replace(u'\n', u' ')), qint64(c.files.size()), c.storedPosition);
}

void TestFaults::articleNumbersPast31Bits_data() {
    QTest::addColumn<QList<qint64>>("numbers"); // the group's articles: the three files, then text posts
    QTest::addColumn<qint64>("stored");         // -1: a new group
    QTest::addColumn<QByteArrayList>("overviews");
    QTest::addColumn<int>("files");
    // 2147483647 is 2^31 - 1, the largest signed 32-bit number. One more than the group's end no
    // longer fits in 32 bits, so the batch limits have to be worked out in a wider type.
    QTest::newRow("group ending at 2147483647")
        << QList<qint64>{2147483645, 2147483646, 2147483647} << qint64(-1)
        << QByteArrayList{"XOVER 2147483645-2147483647"} << 3;
    QTest::newRow("group ending at 2147483600")
        << QList<qint64>{2147483598, 2147483599, 2147483600} << qint64(-1)
        << QByteArrayList{"XOVER 2147483598-2147483600"} << 3;
    QTest::newRow("211 5 4000000000 4000000004")
        << QList<qint64>{4000000000, 4000000001, 4000000002, 4000000003, 4000000004} << qint64(-1)
        << QByteArrayList{"XOVER 4000000000-4000000004"} << 3;
    // The stored number is 2^32 - 1, so the request starts at 2^32. The first two articles,
    // sunset.jpg and film.mpg, lie at or before it and are not fetched again; of the three files
    // only beach.gif is left, hence 1.
    QTest::newRow("stored 4294967295, resumed past 2^32")
        << QList<qint64>{4294967290, 4294967295, 4294967296, 4294967297, 4294967298} << qint64(4294967295)
        << QByteArrayList{"XOVER 4294967296-4294967298"} << 1;
}

// Article numbers of today's servers, past 2^31 and 2^32: every article is
// scanned, the batch ends at the group's end, the position is stored whole,
// and once at the end the group is selected again without an overview.
void TestFaults::articleNumbersPast31Bits() {
    QFETCH(QList<qint64>, numbers);
    QFETCH(qint64, stored);
    QFETCH(QByteArrayList, overviews);
    QFETCH(int, files);
    ReliabilityRig r;
    std::vector<FakeArticle> articles = threeFiles();
    // Rows with five numbers get text posts after the three files. They are created with number 0,
    // which the next loop replaces.
    while (articles.size() < size_t(numbers.size()))
        articles.push_back(samplePost(0, "notes", QString()));
    for (qsizetype i = 0; i < numbers.size(); ++i)
        articles[size_t(i)].number = numbers[i];
    r.rig.server.groups[kGroup] = groupOf(articles);
    // A negative value stands for a group that has never been read and is stored as a null value,
    // not as -1.
    const int id =
        r.rig.addGroup(QString::fromLatin1(kGroup), true, stored < 0 ? QVariant() : QVariant(stored));
    r.make().Scan_Click();
    const qint64 last = numbers.last();
    QVERIFY(waitUntil(
        [&] {
            r.rig.passWait();
            // Reaching the last position is not enough: the wait goes on until GROUP has been sent
            // three times, so that an overview wrongly requested after the group is selected again
            // would show up in the comparison below.
            return r.rig.lastMessageID(id).toLongLong() == last && r.rig.sent("GROUP").size() >= 3;
        },
        kWait));
    QVERIFY(r.stop());
    QCOMPARE(r.rig.sent("XOVER"), overviews);
    QCOMPARE(r.rig.lastMessageID(id).toLongLong(), last);
    QVERIFY(r.rig.env.messages().informations.isEmpty());
    QCOMPARE(r.rig.view.errBox, QStringList());
    QCOMPARE(r.rig.server.connectionCount(), 1);
    // Every article after the stored position, each asked for by its full number.
    QByteArrayList heads;
    for (const qint64 n : numbers) {
        // With stored at -1 this takes in all the numbers; in the resumed row it leaves the three
        // from 4294967296 on.
        if (n > stored)
            heads << "HEAD " + QByteArray::number(n);
    }
    // The engine may ask for the header first or for the article directly, so either command will
    // do. Comparing all the digits exposes a number cut to 32 bits: 4294967297 would turn into 1.
    for (const QByteArray& head : heads)
        QVERIFY2(r.rig.server.commands.contains(head) ||
                     r.rig.server.commands.contains("ARTICLE " + head.mid(5)),
                 head.constData());
    const QString dir = r.saveDir(id);
    const QStringList saved = filesIn(dir);
    QCOMPARE(saved.size(), files);
    for (const QString& name : saved)
        QCOMPARE(fileBytes(dir + name),
                 sampleBytes(name == QStringLiteral("film.mpg") ? QStringLiteral("clip.mpg") : name));
    qInfo("case | %s | GROUP \"%s\" | none needed | overview requests: %s; %d files saved; position %lld; "
          "one connection",
          QTest::currentDataTag(),
          qPrintable(QStringLiteral("211 %1 %2 %3").arg(numbers.size()).arg(numbers.first()).arg(last)),
          overviews.join(", ").constData(), files, last);
}

// Stop Now while an article arrives slowly with several more asked for
// behind it: the run ends without reading what was asked ahead, nothing is
// recorded for the article in flight, and the next run fetches it whole.
void TestFaults::stopNowWithReadAheadInFlight() {
    constexpr int kMovies = 8;
    // Size before encoding. It serves again below as the limit for what may still be sent after
    // the stop.
    constexpr qsizetype kMovieBytes = 300000;
    ReliabilityRig r;
    std::vector<FakeArticle> articles;
    std::map<QString, QByteArray> movies;
    for (int n = 1; n <= kMovies; ++n) {
        const QByteArray name = "movie" + QByteArray::number(n) + ".mpg";
        const QByteArray data = SampleEncoders::randomBytes(quint32(n), kMovieBytes);
        FakeArticle post;
        post.number = n;
        post.subject = "\"" + name + "\" yEnc (1/1)";
        post.body = SampleEncoders::yenc(data, name);
        articles.push_back(post);
        // The raw bytes are kept under the file name so that the files saved by the second run can
        // be compared with them.
        movies[QString::fromLatin1(name)] = data;
    }
    r.rig.server.groups[kGroup] = groupOf(articles);
    // About 3 MB/s: every movie is asked for long before it has arrived.
    r.rig.server.chunkSize = 16 << 10;
    // One chunk of 16 KiB every 5 ms is about 3.2 MB/s, so a movie of 300000 bytes needs 19
    // chunks, or some 95 ms. That leaves time to stop in the middle of one.
    r.rig.server.chunkDelayMs = 5;
    const int id = r.rig.addGroup(QString::fromLatin1(kGroup));
    ScanEngine& engine = r.make();
    engine.Scan_Click();
    QVERIFY(waitUntil(
        [&] {
            // All three conditions are needed: the engine is waiting for an article, all eight
            // have been requested, and part of the current one has arrived. Only then is there
            // both an article in flight and a queue behind it.
            return r.rig.context().State == SessionState::AwaitArticle && r.fetched().size() == kMovies &&
                   engine.client().ArticleText().size() > 0;
        },
        kWait));
    const qint64 inFlight = r.rig.context().Current.ArticleNo;
    // Read just before the stop, so that the difference afterwards covers only what the server
    // sent while the run was ending.
    const qint64 sentAtStop = r.rig.server.bytesSent();
    QVERIFY(r.stop());
    const qint64 sentAfterStop = r.rig.server.bytesSent() - sentAtStop;
    QCOMPARE(r.rig.view.label(L::lbStatus), QStringLiteral("Not scanning."));
    // Less than one movie may follow the stop. Had the run read everything it had requested, up to
    // eight movies would have been sent.
    QVERIFY2(sentAfterStop < kMovieBytes, qPrintable(QString::number(sentAfterStop)));
    const QVariant stored = r.rig.lastMessageID(id);
    // Null is right when the first movie was the one in flight, as nothing had been finished by
    // then. Otherwise the position must lie before the interrupted article, or the next run would
    // pass it over.
    QVERIFY2(stored.isNull() || stored.toLongLong() < inFlight, qPrintable(stored.toString()));

    // The next run, at full speed.
    r.rig.server.chunkSize = 0;
    engine.Scan_Click();
    QVERIFY(waitUntil(
        [&] {
            r.rig.passWait();
            return r.rig.lastMessageID(id).toInt() == kMovies;
        },
        kWait));
    QVERIFY(r.stop());
    // Once before the stop and once in the second run, which shows that the interrupted article
    // was requested anew and not pieced together from what had already come.
    QCOMPARE(r.fetched().count(int(inFlight)), 2);
    const QString dir = r.saveDir(id);
    QStringList names;
    for (const auto& [name, data] : movies) {
        names << name;
        QVERIFY2(fileBytes(dir + name) == data, qPrintable(name));
    }
    names.sort();
    QCOMPARE(filesIn(dir), names);
    QCOMPARE(filesIn(r.partsDir()), QStringList());
    QCOMPARE(r.rig.view.errBox, QStringList());
    qInfo(
        "case | Stop Now with read-ahead in flight | %d movies of 300 kB asked for at once, sent at about 3 "
        "MB/s; "
        "Stop Now while article %lld arrives | \"Not scanning.\" | %lld bytes sent after Stop; article %lld "
        "not recorded, fetched whole by the next run; %d files whole",
        kMovies, inFlight, sentAfterStop, inFlight, kMovies);
}

void TestFaults::unknownHost() {
    ReliabilityRig r;
    r.rig.view.server = QStringLiteral("no-such-host.invalid");
    // The server name is set both in the window and in the settings, so that the two agree when
    // the scan starts.
    r.rig.app.AppSettings.NewsServer = r.rig.view.server;
    r.rig.addGroup(QString::fromLatin1(kGroup));
    ScanEngine& engine = r.make();
    engine.Scan_Click();
    // There is no wait in between: the failed lookup must have been reported, and the scan ended,
    // by the time Scan_Click returns. The name ends in .invalid, a domain reserved so that it
    // never resolves.
    QCOMPARE(r.rig.view.errBox,
             QStringList{engine.ServerErrorText(engine.failureCause(NewsError::HostNotFound, {})) +
                         QStringLiteral("\n\nScan_Click")});
    QCOMPARE(r.rig.env.messages().beeps, 1);
    QVERIFY(!r.rig.app.Scanning);
    qInfo(
        "case | unknown host | server box \"no-such-host.invalid\" | beep, ErrBox: the server help text and "
        "\"Scan_Click\"; window idle | nothing connected");
}

// Runs the tests with a core application and an event loop but no GUI, so no display is needed.
QTEST_GUILESS_MAIN(TestFaults)
#include "tst_faults.moc"
