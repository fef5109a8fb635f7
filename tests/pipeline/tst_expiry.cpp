/*
 * Checks which unfinished Parts rows and part files go when parts expire. Two tests plant rows
 * with addRow and empty files with touch, call ExpireParts once, then compare the names left in
 * the table and in the parts directory. The third only drives the timer's tick handler and watches
 * the host's flag and the tick counter.
 */
#include "PipelineFixture.h"

#include "core/AppSettings.h"
#include "core/Database.h"

#include <QSqlQuery>
#include <QTest>

namespace {
// Opening for writing creates the file, and the QFile destructor closes it; an empty file is
// enough where only names are compared.
void touch(const QString& path) {
    QFile file(path);
    file.open(QIODevice::WriteOnly);
}

// Each row has 2 of 9 parts and one time for both dates, so rows differ only in name, age and
// Done.
void addRow(const QSqlDatabase& db, const QString& name, const QDateTime& lastFound, bool done) {
    Database::run(
        db,
        QStringLiteral("INSERT INTO Parts (FileName, FirstFound, LastFound, TotalParts, PartsFound, Done, "
                       "Extension) VALUES (?, ?, ?, 9, 2, ?, 'jpg')"),
        {name, lastFound, lastFound, done ? 1 : 0});
}

QStringList rowNames(const QSqlDatabase& db) {
    QSqlQuery q = Database::run(db, QStringLiteral("SELECT FileName FROM Parts ORDER BY FileName"));
    QStringList names;
    while (q.next())
        names.append(q.value(0).toString());
    return names;
}
} // namespace

class TestExpiry : public QObject {
    Q_OBJECT
private Q_SLOTS:
    void calendarDaysDecide();
    void onlyTheExactYesEnablesIt_data();
    void onlyTheExactYesEnablesIt();
    void aDayOfTicksRaisesTheFlagOnce();
};

// At 00:01 on 20 December: the row last found at 23:59 on 6 December is 14
// calendar days old and stays; the one of 00:00 on 5 December is 15 and goes.
void TestExpiry::calendarDaysDecide() {
    PipelineFixture f;
    // By elapsed time young.txt is only 13 days and 2 minutes old here, so the late hour and the
    // early one show that dates are compared.
    f.env.clock().set(QDateTime(QDate(2026, 12, 20), QTime(0, 1)));
    const QSqlDatabase& db = f.context.AppDatabase;
    addRow(db, QStringLiteral("young.txt"), QDateTime(QDate(2026, 12, 6), QTime(23, 59)), false);
    // In a wildcard pattern "[old]" would match a single letter, so this name must be matched
    // literally.
    addRow(db, QStringLiteral("[old].txt"), QDateTime(QDate(2026, 12, 5), QTime(0, 0)), false);
    // Nearly two years old, yet kept with its file because Done is set.
    addRow(db, QStringLiteral("done.txt"), QDateTime(QDate(2025, 1, 1), QTime(0, 0)), true);
    Database::run(db, QStringLiteral("INSERT INTO Hist (FileName, NoOfTimesFound) VALUES ('x.jpg', 1)"));
    // Only 001[old].txt and 002[old].txt are to go: a four-digit prefix, no prefix, or a longer
    // name does not match.
    for (const char* name : {"001young.txt", "001[old].txt", "002[old].txt", "1000[old].txt", "[old].txt",
                             "abc[old].txt.bak", "001done.txt"})
        touch(f.partsDir() + QString::fromLatin1(name));

    f.pipeline->ExpireParts();

    QCOMPARE(rowNames(db), (QStringList{QStringLiteral("done.txt"), QStringLiteral("young.txt")}));
    QCOMPARE(filesIn(f.partsDir()),
             (QStringList{QStringLiteral("001done.txt"), QStringLiteral("001young.txt"),
                          QStringLiteral("1000[old].txt"), QStringLiteral("[old].txt"),
                          QStringLiteral("abc[old].txt.bak")}));
    QSqlQuery hist = Database::run(db, QStringLiteral("SELECT COUNT(*) FROM Hist"));
    QVERIFY(hist.next());
    QCOMPARE(hist.value(0).toInt(), 1);
}

void TestExpiry::onlyTheExactYesEnablesIt_data() {
    QTest::addColumn<QString>("stored");
    QTest::addColumn<bool>("removed");
    QTest::newRow("Yes") << QStringLiteral("Yes") << true;
    QTest::newRow("No") << QStringLiteral("No") << false;
    QTest::newRow("lower-case yes") << QStringLiteral("yes") << false;
}

void TestExpiry::onlyTheExactYesEnablesIt() {
    QFETCH(QString, stored);
    QFETCH(bool, removed);
    PipelineFixture f;
    f.env.store().write(SettingsKey::RemovePartsOn, stored);
    // The stored text passes through the settings reader, so the test covers how "yes" is told
    // from "Yes".
    f.context.AppSettings.RemovePartsOn =
        SettingsRead::onOnlyIfYes(f.env.store(), SettingsKey::RemovePartsOn, QStringLiteral("Yes"));
    addRow(f.context.AppDatabase, QStringLiteral("old.txt"), f.env.clock().now().addDays(-30), false);
    touch(f.partsDir() + QStringLiteral("001old.txt"));
    f.pipeline->ExpireParts();
    QCOMPARE(rowNames(f.context.AppDatabase).isEmpty(), removed);
    QCOMPARE(filesIn(f.partsDir()).isEmpty(), removed);
}

void TestExpiry::aDayOfTicksRaisesTheFlagOnce() {
    PipelineFixture f;
    // A day is 24 x 60 = 1440 ticks; after 1439 the flag must still be down.
    for (int i = 0; i < 1439; ++i)
        f.pipeline->ExpirePartsTimer_Timer();
    QVERIFY(!f.host.expiryDue);
    f.pipeline->ExpirePartsTimer_Timer();
    QVERIFY(f.host.expiryDue);
    QCOMPARE(f.fields.ExpiryTicks, 0);
    // The test leaves the flag up; 2880 further ticks end on a whole day, so the counter is 0
    // again.
    for (int i = 0; i < 2 * 1440; ++i)
        f.pipeline->ExpirePartsTimer_Timer();
    QVERIFY(f.host.expiryDue);
    QCOMPARE(f.fields.ExpiryTicks, 0);
}

QTEST_GUILESS_MAIN(TestExpiry)
#include "tst_expiry.moc"
