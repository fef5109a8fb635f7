/*
 * Checks how a scan run ties the scan lock and its timers to its start and end, against a fake
 * server with one article. Each test builds a RunRig, calls start() and reads the outcome from the
 * rig's shared fakes, while a second ScanLock on the same database path stands in for a rival
 * scan.
 */
#include "engine/EngineRig.h"
#include "pipeline/PipelineFakes.h"
#include "scan/ScanRun.h"

#include <QTest>

namespace {

// A scan run in a private world whose one group holds one article.
struct RunRig {
    EngineRig rig;
    FakePipelineView pictures;
    std::unique_ptr<ScanRun> run;

    explicit RunRig(bool lockHeldWhenGiven) {
        FakeGroup group;
        group.first = 1;
        group.last = 1;
        FakeArticle article;
        article.number = 1;
        article.subject = "Hello everyone";
        article.body = "Just words.\r\n";
        group.articles = {article};
        rig.server.groups["alt.test"] = group;
        rig.addGroup(QStringLiteral("alt.test"));
        rig.site = std::make_unique<NewsgroupTable>(rig.app.DatabasePath(), QStringLiteral("run-site"));
        auto lock = std::make_unique<ScanLock>(rig.app.DatabasePath(), QStringLiteral("the run"));
        if (lockHeldWhenGiven)
            lock->tryLock();
        run = std::make_unique<ScanRun>(rig.app, *rig.site, rig.view, pictures, std::move(lock));
    }
    // The run was built on the site table and the app, so it goes first, then the table, while
    // rig.app is still alive.
    ~RunRig() {
        run.reset();
        rig.site.reset();
    }
    // Asks by trying to take the lock; the probe ends on return, so a lock it won does not block a
    // later start().
    bool lockIsFree() {
        ScanLock other(rig.app.DatabasePath(), QStringLiteral("another scan"));
        return other.tryLock();
    }
};

} // namespace

class TestScanRun : public QObject {
    Q_OBJECT
private Q_SLOTS:
    void runHoldsTheLockAndRunsTheTimers_data();
    void runHoldsTheLockAndRunsTheTimers();
    void runRefusedWhileAnotherScanHoldsTheLock();
};

void TestScanRun::runHoldsTheLockAndRunsTheTimers_data() {
    QTest::addColumn<bool>("heldWhenGiven");
    QTest::addColumn<bool>("freeAfterTheRun");
    QTest::newRow("taken by the run (the window)") << false << true;
    // A lock taken beforehand outlasts the scan, so it is still held at the last check, while the
    // run object lives.
    QTest::newRow("taken before (the headless scanner)") << true << false;
}

// The engine's timers run while a run goes on; the lock is held through
// it, and let go at its end unless it was taken before the run was made.
void TestScanRun::runHoldsTheLockAndRunsTheTimers() {
    QFETCH(bool, heldWhenGiven);
    QFETCH(bool, freeAfterTheRun);
    RunRig r(heldWhenGiven);
    QVERIFY(r.run->scanTimer()->isActive());
    QVERIFY(r.run->expirePartsTimer()->isActive());
    QVERIFY(!r.run->timer()->isActive());
    QCOMPARE(r.lockIsFree(), !heldWhenGiven);

    r.run->start();
    QVERIFY(r.rig.app.Scanning);
    QVERIFY(r.run->timer()->isActive());
    QVERIFY(!r.lockIsFree());
    // The run's one article is examined through the pipeline it holds.
    QTRY_COMPARE_WITH_TIMEOUT(r.rig.view.examined, QList<std::int64_t>{0}, 20000);
    // The run may end only later, from the event loop, hence the wait for runsEnded before the
    // lock is checked.
    r.run->engine().cbStopNow_Click();
    QTRY_COMPARE_WITH_TIMEOUT(r.rig.view.runsEnded, 1, 20000);
    QVERIFY(!r.rig.app.Scanning);
    QCOMPARE(r.lockIsFree(), freeAfterTheRun);
    QCOMPARE(r.rig.env.messages().informations, QStringList());
}

void TestScanRun::runRefusedWhileAnotherScanHoldsTheLock() {
    // With false the run's own lock stays untaken, so the rival below can win it.
    RunRig r(false);
    ScanLock other(r.rig.app.DatabasePath(), QStringLiteral("another scan"));
    QVERIFY(other.tryLock());
    r.run->start();
    QVERIFY(!r.rig.app.Scanning);
    // A refused start never counts as a run: no end is reported, no connection is made, and one
    // message names the holder.
    QCOMPARE(r.rig.view.runsEnded, 0);
    QCOMPARE(r.rig.server.connectionCount(), 0);
    QCOMPARE(r.rig.env.messages().informations.size(), 1);
    QVERIFY(r.rig.env.messages().informations.first().contains(QStringLiteral("another scan")));
}

QTEST_MAIN(TestScanRun)
#include "tst_scanrun.moc"
