/*
 * Checks how a post's subject and header lines become a file name, a part number, a part total and
 * a kind, and which file names may be used on disk. Each test is driven by a table: the function
 * ending in _data adds the rows and the test of the same name fetches them column by column, so
 * both must agree on column names and types. The scan and cross-post tests build a fresh pipeline
 * over fakes for each row, while the extension and file name tests call the free functions
 * directly. The application context is shared by the rows, so settings a row depends on have to be
 * set again each time.
 */
#include "PipelineFakes.h"

#include "core/AppSettings.h"
#include "pipeline/PostFileName.h"
#include "support/TestEnvironment.h"

#include <QTest>

class TestRecogniser : public QObject {
    Q_OBJECT
private Q_SLOTS:
    void initTestCase();
    void scanForBinaryPost_data();
    void scanForBinaryPost();
    void extensionTurnedOff_data();
    void extensionTurnedOff();
    void crossPostCountsEveryComma_data();
    void crossPostCountsEveryComma();
    void postFileNameRule_data();
    void postFileNameRule();

private:
    // Created once in initTestCase and kept for the whole run. Anything a row stores in it is
    // still there for the next row.
    std::unique_ptr<TestEnvironment> m_env;
};

void TestRecogniser::initTestCase() {
    m_env = std::make_unique<TestEnvironment>();
    m_env->context();
}

namespace {
// Builds a Newsgroups value with the given number of commas, which means one group more: groups(2)
// gives "alt.binaries.pictures,alt.g0,alt.g1".
QByteArray groups(int commas) {
    QByteArray value = "alt.binaries.pictures";
    for (int i = 0; i < commas; ++i)
        value += ",alt.g" + QByteArray::number(i);
    return value;
}
} // namespace

