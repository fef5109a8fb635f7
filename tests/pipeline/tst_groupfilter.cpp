/*
 * Runs the filter settings of a group, and the filter compiled from them, through tables of cases.
 * Each _data function fills a table, and the function of the same name without the suffix runs
 * once per row, fetching the columns by name. The settings are built by position (smallest size,
 * largest size, take, skip, posters) and asked for problem() and warning(); the compiled filter
 * judges posts with takes() and lists its troubles in problems() and unmatchable(). Messages are
 * compared as whole strings, so their wording, line numbers and character positions are fixed here
 * too.
 */
#include "pipeline/GroupFilter.h"

#include <QTest>

// A group's filters on their own: what they take, and what the dialog
// refuses and why.
class TestGroupFilter final : public QObject {
    Q_OBJECT
private Q_SLOTS:
    void takes_data();
    void takes();
    void problem_data();
    void problem();
    void patternGivenUpOnNeverGuesses_data();
    void patternGivenUpOnNeverGuesses();
    void repeatedRepetitionIsWarnedOf_data();
    void repeatedRepetitionIsWarnedOf();
};

void TestGroupFilter::takes_data() {
    QTest::addColumn<QVariant>("minBytes");
    QTest::addColumn<QVariant>("maxBytes");
    QTest::addColumn<QString>("take");
    QTest::addColumn<QString>("skip");
    QTest::addColumn<QString>("posters");
    QTest::addColumn<QString>("subject");
    QTest::addColumn<QString>("from");
    QTest::addColumn<qint64>("bytes");
    QTest::addColumn<bool>("taken");
    // A QVariant holding nothing is a bound that is not set, which is different from a bound of 0.
    const QVariant none;
    const QString no;
    // One subject serves nearly all rows: its capital H tests case, its dot an escaped character,
    // and "(1/3)" a pattern on the part counter.
    const QString s = QStringLiteral("Holiday 2026 - beach.jpg (1/3)");
    const QString f = QStringLiteral("Ann <ann@example.org>");
    QTest::newRow("no filters") << none << none << no << no << no << s << f << qint64(5000) << true;
    // The bounds are inclusive: 5001 refuses a post of 5000 bytes, while 5000 in the next row
    // takes it.
    QTest::newRow("below the minimum")
        << QVariant(5001) << none << no << no << no << s << f << qint64(5000) << false;
    QTest::newRow("at the minimum") << QVariant(5000) << none << no << no << no << s << f << qint64(5000)
                                    << true;
    QTest::newRow("at the maximum") << none << QVariant(5000) << no << no << no << s << f << qint64(5000)
                                    << true;
    QTest::newRow("above the maximum")
        << none << QVariant(4999) << no << no << no << s << f << qint64(5000) << false;
    // A size of 0 means not known, so it is held against neither bound although 0 is below 100.
    QTest::newRow("unknown size passes the bounds")
        << QVariant(100) << QVariant(200) << no << no << no << s << f << qint64(0) << true;
    QTest::newRow("take pattern, case aside")
        << none << none << QStringLiteral("^HOLIDAY") << no << no << s << f << qint64(1) << true;
    // Once there is at least one take pattern, a subject matching none is refused. Each line is a
    // pattern of its own, so "^" belongs to "sunset" alone.
    QTest::newRow("no take pattern matches")
        << none << none << QStringLiteral("^sunset\nmountain") << no << no << s << f << qint64(1) << false;
    // The blanks around a line have to be trimmed. Kept, they would ask for two spaces on either
    // side of beach.jpg, and the subject has one.
    QTest::newRow("second take line matches") << none << none << QStringLiteral("^sunset\n  beach\\.jpg  ")
                                              << no << no << s << f << qint64(1) << true;
    // Both lists match here, "holiday" by the name and the skip pattern by "(1/3)", and the skip
    // list decides.
    QTest::newRow("skip beats take") << none << none << QStringLiteral("holiday")
                                     << QStringLiteral("\\(1/\\d+\\)") << no << s << f << qint64(1) << false;
    QTest::newRow("skip pattern anywhere, case aside")
        << none << none << no << QStringLiteral("BEACH") << no << s << f << qint64(1) << false;
    QTest::newRow("poster skipped, case aside")
        << none << none << no << no << QStringLiteral("spam\nANN@EXAMPLE") << s << f << qint64(1) << false;
    QTest::newRow("other poster") << none << none << no << no << QStringLiteral("bob@") << s << f << qint64(1)
                                  << true;
    // A blank line must not become an empty pattern, which would match everything: in the skip or
    // poster list it would refuse every post. Nor does a take list of blank lines count as a list
    // that nothing matched.
    QTest::newRow("blank lines count for nothing")
        << none << none << QStringLiteral("\n  \n") << QStringLiteral("\n") << QStringLiteral(" \n") << s << f
        << qint64(1) << true;
    // Unlike a blank line, a bad one still makes the take list count as filled, so nothing is
    // taken. In the skip list of the next row the same rule refuses nothing.
    QTest::newRow("a bad take pattern matches nothing")
        << none << none << QStringLiteral("(holiday") << no << no << s << f << qint64(1) << false;
    QTest::newRow("a bad skip pattern matches nothing")
        << none << none << no << QStringLiteral("[beach") << no << s << f << qint64(1) << true;
}

