/*
 * Runs tables of cases against a group's filter settings and the filter compiled from them, with
 * no database or pipeline. One test asks a filter about a single article; the other asks the
 * settings for their error message and checks that the compiled filter repeats it for bad patterns
 * only. Each test fetches its columns by name, so a column renamed in the data method must be
 * renamed in the test too.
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
};

// Every row judges the same subject and poster; only the filters and the size change. A null
// QVariant means no bound, and an empty text means no patterns.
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
    const QVariant none;
    const QString no;
    const QString s = QStringLiteral("Holiday 2026 - beach.jpg (1/3)");
    const QString f = QStringLiteral("Ann <ann@example.org>");
    QTest::newRow("no filters") << none << none << no << no << no << s << f << qint64(5000) << true;
    QTest::newRow("below the minimum")
        << QVariant(5001) << none << no << no << no << s << f << qint64(5000) << false;
    // Both bounds are inclusive: 5000 bytes pass a minimum of 5000 and a maximum of 5000, while
    // 5001 and 4999 refuse them.
    QTest::newRow("at the minimum") << QVariant(5000) << none << no << no << no << s << f << qint64(5000)
                                    << true;
    QTest::newRow("at the maximum") << none << QVariant(5000) << no << no << no << s << f << qint64(5000)
                                    << true;
    QTest::newRow("above the maximum")
        << none << QVariant(4999) << no << no << no << s << f << qint64(5000) << false;
    // A size of 0 counts as unknown, so it passes even a minimum of 100.
    QTest::newRow("unknown size passes the bounds")
        << QVariant(100) << QVariant(200) << no << no << no << s << f << qint64(0) << true;
    QTest::newRow("take pattern, case aside")
        << none << none << QStringLiteral("^HOLIDAY") << no << no << s << f << qint64(1) << true;
    // Take patterns stand one to a line and one match is enough; with patterns given and none
    // matching, the article is refused.
    QTest::newRow("no take pattern matches")
        << none << none << QStringLiteral("^sunset\nmountain") << no << no << s << f << qint64(1) << false;
    // The spaces around the line must be trimmed: the subject has one space on each side of
    // beach.jpg, so a pattern with two would not match.
    QTest::newRow("second take line matches") << none << none << QStringLiteral("^sunset\n  beach\\.jpg  ")
                                              << no << no << s << f << qint64(1) << true;
    // "holiday" takes the subject, but the skip pattern finds "(1/3)" in it and wins.
    QTest::newRow("skip beats take") << none << none << QStringLiteral("holiday")
                                     << QStringLiteral("\\(1/\\d+\\)") << no << s << f << qint64(1) << false;
    QTest::newRow("skip pattern anywhere, case aside")
        << none << none << no << QStringLiteral("BEACH") << no << s << f << qint64(1) << false;
    QTest::newRow("poster skipped, case aside")
        << none << none << no << no << QStringLiteral("spam\nANN@EXAMPLE") << s << f << qint64(1) << false;
    QTest::newRow("other poster") << none << none << no << no << QStringLiteral("bob@") << s << f << qint64(1)
                                  << true;
    // An empty pattern would match any subject, so a blank line kept in a skip list would refuse
    // everything.
    QTest::newRow("blank lines count for nothing")
        << none << none << QStringLiteral("\n  \n") << QStringLiteral("\n") << QStringLiteral(" \n") << s << f
        << qint64(1) << true;
    // The bad line still counts as a take pattern, so nothing is taken; the list is not treated as
    // empty.
    QTest::newRow("a bad take pattern matches nothing")
        << none << none << QStringLiteral("(holiday") << no << no << s << f << qint64(1) << false;
    // On the skip side, matching nothing has the opposite effect: the article is taken.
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
    const GroupFilter filter(GroupFilterSettings{minBytes, maxBytes, take, skip, posters});
    QCOMPARE(filter.takes(subject, from, bytes), taken);
}

void TestGroupFilter::problem_data() {
    QTest::addColumn<QVariant>("minBytes");
    QTest::addColumn<QVariant>("maxBytes");
    QTest::addColumn<QString>("take");
    QTest::addColumn<QString>("skip");
    QTest::addColumn<QString>("problem");
    const QVariant none;
    // Equal bounds are allowed; only a minimum above the maximum is refused.
    QTest::newRow("all good") << QVariant(1) << QVariant(1) << QStringLiteral("a|b\n^c")
                              << QStringLiteral("x") << QString();
    // Lines and characters are counted from 1. "(holiday" has 8 characters and its error is found
    // past the end, at 9; likewise "[abc" gives 5, and the leading "*" below gives 1.
    QTest::newRow("unclosed group")
        << none << none << QStringLiteral("fine\n(holiday") << QString()
        << QStringLiteral("Subjects to take, line 2: \"(holiday\" is not a valid pattern: missing closing "
                          "parenthesis at character 9.");
    QTest::newRow("unclosed class in skip")
        << none << none << QString() << QStringLiteral("[abc")
        << QStringLiteral(
               "Subjects to skip, line 1: \"[abc\" is not a valid pattern: missing terminating ] for "
               "character class at character 5.");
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
    QCOMPARE(settings.problem(), problem);
    // The compiled filter reports the same bad pattern.
    const QStringList problems = GroupFilter(settings).problems();
    // Pattern messages begin with "Subjects to take" or "Subjects to skip". Size problems are
    // reported by the settings alone, so for them the compiled filter's list is empty.
    if (problem.startsWith(QStringLiteral("Subjects")))
        QCOMPARE(problems, QStringList{problem});
    else
        QCOMPARE(problems, QStringList());
}

QTEST_GUILESS_MAIN(TestGroupFilter)
#include "tst_groupfilter.moc"