void TestRecogniser::scanForBinaryPost_data() {
    QTest::addColumn<QString>("subject");
    QTest::addColumn<QStringList>("headerLines");
    QTest::addColumn<int>("commas");
    QTest::addColumn<QString>("downloadImages"); // stored text; empty: not stored
    QTest::addColumn<QString>("downloadMovies");
    QTest::addColumn<QString>("name");
    QTest::addColumn<int>("partNo");
    QTest::addColumn<int>("partTotal");
    QTest::addColumn<QString>("kind");
    QTest::addColumn<QString>("subjectAfter");
    QTest::addColumn<int>("crossSkipped");
    QTest::addColumn<QString>("report");

    // Stands for "not stored" in the two settings columns, and for an empty name or no report in
    // the columns of expected results.
    const QString none;
    const QStringList noHeaders;
    // Shorthand for rows that depend on the subject alone: no header lines, no commas, nothing
    // stored, the subject left as it was, nothing skipped and nothing reported. Rows that need
    // another value in one of these columns are written out in full further down.
    auto row = [&](const char* tag, const QString& subject, const QString& name, int partNo, int partTotal,
                   const QString& kind) {
        QTest::newRow(tag) << subject << noHeaders << 0 << none << none << name << partNo << partTotal << kind
                           << subject << 0 << none;
    };
    const QString image = QStringLiteral("Image");
    const QString movie = QStringLiteral("Movie");

    // The edge cases of the recogniser.
    row("single part by total 1", QStringLiteral("Beach.JPG (1/1)"), QStringLiteral("Beach.JPG"), 1, 1,
        image);
    // The name is found by walking back from the extension. Here the walk ends at the quote before
    // sunset.jpg, so neither the quote nor the words before it get into the name.
    row("walk back stops at a double quote", QStringLiteral("Sunset series - \"sunset.jpg\" (2/5)"),
        QStringLiteral("sunset.jpg"), 2, 5, image);
    // Without a readable pair in parentheses the result is part 1 with total 0, where 0 means the
    // total is unknown. The [1/3] therefore leaves no trace.
    row("square brackets are not parsed", QStringLiteral("clip.mpeg [1/3]"), QStringLiteral("clip.mpeg"), 1,
        0, movie);
    // If either half cannot be read, both are given up. "Part 1" is no number, so the 2 is not
    // used as a total either.
    row("Part 1 is no number", QStringLiteral("movie.avi (Part 1/2)"), QStringLiteral("movie.avi"), 1, 0,
        movie);
    // A second pair of parentheses after the numbers does no harm, as the first closing one
    // already follows the slash. In the next row the remark comes first, its closing parenthesis
    // stands before the slash, and the pair is not read.
    row("pair before a remark", QStringLiteral("pic.jpg (1/2) (repost)"), QStringLiteral("pic.jpg"), 1, 2,
        image);
    row("closing parenthesis before the slash", QStringLiteral("pic.jpg (repost) (1/2)"),
        QStringLiteral("pic.jpg"), 1, 0, image);
    // Zero is a valid part number and must not be replaced by the default of 1.
    row("part number 0", QStringLiteral("holiday.jpg (0/4)"), QStringLiteral("holiday.jpg"), 0, 4, image);
    // The walk back stops at the blank and yields C:\pics\cat.gif, which holds forbidden
    // characters. The name is refused as a whole, not trimmed to cat.gif, and the part numbers
    // stay 0. The kind is still set, because the extension had been recognised by then.
    row("colon and backslashes", QStringLiteral("Re: nice C:\\pics\\cat.gif"), none, 0, 0, image);
    // Extensions are tried in table order over the whole subject, so .jpg wins although .gif
    // stands further left.
    row("table order beats subject order", QStringLiteral("a.gif and b.jpg"), QStringLiteral("b.jpg"), 1, 0,
        image);
    // The extension need not end a word: the name is cut right behind it, and photo.jpgs becomes
    // photo.jpg.
    row("text after the extension is cut", QStringLiteral("photo.jpgs"), QStringLiteral("photo.jpg"), 1, 0,
        image);
    // A product name counts as advertising only when it is found after the first character. This
    // subject starts with it and passes; the next one has it further in and is turned down before
    // a kind is set.
    row("product name at the first character passes", QStringLiteral("Grabwell sampler girl.jpg"),
        QStringLiteral("girl.jpg"), 1, 0, image);
    row("product name later is an advertisement", QStringLiteral("Get Grabwell now girl.jpg"), none, 0, 0,
        QString());
    row("skip list ignores case", QStringLiteral("new castelle shots.jpg"), none, 0, 0, QString());
    row("third product name", QStringLiteral("see VISTRUM for pic.jpg"), none, 0, 0, QString());
    // The outcome table and the reading of numbers.
    row("no pair at all", QStringLiteral("clip.avi"), QStringLiteral("clip.avi"), 1, 0, movie);
    // A valid 3 is not kept when the total is unreadable; the result is 1 and 0, as if there were
    // no pair.
    row("n numeric, m not", QStringLiteral("pic.jpg (3/x)"), QStringLiteral("pic.jpg"), 1, 0, image);
    row("empty n", QStringLiteral("pic.jpg (/4)"), QStringLiteral("pic.jpg"), 1, 0, image);
    row("blanks and signs around numbers", QStringLiteral("pic.jpg ( 2 / +5 )"), QStringLiteral("pic.jpg"), 2,
        5, image);
    // Fractions are rounded, not cut: 2.6 becomes 3 and 4.2 becomes 4.
    row("fraction to the nearest whole number", QStringLiteral("pic.jpg (2.6/4.2)"),
        QStringLiteral("pic.jpg"), 3, 4, image);
    row("no closing parenthesis", QStringLiteral("pic.jpg (2/5"), QStringLiteral("pic.jpg"), 1, 0, image);
    row("slash after the closing parenthesis", QStringLiteral("pic.jpg (2) 5/6"), QStringLiteral("pic.jpg"),
        1, 0, image);
    // The search for a pair starts behind the extension, so numbers placed before the name are
    // ignored.
    row("pair before the extension is not looked at", QStringLiteral("(2/5) pic.jpg"),
        QStringLiteral("pic.jpg"), 1, 0, image);
    row("apostrophe is forbidden", QStringLiteral("Ann's.gif"), none, 0, 0, image);
    // A path in the subject is refused outright. Cutting it down to evil.jpg would also be a wrong
    // result here.
    row("slash is forbidden", QStringLiteral("../up/evil.jpg (1/2)"), none, 0, 0, image);
    row("name starts at the first character", QStringLiteral("x.jpeg (4/9)"), QStringLiteral("x.jpeg"), 4, 9,
        image);
    row("no extension", QStringLiteral("my holiday pictures"), none, 0, 0, QString());
    row("non-ASCII name", QStringLiteral("Ferien \u00e9t\u00e9.jpg (1/2)"),
        QStringLiteral("\u00e9t\u00e9.jpg"), 1, 2, image);

    // Today's formats, after the seven older ones and in their own order.
    row("png", QStringLiteral("screen.PNG (2/3)"), QStringLiteral("screen.PNG"), 2, 3, image);
    row("webp", QStringLiteral("\"cat.webp\" yEnc (1/1)"), QStringLiteral("cat.webp"), 1, 1, image);
    row("mp4", QStringLiteral("trip.mp4 (1/9)"), QStringLiteral("trip.mp4"), 1, 9, movie);
    row("mkv", QStringLiteral("Show - episode.mkv"), QStringLiteral("episode.mkv"), 1, 0, movie);
    row("m4v", QStringLiteral("clip.M4V"), QStringLiteral("clip.M4V"), 1, 0, movie);
    row("webm", QStringLiteral("loop.webm (3/4)"), QStringLiteral("loop.webm"), 3, 4, movie);
    // Adding formats must not change what older subjects give. With both kinds in one subject an
    // older extension wins wherever it stands, so b.jpg is taken and a.png passed over.
    row("old before new: jpg before png", QStringLiteral("a.png and b.jpg"), QStringLiteral("b.jpg"), 1, 0,
        image);
    row("old before new: gif before webp", QStringLiteral("a.webp b.gif"), QStringLiteral("b.gif"), 1, 0,
        image);
    row("old before new: the last old row before the first new", QStringLiteral("a.png b.mpeg"),
        QStringLiteral("b.mpeg"), 1, 0, movie);
    // Also shows that the pair belongs to the extension chosen: (1/2) stands before b.mov, so it
    // is not read and the result is 1 and 0.
    row("old before new: mov before mp4", QStringLiteral("a.mp4 (1/2) b.mov"), QStringLiteral("b.mov"), 1, 0,
        movie);
    row("png before webp", QStringLiteral("a.webp b.png"), QStringLiteral("b.png"), 1, 0, image);
    row("webp before mp4", QStringLiteral("a.mp4 b.webp"), QStringLiteral("b.webp"), 1, 0, image);
    row("mp4 before mkv", QStringLiteral("a.mkv b.mp4"), QStringLiteral("b.mp4"), 1, 0, movie);
    row("mkv before m4v", QStringLiteral("a.m4v b.mkv"), QStringLiteral("b.mkv"), 1, 0, movie);
    row("m4v before webm", QStringLiteral("a.webm b.m4v"), QStringLiteral("b.m4v"), 1, 0, movie);
    row("new extension cut as the old ones", QStringLiteral("photo.pngx"), QStringLiteral("photo.png"), 1, 0,
        image);

    // Wanted kinds: only the exact text No switches a kind off.
    QTest::newRow("movies off") << QStringLiteral("film.mpg (1/3)") << noHeaders << 0 << none
                                << QStringLiteral("No") << none << 0 << 0 << movie
                                << QStringLiteral("film.mpg (1/3)") << 0 << none;
    // The stored text is compared with case, so "no" leaves movies on. In the row above, "No"
    // gives an empty name and zeros, yet the kind still says Movie.
    QTest::newRow("movies no in lower case")
        << QStringLiteral("film.mpg (1/3)") << noHeaders << 0 << none << QStringLiteral("no")
        << QStringLiteral("film.mpg") << 1 << 3 << movie << QStringLiteral("film.mpg (1/3)") << 0 << none;
    QTest::newRow("images off") << QStringLiteral("pic.jpg") << noHeaders << 0 << QStringLiteral("No") << none
                                << none << 0 << 0 << image << QStringLiteral("pic.jpg") << 0 << none;
    // The switch works on the kind and not on single extensions, so formats added to the table
    // later obey it too.
    QTest::newRow("images off takes webp too")
        << QStringLiteral("pic.webp") << noHeaders << 0 << QStringLiteral("No") << none << none << 0 << 0
        << image << QStringLiteral("pic.webp") << 0 << none;
    QTest::newRow("movies off takes mkv too")
        << QStringLiteral("film.mkv") << noHeaders << 0 << none << QStringLiteral("No") << none << 0 << 0
        << movie << QStringLiteral("film.mkv") << 0 << none;

    // Header lines.
    QTest::newRow("image Content-Type names the file")
        << QStringLiteral("my picture")
        << QStringList{QStringLiteral("Subject: my picture"),
                       QStringLiteral("Content-Type: image/jpeg; name=\"photo.jpg\"")}
        << 0 << none << none << QStringLiteral("photo.jpg") << 1 << 0 << image
        << QStringLiteral("Content-Type: image/jpeg; name=\"photo.jpg\"") << 0 << none;
    // An image Content-Type line takes the place of the subject, even when it names no file.
    // photo.jpg from the real subject is then lost, and since "image/jpeg" has no dot before jpeg,
    // no extension is found and the kind stays empty.
    QTest::newRow("image Content-Type without a name")
        << QStringLiteral("photo.jpg") << QStringList{QStringLiteral("Content-Type: image/jpeg")} << 0 << none
        << none << none << 0 << 0 << QString() << QStringLiteral("Content-Type: image/jpeg") << 0 << none;
    // A multipart line ends the scan before the subject is looked at: no name, no kind, and the
    // subject unchanged.
    QTest::newRow("multipart is never a binary post")
        << QStringLiteral("pic.jpg (1/2)")
        << QStringList{QStringLiteral("Content-Type: multipart/mixed; boundary=x")} << 0 << none << none
        << none << 0 << 0 << QString() << QStringLiteral("pic.jpg (1/2)") << 0 << none;
    // The header name must match in case, so this line is passed over and the subject is used as
    // usual.
    QTest::newRow("Content-Type compared with case")
        << QStringLiteral("pic.jpg (1/2)") << QStringList{QStringLiteral("content-type: multipart/mixed")}
        << 0 << none << none << QStringLiteral("pic.jpg") << 1 << 2 << image
        << QStringLiteral("pic.jpg (1/2)") << 0 << none;
    // The image line comes first and decides, so the multipart line after it has no effect. The
    // name has no quotes here, so the walk back runs to the blank and takes "name=" along.
    QTest::newRow("first matching header line ends the scan")
        << QStringLiteral("x")
        << QStringList{QStringLiteral("Content-Type: image/gif; name=a.gif"),
                       QStringLiteral("Content-Type: multipart/mixed")}
        << 0 << none << none << QStringLiteral("name=a.gif") << 1 << 0 << image
        << QStringLiteral("Content-Type: image/gif; name=a.gif") << 0 << none;

    // Cross posts: 10 commas pass under the default threshold, 11 are counted.
    QTest::newRow("11 groups pass") << QStringLiteral("pic.jpg") << noHeaders << 10 << none << none
                                    << QStringLiteral("pic.jpg") << 1 << 0 << image
                                    << QStringLiteral("pic.jpg") << 0 << none;
    // Eleven commas mean twelve groups, one above the limit. The post is skipped before its
    // extension is looked up, which is why the kind is empty. The threshold is not set by the
    // test, so changing its default breaks this row and the one above.
    QTest::newRow("12 groups are skipped")
        << QStringLiteral("pic.jpg") << noHeaders << 11 << none << none << none << 0 << 0 << QString()
        << QStringLiteral("pic.jpg") << 1 << none;
    // The same eleven commas, but the product name ends the scan first, so the counter must stay
    // at 0.
    QTest::newRow("advertisement is not counted as a cross post")
        << QStringLiteral("buy Grabwell pic.jpg") << noHeaders << 11 << none << none << none << 0 << 0
        << QString() << QStringLiteral("buy Grabwell pic.jpg") << 0 << none;

    // Outside 16 bits: reported, and never fetched as a part.
    QTest::newRow("total outside 16 bits")
        << QStringLiteral("pic.jpg (1/40000)") << noHeaders << 0 << none << none << none << 1 << 0 << image
        << QStringLiteral("pic.jpg (1/40000)") << 0 << QStringLiteral("ScanForBinaryPost\n\n6 - Overflow");
}

