/*
 * Drives the program's database windows from test code and compares what they show, store and ask
 * with rows and files the tests put in place. A test fills the Hist, Parts or Channel table and
 * the parts directory first, then builds a window, calls its click handlers directly and reads
 * back labels, grid rows, settings and files. Questions are answered from a list of booleans set
 * beforehand on the shared message recorder, which also keeps the texts shown. The environment is
 * built anew before a test and taken down after it, so rows and settings do not carry over.
 */
#include "VisibleWindows.h"
#include "core/AppError.h"
#include "core/Database.h"
#include "pipeline/PartsStore.h"
#include "pipeline/SampleEncoders.h"
#include "support/TestEnvironment.h"
#include "ui/common/WindowPlace.h"
#include "ui/main/MainWindow.h"
#include "ui/main/Startup.h"
#include "ui/windows/Dupes.h"
#include "ui/windows/Parts.h"
#include "ui/windows/PartsList.h"
#include "ui/windows/PickGroup.h"
#include "ui/windows/ProgressWindow.h"
#include "ui/windows/SharedWindows.h"
#include "ui/windows/ShowHeaders.h"
#include "ui/windows/TableGrid.h"

#include <QApplication>
#include <QCheckBox>
#include <QComboBox>
#include <QDir>
#include <QFile>
#include <QHeaderView>
#include <QLabel>
#include <QLineEdit>
#include <QListWidget>
#include <QLocale>
#include <QMenu>
#include <QPushButton>
#include <QScopeGuard>
#include <QScreen>
#include <QScrollBar>
#include <QSqlQuery>
#include <QTest>
#include <QTimer>

// The Duplicates, Parts and Reset/Clear windows over a real database file.
class TestDatabaseWindows : public QObject {
    Q_OBJECT
private Q_SLOTS:
    // The expected counts are written with a comma as in "1,234", so the default locale is fixed
    // here whatever the machine uses. The one test that changes it puts this same locale back.
    void initTestCase() { QLocale::setDefault(QLocale(QLocale::English, QLocale::UnitedStates)); }
    void init();
    void cleanup();

    void dupesSortStatementsOrderTheRows_data();
    void dupesSortStatementsOrderTheRows();
    void dupesCountText_data();
    void dupesCountText();
    void dupesDeleteQuestions();
    void dupesCheckBoxStoresAndTellsTheMainWindow();
    void dupesHeadersWindow();

    void partsSortStatementsAndCounts();
    void partsPopupHidesThePartsListOfAFinishedFile();
    void partsListShowsOnlyTheLastFilesParts();
    void partsListNamesThePartsOfASetDecodedInPlace();
    void partsRemovalSettings();
    void partsDirectoryMoveCancelledHalfWay();
    void partsDirectoryMoveKeepsAFileThatCannotBeCopied();
    void partsDirectoryChangeWithoutFilesOrWithNo();
    void gridsShowEveryColumnWhole_data();
    void gridsShowEveryColumnWhole();
    void partsWindowKeepsItsButtonInside();
    void partsListIsWideEnoughForItsTitle();

    void pickGroupListsAndResets();
    void pickGroupClear_data();
    void pickGroupClear();

private:
    void addHistory(const QString& name, qint64 size, int daysAgo, int timesFound,
                    const QVariant& headers = {});
    void addParts(const QString& name, int total, int found, bool done, const QString& extension,
                  int daysAgo);
    QStringList gridColumn(TableGrid& grid, int column);
    void writeFile(const QString& path, int bytes);
    // m_shared is built on the message recorder that m_env owns, so it is declared after it:
    // members are destroyed in reverse order, and the recorder outlives its user.
    std::unique_ptr<TestEnvironment> m_env;
    std::unique_ptr<SharedWindows> m_shared;
};

// Runs before each test, and before each data row of a test that has them, so even the rows of one
// table start from a fresh environment.
void TestDatabaseWindows::init() {
    m_env = std::make_unique<TestEnvironment>();
    m_env->context();
    m_shared = std::make_unique<SharedWindows>(m_env->messages());
}

// Takes things down in the reverse order of their making. Windows still open hold references to
// the shared windows and the context, so they go first; resetting m_env earlier would leave them
// pointing at destroyed objects.
void TestDatabaseWindows::cleanup() {
    deleteAllWindows();
    m_shared.reset();
    m_env.reset();
}

// Adds one Hist row dated daysAgo days before the test clock's now. The values are bound, not
// pasted into the SQL, so a name with an apostrophe such as b'c.gif needs no escaping. Without the
// headers argument an invalid QVariant is bound, which is how a file without saved headers is
// made.
void TestDatabaseWindows::addHistory(const QString& name, qint64 size, int daysAgo, int timesFound,
                                     const QVariant& headers) {
    // DateLastFound is this date plus daysAgo % 3 days. Saved 10 days ago gives 10 % 3 = 1, so
    // last found 9 days ago; 30 gives 0, so last found the day it was saved; 1 gives 1, so last
    // found now.
    const QDateTime when = m_env->clock().now().addDays(-daysAgo);
    Database::run(
        m_env->context().AppDatabase,
        QStringLiteral("INSERT INTO Hist (FileName, FileSize, DateSaved, DateLastFound, NoOfTimesFound, "
                       "Headers) VALUES (?, ?, ?, ?, ?, ?)"),
        {name, size, when, when.addDays(daysAgo % 3), timesFound, headers});
}

// Adds one Parts row. The INSERT names no columns, so the seven values must stand in the table's
// own order, and a column added to the table breaks this statement. The last-found date is one day
// after the first-found one.
void TestDatabaseWindows::addParts(const QString& name, int total, int found, bool done,
                                   const QString& extension, int daysAgo) {
    const QDateTime when = m_env->clock().now().addDays(-daysAgo);
    Database::run(m_env->context().AppDatabase,
                  QStringLiteral("INSERT INTO Parts VALUES (?, ?, ?, ?, ?, ?, ?)"),
                  {name, when, when.addDays(1), total, found, done ? 1 : 0, extension});
}

