/*
 * Checks how the program's SQLite database is created, upgraded, refused and edited, working on
 * real files. Most tests get their folder from TestEnvironment, and those that need an existing
 * Grabwell.mdb put it there before the first env.context(), the call that opens and upgrades it.
 * Results are then read back with Database::run. Connections opened by hand live in an inner
 * block, so that every copy is destroyed before removeDatabase drops the name. The full and
 * read-only disk cases mount a tmpfs, so they need root.
 */
#include "core/AppError.h"
#include "core/Database.h"
#include "core/NewsgroupTable.h"
#include "support/Files.h"
#include "support/TestEnvironment.h"

#include <QDir>
#include <QFile>
#include <QProcess>
#include <QScopeGuard>
#include <QSqlQuery>
#include <QSqlRecord>
#include <QTemporaryDir>
#include <QTest>

#include <unistd.h>

class TestDatabase : public QObject {
    Q_OBJECT
private Q_SLOTS:
    void missingFileIsCreatedWithSchema();
    void upgradeKeepsRowsOfOldDatabase();
    void existingVersionTableIsLeftAlone();
    void realVersion2DatabaseKeepsEveryRow();
    void fileThatIsNotADatabaseIsRefusedAndUntouched_data();
    void fileThatIsNotADatabaseIsRefusedAndUntouched();
    void aDiskThatCannotTakeTheDatabaseIsToldAsSuch_data();
    void aDiskThatCannotTakeTheDatabaseIsToldAsSuch();
    void apostrophesAreBoundNotSpliced();
    void newsgroupTableEditsOnlyItsOwnColumns();
};

namespace {
// Counts up for the whole process, giving "db-test-1", "db-test-2" and so on. A name must not
// repeat while it is in use, since addDatabase replaces an existing connection of the same name.
int connectionNumber = 0;
QString freshConnection() {
    return QStringLiteral("db-test-%1").arg(++connectionNumber);
}

// A database as an earlier version of the program left it: no Version table,
// no Hist.Headers.
void makeOldDatabase(const QString& path) {
    const QString name = freshConnection();
    {
        QSqlDatabase db = QSqlDatabase::addDatabase(QStringLiteral("QSQLITE"), name);
        db.setDatabaseName(path);
        // A failing QVERIFY returns from this helper only; the calling test carries on with the
        // failure already recorded.
        QVERIFY(db.open());
        QSqlQuery q(db);
        // "On" is an SQL keyword, so the column name has to be quoted in each statement that uses
        // it.
        QVERIFY(q.exec(
            QStringLiteral("CREATE TABLE Channel (ID INTEGER PRIMARY KEY AUTOINCREMENT, \"On\" BOOLEAN, "
                           "Name TEXT, Save_To_Dir TEXT, LastMessageID INTEGER)")));
        QVERIFY(
            q.exec(QStringLiteral("CREATE TABLE Hist (FileName TEXT, FileSize INTEGER, DateSaved DATETIME, "
                                  "DateLastFound DATETIME, NoOfTimesFound INTEGER)")));
        QVERIFY(q.exec(
            QStringLiteral("CREATE TABLE Parts (FileName TEXT, FirstFound DATETIME, LastFound DATETIME, "
                           "TotalParts INTEGER, PartsFound INTEGER, Done BOOLEAN, Extension TEXT)")));
        // The values follow the column order of the CREATE TABLE above.
        // upgradeKeepsRowsOfOldDatabase reads this row back, so a change here must be made there
        // too.
        QVERIFY(q.exec(QStringLiteral("INSERT INTO Hist VALUES ('kept.jpg', 1234, '2001-02-03 04:05:06', "
                                      "'2001-02-04 04:05:06', 3)")));
        QVERIFY(q.exec(
            QStringLiteral("INSERT INTO Channel (\"On\", Name, Save_To_Dir) VALUES (1, 'alt.pics', '/x')")));
        db.close();
    }
    // Comes after the block because Qt requires that no QSqlDatabase or QSqlQuery still uses a
    // connection when it is removed.
    QSqlDatabase::removeDatabase(name);
}

} // namespace