// Puts the settings and header lines of one row in place, runs the scan once and compares
// everything it gives back: the returned name, the three arguments it may change, the fields, the
// label and the messages.
void TestRecogniser::scanForBinaryPost() {
    QFETCH(QString, subject);
    QFETCH(QStringList, headerLines);
    QFETCH(int, commas);
    QFETCH(QString, downloadImages);
    QFETCH(QString, downloadMovies);
    QFETCH(QString, name);
    QFETCH(int, partNo);
    QFETCH(int, partTotal);
    QFETCH(QString, kind);
    QFETCH(QString, subjectAfter);
    QFETCH(int, crossSkipped);
    QFETCH(QString, report);

    AppContext& context = m_env->context();
    // The store outlives the row, so both keys are removed first. Otherwise a "No" from "movies
    // off" would still apply in the rows after it.
    m_env->store().remove(SettingsKey::DownloadImages);
    m_env->store().remove(SettingsKey::DownloadMovies);
    // An empty column leaves the key missing, so the row runs with the default, which is on.
    if (!downloadImages.isEmpty())
        m_env->store().write(SettingsKey::DownloadImages, downloadImages);
    if (!downloadMovies.isEmpty())
        m_env->store().write(SettingsKey::DownloadMovies, downloadMovies);
    // The scan takes these switches from the context's settings, so what was written to the store
    // has to be read back into them. Using the program's own reader also tests its rule that only
    // "No" switches off.
    context.AppSettings.DownloadImages =
        SettingsRead::onUnlessNo(m_env->store(), SettingsKey::DownloadImages);
    context.AppSettings.DownloadMovies =
        SettingsRead::onUnlessNo(m_env->store(), SettingsKey::DownloadMovies);
    m_env->messages().clear();

    // New objects for each row, so the counter of skipped cross posts starts from 0 and labels or
    // errors of an earlier row cannot show up.
    PipelineState fields;
    FakePipelineView view;
    FakeHost host;
    MailDecoder decoder;
    for (const QString& line : headerLines)
        host.current.headerLines.append(line.toUtf8());
    // Added after the row's own lines and present in every row, with commas = 0 giving a single
    // group.
    host.current.headerLines.append("Newsgroups: " + groups(commas));
    BinaryPipeline pipeline(context, fields, view, host, decoder);

    // Sixteen bits wide, which is what the last row of the table relies on: 40000 is above 32767,
    // so the total stays 0 while the part number 1, read before it, is kept, and the name comes
    // back empty.
    std::int16_t n = 0, m = 0;
    // The scan may overwrite its subject with a Content-Type line, so it works on a copy.
    QString s = subject;
    // This call has to come first, as the comparisons below look at what it leaves behind.
    QCOMPARE(pipeline.ScanForBinaryPost(s, n, m), name);
    QCOMPARE(int(n), partNo);
    QCOMPARE(int(m), partTotal);
    QCOMPARE(fields.FileKind, kind);
    QCOMPARE(s, subjectAfter);
    QCOMPARE(int(fields.CrossPostsSkipped), crossSkipped);
    // The label is written only when a post was skipped; otherwise it stays empty and does not
    // show 0.
    QCOMPARE(view.label(PipelineLabel::lbCross), crossSkipped ? QString::number(crossSkipped) : QString());
    // Told in the message window, which holds no scan up.
    QCOMPARE(view.errBox, report.isEmpty() ? QStringList() : QStringList{report});
    QCOMPARE(m_env->messages().informations, QStringList());
}