// Reads a column as the display text of the grid's model, top to bottom. The result therefore
// shows both the current sort order and any wording the model puts in place of the stored value,
// such as Yes for 1.
QStringList TestDatabaseWindows::gridColumn(TableGrid& grid, int column) {
    QStringList values;
    for (int row = 0; row < grid.model()->rowCount(); ++row)
        values.append(grid.model()->index(row, column).data().toString());
    return values;
}

// Makes a file of exactly the given size, replacing one of the same name. The directory must
// exist, since QFile does not create it. A failed QVERIFY here marks the test as failed but leaves
// just this helper; the calling test runs on.
void TestDatabaseWindows::writeFile(const QString& path, int bytes) {
    QFile file(path);
    QVERIFY(file.open(QIODevice::WriteOnly));
    file.write(QByteArray(bytes, 'x'));
}

// A data row gives the clicked column, the SQL expected for it and the resulting order of the
// three files that the test adds. The name sorts upwards and the other columns downwards, so the
// largest or newest comes first.
void TestDatabaseWindows::dupesSortStatementsOrderTheRows_data() {
    QTest::addColumn<int>("column");
    QTest::addColumn<QString>("statement");
    QTest::addColumn<QStringList>("order");
    QTest::newRow("file name") << 0 << QStringLiteral("Select * From Hist Order by FileName ASC")
                               << QStringList{QStringLiteral("a.jpg"), QStringLiteral("b'c.gif"),
                                              QStringLiteral("c.jpg")};
    // Sizes are 900 for c.jpg, 500 for a.jpg and 100 for b'c.gif. This order differs from the one
    // by name, so a click that did nothing would fail.
    QTest::newRow("size") << 1 << QStringLiteral("Select * From Hist Order by FileSize DESC")
                          << QStringList{QStringLiteral("c.jpg"), QStringLiteral("a.jpg"),
                                         QStringLiteral("b'c.gif")};
    QTest::newRow("saved") << 2 << QStringLiteral("Select * From Hist Order by DateSaved DESC")
                           << QStringList{QStringLiteral("b'c.gif"), QStringLiteral("c.jpg"),
                                          QStringLiteral("a.jpg")};
    // The last-found dates work out as now, 9 days ago and 30 days ago for b'c.gif, c.jpg and
    // a.jpg, the same order as by saved date. Here the statement text is what tells the two
    // columns apart.
    QTest::newRow("last found") << 3 << QStringLiteral("Select * From Hist Order by DateLastFound DESC")
                                << QStringList{QStringLiteral("b'c.gif"), QStringLiteral("c.jpg"),
                                               QStringLiteral("a.jpg")};
    QTest::newRow("times") << 4 << QStringLiteral("Select * From Hist Order by NoOfTimesFound DESC")
                           << QStringList{QStringLiteral("b'c.gif"), QStringLiteral("a.jpg"),
                                          QStringLiteral("c.jpg")};
}

void TestDatabaseWindows::dupesSortStatementsOrderTheRows() {
    QFETCH(int, column);
    QFETCH(QString, statement);
    QFETCH(QStringList, order);
    addHistory(QStringLiteral("c.jpg"), 900, 10, 1);
    addHistory(QStringLiteral("a.jpg"), 500, 30, 4);
    addHistory(QStringLiteral("b'c.gif"), 100, 1, 7);
    Dupes dupes(m_env->context(), {});
    // The opening statement has no ASC, while a click on the name heading gives one with it. The
    // rows come out alike, so the text shows whether the click was handled.
    QCOMPARE(dupes.grid().statement(), QStringLiteral("Select * From Hist Order by FileName"));
    QCOMPARE(gridColumn(dupes.grid(), 0),
             (QStringList{QStringLiteral("a.jpg"), QStringLiteral("b'c.gif"), QStringLiteral("c.jpg")}));
    dupes.DBGrid1_HeadClick(column);
    QCOMPARE(dupes.grid().statement(), statement);
    // The static function must give the same text as the click, so the mapping from column to SQL
    // can be asked for without a window.
    QCOMPARE(Dupes::sortStatement(column), statement);
    QCOMPARE(gridColumn(dupes.grid(), 0), order);
}

void TestDatabaseWindows::dupesCountText_data() {
    QTest::addColumn<int>("rows");
    QTest::addColumn<QLocale>("locale");
    QTest::addColumn<QString>("text");
    const QLocale english(QLocale::English, QLocale::UnitedStates);
    QTest::newRow("empty") << 0 << english << QStringLiteral("0 files.");
    QTest::newRow("thousands") << 1234 << english << QStringLiteral("1,234 files.");
    QTest::newRow("thousands in German")
        << 1234 << QLocale(QLocale::German, QLocale::Germany) << QStringLiteral("1.234 files.");
    // Qt's C locale leaves out group separators by default, so formatting with it directly would
    // give 1234. The row asks for a comma all the same, which the window has to see to itself.
    QTest::newRow("thousands in the C locale") << 1234 << QLocale::c() << QStringLiteral("1,234 files.");
}

void TestDatabaseWindows::dupesCountText() {
    QFETCH(int, rows);
    QFETCH(QLocale, locale);
    QFETCH(QString, text);
    // Set before the window is built, because the label's text is checked straight after
    // construction. The default locale belongs to the whole process, hence the guard below: it
    // restores it even when a failed QCOMPARE returns early.
    QLocale::setDefault(locale);
    const auto restore =
        qScopeGuard([] { QLocale::setDefault(QLocale(QLocale::English, QLocale::UnitedStates)); });
    QSqlDatabase db = m_env->context().AppDatabase;
    // One transaction around the inserts: otherwise each of the 1,234 rows would be committed by
    // itself, which is far slower. The copied QSqlDatabase refers to the same connection that
    // addHistory uses, so its inserts fall inside the transaction.
    db.transaction();
    for (int i = 0; i < rows; ++i)
        addHistory(QStringLiteral("f%1.jpg").arg(i), i, i % 20, 1);
    db.commit();
    Dupes dupes(m_env->context(), {});
    QCOMPARE(dupes.totalLabel()->text(), text);
}

