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
        QVERIFY2(second.holderText().startsWith(QStringLiteral("grabwell --scan, process ") +
                                                QString::number(::getpid()) + QStringLiteral(" on ")),
                 qPrintable(second.holderText()));
        QVERIFY(second.holderText().contains(QStringLiteral(", since ")));
        QVERIFY(second.heldByAnother());
        QCOMPARE(second.refusalText(db), ScanLock::refusedText(db, second.holderText()));
        QCOMPARE(ScanLock::refusedText(db, QStringLiteral("x")),
                 QStringLiteral("Another scan is using the database ") + db +
                     QStringLiteral(": x. Please wait until it has finished."));
        first.unlock();
        QVERIFY(!first.isLocked());
        QVERIFY(second.tryLock());
        QVERIFY(second.holderText().isEmpty());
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

    void plantedLockFileIsRefusedAndItsTargetUntouched_data() {
        QTest::addColumn<QString>("plant"); // what stands at the lock file's name
        QTest::newRow("symbolic link to a file") << QStringLiteral("symlink");
        QTest::newRow("dangling symbolic link") << QStringLiteral("dangling");
        QTest::newRow("hard link to a file") << QStringLiteral("hardlink");
    }

    // Another user of a shared directory plants the lock file's name as a
    // link to one of the user's files: the lock is refused, said so, and
    // not a byte goes to the link's target, nor is a missing one created.
    void plantedLockFileIsRefusedAndItsTargetUntouched() {
        QFETCH(QString, plant);
        QTemporaryDir dir;
        const QString db = dir.path() + QStringLiteral("/Grabwell.mdb");
        const QString target = dir.path() + QStringLiteral("/profile");
        const QByteArray profile = "export PATH=$HOME/bin:$PATH\n";
        if (plant != QStringLiteral("dangling")) {
            QFile file(target);
            QVERIFY(file.open(QIODevice::WriteOnly));
            file.write(profile);
        }
        const QByteArray lockName = QFile::encodeName(db + QStringLiteral(".lock"));
        const QByteArray targetName = QFile::encodeName(target);
        if (plant == QStringLiteral("hardlink"))
            QCOMPARE(::link(targetName.constData(), lockName.constData()), 0);
        else
            QCOMPARE(::symlink(targetName.constData(), lockName.constData()), 0);
        ScanLock lock(db, QStringLiteral("grabwell --scan"));
        QVERIFY(!lock.tryLock());
        QVERIFY(!lock.heldByAnother());
        QCOMPARE(
            lock.refusalText(db),
            QStringLiteral("The scan cannot start: the lock file ") + db +
                QStringLiteral(".lock is a link or not a plain file, so Grabwell does not use it. Remove "
                               "it if you did not make it yourself."));
        if (plant == QStringLiteral("dangling")) {
            QVERIFY(!QFile::exists(target));
        } else {
            QFile file(target);
            QVERIFY(file.open(QIODevice::ReadOnly));
            QCOMPARE(file.readAll(), profile);
        }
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