void TestRecogniser::extensionTurnedOff_data() {
    QTest::addColumn<QString>("subject");
    QTest::addColumn<QString>("stored"); // ExtensionsOff as stored
    QTest::addColumn<QString>("name");
    QTest::addColumn<QString>("kind");
    const QString image = QStringLiteral("Image"), movie = QStringLiteral("Movie");
    QTest::newRow("nothing off") << QStringLiteral("a.png") << QString() << QStringLiteral("a.png") << image;
    // With its one extension switched off the subject names no file, and the kind is empty too.
    // That differs from switching off a whole kind, where the kind is still reported.
    QTest::newRow("webp off") << QStringLiteral("a.webp") << QStringLiteral(".webp") << QString()
                              << QString();
    // Several extensions are stored in one text, separated by blanks.
    QTest::newRow("one off, another still on")
        << QStringLiteral("a.webp") << QStringLiteral(".png .mkv") << QStringLiteral("a.webp") << image;
    // Passed over as if it were not in the table: the next in order is taken.
    QTest::newRow("jpg off: the png of a.png and b.jpg")
        << QStringLiteral("a.png and b.jpg") << QStringLiteral(".jpg") << QStringLiteral("a.png") << image;
    // Reading the stored text must accept "MP4" as ".mp4". If it did not, clip.mp4 would be
    // returned, since mp4 comes before webm in the table.
    QTest::newRow("stored without dot and in capitals")
        << QStringLiteral("clip.mp4 or clip.webm") << QStringLiteral("MP4") << QStringLiteral("clip.webm")
        << movie;
    QTest::newRow("an old one off") << QStringLiteral("x.gif") << QStringLiteral(".gif") << QString()
                                    << QString();
    // The two spellings are separate entries: x.jpeg is passed over, while .jpg stays on and
    // yields y.jpg.
    QTest::newRow("jpeg off leaves jpg")
        << QStringLiteral("x.jpeg y.jpg") << QStringLiteral(".jpeg") << QStringLiteral("y.jpg") << image;
}