void TestDatabaseWindows::dupesDeleteQuestions() {
    addHistory(QStringLiteral("one.jpg"), 1, 1, 1);
    addHistory(QStringLiteral("two.jpg"), 2, 1, 1);
    addHistory(QStringLiteral("three.jpg"), 3, 1, 1);
    Dupes dupes(m_env->context(), {});
    MessageRecorder& messages = m_env->messages();

    // The grid opens sorted by name: one, three, two. Row 0 is therefore one.jpg, and the other
    // two are left in that order after the deletion.
    dupes.grid().selectRow(0); // one.jpg
    messages.answers = {true};
    dupes.mnuDeleteOne_Click();
    QCOMPARE(messages.questions, QStringList{QStringLiteral("Delete one.jpg?")});
    QCOMPARE(dupes.totalLabel()->text(), QStringLiteral("2 files."));
    QCOMPARE(gridColumn(dupes.grid(), 0),
             (QStringList{QStringLiteral("three.jpg"), QStringLiteral("two.jpg")}));

    messages.clear();
    // Deleting everything takes two answers of Yes. With Yes then No both questions are asked, and
    // the two remaining rows stay.
    messages.answers = {true, false};
    dupes.mnuDeleteAll_Click();
    QCOMPARE(
        messages.questions,
        (QStringList{QStringLiteral("Delete *ALL* entries?"),
                     QStringLiteral("Are you absolutely certain that you want to delete *ALL* entries?")}));
    QCOMPARE(dupes.totalLabel()->text(), QStringLiteral("2 files."));

    messages.clear();
    // A No to the first question ends the matter: one question is recorded, and the second is not
    // put.
    messages.answers = {false};
    dupes.mnuDeleteAll_Click();
    QCOMPARE(messages.questions.size(), 1);
    QCOMPARE(dupes.totalLabel()->text(), QStringLiteral("2 files."));

    messages.answers = {true, true};
    dupes.mnuDeleteAll_Click();
    QCOMPARE(dupes.totalLabel()->text(), QStringLiteral("0 files."));
    QCOMPARE(dupes.grid().model()->rowCount(), 0);
    dupes.mnuDeleteOne_Click(); // nothing left to act on
    QCOMPARE(dupes.totalLabel()->text(), QStringLiteral("0 files."));
}

// Opens the window through the main window's menu, so that the link between the check box and the
// main window's counter is tested along with the stored setting.
void TestDatabaseWindows::dupesCheckBoxStoresAndTellsTheMainWindow() {
    MainWindow main(m_env->context(), *m_shared);
    QLabel* counter = main.label(QStringLiteral("lbDupes"));
    // A marker text put in by hand. If opening the window ran the check box's handler, the counter
    // would be rewritten and the 17 lost.
    counter->setText(QStringLiteral("17"));
    main.mnuDupes_Click();
    Dupes* dupes = main.dupesWindow();
    QVERIFY(dupes);
    QVERIFY(dupes->checkDupeOn()->isChecked());
    QCOMPARE(counter->text(), QStringLiteral("17")); // opening changes nothing
    // Ticking the box to match the setting while the window opens must not count as a change by
    // the user, so nothing may have been written to the settings yet.
    QVERIFY(!m_env->store().contains(SettingsKey::DupeChecking));

    // Switching off has three effects, checked in turn: the stored value becomes 0, the setting in
    // memory turns false, and the counter reads N/A at once. Switching on again shows its number
    // later, so that check has to wait.
    dupes->checkDupeOn()->click();
    QCOMPARE(m_env->store().read(SettingsKey::DupeChecking, {}), QStringLiteral("0"));
    QVERIFY(!m_env->context().AppSettings.DupeChecking);
    QCOMPARE(counter->text(), QStringLiteral("N/A"));
    dupes->checkDupeOn()->click();
    QCOMPARE(m_env->store().read(SettingsKey::DupeChecking, {}), QStringLiteral("1"));
    QTRY_COMPARE(counter->text(), QStringLiteral("0")); // painted with the next tick
}

void TestDatabaseWindows::dupesHeadersWindow() {
    addHistory(QStringLiteral("a.jpg"), 1, 1, 1, QStringLiteral("Subject: a.jpg\nFrom: x@y"));
    addHistory(QStringLiteral("b.jpg"), 1, 1, 1);
    Dupes dupes(m_env->context(), {});
    // Row 0 is a.jpg, which has headers, and row 1 is b.jpg, whose headers were left out. Each
    // request opens a window of its own, so the first must still hold its text after the second is
    // opened.
    dupes.grid().selectRow(0);
    auto* first = qobject_cast<ShowHeaders*>(dupes.mnuShowHeaders_Click());
    dupes.grid().selectRow(1);
    auto* second = qobject_cast<ShowHeaders*>(dupes.mnuShowHeaders_Click());
    // qobject_cast gives null for a window of another type as well as for none, so this check
    // comes before the pointers are used.
    QVERIFY(first && second && first != second);
    QCOMPARE(first->windowTitle(), QStringLiteral("Headers for file: a.jpg"));
    QCOMPARE(first->text(), QStringLiteral("Subject: a.jpg\nFrom: x@y"));
    QCOMPARE(second->text(), QStringLiteral("No headers were saved for this file."));

    dupes.mnuHow_Click();
    // value(0) gives an empty string when no message was recorded, so the test fails at the next
    // check instead of reading past the end of the list.
    const QString how = m_env->messages().informations.value(0);
    QVERIFY(how.startsWith(
        QStringLiteral("Duplicates are determined by filename. Grabwell does not use file size")));
    // The paragraphs are parted by bare carriage returns, and the text must keep them as they are;
    // turning them into line feeds would fail here.
    QVERIFY(how.contains(QStringLiteral("other stuff.\r\rWe could download the file to get it's size")));
}

