/*
 * Drives a newsgroup's filter window through the main window and compares what it shows with what
 * the database holds. Each test starts from init() with two groups in a fresh world, opens the
 * window for a row, and most go on to fill its boxes and save. stored() then reads the filters
 * from the database, past the window. An accepted save closes and deletes the window while a
 * refused one leaves it open, and a QPointer to it tells the two apart.
 */
#include "core/Database.h"
#include "core/NewsgroupTable.h"
#include "pipeline/GroupFilter.h"
#include "support/TestEnvironment.h"
#include "ui/main/MainWindow.h"
#include "ui/main/NewsgroupGrid.h"
#include "ui/windows/ChannelFilters.h"
#include "ui/windows/SharedWindows.h"

#include <QLabel>
#include <QLineEdit>
#include <QMenu>
#include <QPlainTextEdit>
#include <QPointer>
#include <QPushButton>
#include <QTest>

// A group's own filters, set in the window opened from the grid's row.
class TestChannelFilters final : public QObject {
    Q_OBJECT
private Q_SLOTS:
    void init();
    void cleanup();
    void savedFiltersAreStoredAndShownAgain();
    void unsoundFiltersAreRefusedWithTheReason_data();
    void unsoundFiltersAreRefusedWithTheReason();
    void rowMenuOpensOnGroupRowsOnly();
    void costlyPatternIsWarnedOfAndCanBeSaved();

private:
    // Turns a grid row, counted from 0, into the group's ID and loads its filters anew, so a value
    // that only the window remembers cannot pass for a stored one.
    GroupFilterSettings stored(int row) {
        return GroupFilterSettings::load(m_env->context().AppDatabase, m_window->newsgroups().row(row).ID);
    }

    // Each member is built from those before it, so this order, undone from the end, is also right
    // when the test object is destroyed.
    std::unique_ptr<TestEnvironment> m_env;
    std::unique_ptr<SharedWindows> m_shared;
    std::unique_ptr<MainWindow> m_window;
};

void TestChannelFilters::init() {
    m_env = std::make_unique<TestEnvironment>();
    AppContext& ctx = m_env->context();
    for (const char* group : {"alt.binaries.pictures.a", "alt.binaries.pictures.b"})
        Database::run(ctx.AppDatabase,
                      QStringLiteral("INSERT INTO Channel (\"On\", Name, Save_To_Dir) VALUES (1, ?, '/tmp')"),
                      {QString::fromLatin1(group)});
    m_shared = std::make_unique<SharedWindows>(m_env->messages());
    m_window = std::make_unique<MainWindow>(ctx, *m_shared);
    // Reads in the two groups inserted above: a becomes row 0 and b row 1, the numbers the tests
    // use.
    m_window->newsgroups().refresh();
    m_window->show();
}

void TestChannelFilters::cleanup() {
    // The window goes first, since it was given references to the shared windows and to the
    // environment's context.
    m_window.reset();
    m_shared.reset();
    m_env.reset();
}

void TestChannelFilters::savedFiltersAreStoredAndShownAgain() {
    QPointer<ChannelFilters> filters = m_window->mnuFilters_Click(1);
    QVERIFY(filters);
    QCOMPARE(filters->windowTitle(), QStringLiteral("Filters for alt.binaries.pictures.b"));
    QCOMPARE(filters->minBytesBox()->text(), QString());
    // The blanks around the number are deliberate: it is stored as 1000 and shown again without
    // them.
    filters->minBytesBox()->setText(QStringLiteral(" 1000 "));
    filters->maxBytesBox()->setText(QStringLiteral("900000"));
    filters->takeSubjectsBox()->setPlainText(QStringLiteral("^holiday\n\\.png$"));
    filters->skipSubjectsBox()->setPlainText(QStringLiteral("sample"));
    filters->skipPostersBox()->setPlainText(QStringLiteral("spam@"));
    QTest::mouseClick(filters->saveButton(), Qt::LeftButton);
    // The deletion needs the event loop, so the check is repeated until the QPointer turns null.
    QTRY_VERIFY(!filters); // closed, and gone
    const GroupFilterSettings b = stored(1);
    QCOMPARE(b.MinBytes.toLongLong(), 1000);
    QCOMPARE(b.MaxBytes.toLongLong(), 900000);
    QCOMPARE(b.TakeSubjects, QStringLiteral("^holiday\n\\.png$"));
    QCOMPARE(b.SkipSubjects, QStringLiteral("sample"));
    QCOMPARE(b.SkipPosters, QStringLiteral("spam@"));
    QVERIFY(stored(0) == GroupFilterSettings()); // the other group keeps none

    // This is a new window, the first being gone, so its texts can only come from what was stored.
    ChannelFilters* again = m_window->mnuFilters_Click(1);
    QCOMPARE(again->minBytesBox()->text(), QStringLiteral("1000"));
    QCOMPARE(again->maxBytesBox()->text(), QStringLiteral("900000"));
    QCOMPARE(again->takeSubjectsBox()->toPlainText(), QStringLiteral("^holiday\n\\.png$"));
    // Emptied, the filters are gone again (null, as a group that never had any).
    again->minBytesBox()->clear();
    again->maxBytesBox()->clear();
    // Blanks and line breaks alone count as no pattern, so this box ends up the same as the
    // cleared ones.
    again->takeSubjectsBox()->setPlainText(QStringLiteral("  \n"));
    again->skipSubjectsBox()->clear();
    again->skipPostersBox()->clear();
    QVERIFY(again->cbSave_Click());
    QVERIFY(stored(1) == GroupFilterSettings());
}