// Calls the naming function without a pipeline, so header lines, advertising and cross posts play
// no part. The part numbers are needed for the call but not compared.
void TestRecogniser::extensionTurnedOff() {
    QFETCH(QString, subject);
    QFETCH(QString, stored);
    QFETCH(QString, name);
    QFETCH(QString, kind);
    AppSettings settings;
    settings.ExtensionsOff = extensionsFromText(stored);
    QString found;
    std::int16_t n = 0, m = 0;
    QCOMPARE(fileNamedBy(subject, settings, found, n, m), name);
    QCOMPARE(found, kind);
}

void TestRecogniser::crossPostCountsEveryComma_data() {
    QTest::addColumn<QByteArray>("newsgroups");
    QTest::addColumn<int>("commas");
    QTest::newRow("none") << QByteArray() << 0;
    QTest::newRow("one group") << QByteArray("alt.binaries.pictures") << 0;
    // Commas are counted, not groups: the text names three groups, but the two commas at its end
    // bring the count to 4.
    QTest::newRow("blanks play no part") << QByteArray("a, b ,c,,") << 4;
}

// Checks the plain count that CrossPost returns; whether it exceeds the threshold is the business
// of the scan test.
void TestRecogniser::crossPostCountsEveryComma() {
    QFETCH(QByteArray, newsgroups);
    QFETCH(int, commas);
    PipelineState fields;
    FakePipelineView view;
    FakeHost host;
    MailDecoder decoder;
    host.current.headerLines.append("Newsgroups: " + newsgroups);
    BinaryPipeline pipeline(m_env->context(), fields, view, host, decoder);
    QCOMPARE(int(pipeline.CrossPost()), commas);
}

