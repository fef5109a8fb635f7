// The flush group: files written without waiting for the disk, and the
// database's writes about them, held back together until a flush.

#include "PipelineFixture.h"

#include "core/AppError.h"
#include "core/Database.h"
#include "pipeline/FlushGroup.h"
#include "pipeline/SampleEncoders.h"

#include <QSqlQuery>
#include <QTest>
#include <QUuid>

#include <dlfcn.h>
#include <mutex>
#include <unistd.h>

#if defined(__SANITIZE_ADDRESS__) || defined(__SANITIZE_THREAD__)
#define GRABWELL_SYNC_PROBE 0
#elif defined(__has_feature)
#if __has_feature(address_sanitizer) || __has_feature(thread_sanitizer)
#define GRABWELL_SYNC_PROBE 0
#endif
#endif
#ifndef GRABWELL_SYNC_PROBE
#define GRABWELL_SYNC_PROBE 1
#endif

namespace {

// The directories this process syncs (fsync on a directory), in order;
// not under a sanitizer, whose own fsync this would meet.
std::mutex directorySyncsMutex;
QStringList directorySyncs;

} // namespace

#if GRABWELL_SYNC_PROBE
extern "C" int fsync(int fd) {
    static const auto real = reinterpret_cast<int (*)(int)>(dlsym(RTLD_NEXT, "fsync"));
    const QFileInfo file(QStringLiteral("/proc/self/fd/%1").arg(fd));
    if (file.isDir()) {
        std::lock_guard lock(directorySyncsMutex);
        directorySyncs << QDir::cleanPath(file.symLinkTarget());
    }
    return real(fd);
}
#endif

namespace {

// A database file with one Channel row, and a second connection that sees
// only what is committed, as a process started after a crash would.
struct Store {
    TestEnvironment env;
    QString dir = env.root() + QStringLiteral("/files/");
    QString path = env.root() + QStringLiteral("/store.mdb");
    QString name = QUuid::createUuid().toString(QUuid::WithoutBraces);
    QSqlDatabase db;
    QSqlDatabase reader;

    Store() {
        QDir().mkpath(dir);
        db = Database::openAppDatabase(path, name);
        Database::UpgradeDatabase(db);
        Database::run(db, QStringLiteral("INSERT INTO Channel (Name, LastMessageID) VALUES ('g', 0)"));
        reader = Database::openAppDatabase(path, name + QStringLiteral("-reader"));
    }
    ~Store() {
        db = reader = QSqlDatabase();
        QSqlDatabase::removeDatabase(name);
        QSqlDatabase::removeDatabase(name + QStringLiteral("-reader"));
    }
    void record(int position) {
        Database::run(db, QStringLiteral("UPDATE Channel SET LastMessageID = ?"), {position});
    }
    int committed() {
        QSqlQuery q = Database::run(reader, QStringLiteral("SELECT LastMessageID FROM Channel"));
        return q.next() ? q.value(0).toInt() : -1;
    }
};

FlushGroup::Limits noTimer() {
    FlushGroup::Limits limits;
    limits.milliseconds = 60 * 1000;
    return limits;
}

} // namespace

class TestFlushGroup final : public QObject {
    Q_OBJECT
private Q_SLOTS:
    void heldBackUntilTheFlush();
    void flushedWhenALimitIsReached_data();
    void flushedWhenALimitIsReached();
    void aFailedFlushRecordsNothing();
    void aWriteTheDiskRefusesFailsTheNextFlush();
    void abandonedUndoesWhatWasNotCommitted();
    void batchedWritesWaitForTheTimer();
    void theTransactionHoldsTheWriteLockFromItsStart();
    void eachDirectoryIsSyncedOncePerFlush();
};