// The two labels have different sources: one counts rows in the database, the other counts files
// on disk. Both come to 2 here, but notes.doc belongs to no row, and 1 MB plus 0.5 MB makes the
// 1.5mb.
void TestDatabaseWindows::partsSortStatementsAndCounts() {
    const QString partsDir = m_env->context().AppSettings.PartsDir;
    QDir().mkpath(partsDir);
    addParts(QStringLiteral("beta.txt"), 5, 2, false, QStringLiteral("avi"), 3);
    addParts(QStringLiteral("alpha.txt"), 9, 9, true, QStringLiteral("jpg"), 1);
    writeFile(partsDir + QStringLiteral("001beta.txt"), 1024 * 1024);
    writeFile(partsDir + QStringLiteral("notes.doc"), 512 * 1024); // every file counts
    Parts parts(m_env->context(), *m_shared);
    QCOMPARE(parts.totalLabel()->text(), QStringLiteral("There are 2 mulitpart files in the database."));
    QCOMPARE(parts.spaceLabel()->text(),
             QStringLiteral("There are 2 files in the parts directory taking up 1.5mb."));
    QCOMPARE(parts.partsPathBox()->text(), partsDir);
    QCOMPARE(gridColumn(parts.grid(), 0),
             (QStringList{QStringLiteral("alpha.txt"), QStringLiteral("beta.txt")}));
    // Done is stored as 1 or 0 and shown as a word. The rows are still in name order, so alpha's
    // Yes comes first.
    QCOMPARE(gridColumn(parts.grid(), 5), (QStringList{QStringLiteral("Yes"), QStringLiteral("No")}));

    const QStringList statements = {QStringLiteral("Select * From Parts Order by FileName ASC"),
                                    QStringLiteral("Select * From Parts Order by FirstFound DESC"),
                                    QStringLiteral("Select * From Parts Order by LastFound DESC"),
                                    QStringLiteral("Select * From Parts Order by TotalParts DESC"),
                                    QStringLiteral("Select * From Parts Order by PartsFound DESC"),
                                    QStringLiteral("Select * From Parts Order by Done ASC"),
                                    QStringLiteral("Select * From Parts Order by Extension ASC")};
    // The first row for each heading. Alpha leads by name, by its later dates and by 9 against 5
    // parts and 9 against 2 found. Beta leads on the last two: ascending Done puts 0 before 1, and
    // avi comes before jpg.
    const QStringList firsts = {QStringLiteral("alpha.txt"), QStringLiteral("alpha.txt"),
                                QStringLiteral("alpha.txt"), QStringLiteral("alpha.txt"),
                                QStringLiteral("alpha.txt"), QStringLiteral("beta.txt"),
                                QStringLiteral("beta.txt")};
    for (int column = 0; column < 7; ++column) {
        parts.DBGrid1_HeadClick(column);
        QCOMPARE(parts.grid().statement(), statements[column]);
        QCOMPARE(gridColumn(parts.grid(), 0).value(0), firsts[column]);
    }
}

void TestDatabaseWindows::partsPopupHidesThePartsListOfAFinishedFile() {
    addParts(QStringLiteral("alpha.txt"), 9, 9, true, QStringLiteral("jpg"), 1);
    addParts(QStringLiteral("beta.txt"), 5, 2, false, QStringLiteral("avi"), 3);
    Parts parts(m_env->context(), *m_shared);
    // Finds the menu entry by its text and tells whether it is visible. A missing entry also gives
    // false, so the later check on an unfinished file is what proves that the entry exists at all.
    auto partsListShown = [&] {
        for (QAction* action : parts.popupMenu()->actions())
            if (action->text() == QStringLiteral("Show Parts List"))
                return action->isVisible();
        return false;
    };
    // Row 0 is the finished alpha.txt and row 1 the unfinished beta.txt. The mouse handler sets
    // the entry by the selected row, so the selection must come before the call, and the entry
    // must come back after having been hidden.
    parts.grid().selectRow(0);
    parts.DBGrid1_MouseUp();
    QVERIFY(!partsListShown());
    parts.grid().selectRow(1);
    parts.DBGrid1_MouseUp();
    QVERIFY(partsListShown());
}

void TestDatabaseWindows::partsListShowsOnlyTheLastFilesParts() {
    AppContext& ctx = m_env->context();
    ctx.AppSettings.CloakedName = QStringLiteral("Cloak");
    QDir().mkpath(ctx.AppSettings.PartsDir);
    // A part's file is its three-digit number followed by the set's name. 0001beta.txt reads as
    // part 000 of 1beta.txt and beta.txt has no number, so neither belongs to beta.txt. Parts 3
    // and 2 are written out of order to show that the list sorts them.
    for (const char* file : {"001beta.txt", "003beta.txt", "002beta.txt", "001gamma[1].txt",
                             "002gamma[1].txt", "0001beta.txt", "beta.txt"})
        writeFile(ctx.AppSettings.PartsDir + QString::fromLatin1(file), 10);
    addParts(QStringLiteral("beta.txt"), 5, 3, false, QStringLiteral("avi"), 3);
    addParts(QStringLiteral("gamma[1].txt"), 2, 2, false, QStringLiteral("jpg"), 3);
    Parts parts(ctx, *m_shared);
    parts.grid().selectRow(0);
    parts.mnuPartsList_Click();
    PartsList* list = parts.partsList();
    QCOMPARE(list->windowTitle(), QStringLiteral("Cloak Parts List"));
    QCOMPARE(list->entries(), (QStringList{QStringLiteral("001beta.txt"), QStringLiteral("002beta.txt"),
                                           QStringLiteral("003beta.txt")}));
    // The brackets in gamma[1].txt would be a character class in a wildcard filter, matching
    // gamma1.txt and not this name, so the name has to be matched literally.
    parts.grid().selectRow(1);
    parts.mnuPartsList_Click();
    // The second request reuses the same window. Its entries must be replaced, not added to, or
    // beta's parts would still be listed.
    QCOMPARE(parts.partsList(), list);
    QCOMPARE(list->partsForText(), QStringLiteral("Parts for: gamma[1].txt"));
    QCOMPARE(list->entries(),
             (QStringList{QStringLiteral("001gamma[1].txt"), QStringLiteral("002gamma[1].txt")}));
}

