/*
 * Checks the Hist table, by which the pipeline knows a file name it has met before. AddHistoryRow
 * writes a row; CheckHistory answers whether a name is known and, on a hit, also updates the row
 * and counts a duplicate. The last two tests go through SaveFile, whose row comes later, so they
 * flush or wait before reading the table with histRows.
 */
#include "PipelineFixture.h"

#include "core/Clock.h"
#include "pipeline/FlushGroup.h"

#include <QSqlQuery>
#include <QTest>

namespace {
struct HistRow {
    QString fileName;
    qint64 size;
    QDateTime saved, lastFound;
    int times;
    QVariant headers;
};

// Rows come in rowid order, so in these tests rows[0] is the one added first. The connection is a
// parameter, so that a second one can be read too.
QList<HistRow> histRows(const QSqlDatabase& db) {
    QSqlQuery q(db);
    q.exec(QStringLiteral("SELECT FileName, FileSize, DateSaved, DateLastFound, NoOfTimesFound, Headers FROM "
                          "Hist ORDER BY rowid"));
    QList<HistRow> rows;
    while (q.next())
        rows.append({q.value(0).toString(), q.value(1).toLongLong(), q.value(2).toDateTime(),
                     q.value(3).toDateTime(), q.value(4).toInt(), q.value(5)});
    return rows;
}
} // namespace

class TestHistory : public QObject {
    Q_OBJECT
private Q_SLOTS:
    void laterPostIsADuplicate_data();
    void laterPostIsADuplicate();
    void dupeCheckingOffFetchesAndAppends();
    void switchingOnShowsZeroThenTheRunningTotal();
    void headersAreKeptOnlyWhenAskedFor();
    void aFileBeingSavedIsKnownAlready();
    void aSavedFileIsCommittedWhenNothingWaits();
};

void TestHistory::laterPostIsADuplicate_data() {
    QTest::addColumn<QString>("saved");
    QTest::addColumn<QString>("seen");
    QTest::newRow("same name") << QStringLiteral("beach.jpg") << QStringLiteral("beach.jpg");
    QTest::newRow("case does not count") << QStringLiteral("beach.jpg") << QStringLiteral("BEACH.JPG");
    // Pasted into the SQL text, the apostrophe would end the quoted string early.
    QTest::newRow("apostrophe bound as a value")
        << QStringLiteral("O'Brien.jpg") << QStringLiteral("o'brien.JPG");
}

void TestHistory::laterPostIsADuplicate() {
    QFETCH(QString, saved);
    QFETCH(QString, seen);
    PipelineFixture f;
    const QDateTime first = f.env.clock().now();
    QVERIFY(!f.pipeline->CheckHistory(saved));
    f.pipeline->AddHistoryRow(saved, 824);
    // Moving the clock makes DateSaved and DateLastFound differ, so a hit that changed the wrong
    // one would show.
    f.env.clock().set(first.addMonths(3));
    // A miss must leave the row and the count alone; the totals below allow for one hit only.
    QVERIFY(!f.pipeline->CheckHistory(QStringLiteral("other.jpg")));
    QVERIFY(f.pipeline->CheckHistory(seen));
    const QList<HistRow> rows = histRows(f.context.AppDatabase);
    // The hit updates the existing row and adds none: the count goes from 1 to 2, and the name
    // keeps its first spelling.
    QCOMPARE(rows.size(), 1);
    QCOMPARE(rows[0].fileName, saved);
    QCOMPARE(rows[0].size, 824);
    QCOMPARE(rows[0].saved, first);
    QCOMPARE(rows[0].lastFound, first.addMonths(3));
    QCOMPARE(rows[0].times, 2);
    QCOMPARE(f.fields.DupesSkipped, 1);
    QCOMPARE(f.view.label(PipelineLabel::lbDupes), QStringLiteral("1"));
}

void TestHistory::dupeCheckingOffFetchesAndAppends() {
    PipelineFixture f;
    f.pipeline->DupeSettingChanged(false);
    f.pipeline->AddHistoryRow(QStringLiteral("beach.jpg"), 10);
    f.context.AppSettings.DupeChecking = false;
    QVERIFY(!f.pipeline->CheckHistory(QStringLiteral("beach.jpg")));
    // With checking off, the known name was not reported and its row not touched, so saving again
    // adds a second row of the same name.
    f.pipeline->AddHistoryRow(QStringLiteral("beach.jpg"), 11);
    QCOMPARE(histRows(f.context.AppDatabase).size(), 2);
    QCOMPARE(histRows(f.context.AppDatabase)[0].times, 1);
    QCOMPARE(f.view.label(PipelineLabel::lbDupes), QStringLiteral("N/A"));
    // A multi-part duplicate is counted whatever the setting says, and shows the count.
    f.host.current.text = "part";
    f.fields.FileKind = QStringLiteral("Image");
    // CheckPart answers the other way round from CheckHistory: false means that the part is
    // already there and is not wanted.
    f.pipeline->StorePart(QStringLiteral("x.jpg"), 1, 2);
    QVERIFY(!f.pipeline->CheckPart(QStringLiteral("x.jpg"), 1, 2));
    QCOMPARE(f.view.label(PipelineLabel::lbDupes), QStringLiteral("1"));
}