void TestDatabase::missingFileIsCreatedWithSchema() {
    TestEnvironment env;
    AppContext& ctx = env.context();
    for (const char* table : {"Channel", "Hist", "Parts", "Version"})
        QVERIFY2(Database::hasTable(ctx.AppDatabase, QString::fromLatin1(table)), table);
    QSqlQuery q = Database::run(ctx.AppDatabase, QStringLiteral("SELECT Number FROM Version"));
    QVERIFY(q.next());
    QCOMPARE(q.value(0).toInt(), 5); // created, then upgraded through 2, 3 and 4 to 5
    // A second row would mean that an upgrade step added its number instead of replacing the old
    // one.
    QVERIFY(!q.next());
    // These four columns stand for the upgrade steps 2 to 5, one each. record() of a missing table
    // is empty, so the checks also prove that Retry and YencParts exist.
    QVERIFY(ctx.AppDatabase.record(QStringLiteral("Hist")).contains(QStringLiteral("Headers")));
    QVERIFY(ctx.AppDatabase.record(QStringLiteral("Channel")).contains(QStringLiteral("SkipPosters")));
    QVERIFY(ctx.AppDatabase.record(QStringLiteral("Retry")).contains(QStringLiteral("LaterRuns")));
    QVERIFY(ctx.AppDatabase.record(QStringLiteral("YencParts")).contains(QStringLiteral("FileCrc")));
    QSqlQuery mode = Database::run(ctx.AppDatabase, QStringLiteral("PRAGMA journal_mode"));
    QVERIFY(mode.next());
    QCOMPARE(mode.value(0).toString(), QStringLiteral("wal"));
}

void TestDatabase::upgradeKeepsRowsOfOldDatabase() {
    TestEnvironment env;
    // Must come before env.context(); otherwise a new database would be made first and there would
    // be nothing old to upgrade.
    makeOldDatabase(env.programDir() + QStringLiteral("/Grabwell.mdb"));
    AppContext& ctx = env.context(); // opens and upgrades
    QSqlQuery q = Database::run(ctx.AppDatabase, QStringLiteral("SELECT * FROM Hist"));
    QVERIFY(q.next());
    QCOMPARE(q.value(QStringLiteral("FileName")).toString(), QStringLiteral("kept.jpg"));
    QCOMPARE(q.value(QStringLiteral("FileSize")).toInt(), 1234);
    QCOMPARE(q.value(QStringLiteral("NoOfTimesFound")).toInt(), 3);
    // Passes for NULL and for empty text alike, since QString compares the two as equal.
    QCOMPARE(q.value(QStringLiteral("Headers")).toString(), QString());
    // Version 2 first, then on to 3 (the per-group filters), 4 (table
    // Retry) and 5 (table YencParts) in the same start.
    QSqlQuery v = Database::run(ctx.AppDatabase, QStringLiteral("SELECT count(*), min(Number) FROM Version"));
    // Count 1 together with minimum 5 proves that the table holds the single number 5, with no
    // earlier number left behind.
    QVERIFY(v.next());
    QCOMPARE(v.value(0).toInt(), 1);
    QCOMPARE(v.value(1).toInt(), 5);
    QVERIFY(Database::hasTable(ctx.AppDatabase, QStringLiteral("Retry")));
    QVERIFY(Database::hasTable(ctx.AppDatabase, QStringLiteral("YencParts")));
    QSqlQuery c = Database::run(ctx.AppDatabase, QStringLiteral("SELECT Name FROM Channel"));
    QVERIFY(c.next());
    QCOMPARE(c.value(0).toString(), QStringLiteral("alt.pics"));
}