// Parts 1 and 3 of a yEnc file decoded in place: the parts directory holds
// the set's one file, and the Parts List names the parts stored.
void TestDatabaseWindows::partsListNamesThePartsOfASetDecodedInPlace() {
    AppContext& ctx = m_env->context();
    QDir().mkpath(ctx.AppSettings.PartsDir);
    // The list counts from 0 and parts from 1, so texts[0] is stored as part 1 and texts[2] as
    // part 3. Part 2 is left out to make a gap, which the names in the window must reflect.
    const QList<QByteArray> texts =
        SampleEncoders::yencParts(SampleEncoders::randomBytes(3, 30000), "delta.mpg", 3);
    PartsStore store(ctx.AppDatabase, ctx.AppSettings.PartsDir);
    store.store(1, QStringLiteral("delta.txt"), texts[0]);
    store.store(3, QStringLiteral("delta.txt"), texts[2]);
    // The file on disk is named after the set given to store(), with .yenc added, and not after
    // delta.mpg, the name inside the encoded text. No numbered files exist, so the window cannot
    // get its entries from file names alone.
    QCOMPARE(QDir(ctx.AppSettings.PartsDir).entryList(QDir::Files),
             QStringList{QStringLiteral("delta.txt.yenc")});
    addParts(QStringLiteral("delta.txt"), 3, 2, false, QStringLiteral("mpg"), 3);
    Parts parts(ctx, *m_shared);
    parts.grid().selectRow(0);
    parts.mnuPartsList_Click();
    QCOMPARE(parts.partsList()->entries(),
             (QStringList{QStringLiteral("001delta.txt"), QStringLiteral("003delta.txt")}));
}

// The check box is the setting turned round: ticked means never remove, which stores RemovePartsOn
// as No. The stored text is Yes or No here, unlike the 1 and 0 used for duplicate checking.
void TestDatabaseWindows::partsRemovalSettings() {
    AppContext& ctx = m_env->context();
    Parts parts(ctx, *m_shared);
    QCOMPARE(parts.daysCombo()->currentText(), QStringLiteral("14"));
    QVERIFY(!parts.neverRemoveBox()->isChecked());
    parts.show();
    parts.neverRemoveBox()->click();
    QVERIFY(!parts.daysCombo()->isEnabled());
    QCOMPARE(m_env->store().read(SettingsKey::RemovePartsOn, {}), QStringLiteral("No"));
    QVERIFY(!ctx.AppSettings.RemovePartsOn);
    parts.neverRemoveBox()->click();
    QCOMPARE(m_env->store().read(SettingsKey::RemovePartsOn, {}), QStringLiteral("Yes"));
    // Entries start at one day, so index 29 stands for 30 days. The handler is then called as for
    // a choice by the user, and both the stored text and the value in memory must follow.
    parts.daysCombo()->setCurrentIndex(29);
    parts.DaysCombo_Click(29);
    QCOMPARE(m_env->store().read(SettingsKey::RemovePartsDays, {}), QStringLiteral("30"));
    QCOMPARE(ctx.AppSettings.RemovePartsDays, 30);
}

// UpdatePartsDir does not return until the move is over, so the test acts from a timer that fires
// while the move handles events. Closing the window is tried at file 2, Cancel is pressed at file
// 3, and the outcome is checked once the call is back.
void TestDatabaseWindows::partsDirectoryMoveCancelledHalfWay() {
    AppContext& ctx = m_env->context();
    const QString oldDir = ctx.AppSettings.PartsDir;
    const QString newDir = m_env->root() + QStringLiteral("/new parts/");
    QDir().mkpath(oldDir);
    QDir().mkpath(newDir);
    QStringList names;
    for (int i = 1; i <= 6; ++i) {
        // Pads the number to three digits, giving 001holiday.txt to 006holiday.txt. The sizes run
        // from 1001 to 1006, so a file's size tells which one it is.
        names.append(QStringLiteral("%1holiday.txt").arg(i, 3, 10, QLatin1Char('0')));
        writeFile(oldDir + names.last(), 1000 + i);
    }
    Parts parts(ctx, *m_shared);
    parts.show();
    m_env->messages().answers = {true};

    // Cancel as soon as the window shows the third file.
    QTimer watcher;
    QStringList progress;
    connect(&watcher, &QTimer::timeout, this, [&] {
        ProgressWindow* working = parts.working();
        // The progress window exists just for the length of the move, and the timer may fire
        // before it is there, shown or filled in, so such ticks are passed over.
        if (!working || !working->isVisible() || working->text().isEmpty())
            return;
        // Several ticks can see the same text, so a line is kept when it differs from the last
        // one.
        if (progress.isEmpty() || progress.last() != working->text())
            progress.append(working->text());
        if (working->text().endsWith(QStringLiteral(" 2 of 6")))
            parts.close(); // refused: the move runs inside the window
        if (working->text().endsWith(QStringLiteral(" 3 of 6")))
            working->cancelButton()->click();
    });
    // An interval of 0 fires whenever events are handled, so no step of the move is missed for
    // want of a tick. It is stopped straight after the call, since the lambda is meant for the
    // move alone.
    watcher.start(0);
    parts.UpdatePartsDir(newDir);
    watcher.stop();

    QCOMPARE(m_env->messages().questions,
             QStringList{QStringLiteral("Would you like to move the parts files to the new directory?")});
    QCOMPARE(progress.value(0), QStringLiteral("Copying Parts:  1 of 6"));
    // Cancel came while file 3 was announced, so files 1 and 2 have moved and 3 to 6 are still in
    // the old directory. No file is in both places or lost. entryList sorts by name, which matches
    // the order of names.
    QCOMPARE(QDir(newDir).entryList(QDir::Files), names.mid(0, 2));
    QCOMPARE(QDir(oldDir).entryList(QDir::Files), names.mid(2));
    QCOMPARE(QFileInfo(newDir + names[1]).size(), 1002);
    // The new directory is stored and used even though the move was cut short; Cancel stops the
    // copying, not the change of directory.
    QCOMPARE(m_env->store().read(SettingsKey::PartsDir, {}), newDir);
    QCOMPARE(ctx.AppSettings.PartsDir, newDir);
    // The window must be usable again: the progress window is gone, the browse button works, and
    // the refused attempt to close has not taken effect late.
    QVERIFY(!parts.working());
    QVERIFY(parts.browseButton()->isEnabled());
    QVERIFY(parts.isVisible());
}