void TestChannelFilters::unsoundFiltersAreRefusedWithTheReason_data() {
    QTest::addColumn<QString>("minBytes");
    QTest::addColumn<QString>("maxBytes");
    QTest::addColumn<QString>("take");
    QTest::addColumn<QString>("skip");
    QTest::addColumn<QString>("reason");
    QTest::newRow("bad take pattern")
        << QString() << QString() << QStringLiteral("^ok\n(holiday") << QString()
        << QStringLiteral("Subjects to take, line 2: \"(holiday\" is not a valid pattern: missing closing "
                          "parenthesis at character 9.");
    QTest::newRow("bad skip pattern")
        << QString() << QString() << QString() << QStringLiteral("a{2,1}")
        << QStringLiteral(
               "Subjects to skip, line 1: \"a{2,1}\" is not a valid pattern: numbers out of order in "
               "{} quantifier at character 6.");
    QTest::newRow("size is no number")
        << QStringLiteral("10k") << QString() << QString() << QString()
        << QStringLiteral("The smallest size must be a whole number of bytes, or "
                          "empty.");
    // A number, but not a whole one, so it is refused just as letters are.
    QTest::newRow("largest is no number")
        << QString() << QStringLiteral("1.5") << QString() << QString()
        << QStringLiteral("The largest size must be a whole number of bytes, or "
                          "empty.");
    // Either size would do alone; only the pair is refused, as 5000 is above 4000.
    QTest::newRow("smallest above largest")
        << QStringLiteral("5000") << QStringLiteral("4000") << QString() << QString()
        << QStringLiteral("The smallest size is larger than the largest.");
}

// Refused: the reason in the window, which stays open, and nothing stored.
void TestChannelFilters::unsoundFiltersAreRefusedWithTheReason() {
    QFETCH(QString, minBytes);
    QFETCH(QString, maxBytes);
    QFETCH(QString, take);
    QFETCH(QString, skip);
    QFETCH(QString, reason);
    // Filters are stored beforehand so that a refused save can be told from one that empties them.
    GroupFilterSettings before;
    before.SkipPosters = QStringLiteral("kept@");
    before.store(m_env->context().AppDatabase, m_window->newsgroups().row(0).ID);
    QPointer<ChannelFilters> filters = m_window->mnuFilters_Click(0);
    QCOMPARE(filters->skipPostersBox()->toPlainText(), QStringLiteral("kept@"));
    filters->minBytesBox()->setText(minBytes);
    filters->maxBytesBox()->setText(maxBytes);
    filters->takeSubjectsBox()->setPlainText(take);
    filters->skipSubjectsBox()->setPlainText(skip);
    // This change is sound in itself. If a refused save stored the good boxes and left out the bad
    // one, the comparison with before would fail.
    filters->skipPostersBox()->setPlainText(QStringLiteral("changed@"));
    QTest::mouseClick(filters->saveButton(), Qt::LeftButton);
    QVERIFY(filters);
    QVERIFY(filters->isVisible());
    QCOMPARE(filters->problemLabel()->text(), reason);
    QVERIFY(stored(0) == before);
    // The reason belongs in the window's own label, so no message may have been shown.
    QCOMPARE(m_env->messages().informations, QStringList());
    filters->close();
}