void TestDatabase::existingVersionTableIsLeftAlone() {
    TestEnvironment env;
    const QString path = env.programDir() + QStringLiteral("/Grabwell.mdb");
    makeOldDatabase(path);
    {
        // openConnection does not upgrade, unlike openAppDatabase, so the tables stay in their old
        // form while the Version row is put in by hand.
        QSqlDatabase db = Database::openConnection(path, QStringLiteral("version-five"));
        Database::run(db, QStringLiteral("CREATE TABLE Version (Number SMALLINT)"));
        Database::run(db, QStringLiteral("INSERT INTO Version VALUES (5)"));
        db.close();
    }
    QSqlDatabase::removeDatabase(QStringLiteral("version-five"));
    AppContext& ctx = env.context();
    // The file claims version 5 but has the old tables. That Headers and Retry are still absent
    // after opening shows that the stored number decides which steps run, not a look at the
    // tables.
    QVERIFY(!ctx.AppDatabase.record(QStringLiteral("Hist")).contains(QStringLiteral("Headers")));
    QSqlQuery v = Database::run(ctx.AppDatabase, QStringLiteral("SELECT Number FROM Version"));
    QVERIFY(v.next());
    QCOMPARE(v.value(0).toInt(), 5);
    QVERIFY(!Database::hasTable(ctx.AppDatabase, QStringLiteral("Retry")));
}

void TestDatabase::fileThatIsNotADatabaseIsRefusedAndUntouched_data() {
    QTest::addColumn<QByteArray>("content");
    QTest::newRow("text") << QByteArray("These are my notes, not a database.\n");
    // SQLite itself accepts a file of zero bytes as a new, empty database, so this row holds only
    // if the program checks the file on its own account.
    QTest::newRow("empty file") << QByteArray();
    // The length is given because the data contains zero bytes: without it QByteArray would stop
    // at the first one and keep 4 bytes instead of 11.
    QTest::newRow("jpeg header") << QByteArray("\xff\xd8\xff\xe0\x00\x10JFIF\x00", 11);
}

void TestDatabase::fileThatIsNotADatabaseIsRefusedAndUntouched() {
    QFETCH(QByteArray, content);
    TestEnvironment env;
    const QString path = env.programDir() + QStringLiteral("/Grabwell.mdb");
    {
        // The block closes the file, which flushes the content to disk before the database code
        // looks at it.
        QFile file(path);
        QVERIFY(file.open(QIODevice::WriteOnly));
        file.write(content);
    }
    const QString name = freshConnection();
    try {
        Database::openAppDatabase(path, name);
        // QFAIL records the failure and returns from the test; it throws nothing, so the handler
        // below does not see it.
        QFAIL("opening should fail");
    } catch (const AppError& error) {
        QCOMPARE(error.number(), 3343);
        QVERIFY(error.description().startsWith(QStringLiteral("Unrecognized database format")));
    }
    QSqlDatabase::removeDatabase(name);
    QCOMPARE(readFileBytes(path), content);
    // The listing also shows that no journal or other side file was left next to the refused one.
    QCOMPARE(QDir(env.programDir()).entryList(QDir::Files), QStringList{QStringLiteral("Grabwell.mdb")});
}

void TestDatabase::aDiskThatCannotTakeTheDatabaseIsToldAsSuch_data() {
    // Holds either the word "fill" or an option string that is handed to mount as it stands.
    QTest::addColumn<QString>("disk"); // what becomes of the database's disk once it is made
    QTest::addColumn<int>("number");
    // The part of the message that follows the file's path, which is why the texts begin with a
    // space.
    QTest::addColumn<QString>("description");
    QTest::newRow("remounted read-only")
        << QStringLiteral("remount,ro") << 3027
        << QStringLiteral(" cannot be written: its file system is mounted read-only");
    QTest::newRow("filled up") << QStringLiteral("fill") << 61 << QStringLiteral(" cannot be written");
}