// The file's bytes and the position recorded after it reach the second
// connection only with the flush; the file has no name until then, and the
// group answers for it meanwhile.
void TestFlushGroup::heldBackUntilTheFlush() {
    Store store;
    FlushGroup group(store.db, {}, noTimer());
    const QString path = store.dir + QStringLiteral("001sky.txt");
    group.add(store.dir + QStringLiteral("001sky.txt"), "part one\r\n");
    store.record(7);
    QVERIFY(!QFileInfo::exists(path));
    QVERIFY(group.holds(path));
    QCOMPARE(store.committed(), 0);
    group.flush();
    QVERIFY(group.empty());
    QVERIFY(!group.holds(path));
    QCOMPARE(fileBytes(path), QByteArray("part one\r\n"));
    QCOMPARE(store.committed(), 7);
    // With nothing waiting, a write is committed at once.
    store.record(8);
    QCOMPARE(store.committed(), 8);
}

void TestFlushGroup::flushedWhenALimitIsReached_data() {
    QTest::addColumn<int>("milliseconds");
    QTest::addColumn<qint64>("bytes");
    QTest::addColumn<int>("files");
    QTest::addColumn<int>("fileSize");
    QTest::addColumn<bool>("waitForTheTimer");
    // Each limit is reached by the third file, and only that limit.
    QTest::newRow("bytes") << 60000 << qint64(3000) << 100 << 1000 << false;
    QTest::newRow("files") << 60000 << (qint64(1) << 30) << 3 << 10 << false;
    QTest::newRow("time, by the timer") << 50 << (qint64(1) << 30) << 100 << 10 << true;
}

void TestFlushGroup::flushedWhenALimitIsReached() {
    QFETCH(int, milliseconds);
    QFETCH(qint64, bytes);
    QFETCH(int, files);
    QFETCH(int, fileSize);
    QFETCH(bool, waitForTheTimer);
    Store store;
    FlushGroup group(store.db, {}, {milliseconds, bytes, files});
    const QByteArray text(fileSize, 'x');
    for (int n = 1; n <= 2; ++n) {
        group.add(store.dir + QStringLiteral("%1.txt").arg(n), text);
        store.record(n);
        // The time limit is left to the timer, which only the event loop runs.
        if (!waitForTheTimer)
            group.flushIfDue();
    }
    QCOMPARE(store.committed(), 0); // below every limit
    if (waitForTheTimer) {
        QTRY_COMPARE_WITH_TIMEOUT(store.committed(), 2, 5000);
    } else {
        group.add(store.dir + QStringLiteral("3.txt"), text);
        store.record(3);
        group.flushIfDue();
        QCOMPARE(store.committed(), 3);
    }
    QVERIFY(group.empty());
    QCOMPARE(filesIn(store.dir).size(), waitForTheTimer ? 2 : 3);
}

// A part file that cannot be named (a directory took its name meanwhile):
// the flush throws and undoes the database's writes since the last flush.
// A file it had named already stays, whole and not recorded, as after a
// kill; the next group works as before.
void TestFlushGroup::aFailedFlushRecordsNothing() {
    Store store;
    FlushGroup group(store.db, {}, noTimer());
    group.add(store.dir + QStringLiteral("001a.txt"), "a");
    store.record(1);
    group.flush();
    group.add(store.dir + QStringLiteral("001b.txt"), "b");
    group.add(store.dir + QStringLiteral("002b.txt"), "b2");
    store.record(2);
    QVERIFY(QDir().mkpath(store.dir + QStringLiteral("002b.txt/inside")));
    QVERIFY_THROWS_EXCEPTION(AppError, group.flush());
    QVERIFY(group.empty());
    QCOMPARE(store.committed(), 1);
    QCOMPARE(filesIn(store.dir), (QStringList{QStringLiteral("001a.txt"), QStringLiteral("001b.txt"),
                                              QStringLiteral("002b.txt")}));
    QVERIFY(QFileInfo(store.dir + QStringLiteral("002b.txt")).isDir());
    group.add(store.dir + QStringLiteral("001c.txt"), "c");
    store.record(3);
    group.flush();
    QCOMPARE(store.committed(), 3);
}