void TestChannelFilters::rowMenuOpensOnGroupRowsOnly() {
    NewsgroupGrid& grid = m_window->newsgroupGrid();
    auto* menu = m_window->findChild<QMenu*>(QStringLiteral("mnuRow"));
    QVERIFY(menu);
    QCOMPARE(menu->actions().size(), 1);
    QCOMPARE(menu->actions().first()->text(), QStringLiteral("Filters..."));
    // The new-record row below the groups: no menu.
    const QRect newRecord = grid.visualRect(grid.model()->index(2, NewsgroupGridModel::ColName));
    // The signal is emitted directly, with a position in the viewport's coordinates, as visualRect
    // gives it.
    Q_EMIT grid.customContextMenuRequested(newRecord.center());
    QVERIFY(!menu->isVisible());
    const QRect second = grid.visualRect(grid.model()->index(1, NewsgroupGridModel::ColName));
    Q_EMIT grid.customContextMenuRequested(second.center());
    QTRY_VERIFY(menu->isVisible());
    menu->actions().first()->trigger();
    // Triggering the action from code does not close the popup, so it is hidden by hand.
    menu->hide();
    auto* opened = m_window->findChild<ChannelFilters*>();
    QVERIFY(opened);
    QCOMPARE(opened->windowTitle(), QStringLiteral("Filters for alt.binaries.pictures.b"));
    opened->close();
}

// A pattern that repeats a repetition is warned of as it is typed, in
// either box; the warning goes when the pattern does, and saving is not
// refused.
void TestChannelFilters::costlyPatternIsWarnedOfAndCanBeSaved() {
    QPointer<ChannelFilters> filters = m_window->mnuFilters_Click(0);
    QVERIFY(filters);
    QCOMPARE(filters->warningLabel()->text(), QString());
    // The warning is compared at once, with no save and no wait: it must follow the change of text
    // itself.
    filters->skipSubjectsBox()->setPlainText(QStringLiteral("sample\n(\\w*)*"));
    QCOMPARE(filters->warningLabel()->text(),
             QStringLiteral(
                 "Subjects to skip, line 2: \"(\\w*)*\" repeats a group that itself holds a repetition. On a "
                 "long subject the regular expression engine can give up on such a pattern; a "
                 "post it cannot judge then counts as matching it, and is skipped."));
    filters->skipSubjectsBox()->setPlainText(QStringLiteral("sample"));
    QCOMPARE(filters->warningLabel()->text(), QString());
    filters->takeSubjectsBox()->setFocus();
    QTest::keyClicks(filters->takeSubjectsBox(), QStringLiteral("(a+)+"));
    QVERIFY2(
        filters->warningLabel()->text().startsWith(QStringLiteral("Subjects to take, line 1: \"(a+)+\"")),
        qPrintable(filters->warningLabel()->text()));
    QVERIFY(filters->warningLabel()->isVisible());
    // Shown whole, below the boxes, beside a refused pattern's reason too.
    filters->skipSubjectsBox()->setPlainText(QStringLiteral("(sample"));
    // The save fails over the unclosed parenthesis in the skip box, so the reason and the warning
    // about the take box are now shown together.
    QVERIFY(!filters->cbSave_Click());
    for (const QLabel* label : {filters->problemLabel(), filters->warningLabel()}) {
        QVERIFY(label->geometry().top() >= filters->skipPostersBox()->geometry().bottom());
        // heightForWidth gives the height the wrapped text needs at the label's width; a lower
        // label would cut lines off.
        QVERIFY(label->height() >= label->heightForWidth(label->width()));
    }
    // With the skip pattern sound again, only the costly one is left, and the save must go through
    // in spite of its warning.
    filters->skipSubjectsBox()->setPlainText(QStringLiteral("sample"));
    QTest::mouseClick(filters->saveButton(), Qt::LeftButton);
    QTRY_VERIFY(!filters);
    QCOMPARE(stored(0).TakeSubjects, QStringLiteral("(a+)+"));
    QCOMPARE(stored(0).SkipSubjects, QStringLiteral("sample"));
}

QTEST_MAIN(TestChannelFilters)
#include "tst_channelfilters.moc"
