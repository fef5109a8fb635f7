// The progress figures beside the program's own: the rate over the last
// seconds from the connection's byte count, the run's peak, the time what
// is left takes, and their texts; a Scan starts its figures afresh.
#include "EngineRig.h"
#include "engine/ProgressMeter.h"
#include "engine/ScanTexts.h"

#include <QTest>

Q_DECLARE_METATYPE(ScanProgress)

class TestScanProgress final : public QObject {
    Q_OBJECT
private Q_SLOTS:
    void rateOverTheLastSeconds_data();
    void rateOverTheLastSeconds();
    void texts_data();
    void texts();
    void eachScanStartsItsPeakAfresh();
};

namespace {
constexpr qint64 kMB = 1024 * 1024;
}

// Samples one second apart: the connection's byte count at each, -1 for a
// new Scan (the meter restarted before that sample).
void TestScanProgress::rateOverTheLastSeconds_data() {
    QTest::addColumn<QList<qint64>>("counts");
    QTest::addColumn<double>("rate");
    QTest::addColumn<double>("peak");
    QTest::addColumn<qint64>("secondsForTenMB"); // -1: no rate

    QTest::newRow("one sample: no rate yet") << QList<qint64>{5 * kMB} << 0.0 << 0.0 << qint64(-1);
    QTest::newRow("a steady half megabyte a second")
        << QList<qint64>{0, kMB / 2, kMB, 3 * kMB / 2} << 0.5 * kMB << 0.5 * kMB << qint64(20);
    // Pieces as the socket hands them over: 1.5, 0, 1.5, 0.5, 0.5, 0 MB a
    // second; the rate is the mean over the last five seconds.
    QTest::newRow("uneven pieces, smoothed")
        << QList<qint64>{0, 3 * kMB / 2, 3 * kMB / 2, 3 * kMB, 7 * kMB / 2, 4 * kMB, 4 * kMB} << 2.5 * kMB / 5
        << 1.5 * kMB << qint64(20);
    QTest::newRow("stopped: the rate falls, the peak stays")
        << QList<qint64>{0, kMB, 2 * kMB, 2 * kMB, 2 * kMB, 2 * kMB, 2 * kMB, 2 * kMB} << 0.0 << 1.0 * kMB
        << qint64(-1);
    QTest::newRow("a new connection counts from 0")
        << QList<qint64>{0, kMB, 2 * kMB, kMB / 2, kMB} << 3.0 * kMB / 4 << 1.0 * kMB << qint64(14);
    QTest::newRow("a new Scan: the peak of the last is gone")
        << QList<qint64>{0, 3 * kMB, -1, 0, kMB / 2} << 0.5 * kMB << 0.5 * kMB << qint64(20);
}

void TestScanProgress::rateOverTheLastSeconds() {
    QFETCH(QList<qint64>, counts);
    QFETCH(double, rate);
    QFETCH(double, peak);
    QFETCH(qint64, secondsForTenMB);
    ProgressMeter meter;
    qint64 at = 1'000'000;
    for (const qint64 count : counts) {
        if (count < 0) {
            meter.restart();
            continue;
        }
        meter.sample(at, count);
        at += 1000;
    }
    QCOMPARE(meter.bytesPerSecond(), rate);
    QCOMPARE(meter.peakBytesPerSecond(), peak);
    QCOMPARE(meter.secondsFor(10 * kMB), secondsForTenMB);
}

void TestScanProgress::texts_data() {
    QTest::addColumn<ScanProgress>("progress");
    QTest::addColumn<QString>("rate");
    QTest::addColumn<QString>("file");
    QTest::addColumn<QString>("group");

    ScanProgress idle;
    QTest::newRow("nothing under way")
        << idle << QStringLiteral("0.00 MB/s, peak 0.00 MB/s") << QString() << QString();
    ScanProgress parts;
    parts.bytesPerSecond = 0.4 * kMB;
    parts.peakBytesPerSecond = 1.25 * kMB;
    parts.fileParts = 7;
    parts.partsDone = 2;
    parts.partShare = 0.5;
    parts.articlesLeft = 57;
    parts.batchBytesLeft = qint64(23.1 * kMB);
    parts.secondsLeft = 150;
    QTest::newRow("a file of parts in a group")
        << parts << QStringLiteral("0.40 MB/s, peak 1.25 MB/s") << QStringLiteral("File: 36% of 7 parts")
        << QStringLiteral("57 articles left in group, 23.1 MB in batch, about 2:30.");
    ScanProgress last;
    last.articlesLeft = 1;
    last.secondsLeft = -1;
    QTest::newRow("the last article, no rate") << last << QStringLiteral("0.00 MB/s, peak 0.00 MB/s")
                                               << QString() << QStringLiteral("1 article left in group.");
    ScanProgress long_;
    long_.articlesLeft = 4000;
    long_.batchBytesLeft = 300 * kMB;
    long_.secondsLeft = 3 * 3600 + 5 * 60 + 7;
    long_.fileParts = 3;
    long_.partsDone = 3;
    long_.partShare = 2.0; // an overview that said less than came
    QTest::newRow("hours left, a part past its size")
        << long_ << QStringLiteral("0.00 MB/s, peak 0.00 MB/s") << QStringLiteral("File: 100% of 3 parts")
        << QStringLiteral("4000 articles left in group, 300.0 MB in batch, about 3:05:07.");
}

void TestScanProgress::texts() {
    QFETCH(ScanProgress, progress);
    QFETCH(QString, rate);
    QFETCH(QString, file);
    QFETCH(QString, group);
    QCOMPARE(ScanTexts::rate(progress), rate);
    QCOMPARE(ScanTexts::fileProgress(progress), file);
    QCOMPARE(ScanTexts::groupLeft(progress), group);
}

// A peak from an earlier run is not this run's: Scan sets both the
// program's figure and the new one back to 0.
void TestScanProgress::eachScanStartsItsPeakAfresh() {
    EngineRig rig;
    rig.server.groups["alt.progress"] = FakeNntpServer::makeGroup(1, 3);
    rig.addGroup(QStringLiteral("alt.progress"));
    ScanEngine& engine = rig.makeEngine();
    engine.context().PeakThroughput = 900;
    rig.view.setLabelText(ScanLabel::lbPeakThroughput, QStringLiteral("900.0"));
    rig.view.setLabelText(ScanLabel::lbRate, QStringLiteral("1.00 MB/s, peak 3.00 MB/s"));
    engine.Scan_Click();
    QCOMPARE(engine.context().PeakThroughput, 0.0);
    QCOMPARE(rig.view.label(ScanLabel::lbPeakThroughput), QStringLiteral("0.0"));
    engine.Timer_Timer();
    QCOMPARE(rig.view.label(ScanLabel::lbRate), QStringLiteral("0.00 MB/s, peak 0.00 MB/s"));
    engine.cbStopNow_Click();
    QTRY_COMPARE(engine.context().State, SessionState::Idle);
}

QTEST_MAIN(TestScanProgress)
#include "tst_scanprogress.moc"