void TestGroupFilter::takes() {
    QFETCH(QVariant, minBytes);
    QFETCH(QVariant, maxBytes);
    QFETCH(QString, take);
    QFETCH(QString, skip);
    QFETCH(QString, posters);
    QFETCH(QString, subject);
    QFETCH(QString, from);
    QFETCH(qint64, bytes);
    QFETCH(bool, taken);
    GroupFilter filter(GroupFilterSettings{minBytes, maxBytes, take, skip, posters});
    QCOMPARE(filter.takes(subject, from, bytes), taken);
    // Empty even for the rows with a bad pattern: this list is for patterns that compile but
    // cannot be matched to an end.
    QCOMPARE(filter.unmatchable(), QStringList());
}

void TestGroupFilter::problem_data() {
    QTest::addColumn<QVariant>("minBytes");
    QTest::addColumn<QVariant>("maxBytes");
    QTest::addColumn<QString>("take");
    QTest::addColumn<QString>("skip");
    QTest::addColumn<QString>("problem");
    const QVariant none;
    // Equal bounds are allowed, and "|" separates alternatives within one pattern where a newline
    // separates patterns.
    QTest::newRow("all good") << QVariant(1) << QVariant(1) << QStringLiteral("a|b\n^c")
                              << QStringLiteral("x") << QString();
    // Lines and characters are counted from 1. "(holiday" has 8 characters and the parenthesis is
    // missed at its end, hence character 9.
    QTest::newRow("unclosed group")
        << none << none << QStringLiteral("fine\n(holiday") << QString()
        << QStringLiteral("Subjects to take, line 2: \"(holiday\" is not a valid pattern: missing closing "
                          "parenthesis at character 9.");
    QTest::newRow("unclosed class in skip")
        << none << none << QString() << QStringLiteral("[abc")
        << QStringLiteral(
               "Subjects to skip, line 1: \"[abc\" is not a valid pattern: missing terminating ] for "
               "character class at character 5.");
    // The engine's offset 0, the star itself, is shown as character 1.
    QTest::newRow("nothing to repeat")
        << none << none << QStringLiteral("*.jpg") << QString()
        << QStringLiteral("Subjects to take, line 1: \"*.jpg\" is not a valid pattern: quantifier does not "
                          "follow a repeatable item at character 1.");
    QTest::newRow("minimum above maximum") << QVariant(10) << QVariant(9) << QString() << QString()
                                           << QStringLiteral("The smallest size is larger than the largest.");
    QTest::newRow("negative size") << QVariant(-1) << none << QString() << QString()
                                   << QStringLiteral("A size cannot be below 0 bytes.");
}

