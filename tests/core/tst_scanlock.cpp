/*
 * Shows that a scan lock excludes other ScanLock objects even within one process. The tests follow
 * the lock as it passes between two holders, is dropped by a destructor and fails on a file that
 * cannot be opened. tryLock answers yes or no, and holderText then gives the reason for a refusal,
 * so it is read after the attempt it explains.
 */
#include "core/ScanLock.h"

#include <QFile>
#include <QTemporaryDir>
#include <QTest>

#include <unistd.h>

// One scan per database: the lock file beside it, who holds it, and its
// release. (That a killed holder leaves none behind is shown end to end with
// the headless scanner.)
class TestScanLock final : public QObject {
    Q_OBJECT
private Q_SLOTS:
    void secondHolderIsRefusedAndToldWhoHoldsIt() {
        QTemporaryDir dir;
        const QString db = dir.path() + QStringLiteral("/Grabwell.mdb");
        ScanLock first(db, QStringLiteral("grabwell --scan"));
        ScanLock second(db, QStringLiteral("Grabwell window"));
        QCOMPARE(first.filePath(), db + QStringLiteral(".lock"));
        QVERIFY(first.tryLock());
        QVERIFY(first.tryLock()); // already held: still held
        QVERIFY(!second.tryLock());
        // Both locks live in this process, so the holder's number is our own pid. What follows "
        // on " is not compared.
        QVERIFY2(second.holderText().startsWith(QStringLiteral("grabwell --scan, process ") +
                                                QString::number(::getpid()) + QStringLiteral(" on ")),
                 qPrintable(second.holderText()));
        QVERIFY(second.holderText().contains(QStringLiteral(", since ")));
        QCOMPARE(ScanLock::refusedText(db, QStringLiteral("x")),
                 QStringLiteral("Another scan is using the database ") + db +
                     QStringLiteral(": x. Please wait until it has finished."));
        first.unlock();
        QVERIFY(!first.isLocked());
        QVERIFY(second.tryLock());
        // A successful attempt clears the text that the earlier refusal left in second.
        QVERIFY(second.holderText().isEmpty());
        // With the roles swapped, the text must name the new holder: first's own label may not
        // linger in the lock file.
        QVERIFY(!first.tryLock());
        QVERIFY(first.holderText().startsWith(QStringLiteral("Grabwell window, process ")));
    }

    void releasedWhenItsHolderGoes() {
        QTemporaryDir dir;
        const QString db = dir.path() + QStringLiteral("/Grabwell.mdb");
        {
            // No unlock call here: the end of the block destroys the lock, and that alone must
            // free it.
            ScanLock held(db, QStringLiteral("a"));
            QVERIFY(held.tryLock());
        }
        ScanLock next(db, QStringLiteral("b"));
        QVERIFY(next.tryLock());
        QVERIFY(QFile::exists(db + QStringLiteral(".lock"))); // the file stays; the lock does not
    }

    void unusableLockFileIsSaidSo() {
        ScanLock lock(QStringLiteral("/nonexistent-dir/Grabwell.mdb"), QStringLiteral("a"));
        QVERIFY(!lock.tryLock());
        QVERIFY2(lock.holderText().startsWith(
                     QStringLiteral("the lock file /nonexistent-dir/Grabwell.mdb.lock cannot be opened: ")),
                 qPrintable(lock.holderText()));
    }
};

QTEST_GUILESS_MAIN(TestScanLock)
#include "tst_scanlock.moc"