// A good database on a disk that is full or mounted read-only is told as
// that, never as a bad format (whose advice is to move the file away), and
// is left as it was.
void TestDatabase::aDiskThatCannotTakeTheDatabaseIsToldAsSuch() {
    QFETCH(QString, disk);
    QFETCH(int, number);
    QFETCH(QString, description);
    if (geteuid() != 0)
        QSKIP("mounting a tmpfs needs root; run the suite as root (CI does)");
    QTemporaryDir dir;
    const QString mount = dir.path() + QStringLiteral("/disk");
    QVERIFY(QDir().mkpath(mount));
    // execute() returns a negative number when the command cannot be started, so a machine without
    // mount skips the test as well. The small size lets the disk be filled in moments.
    if (QProcess::execute(QStringLiteral("mount"),
                          {QStringLiteral("-t"), QStringLiteral("tmpfs"), QStringLiteral("-o"),
                           QStringLiteral("size=256k"), QStringLiteral("tmpfs"), mount}) != 0)
        QSKIP("tmpfs cannot be mounted here");
    // Declared after dir and therefore run before dir is destroyed, on every way out including a
    // failed check. The temporary folder could not be removed while the disk is still mounted in
    // it.
    const auto unmount = qScopeGuard([&] { QProcess::execute(QStringLiteral("umount"), {mount}); });
    const QString path = mount + QStringLiteral("/Grabwell.mdb");
    {
        const QString name = freshConnection();
        {
            // The database is made while the disk is still good, so a later refusal cannot be due
            // to its format.
            QSqlDatabase db = Database::openAppDatabase(path, name);
            Database::run(db, QStringLiteral("INSERT INTO Channel (Name) VALUES ('alt.a')"));
            // In WAL mode, closing the last connection moves the log into the main file, so the
            // bytes read below are the whole database. A file still open for writing would also
            // make the read-only remount fail as busy.
            db.close();
        }
        QSqlDatabase::removeDatabase(name);
    }
    const QByteArray before = readFileBytes(path);
    if (disk == QStringLiteral("fill")) {
        QFile filler(mount + QStringLiteral("/filler"));
        QVERIFY(filler.open(QIODevice::WriteOnly));
        const QByteArray block(4096, 'x');
        // The flush sends each block to the disk at once, so a full disk ends the loop instead of
        // hiding in QFile's buffer. 256 KiB holds 64 blocks of 4096 bytes, which bounds the loop.
        while (filler.write(block) == block.size() && filler.flush()) {
        }
    } else {
        QCOMPARE(QProcess::execute(QStringLiteral("mount"), {QStringLiteral("-o"), disk, mount}), 0);
    }
    const QString name = freshConnection();
    // Stays 0 when nothing is thrown, which matches neither row, so an open that succeeds fails
    // the comparison below.
    long thrown = 0;
    QString told;
    try {
        Database::openAppDatabase(path, name);
    } catch (const AppError& error) {
        thrown = error.number();
        told = error.description();
    }
    QSqlDatabase::removeDatabase(name);
    QCOMPARE(thrown, long(number));
    // Cuts the message just behind the path and compares all the rest: "... /disk/Grabwell.mdb
    // cannot be written" leaves " cannot be written". The filled disk therefore fails if the
    // read-only reason is added to its message.
    QCOMPARE(told.mid(told.indexOf(path) + path.size()), description);
    QCOMPARE(readFileBytes(path), before);
}

void TestDatabase::apostrophesAreBoundNotSpliced() {
    TestEnvironment env;
    AppContext& ctx = env.context();
    // One group is switched on and one off, to show that setEverySaveToDir reaches both.
    Database::run(ctx.AppDatabase, QStringLiteral("INSERT INTO Channel (\"On\", Name) VALUES (1, 'alt.a')"));
    Database::run(ctx.AppDatabase, QStringLiteral("INSERT INTO Channel (\"On\", Name) VALUES (0, 'alt.b')"));
    const QString downloads = env.programDir() + QStringLiteral("/Downloads");
    Database::setEverySaveToDir(ctx.AppDatabase, downloads);
    QSqlQuery q = Database::run(ctx.AppDatabase, QStringLiteral("SELECT Save_To_Dir FROM Channel"));
    // Counted because the loop's comparisons would pass unnoticed if the query returned no rows.
    int rows = 0;
    while (q.next()) {
        QCOMPARE(q.value(0).toString(), downloads);
        ++rows;
    }
    QCOMPARE(rows, 2);

    // Contains both kinds of quote, so the name would break a statement that spliced it in between
    // either kind. It has to come through the insert and the search unchanged.
    const QString name = QStringLiteral("O'Neil's \"best\".jpg");
    Database::run(ctx.AppDatabase, QStringLiteral("INSERT INTO Hist (FileName, FileSize) VALUES (?, ?)"),
                  {name, 7});
    QSqlQuery found = Database::run(ctx.AppDatabase,
                                    QStringLiteral("SELECT FileSize FROM Hist WHERE FileName = ?"), {name});
    QVERIFY(found.next());
    QCOMPARE(found.value(0).toInt(), 7);
}