// The files are written off the caller's thread: a disk that fills up
// makes a flush due, and that flush throws "disk full" and undoes the
// database's writes since the last flush; the file written before the full
// one is not named either. The group goes on once there is room.
void TestFlushGroup::aWriteTheDiskRefusesFailsTheNextFlush() {
    if (geteuid() != 0)
        QSKIP("mounting a small tmpfs needs root");
    Store store;
    const QString small = store.dir + QStringLiteral("small/");
    SmallDisk disk(small, QStringLiteral("64k"));
    if (!disk.mounted())
        QSKIP("tmpfs cannot be mounted here");
    FlushGroup group(store.db, {}, noTimer());
    group.add(small + QStringLiteral("001a.txt"), "a");
    store.record(1);
    group.flush();
    group.add(small + QStringLiteral("001b.txt"), QByteArray(1000, 'b'));
    group.add(small + QStringLiteral("002b.txt"), QByteArray(128 * 1024, 'b'));
    store.record(2);
    QTRY_VERIFY_WITH_TIMEOUT(group.due(), 5000);
    // Added after the failure: dropped with it, and the flush still returns.
    group.add(small + QStringLiteral("003b.txt"), "b3");
    try {
        group.flush();
        QFAIL("the flush did not fail");
    } catch (const AppError& error) {
        QCOMPARE(error.number(), ErrorNumber::DiskFull);
    }
    QVERIFY(group.empty());
    QVERIFY(!group.holds(small + QStringLiteral("001b.txt")));
    QCOMPARE(store.committed(), 1);
    QCOMPARE(filesIn(small), QStringList{QStringLiteral("001a.txt")});
    QVERIFY(QFile::remove(small + QStringLiteral("001a.txt")));
    group.add(small + QStringLiteral("001c.txt"), "c");
    store.record(3);
    group.flush();
    QCOMPARE(store.committed(), 3);
    QCOMPARE(fileBytes(small + QStringLiteral("001c.txt")), QByteArray("c"));
}

// A join waits for its parts to be named (whenFlushed). Abandoned (a file
// failed and the run ends), every write since the last commit is undone and
// the files not yet named go, while those a flush named stay whole; nothing
// waits after that, so a write is committed at once.
void TestFlushGroup::abandonedUndoesWhatWasNotCommitted() {
    Store store;
    FlushGroup group(store.db, {}, noTimer());
    group.add(store.dir + QStringLiteral("001sky.txt"), "part one\r\n");
    store.record(1);
    QList<bool> named;
    group.whenFlushed([&](bool flushed) {
        named << (flushed && QFileInfo::exists(store.dir + QStringLiteral("001sky.txt")));
    });
    QVERIFY(named.isEmpty());
    group.flush();
    QCOMPARE(named, QList<bool>{true});
    QCOMPARE(store.committed(), 1);
    group.add(store.dir + QStringLiteral("001sea.txt"), "sea\r\n");
    store.record(2);
    group.whenFlushed([&](bool flushed) { named << flushed; });
    group.abandon();
    QCOMPARE(named, (QList<bool>{true, false}));
    QCOMPARE(store.committed(), 1);
    QCOMPARE(filesIn(store.dir), QStringList{QStringLiteral("001sky.txt")});
    store.record(3);
    QCOMPARE(store.committed(), 3);
}

// With no file waiting, a scan's positions are committed together by the
// timer, not one by one; a file added meanwhile joins the same group.
void TestFlushGroup::batchedWritesWaitForTheTimer() {
    Store store;
    FlushGroup group(store.db, {}, {50, qint64(1) << 30, 100});
    group.batchWrites();
    store.record(1);
    store.record(2);
    QCOMPARE(store.committed(), 0);
    QTRY_COMPARE_WITH_TIMEOUT(store.committed(), 2, 5000);
    group.batchWrites();
    store.record(3);
    group.add(store.dir + QStringLiteral("001sky.txt"), "part one\r\n");
    store.record(4);
    QCOMPARE(store.committed(), 2);
    QTRY_COMPARE_WITH_TIMEOUT(store.committed(), 4, 5000);
    QCOMPARE(fileBytes(store.dir + QStringLiteral("001sky.txt")), QByteArray("part one\r\n"));
}