// A file that cannot be moved must be lost on neither side. The sizes 10, 20 and 5 tell the files
// apart: 001a.txt moves, while 002a.txt keeps its 20 bytes in the old directory and the one in its
// way keeps its 5.
void TestDatabaseWindows::partsDirectoryMoveKeepsAFileThatCannotBeCopied() {
    AppContext& ctx = m_env->context();
    const QString oldDir = ctx.AppSettings.PartsDir;
    const QString newDir = m_env->root() + QStringLiteral("/new/");
    QDir().mkpath(oldDir);
    QDir().mkpath(newDir);
    writeFile(oldDir + QStringLiteral("001a.txt"), 10);
    writeFile(oldDir + QStringLiteral("002a.txt"), 20);
    writeFile(newDir + QStringLiteral("002a.txt"), 5); // in the way
    Parts parts(ctx, *m_shared);
    m_env->messages().answers = {true};
    parts.UpdatePartsDir(newDir);
    QCOMPARE(QFileInfo(newDir + QStringLiteral("001a.txt")).size(), 10);
    QCOMPARE(QFileInfo(oldDir + QStringLiteral("002a.txt")).size(), 20);
    QCOMPARE(QFileInfo(newDir + QStringLiteral("002a.txt")).size(), 5);
    QCOMPARE(QDir(newDir).entryList(QDir::Files).size(), 2); // no half-copied leftovers
    // One failure gives one message naming the file, and it comes without a beep.
    QCOMPARE(m_env->messages().informations.size(), 1);
    QVERIFY(m_env->messages().informations.first().startsWith(QStringLiteral("Could not move 002a.txt")));
    QCOMPARE(m_env->messages().beeps, 0);
}

// Changes the directory twice, there and back. The first time there is nothing to move; the second
// time there is a file and the answer is No.
void TestDatabaseWindows::partsDirectoryChangeWithoutFilesOrWithNo() {
    AppContext& ctx = m_env->context();
    const QString oldDir = ctx.AppSettings.PartsDir;
    QDir().mkpath(oldDir);
    const QString emptyTarget = m_env->root() + QStringLiteral("/b/");
    QDir().mkpath(emptyTarget);
    Parts parts(ctx, *m_shared);
    parts.UpdatePartsDir(emptyTarget); // the old directory is empty: no question
    QVERIFY(m_env->messages().questions.isEmpty());
    QCOMPARE(ctx.AppSettings.PartsDir, emptyTarget);

    writeFile(emptyTarget + QStringLiteral("001x.txt"), 3);
    m_env->messages().answers = {false};
    // The target of the first change is now the current directory and holds 001x.txt. No means
    // leave the files, not keep the directory: the setting goes back to oldDir while the file
    // stays where it was.
    parts.UpdatePartsDir(oldDir);
    QCOMPARE(m_env->messages().questions.size(), 1);
    QCOMPARE(ctx.AppSettings.PartsDir, oldDir);
    QCOMPARE(m_env->store().read(SettingsKey::PartsDir, {}), oldDir);
    QVERIFY(QFile::exists(emptyTarget + QStringLiteral("001x.txt")));
    QVERIFY(!QFile::exists(oldDir + QStringLiteral("001x.txt")));
}

void TestDatabaseWindows::gridsShowEveryColumnWhole_data() {
    QTest::addColumn<QString>("window");
    QTest::newRow("Duplicates") << QStringLiteral("Dupes");
    QTest::newRow("Parts") << QStringLiteral("Parts");
}