void TestDatabase::newsgroupTableEditsOnlyItsOwnColumns() {
    TestEnvironment env;
    AppContext& ctx = env.context();
    NewsgroupTable site(ctx.DatabasePath(), QStringLiteral("site-data-test"));
    QVERIFY(site.eof());
    const int id = site.addRow(true, QStringLiteral("alt.binaries.pictures"), QStringLiteral("/tmp/x"));
    QCOMPARE(site.rowCount(), 1);
    // Written through the other connection, after site added the row and without site being told.
    Database::run(ctx.AppDatabase, QStringLiteral("UPDATE Channel SET LastMessageID = 77 WHERE ID = ?"),
                  {id});
    site.moveFirst();
    site.updateCurrent(false, QStringLiteral("alt.renamed"), QStringLiteral("/tmp/y"));
    QSqlQuery q = Database::run(
        ctx.AppDatabase, QStringLiteral("SELECT \"On\", Name, Save_To_Dir, LastMessageID FROM Channel"));
    QVERIFY(q.next());
    QCOMPARE(q.value(0).toInt(), 0);
    QCOMPARE(q.value(1).toString(), QStringLiteral("alt.renamed"));
    QCOMPARE(q.value(2).toString(), QStringLiteral("/tmp/y"));
    // The 77 survives only if updateCurrent writes its own three columns and not a whole row as it
    // last knew it.
    QCOMPARE(q.value(3).toInt(), 77);
    site.deleteCurrent();
    QCOMPARE(site.rowCount(), 0);
    QVERIFY(site.eof());
}

namespace {
// Every row of a table, each value as text, in the table's own order.
QStringList rowsOf(const QSqlDatabase& db, const QString& table, const QStringList& columns) {
    // Placeholders cannot stand for table or column names, so these are joined in as text. Callers
    // pass fixed names, and one that is a keyword must arrive already quoted. Ordering by rowid
    // makes two readings comparable line by line.
    QSqlQuery q = Database::run(db, QStringLiteral("SELECT ") + columns.join(QStringLiteral(", ")) +
                                        QStringLiteral(" FROM ") + table + QStringLiteral(" ORDER BY rowid"));
    QStringList rows;
    while (q.next()) {
        QStringList values;
        // NULL gets a mark of its own so that it differs from empty text: the values 1, NULL and
        // "" become "1|<null>|".
        for (int i = 0; i < columns.size(); ++i)
            values << (q.isNull(i) ? QStringLiteral("<null>") : q.value(i).toString());
        rows << values.join(QLatin1Char('|'));
    }
    return rows;
}
} // namespace

