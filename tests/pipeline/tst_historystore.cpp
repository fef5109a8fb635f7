/*
 * Checks the store that says whether a file is already had, against a real database file and a
 * clock the tests set. A file is had by its row in Hist, by lying in the save directory, or by
 * being saved at the moment. known() only asks, while foundAgain() also counts the find: in the
 * row, or for a save under way in memory until saveEnded() hands the number over. The callback
 * given to foundAgain() tells whether the task saving the file has failed.
 */
#include "pipeline/HistoryStore.h"

#include "core/AppContext.h"
#include "core/Database.h"
#include "support/TestEnvironment.h"

#include <QDir>
#include <QFile>
#include <QSqlQuery>
#include <QTest>

namespace {
// The rows of Hist as a second connection reads them from the file:
// "name size times lastFound".
QStringList rowsInFile(const QString& databasePath) {
    QStringList rows;
    {
        // The connection and query live in an inner block because removeDatabase() must not run
        // while either still uses the connection.
        QSqlDatabase db = Database::openConnection(databasePath, QStringLiteral("reader"));
        QSqlQuery q(db);
        q.exec(QStringLiteral(
            "SELECT FileName, FileSize, NoOfTimesFound, DateLastFound FROM Hist ORDER BY rowid"));
        while (q.next())
            rows << QStringLiteral("%1 %2 %3 %4")
                        .arg(q.value(0).toString(), q.value(1).toString(), q.value(2).toString(),
                             q.value(3).toDateTime().toString(Qt::ISODate));
    }
    // Frees the name "reader" for the next call.
    QSqlDatabase::removeDatabase(QStringLiteral("reader"));
    return rows;
}

// A failed check in here returns from this helper only; the calling test runs on but is marked as
// failed.
void writeFile(const QString& path, const QByteArray& bytes) {
    QFile file(path);
    QVERIFY(file.open(QIODevice::WriteOnly));
    QCOMPARE(file.write(bytes), bytes.size());
}
} // namespace

// The duplicate history on its own, over the program's real database file.
class TestHistoryStore : public QObject {
    Q_OBJECT
private Q_SLOTS:
    void aFileIsHad_data();
    void aFileIsHad();
    void copiesBeingSavedCountInTheRowOfTheLast();
    void aFailedSaveIsNotHad();
};

void TestHistoryStore::aFileIsHad_data() {
    QTest::addColumn<QString>("had");  // "row", "file", "link" or "none"
    QTest::addColumn<QString>("seen"); // the name it is looked for by
    QTest::addColumn<bool>("known");
    QTest::addColumn<QStringList>("rows"); // after foundAgain, the clock a day on
    const QString then = QStringLiteral("2026-01-02T10:00:00");
    // The row starts at 1 when added and goes to 2, its date moves to the second day, and the name
    // keeps its stored spelling.
    QTest::newRow("a row, another case") << QStringLiteral("row") << QStringLiteral("BEACH.JPG") << true
                                         << QStringList{QStringLiteral("beach.jpg 824 2 ") + then};
    // The size 5 is that of the content "bytes", and the new row begins at 1, not 2.
    QTest::newRow("a saved file without a row gets one")
        << QStringLiteral("file") << QStringLiteral("beach.jpg") << true
        << QStringList{QStringLiteral("beach.jpg 5 1 ") + then};
    QTest::newRow("a link is no file saved")
        << QStringLiteral("link") << QStringLiteral("beach.jpg") << false << QStringList{};
    // A find of some other name must leave count and date as they were.
    QTest::newRow("another name") << QStringLiteral("row") << QStringLiteral("other.jpg") << false
                                  << QStringList{QStringLiteral("beach.jpg 824 1 2026-01-01T10:00:00")};
}