void TestGroupFilter::problem() {
    QFETCH(QVariant, minBytes);
    QFETCH(QVariant, maxBytes);
    QFETCH(QString, take);
    QFETCH(QString, skip);
    QFETCH(QString, problem);
    const GroupFilterSettings settings{minBytes, maxBytes, take, skip, {}};
    // An empty string means that the settings are accepted.
    QCOMPARE(settings.problem(), problem);
    // The compiled filter reports the same bad pattern.
    const QStringList problems = GroupFilter(settings).problems();
    // Messages on sizes do not begin with "Subjects" and concern no pattern, so the compiled
    // filter has nothing to list for them.
    if (problem.startsWith(QStringLiteral("Subjects")))
        QCOMPARE(problems, QStringList{problem});
    else
        QCOMPARE(problems, QStringList());
}

void TestGroupFilter::patternGivenUpOnNeverGuesses_data() {
    QTest::addColumn<QString>("take");
    QTest::addColumn<QString>("skip");
    QTest::addColumn<QString>("subject");
    QTest::addColumn<bool>("taken");
    QTest::addColumn<QStringList>("unmatchable");
    const QString no;
    // Nearly matching, so that the engine tries every way of sharing the
    // characters among the repetitions, and reaches its match limit.
    const QString letters = QString(300, QLatin1Char('a')) + QStringLiteral("! holiday.jpg (1/2)");
    // The words match until the lone hyphen, which is neither \w nor \s. Each word can be cut into
    // \w+ pieces in many ways, and all of them fail there.
    const QString words = QStringLiteral("holiday pictures of the beach and the mountains in the summer of "
                                         "twenty twenty six with friends - beach.jpg (1/2)");
    // Builds the single message expected for a row. The length in it is that of the subject: for
    // letters, 300 plus the 19 characters of "! holiday.jpg (1/2)", so 319.
    auto givenUp = [](const QString& where, const QString& pattern, const QString& subject,
                      const QString& outcome) {
        return QStringList{where + QStringLiteral(": \"") + pattern +
                           QStringLiteral("\" is too costly to match on a subject of ") +
                           QString::number(subject.size()) +
                           QStringLiteral(" characters: the regular expression engine gave up. Such a post "
                                          "counts as ") +
                           outcome};
    };
    // The doubt goes against the post in both lists: counted as a match when skipping, as no match
    // when taking.
    const QString skipped = QStringLiteral("matching it, and is skipped.");
    const QString notTaken = QStringLiteral("not matching it.");
    QTest::newRow("skip pattern given up on: skipped")
        << no << QStringLiteral("(a+)+$") << letters << false
        << givenUp(QStringLiteral("Subjects to skip, line 1"), QStringLiteral("(a+)+$"), letters, skipped);
    QTest::newRow("second skip pattern given up on, on words")
        << no << QStringLiteral("sample\n\n^(\\w+\\s?)*$") << words << false
        << givenUp(QStringLiteral("Subjects to skip, line 3"), QStringLiteral("^(\\w+\\s?)*$"), words,
                   skipped);
    QTest::newRow("take pattern given up on: not taken")
        << QStringLiteral("(\\w*)*$") << no << letters << false
        << givenUp(QStringLiteral("Subjects to take, line 1"), QStringLiteral("(\\w*)*$"), letters, notTaken);
    QTest::newRow("another take pattern matches")
        << QStringLiteral("(a+)+$\nholiday") << no << letters << true
        << givenUp(QStringLiteral("Subjects to take, line 1"), QStringLiteral("(a+)+$"), letters, notTaken);
    // Here the pattern really matches "aaa", so the post is skipped by a true verdict and nothing
    // is reported.
    QTest::newRow("a short subject is judged")
        << no << QStringLiteral("(a+)+$") << QStringLiteral("aaa") << false << QStringList();
}

// A pattern whose match ends in an error never lets through what it may
// have kept out, and is said once however many subjects it fails on.
void TestGroupFilter::patternGivenUpOnNeverGuesses() {
    QFETCH(QString, take);
    QFETCH(QString, skip);
    QFETCH(QString, subject);
    QFETCH(bool, taken);
    QFETCH(QStringList, unmatchable);
    GroupFilter filter(GroupFilterSettings{{}, {}, take, skip, {}});
    // The patterns are valid; their cost shows only when they are matched.
    QCOMPARE(filter.problems(), QStringList());
    // One filter object is asked all three times, since with a new one each round a repeated
    // message would go unseen.
    for (int i = 0; i < 3; ++i)
        QCOMPARE(filter.takes(subject, QStringLiteral("ann@example.org"), 5000), taken);
    QCOMPARE(filter.unmatchable(), unmatchable);
}