// Every heading and every value in view whole, with no sideways scrolling,
// the longest file name included.
void TestDatabaseWindows::gridsShowEveryColumnWhole() {
    QFETCH(QString, window);
    // Long names and large numbers make the values wider than their headings, while the short
    // second row leaves some columns to the heading, so both kinds of width count.
    const QString longName = QStringLiteral("a-rather-long-file-name-from-a-newsgroup-2026.jpg");
    addHistory(longName, 123456789, 2, 12345);
    addHistory(QStringLiteral("b.jpg"), 1, 1, 1);
    addParts(longName, 1234, 999, false, QStringLiteral("mpeg"), 2);
    // Owns the window whichever type it is. The grid pointer below refers into that window, so it
    // is valid as long as shown holds it.
    std::unique_ptr<QWidget> shown;
    TableGrid* grid = nullptr;
    if (window == QStringLiteral("Dupes")) {
        auto* dupes = new Dupes(m_env->context(), {});
        grid = &dupes->grid();
        shown.reset(dupes);
    } else {
        auto* parts = new Parts(m_env->context(), *m_shared);
        grid = &parts->grid();
        shown.reset(parts);
    }
    shown->show();
    // Waits until the window is on the screen, as sizes measured before that may not be the final
    // ones.
    QVERIFY(QTest::qWaitForWindowExposed(shown.get()));
    // A maximum of 0 means that the scroll bar has nowhere to go, so the columns fit side by side.
    // The loop then checks that none was squeezed to get there.
    QCOMPARE(grid->horizontalScrollBar()->maximum(), 0);
    for (int column = 0; column < grid->model()->columnCount(); ++column) {
        const QString heading = grid->model()->headerData(column, Qt::Horizontal).toString();
        // The size hint is what the heading needs to be drawn in full. On failure the heading is
        // printed, which names the column at fault.
        QVERIFY2(grid->columnWidth(column) >= grid->horizontalHeader()->sectionSizeHint(column),
                 qPrintable(heading));
        for (int row = 0; row < grid->model()->rowCount(); ++row)
            QVERIFY2(grid->columnWidth(column) >=
                         grid->sizeHintForIndex(grid->model()->index(row, column)).width(),
                     qPrintable(heading));
    }
    // frameGeometry takes in the title bar and borders, so widening the window for its columns
    // must not push its frame off the usable screen.
    QVERIFY(shown->screen()->availableGeometry().contains(shown->frameGeometry()));
}

void TestDatabaseWindows::partsWindowKeepsItsButtonInside() {
    Parts parts(m_env->context(), *m_shared);
    parts.show();
    QVERIFY(QTest::qWaitForWindowExposed(&parts));
    // The two widths are worked out before the loop starts, so the second is the opening width
    // plus 200 and not a growing value.
    for (const int width : {parts.width(), parts.width() + 200}) {
        parts.resize(width, parts.height());
        // Lets the resize be handled before positions are read; otherwise the button could still
        // be at its old place.
        QCoreApplication::processEvents();
        auto* button = parts.findChild<QPushButton*>(QStringLiteral("cbBrowse"));
        auto* path = parts.findChild<QLineEdit*>(QStringLiteral("tbPartsPath"));
        QVERIFY(button->width() >= button->sizeHint().width());
        // At 15 twips to the pixel, 150 twips are 10 pixels. The gap to the right edge stays the
        // same at both widths, so the button moves with the edge, and the path box has to end
        // before it.
        QCOMPARE(parts.width() - (button->x() + button->width()), 10); // 150 twips
        QVERIFY(path->x() + path->width() < button->x());
    }
}

// The parts here have short names of three digits plus the set's name, so the title and the label,
// not the entries alone, decide how wide the list window must be.
void TestDatabaseWindows::partsListIsWideEnoughForItsTitle() {
    AppContext& ctx = m_env->context();
    ctx.AppSettings.CloakedName = QStringLiteral("Grabwell");
    QDir().mkpath(ctx.AppSettings.PartsDir);
    const QString name = QStringLiteral("holiday-at-the-seaside-with-the-whole-family.txt");
    writeFile(ctx.AppSettings.PartsDir + QStringLiteral("001") + name, 10);
    addParts(name, 5, 1, false, QStringLiteral("avi"), 3);
    Parts parts(ctx, *m_shared);
    parts.grid().selectRow(0);
    parts.mnuPartsList_Click();
    PartsList* list = parts.partsList();
    QCOMPARE(list->windowTitle(), QStringLiteral("Grabwell Parts List"));
    QVERIFY(list->width() >= widthForTitle(list->windowTitle()));
    auto* label = list->findChild<QLabel*>(QStringLiteral("lbPartsFor"));
    // Measures the text itself and not the label's width, since a label can be narrower than its
    // text and cut it off.
    QVERIFY(label->x() + label->fontMetrics().horizontalAdvance(label->text()) <= list->width());
    auto* entries = list->findChild<QListWidget*>(QStringLiteral("PartsList"));
    QVERIFY(entries->x() + entries->width() <= list->width());
}

void TestDatabaseWindows::pickGroupListsAndResets() {
    AppContext& ctx = m_env->context();
    {
        // With no groups in the table there is nothing to choose, so the button must be disabled.
        PickGroup empty(ctx, {});
        QCOMPARE(empty.list()->count(), 0);
        QVERIFY(!empty.button()->isEnabled());
    }
    // The column name On is quoted because it is a keyword in SQL. Four rows go in and three are
    // listed: the one whose name starts with "No such group:" is left out.
    Database::run(ctx.AppDatabase, QStringLiteral("INSERT INTO Channel (\"On\", Name, LastMessageID) VALUES "
                                                  "(1, 'zeta.pics', 500), (1, 'No such group: alt.gone', 3), "
                                                  "(1, 'alpha.pics', 900), (1, 'Beta.pics', 1)"));
    PickGroup picker(ctx, {});
    // The word given to Init goes into the title, the button and the question, so one window
    // serves for both Reset and Clear.
    picker.Init(QStringLiteral("Reset"));
    QCOMPARE(picker.windowTitle(), QStringLiteral("Reset Newsgroup"));
    QCOMPARE(picker.button()->text(), QStringLiteral("Reset Newsgroup"));
    QCOMPARE(picker.list()->count(), 3);
    // Plain character order would put the capital B first. Ignoring case gives alpha, Beta, zeta,
    // and the first of them is selected without a click.
    QCOMPARE(picker.list()->item(1)->text(), QStringLiteral("Beta.pics")); // sorted without regard to case
    QCOMPARE(picker.list()->currentItem()->text(), QStringLiteral("alpha.pics"));

    m_env->messages().answers = {false};
    picker.cbButton_Click();
    QCOMPARE(m_env->messages().questions,
             QStringList{QStringLiteral("Reset alpha.pics? (This action can not be reversed.)")});
    // Reads the number from the database each time, so the checks see what was stored and not what
    // the window holds.
    auto lastId = [&](const QString& name) {
        QSqlQuery q = Database::run(
            ctx.AppDatabase, QStringLiteral("SELECT LastMessageID FROM Channel WHERE Name = ?"), {name});
        q.next();
        return q.value(0).toInt();
    };
    QCOMPARE(lastId(QStringLiteral("alpha.pics")), 900);
    // No has left the number at 900; Yes sets it to 0, so scanning starts over. The other group
    // keeps its 500, which shows that the update is limited to the selected one.
    m_env->messages().answers = {true};
    picker.cbButton_Click();
    QCOMPARE(lastId(QStringLiteral("alpha.pics")), 0);
    QCOMPARE(lastId(QStringLiteral("zeta.pics")), 500);
    QCOMPARE(m_env->messages().informations,
             QStringList{QStringLiteral(
                 "alpha.pics has been reset. Scanning will begin at the first message found in "
                 "the newsgroup.")});
}

