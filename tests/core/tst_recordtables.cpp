/*
 * Checks RecordTables against a real database: which groups it lists, how it stores a group's last
 * message number, and how it counts and empties the Hist and Parts tables. The helpers insert rows
 * with plain SQL, so RecordTables is never tested against rows it wrote itself. Each test makes
 * its own TestEnvironment and works on that environment's connection.
 */
#include "core/Database.h"
#include "core/RecordTables.h"
#include "support/TestEnvironment.h"

#include <QSqlQuery>
#include <QTest>

class TestRecordTables : public QObject {
    Q_OBJECT
private Q_SLOTS:
    void groupsTheServerDidNotKnowAreLeftOut();
    void lastMessageIdIsStoredForOneGroupOnly_data();
    void lastMessageIdIsStoredForOneGroupOnly();
    void countAndDeleteTouchOnlyTheirTable_data();
    void countAndDeleteTouchOnlyTheirTable();
};

namespace {
// Every group starts at 7, the value a group must still have when only its neighbour was changed.
// The returned ID comes from the query that did the insert.
int addGroup(const QSqlDatabase& db, const QString& name) {
    return Database::run(db,
                         QStringLiteral("INSERT INTO Channel (\"On\", Name, LastMessageID) VALUES (1, ?, 7)"),
                         {name})
        .lastInsertId()
        .toInt();
}

// Without a matching row the result is an invalid QVariant, which toLongLong reads as 0.
QVariant lastMessageId(const QSqlDatabase& db, int id) {
    QSqlQuery q = Database::run(db, QStringLiteral("SELECT LastMessageID FROM Channel WHERE ID = ?"), {id});
    return q.next() ? q.value(0) : QVariant();
}

// Three rows in Hist and two in Parts: the counts differ so that a mix-up of the tables shows.
void addRecords(const QSqlDatabase& db) {
    for (const QString& name : {QStringLiteral("a.jpg"), QStringLiteral("b'c.jpg"), QStringLiteral("d.gif")})
        Database::run(db, QStringLiteral("INSERT INTO Hist (FileName, FileSize) VALUES (?, 1)"), {name});
    for (const QString& name : {QStringLiteral("e.jpg"), QStringLiteral("f.jpg")})
        Database::run(db, QStringLiteral("INSERT INTO Parts (FileName, TotalParts) VALUES (?, 2)"), {name});
}
} // namespace

void TestRecordTables::groupsTheServerDidNotKnowAreLeftOut() {
    TestEnvironment env;
    const QSqlDatabase db = env.context().AppDatabase;
    const int kept = addGroup(db, QStringLiteral("alt.o'brien.pics"));
    addGroup(db, QStringLiteral("No such group: alt.gone"));
    // Lacks the colon after "group", so it counts as an ordinary name and stays in the list.
    const int near = addGroup(db, QStringLiteral("No such group alt.almost"));
    const std::vector<RecordTables::GroupEntry> groups = RecordTables::groupsKnownToServer(db);
    QCOMPARE(groups.size(), size_t(2));
    QCOMPARE(groups[0].ID, kept);
    QCOMPARE(groups[0].Name, QStringLiteral("alt.o'brien.pics"));
    QCOMPARE(groups[1].ID, near);
}

void TestRecordTables::lastMessageIdIsStoredForOneGroupOnly_data() {
    QTest::addColumn<qint64>("last");
    QTest::newRow("reset") << qint64(0);
    QTest::newRow("cleared") << qint64(123456);
    QTest::newRow("2^31 - 1") << qint64(2147483647);
    // Needs 64 bits all the way: cut to a signed 32-bit int, 4000000004 would come back as
    // -294967292.
    QTest::newRow("past 2^32") << qint64(4000000004);
    // 2^63 - 1, the largest value that both qint64 and an SQLite integer hold.
    QTest::newRow("largest") << qint64(9223372036854775807);
}

void TestRecordTables::lastMessageIdIsStoredForOneGroupOnly() {
    QFETCH(qint64, last);
    TestEnvironment env;
    const QSqlDatabase db = env.context().AppDatabase;
    const int first = addGroup(db, QStringLiteral("alt.first"));
    const int second = addGroup(db, QStringLiteral("alt.second"));
    // The second group is changed, not the first, so an update that missed its ID would show in
    // the 7 of the first.
    RecordTables::setLastMessageID(db, second, last);
    QCOMPARE(lastMessageId(db, second).toLongLong(), qint64(last));
    QCOMPARE(lastMessageId(db, first).toLongLong(), qint64(7));
}

void TestRecordTables::countAndDeleteTouchOnlyTheirTable_data() {
    QTest::addColumn<RecordTable>("table");
    QTest::addColumn<RecordTable>("other");
    QTest::addColumn<qint64>("rows");
    QTest::addColumn<qint64>("otherRows");
    // The numbers are those addRecords inserts; each table takes its turn as the one emptied and
    // the one left alone.
    QTest::newRow("history") << RecordTable::Hist << RecordTable::Parts << qint64(3) << qint64(2);
    QTest::newRow("parts") << RecordTable::Parts << RecordTable::Hist << qint64(2) << qint64(3);
}

void TestRecordTables::countAndDeleteTouchOnlyTheirTable() {
    QFETCH(RecordTable, table);
    QFETCH(RecordTable, other);
    QFETCH(qint64, rows);
    QFETCH(qint64, otherRows);
    TestEnvironment env;
    const QSqlDatabase db = env.context().AppDatabase;
    addRecords(db);
    // Counted before the delete as well, so that the 0 below proves rows went away.
    QCOMPARE(RecordTables::rowCount(db, table), rows);
    RecordTables::deleteAll(db, table);
    QCOMPARE(RecordTables::rowCount(db, table), qint64(0));
    QCOMPARE(RecordTables::rowCount(db, other), otherRows);
}

QTEST_GUILESS_MAIN(TestRecordTables)
#include "tst_recordtables.moc"