void TestHistory::switchingOnShowsZeroThenTheRunningTotal() {
    PipelineFixture f;
    f.pipeline->AddHistoryRow(QStringLiteral("a.jpg"), 1);
    QVERIFY(f.pipeline->CheckHistory(QStringLiteral("a.jpg")));
    QVERIFY(f.pipeline->CheckHistory(QStringLiteral("a.jpg")));
    // Only the label goes to 0. The count of two hits runs on, so the next hit shows 3, not 1.
    f.pipeline->DupeSettingChanged(true);
    QCOMPARE(f.view.label(PipelineLabel::lbDupes), QStringLiteral("0"));
    QVERIFY(f.pipeline->CheckHistory(QStringLiteral("a.jpg")));
    QCOMPARE(f.view.label(PipelineLabel::lbDupes), QStringLiteral("3"));
}

void TestHistory::headersAreKeptOnlyWhenAskedFor() {
    PipelineFixture f;
    f.host.current.headerLines = {"Subject: a.jpg", "From: someone <s@example.org>", "Newsgroups: alt.pics"};
    f.pipeline->AddHistoryRow(QStringLiteral("a.jpg"), 1);
    // The setting is read as each row is added: a.jpg's row stays without headers, and b.jpg's
    // gets each line ended by CRLF, the last one included.
    f.context.AppSettings.SaveHeaders = true;
    f.pipeline->AddHistoryRow(QStringLiteral("b.jpg"), 1);
    const QList<HistRow> rows = histRows(f.context.AppDatabase);
    QVERIFY(rows[0].headers.toString().isEmpty());
    QCOMPARE(rows[1].headers.toString(),
             QStringLiteral("Subject: a.jpg\r\nFrom: someone <s@example.org>\r\nNewsgroups: alt.pics\r\n"));
}

// A single-part file is decoded off the window's thread; until its row is
// written, a repost of it (in any case) is a duplicate all the same, and
// counted in the row once it comes.
void TestHistory::aFileBeingSavedIsKnownAlready() {
    PipelineFixture f;
    f.fields.FileKind = QStringLiteral("Image");
    f.pipeline->SaveFile(sampleBytes(QStringLiteral("uu_single.txt")), QStringLiteral("x-uuencode"),
                         QStringLiteral("sunset.jpg"), f.saveDir + QStringLiteral("sunset.jpg"));
    QVERIFY(histRows(f.context.AppDatabase).isEmpty());
    // inHistory only asks: after this call and the CheckHistory below, DupesSkipped is 1, not 2.
    QVERIFY(f.pipeline->inHistory(QStringLiteral("SUNSET.JPG")));
    QVERIFY(f.pipeline->CheckHistory(QStringLiteral("SUNSET.JPG")));
    QCOMPARE(f.fields.DupesSkipped, 1);
    QVERIFY(!f.pipeline->CheckHistory(QStringLiteral("beach.jpg")));
    // Completes the pending save, so the row can be read. Its count is 2: one for the save and one
    // for the repost met meanwhile.
    f.pipeline->flushWrites();
    const QList<HistRow> rows = histRows(f.context.AppDatabase);
    QCOMPARE(rows.size(), 1);
    QCOMPARE(rows[0].fileName, QStringLiteral("sunset.jpg"));
    QCOMPARE(rows[0].times, 2);
    QCOMPARE(fileBytes(f.saveDir + QStringLiteral("sunset.jpg")), sampleBytes(QStringLiteral("sunset.jpg")));
    QCOMPARE(f.view.label(PipelineLabel::lbImagesSaved), QStringLiteral("1"));
}

// A file saved while no part file waits for the disk is committed with its
// row as soon as it is on the disk, not at the next flush: a kill just after
// does not lose it.
void TestHistory::aSavedFileIsCommittedWhenNothingWaits() {
    PipelineFixture f;
    // An hour, 1 GiB and 1000 files are far beyond this test, so a commit seen below cannot come
    // from a limit.
    FlushGroup flushes(f.context.AppDatabase, {}, {3600 * 1000, qint64(1) << 30, 1000});
    f.pipeline->setFlushGroup(&flushes);
    f.fields.FileKind = QStringLiteral("Image");
    f.pipeline->SaveFile(sampleBytes(QStringLiteral("uu_single.txt")), QStringLiteral("x-uuencode"),
                         QStringLiteral("sunset.jpg"), f.saveDir + QStringLiteral("sunset.jpg"));
    // The wait runs the event loop, which lets the save finish and the label change.
    QTRY_COMPARE(f.view.label(PipelineLabel::lbImagesSaved), QStringLiteral("1"));
    QVERIFY(f.host.held.empty());
    {
        // A connection of its own sees only what is committed.
        QSqlDatabase other = Database::openConnection(f.context.DatabasePath(), QStringLiteral("other"));
        QCOMPARE(histRows(other).size(), 1);
    }
    // The block above ends first, since Qt wants no QSqlDatabase or query still using a connection
    // when it is removed.
    QSqlDatabase::removeDatabase(QStringLiteral("other"));
    // flushes is declared after f and so is destroyed before it; the pipeline must not keep the
    // pointer.
    f.pipeline->setFlushGroup(nullptr);
}

QTEST_GUILESS_MAIN(TestHistory)
#include "tst_history.moc"