void TestHistoryStore::aFileIsHad() {
    QFETCH(QString, had);
    QFETCH(QString, seen);
    QFETCH(bool, known);
    QFETCH(QStringList, rows);
    TestEnvironment env;
    AppContext& context = env.context();
    const QString saveDir = env.programDir() + QStringLiteral("/alt.binaries.pictures/");
    QVERIFY(QDir().mkpath(saveDir));
    // Set before the row is added, because the row takes its date from this clock.
    env.clock().set(QDateTime(QDate(2026, 1, 1), QTime(10, 0)));
    HistoryStore store(context.AppDatabase, env.clock());
    if (had == QLatin1String("row"))
        store.add(QStringLiteral("beach.jpg"), 824, QVariant());
    if (had == QLatin1String("file"))
        writeFile(saveDir + QStringLiteral("beach.jpg"), "bytes");
    if (had == QLatin1String("link")) {
        writeFile(env.programDir() + QStringLiteral("/elsewhere.jpg"), "bytes");
        QVERIFY(QFile::link(env.programDir() + QStringLiteral("/elsewhere.jpg"),
                            saveDir + QStringLiteral("beach.jpg")));
    }
    // Asked before foundAgain() on purpose: if known() counted too, the rows would show one find
    // too many.
    QCOMPARE(store.known(seen, saveDir), known);
    env.clock().set(QDateTime(QDate(2026, 1, 2), QTime(10, 0)));
    QCOMPARE(store.foundAgain(seen, saveDir, [](quint64) { return false; }), known);
    QCOMPARE(rowsInFile(context.DatabasePath()), rows);
}

// Two copies of a file under way: each is had while it is saved, and the
// times found go into the row of the copy that ends last.
void TestHistoryStore::copiesBeingSavedCountInTheRowOfTheLast() {
    TestEnvironment env;
    AppContext& context = env.context();
    env.clock().set(QDateTime(QDate(2026, 1, 1), QTime(10, 0)));
    HistoryStore store(context.AppDatabase, env.clock());
    const QString saveDir = env.programDir() + u'/';
    store.saveStarted(QStringLiteral("sunset.jpg"), 1);
    QVERIFY(store.known(QStringLiteral("SUNSET.jpg"), saveDir));
    QList<quint64> asked;
    auto failed = [&asked](quint64 task) {
        asked << task;
        return false;
    };
    QVERIFY(store.foundAgain(QStringLiteral("sunset.jpg"), saveDir, failed));
    // A second copy differing only in case joins the first, with its own task number.
    store.saveStarted(QStringLiteral("Sunset.jpg"), 2);
    QVERIFY(store.foundAgain(QStringLiteral("sunset.JPG"), saveDir, failed));
    QCOMPARE(asked, (QList<quint64>{1, 2})); // the newest copy's task
    // The first copy to end gets 0 because another is still under way; the last gets both finds.
    QCOMPARE(store.saveEnded(QStringLiteral("sunset.jpg")), 0);
    QCOMPARE(store.saveEnded(QStringLiteral("sunset.jpg")), 2);
    // With both saves ended and neither a row nor a file left behind, nothing makes the name
    // known.
    QVERIFY(!store.known(QStringLiteral("sunset.jpg"), saveDir));
    QVERIFY(rowsInFile(context.DatabasePath()).isEmpty()); // the row is the caller's, once on the disk
}

void TestHistoryStore::aFailedSaveIsNotHad() {
    TestEnvironment env;
    HistoryStore store(env.context().AppDatabase, env.clock());
    store.saveStarted(QStringLiteral("sunset.jpg"), 7);
    // The callback reports the task as failed, so the post is free to be fetched again, and the
    // find is not counted: saveEnded() returns 0.
    QVERIFY(!store.foundAgain(QStringLiteral("sunset.jpg"), env.programDir() + u'/',
                              [](quint64) { return true; }));
    QCOMPARE(store.saveEnded(QStringLiteral("sunset.jpg")), 0);
}

QTEST_GUILESS_MAIN(TestHistoryStore)
#include "tst_historystore.moc"