// A failure of 0 stands for success; other values are thrown as an error with that number. The
// first two rows differ in the login alone and expect the same message.
void TestDatabaseWindows::pickGroupClear_data() {
    QTest::addColumn<bool>("passwordRequired");
    QTest::addColumn<long>("failure");
    QTest::addColumn<QString>("message");
    QTest::newRow("no login") << false << 0L
                              << QStringLiteral(
                                     "alt.pics has been cleared. Downloading will resume when new articles "
                                     "arrive at your news server.");
    QTest::newRow("login") << true << 0L
                           << QStringLiteral(
                                  "alt.pics has been cleared. Downloading will resume when new articles "
                                  "arrive at your news server.");
    // This number gets a message of its own, and the error's text is not shown. The next row's
    // number has no such message, so it comes out in the general form: handler name, blank line,
    // number and text.
    QTest::newRow("time-out") << false << 10060L
                              << QStringLiteral(
                                     "Can't clear group. You may not be connected to the internet.");
    QTest::newRow("other failure") << false << 11001L << QStringLiteral("cbButton\n\n11001 - Host not found");
}

void TestDatabaseWindows::pickGroupClear() {
    QFETCH(bool, passwordRequired);
    QFETCH(long, failure);
    QFETCH(QString, message);
    AppContext& ctx = m_env->context();
    ctx.AppSettings.NewsServer = QStringLiteral("news.example.net");
    ctx.AppSettings.PasswordRequired = passwordRequired;
    ctx.AppSettings.UserName = QStringLiteral("joe");
    ctx.AppSettings.Password = QStringLiteral("pw'd");
    Database::run(
        ctx.AppDatabase,
        QStringLiteral("INSERT INTO Channel (\"On\", Name, LastMessageID) VALUES (1, 'alt.pics', 7)"));
    QStringList asked;
    // The function passed in stands in for the news server: it returns the group's last article
    // number or throws. The window calls it in cbButton_Click, so no network is needed.
    PickGroup picker(
        ctx, [&](const QString& host, const QString& user, const QString& password, const QString& group) {
            // Recorded before the possible throw, so the arguments can be checked in the failing
            // rows too.
            asked = {host, user, password, group};
            if (failure)
                throw AppError(failure, failure == 11001 ? QStringLiteral("Host not found")
                                                         : QStringLiteral("Timed out"));
            // A signed 32-bit integer ends at 2147483647, so this number would be spoilt by an int
            // anywhere between here and the database. It is read back with toLongLong for the same
            // reason.
            return qint64(4000000004); // past 2^31, as on big groups today
        });
    picker.Init(QStringLiteral("Clear"));
    m_env->messages().answers = {true};
    picker.cbButton_Click();
    QCOMPARE(m_env->messages().questions,
             QStringList{QStringLiteral("Clear alt.pics? (This action can not be reversed.)")});
    // The user name and password are always set, but they are handed over just when the server
    // requires a login; otherwise both are empty. The apostrophe in the password must arrive
    // unchanged.
    QCOMPARE(
        asked,
        (QStringList{QStringLiteral("news.example.net"), passwordRequired ? QStringLiteral("joe") : QString(),
                     passwordRequired ? QStringLiteral("pw'd") : QString(), QStringLiteral("alt.pics")}));
    QCOMPARE(m_env->messages().informations, QStringList{message});
    // The progress text has to be cleared on failure as well as on success, or the window would
    // look busy after an error.
    QCOMPARE(picker.progressLabel()->text(), QString());
    QSqlQuery q = Database::run(ctx.AppDatabase, QStringLiteral("SELECT LastMessageID FROM Channel"));
    q.next();
    // On success the group's last article becomes the stored number, so older articles are
    // skipped. On failure the 7 must stay, since nothing was learned from the server.
    QCOMPARE(q.value(0).toLongLong(), failure ? qint64(7) : qint64(4000000004));
}

// Written out in place of Qt's usual test macro because the application needs setting up before
// the tests run.
int main(int argc, char** argv) {
    QApplication app(argc, argv);
    // Tests close their last window again and again; without this, Qt would take that as the end
    // of the program and ask the application to quit.
    app.setQuitOnLastWindowClosed(false);
    // The program's own font has to be in place before any window is built, because the width
    // checks depend on the size of the text.
    Startup::applyProgramFont(app);
    TestDatabaseWindows test;
    return QTest::qExec(&test, argc, argv);
}
#include "tst_databasewindows.moc"