// The rule itself, on names the recogniser could never cut (it ends every
// name at a wanted extension) as well as on those it can.
void TestRecogniser::postFileNameRule_data() {
    using R = PostFileName::Refusal;
    QTest::addColumn<QString>("name");
    QTest::addColumn<int>("refusal");
    QTest::addColumn<QString>("result");
    // Rows for names that must come back unchanged.
    auto kept = [](const char* tag, const QString& name) {
        QTest::newRow(tag) << name << int(R::None) << name;
    };
    // Rows for names that must be refused; the name in the verdict is then empty.
    auto refused = [](const char* tag, const QString& name, R why) {
        QTest::newRow(tag) << name << int(why) << QString();
    };
    refused("NUL", QStringLiteral("a") + QChar(0) + QStringLiteral(".jpg"), R::ControlCharacter);
    refused("TAB", QStringLiteral("a\tb.jpg"), R::ControlCharacter);
    refused("LF", QStringLiteral("a\nb.jpg"), R::ControlCharacter);
    refused("NEL, C1", QStringLiteral("a\u0085b.jpg"), R::ControlCharacter);
    // This name has no wanted extension either, so the row also fixes the order of the checks: the
    // program's own files are recognised before the extension is judged.
    refused("the database", QStringLiteral("Grabwell.mdb"), R::ProgramFile);
    refused("the database, other case", QStringLiteral("GRABWELL.MDB"), R::ProgramFile);
    // This and the next two are the files SQLite keeps beside a database, named by adding a suffix
    // to the database's name.
    refused("write-ahead log", QStringLiteral("Grabwell.mdb-wal"), R::ProgramFile);
    refused("shared memory", QStringLiteral("Grabwell.mdb-shm"), R::ProgramFile);
    refused("rollback journal", QStringLiteral("Grabwell.mdb-journal"), R::ProgramFile);
    refused("a joined file being written", QStringLiteral("sunset.txt.joining"), R::ProgramFile);
    refused("a part being moved", QStringLiteral("001sunset.txt.moving"), R::ProgramFile);
    // It ends in a wanted extension, so the start of the name alone has to give it away.
    refused("a download spool", QStringLiteral("grabwell-http-Ab12Cd.jpg"), R::ProgramFile);
    refused("no wanted extension", QStringLiteral("evil.desktop"), R::NoWantedExtension);
    // The extension must end the name; a .jpg further in does not count.
    refused("extension not at the end", QStringLiteral("x.jpg.sh"), R::NoWantedExtension);
    refused("only the extension", QStringLiteral(".gif"), R::OnlyDots);
    // Taking off .mpeg leaves three dots, which is no more of a stem than the empty one in the row
    // above.
    refused("dots and the extension", QStringLiteral("....mpeg"), R::OnlyDots);
    kept("a dot inside", QStringLiteral("my.cat.gif"));
    kept("leading dot with a stem", QStringLiteral(".hidden.jpg"));
    // A name may not show another extension than it has, nor hide a character.
    refused("right-to-left override", QStringLiteral("invoice\u202Eexe.jpg"), R::DisplayCharacter);
    refused("left-to-right embedding", QStringLiteral("a\u202Ab.jpg"), R::DisplayCharacter);
    refused("pop directional formatting", QStringLiteral("a\u202Cb.jpg"), R::DisplayCharacter);
    refused("left-to-right isolate", QStringLiteral("a\u2066b.jpg"), R::DisplayCharacter);
    refused("pop directional isolate", QStringLiteral("a\u2069b.jpg"), R::DisplayCharacter);
    refused("zero-width space", QStringLiteral("a\u200Bb.jpg"), R::DisplayCharacter);
    refused("zero-width joiner emoji", QStringLiteral("\U0001F468\u200D\U0001F469.jpg"), R::DisplayCharacter);
    refused("right-to-left mark", QStringLiteral("a\u200Fb.jpg"), R::DisplayCharacter);
    refused("byte order mark", QStringLiteral("\uFEFFa.jpg"), R::DisplayCharacter);
    // These characters lie just outside the refused ranges: U+2065 before U+2066, U+202F after
    // U+202E and U+2010 after U+200F. A range drawn one too wide would fail here.
    kept("a character beside the bidi controls", QStringLiteral("a\u2065\u2070\u202F\u2010b.jpg"));
    // Letters that run right to left by nature are allowed; it is the invisible control characters
    // that are refused.
    kept("Hebrew, shown right to left by itself", QStringLiteral("\u05ea\u05de\u05d5\u05e0\u05d4.jpg"));
    // The limit is inclusive: 236 letters and the 4 bytes of ".avi" make exactly 240.
    kept("240 bytes", QString(236, u'x') + QStringLiteral(".avi"));
    // 241 bytes: cut to 240, the stem keeping 227 characters beside "~" and the hash.
    QTest::newRow("241 bytes") << QString(237, u'x') + QStringLiteral(".avi") << int(R::None)
                               << QString(227, u'x') + QStringLiteral("~");
    // A four-byte character is never cut in half.
    QTest::newRow("four-byte characters")
        << QString(QStringLiteral("\U0001F305")).repeated(70) + QStringLiteral(".jpg") << int(R::None)
        << QString(QStringLiteral("\U0001F305")).repeated(56) + QStringLiteral("~");
}