// tests/data/version2.mdb was made by the program before Version 3: the
// demo's groups set up and harvested by grabwell --scan with headers saved.
void TestDatabase::realVersion2DatabaseKeepsEveryRow() {
    TestEnvironment env;
    const QString path = env.programDir() + QStringLiteral("/Grabwell.mdb");
    QVERIFY(QFile::copy(QStringLiteral(GRABWELL_TEST_DATA "/version2.mdb"), path));
    // QFile::copy takes over the source's permissions, so a read-only test file would give a
    // database that cannot be upgraded.
    QFile::setPermissions(path, QFile::ReadOwner | QFile::WriteOwner);
    // The columns are named one by one because the upgrade adds more; SELECT * would give longer
    // rows afterwards and the comparison would fail.
    const QStringList channel{QStringLiteral("ID"), QStringLiteral("\"On\""), QStringLiteral("Name"),
                              QStringLiteral("Save_To_Dir"), QStringLiteral("LastMessageID")};
    const QStringList hist{QStringLiteral("FileName"),       QStringLiteral("FileSize"),
                           QStringLiteral("DateSaved"),      QStringLiteral("DateLastFound"),
                           QStringLiteral("NoOfTimesFound"), QStringLiteral("Headers")};
    const QStringList parts{QStringLiteral("FileName"),   QStringLiteral("FirstFound"),
                            QStringLiteral("LastFound"),  QStringLiteral("TotalParts"),
                            QStringLiteral("PartsFound"), QStringLiteral("Done"),
                            QStringLiteral("Extension")};
    QStringList before[3];
    {
        // Opened without an upgrade, so the rows are recorded as the old program left them.
        QSqlDatabase old = Database::openConnection(path, QStringLiteral("version-two"));
        before[0] = rowsOf(old, QStringLiteral("Channel"), channel);
        before[1] = rowsOf(old, QStringLiteral("Hist"), hist);
        before[2] = rowsOf(old, QStringLiteral("Parts"), parts);
        QSqlQuery v = Database::run(old, QStringLiteral("SELECT Number FROM Version"));
        QVERIFY(v.next());
        QCOMPARE(v.value(0).toInt(), 2);
        QVERIFY(!old.record(QStringLiteral("Channel")).contains(QStringLiteral("MinBytes")));
    }
    QSqlDatabase::removeDatabase(QStringLiteral("version-two"));
    // Fixed counts keep the later comparisons from passing on two empty lists.
    QCOMPARE(before[0].size(), 2);
    QCOMPARE(before[1].size(), 4);
    QCOMPARE(before[2].size(), 2);

    AppContext& ctx = env.context(); // opens and upgrades
    QCOMPARE(rowsOf(ctx.AppDatabase, QStringLiteral("Channel"), channel), before[0]);
    QCOMPARE(rowsOf(ctx.AppDatabase, QStringLiteral("Hist"), hist), before[1]);
    QCOMPARE(rowsOf(ctx.AppDatabase, QStringLiteral("Parts"), parts), before[2]);
    const QStringList filters{QStringLiteral("MinBytes"), QStringLiteral("MaxBytes"),
                              QStringLiteral("TakeSubjects"), QStringLiteral("SkipSubjects"),
                              QStringLiteral("SkipPosters")};
    // One line for each of the two groups: the new filter columns hold NULL in rows that were
    // there before, not an empty text or 0.
    QCOMPARE(rowsOf(ctx.AppDatabase, QStringLiteral("Channel"), filters),
             QStringList(2, QStringLiteral("<null>|<null>|<null>|<null>|<null>")));
    QSqlQuery v = Database::run(ctx.AppDatabase, QStringLiteral("SELECT count(*), min(Number) FROM Version"));
    QVERIFY(v.next());
    QCOMPARE(v.value(0).toInt(), 1);
    QCOMPARE(v.value(1).toInt(), 5);
    QVERIFY(Database::hasTable(ctx.AppDatabase, QStringLiteral("Retry")));
    QVERIFY(Database::hasTable(ctx.AppDatabase, QStringLiteral("YencParts")));
    // Ends the SELECT, which still stands on its row, so that it holds no read lock while the
    // upgrade runs on the same connection.
    v.finish();
    // A second start finds Version 5 and changes nothing.
    Database::UpgradeDatabase(ctx.AppDatabase);
    QCOMPARE(rowsOf(ctx.AppDatabase, QStringLiteral("Channel"), channel + filters).size(), 2);
    QSqlQuery again = Database::run(ctx.AppDatabase, QStringLiteral("SELECT Number FROM Version"));
    QVERIFY(again.next());
    QCOMPARE(again.value(0).toInt(), 5);
}

// Sets up a QCoreApplication without a GUI, so the suite runs without a display.
QTEST_GUILESS_MAIN(TestDatabase)
#include "tst_database.moc"