void TestGroupFilter::repeatedRepetitionIsWarnedOf_data() {
    QTest::addColumn<QString>("take");
    QTest::addColumn<QString>("skip");
    QTest::addColumn<QString>("warning");
    const QString no;
    // The line number comes in as text, and the outcome is worded as for a pattern given up on.
    auto warned = [](const QString& where, const QString& line, const QString& pattern,
                     const QString& outcome) {
        return where + QStringLiteral(", line ") + line + QStringLiteral(": \"") + pattern +
               QStringLiteral(
                   "\" repeats a group that itself holds a repetition. On a long subject the regular "
                   "expression engine can give up on such a pattern; a post it cannot judge "
                   "then counts as ") +
               outcome;
    };
    auto take = [&](const QString& line, const QString& pattern) {
        return warned(QStringLiteral("Subjects to take"), line, pattern, QStringLiteral("not matching it."));
    };
    auto skip = [&](const QString& line, const QString& pattern) {
        return warned(QStringLiteral("Subjects to skip"), line, pattern,
                      QStringLiteral("matching it, and is skipped."));
    };
    QTest::newRow("(a+)+") << QStringLiteral("(a+)+") << no
                           << take(QStringLiteral("1"), QStringLiteral("(a+)+"));
    QTest::newRow("(\\w*)* in skip, line 2")
        << no << QStringLiteral("sample\n(\\w*)*") << skip(QStringLiteral("2"), QStringLiteral("(\\w*)*"));
    // A group that does not capture, a lazy inner "+?" and a counted outer "{3,}" are all
    // recognised as repetitions.
    QTest::newRow("non-capturing, lazy, counted")
        << QStringLiteral("^(?:x+?y){3,}") << no
        << take(QStringLiteral("1"), QStringLiteral("^(?:x+?y){3,}"));
    // The inner repetition sits two groups below the outer one and still counts.
    QTest::newRow("deeper") << QStringLiteral("((\\d+-)x)+") << no
                            << take(QStringLiteral("1"), QStringLiteral("((\\d+-)x)+"));
    // Both fields hold such a pattern, but warning() returns one message, the one for the take
    // list.
    QTest::newRow("take warned before skip") << QStringLiteral("ok\n(.*a){5}") << QStringLiteral("(a+)+")
                                             << take(QStringLiteral("2"), QStringLiteral("(.*a){5}"));
    QTest::newRow("plain repetitions")
        << QStringLiteral("^holiday.*\\.jpg$\na+b+") << QStringLiteral("(ab)+") << QString();
    // "?" and "{1}" never run the group twice, so the inner repetition is not multiplied.
    QTest::newRow("a group repeated at most once") << QStringLiteral("(a+)?\n(b*){1}") << no << QString();
    // No real group is repeated in these: the brackets are escaped, members of a character class,
    // or quoted between \Q and \E.
    QTest::newRow("escaped brackets and a class")
        << QStringLiteral("\\(a+\\)+\n[(a+)]+\n\\Q(a+)+\\E") << no << QString();
    // A possessive repetition gives nothing back, so the engine has no other ways of sharing the
    // characters to try, whether it is the inner or the outer one.
    QTest::newRow("possessive") << QStringLiteral("(a++)+\n(a+)++") << no << QString();
    // Braces without a number are plain text to the engine, so the group is not repeated.
    QTest::newRow("a brace that is no quantifier") << QStringLiteral("(a+){x}") << no << QString();
}

void TestGroupFilter::repeatedRepetitionIsWarnedOf() {
    QFETCH(QString, take);
    QFETCH(QString, skip);
    QFETCH(QString, warning);
    const GroupFilterSettings settings{{}, {}, take, skip, {}};
    QCOMPARE(settings.warning(), warning);
    QCOMPARE(settings.problem(), QString()); // warned of, not refused
}

QTEST_GUILESS_MAIN(TestGroupFilter)
#include "tst_groupfilter.moc"