// Compares the verdict on one name with its row. Refused and unchanged names are matched in full,
// while a shortened name is matched by its start, length and extension, because the row does not
// spell out the hash.
void TestRecogniser::postFileNameRule() {
    QFETCH(QString, name);
    QFETCH(int, refusal);
    QFETCH(QString, result);
    const PostFileName::Verdict verdict = PostFileName::judge(name);
    QCOMPARE(int(verdict.refusal), refusal);
    // The verdict keeps the name as it was given, also when it is refused or shortened.
    QCOMPARE(verdict.given, name);
    // A "~" at the end of the expected result marks a row whose name must be shortened. Refused
    // rows have an empty result and take this branch as well.
    if (!result.endsWith(u'~')) {
        QCOMPARE(verdict.name, result);
        QVERIFY(!verdict.shortened);
        return;
    }
    // Shortened: the start given, then the hash and the extension kept.
    QVERIFY(verdict.shortened);
    QVERIFY2(verdict.name.startsWith(result), qPrintable(verdict.name));
    // Eight characters of hash and four of extension follow the "~". For the 241-byte name that is
    // 227 + 1 + 8 + 4 = 240.
    QCOMPARE(verdict.name.size(), result.size() + 8 + 4);
    // The limit is in UTF-8 bytes, not characters. The emoji name keeps 56 characters of 4 bytes,
    // 224 + 13 = 237; one more would make 241.
    QVERIFY(verdict.name.toUtf8().size() <= PostFileName::kMaxNameBytes);
    // Four characters are enough because the names shortened here end in .avi and .jpg.
    QCOMPARE(verdict.name.right(4), name.right(4));
    // The hash has to depend on the name alone, so that judging the same name again leads to the
    // same file.
    QCOMPARE(PostFileName::judge(name).name, verdict.name); // the same name every time
}

QTEST_GUILESS_MAIN(TestRecogniser)
#include "tst_recogniser.moc"