// The group's transaction takes the write lock when it begins, not at its
// first write: a transaction that has read cannot write once another
// writer has come in between (SQLite fails that write at once, without the
// busy timeout). So another writer waits for the group's commit instead.
void TestFlushGroup::theTransactionHoldsTheWriteLockFromItsStart() {
    Store store;
    FlushGroup group(store.db, {}, noTimer());
    QSqlQuery other(store.reader);
    QVERIFY(other.exec(QStringLiteral("PRAGMA busy_timeout = 0")));
    group.batchWrites();
    Database::run(store.db, QStringLiteral("SELECT count(*) FROM Hist")).finish(); // a read first
    QVERIFY(!other.exec(QStringLiteral("BEGIN IMMEDIATE")));
    store.record(7);
    group.flush();
    QCOMPARE(store.committed(), 7);
    QVERIFY(other.exec(QStringLiteral("BEGIN IMMEDIATE")));
    QVERIFY(other.exec(QStringLiteral("ROLLBACK")));
}

// Four single-part files decoded into the save-to directory and two part
// files and two parts decoded in place in the parts directory, in one flush
// group: each file's bytes are synced, and each directory once.
void TestFlushGroup::eachDirectoryIsSyncedOncePerFlush() {
    if (!GRABWELL_SYNC_PROBE)
        QSKIP("the directory syncs are not counted under a sanitizer");
    PipelineFixture f;
    FlushGroup group(f.context.AppDatabase, {}, noTimer());
    f.pipeline->setFlushGroup(&group);
    const QByteArray picture = sampleBytes(QStringLiteral("uu_single.txt"));
    const QList<QByteArray> movie =
        SampleEncoders::yencParts(SampleEncoders::randomBytes(4, 20000), "movie.mpg", 3);
    {
        std::lock_guard lock(directorySyncsMutex);
        directorySyncs.clear();
    }
    for (int n = 1; n <= 4; ++n) {
        const QString name = QStringLiteral("pic%1.jpg").arg(n);
        f.host.articleNo = n;
        f.pipeline->SaveFile(picture, QStringLiteral("x-uuencode"), name, f.saveDir + name);
    }
    f.fields.FileKind = kKindImage;
    for (int n = 1; n <= 2; ++n) {
        f.host.current.text = sampleBytes(QStringLiteral("uu_multi_%1.txt").arg(n));
        QVERIFY(f.pipeline->StorePart(QStringLiteral("sunset.jpg"), n, 3));
        f.host.current.text = movie[n - 1];
        QVERIFY(f.pipeline->StorePart(QStringLiteral("movie.mpg"), n, 3));
    }
    QVERIFY(f.pipeline->flushWrites());
    QStringList synced;
    {
        std::lock_guard lock(directorySyncsMutex);
        synced = directorySyncs;
    }
    QCOMPARE(synced.count(QDir::cleanPath(f.saveDir)), 1);
    QCOMPARE(synced.count(QDir::cleanPath(f.partsDir())), 1);
    QCOMPARE(filesIn(f.saveDir).size(), 4);
    QCOMPARE(filesIn(f.partsDir()),
             (QStringList{QStringLiteral("001sunset.txt"), QStringLiteral("002sunset.txt"),
                          PartsStore::setFileName(QStringLiteral("movie.txt"))}));
    QCOMPARE(f.host.held.size(), size_t(0));
    qInfo("case | directory syncs of one flush | 4 single-part files, 2 part files and 2 parts decoded in "
          "place "
          "in one flush group | none | the save-to and the parts directory each synced once (%lld directory "
          "syncs in all)",
          qlonglong(synced.size()));
}

QTEST_GUILESS_MAIN(TestFlushGroup)
#include "tst_flushgroup.moc"
