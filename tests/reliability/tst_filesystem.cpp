// File-system faults during a scan run with multi-part files: a full parts
// disk, a save-to directory removed before the join, a read-only parts
// directory. The messages the user sees, and no part lost or left half.

#include "ReliabilityRig.h"

#include "pipeline/FileWrite.h"

#include <QSqlQuery>
#include <QTest>

#include <sys/stat.h>
#include <unistd.h>

namespace {

constexpr int kWait = 20000;
const QByteArray kGroup = "alt.binaries.pictures";

// sky.jpg in three parts, in the order 2, 1, 3, and a single picture after them.
FakeGroup skyGroup() {
    return groupOf({samplePost(1, "sky.jpg (2/3)", QStringLiteral("uu_multi_2.txt")),
                    samplePost(2, "sky.jpg (1/3)", QStringLiteral("uu_multi_1.txt")),
                    samplePost(3, "sky.jpg (3/3)", QStringLiteral("uu_multi_3.txt")),
                    samplePost(4, "sunset.jpg", QStringLiteral("uu_single.txt"))});
}

QByteArray partText(int n) {
    return sampleBytes(QStringLiteral("uu_multi_%1.txt").arg(n));
}

void report(const char* name, const char* fault, const QString& reaction, const QString& checked) {
    qInfo("case | %s | %s | %s | %s", name, fault, qPrintable(QString(reaction).replace(u'\n', u' ')),
          qPrintable(checked));
}

} // namespace

class TestFileSystem final : public QObject {
    Q_OBJECT
private Q_SLOTS:
    void fullPartsDisk();
    void saveDirectoryGoneBeforeTheJoin();
    void readOnlyPartsDirectory();
    void saveDirectoryTurnsReadOnly();
    void oneFileTheDiskRefuses_data();
    void oneFileTheDiskRefuses();
    void partsThatDisagreeOnTheirTotal_data();
    void partsThatDisagreeOnTheirTotal();
    void scratchFilesLeftByAKilledRun();
};

// The parts directory on a 4 KiB disk: part 2 (2809 bytes) fits, part 1 does
// not. "Disk full." ends the run; part 1 is neither half there nor recorded,
// nor is anything after the last commit, so once there is room the next run
// fetches them again and finishes the file.
void TestFileSystem::fullPartsDisk() {
    if (geteuid() != 0)
        QSKIP("mounting a small tmpfs needs root; run the suite as root (CI does) to try a full disk");
    ReliabilityRig r;
    r.rig.server.groups[kGroup] = skyGroup();
    const int id = r.rig.addGroup(QString::fromLatin1(kGroup));
    const QString parts = r.partsDir();
    SmallDisk disk(parts, QStringLiteral("4k"));
    if (!disk.mounted())
        QSKIP("tmpfs cannot be mounted here");
    r.make().Scan_Click();
    QVERIFY(waitUntil([&] { return !r.rig.view.errBox.isEmpty() && r.idle(); }, kWait));
    QCOMPARE(r.rig.view.errBox.size(), 1);
    QVERIFY2(r.rig.view.errBox.first().startsWith(QStringLiteral("Disk full.\nThe disk that holds ")),
             qPrintable(r.rig.view.errBox.first()));
    QVERIFY2(r.rig.view.errBox.first().contains(parts), qPrintable(r.rig.view.errBox.first()));
    QVERIFY(r.rig.env.messages().informations.isEmpty());
    // Part 2 is written in the background with part 1, so whether it was
    // committed before part 1 met the full disk depends on the flush timer:
    // either it is recorded and on the disk whole, or neither.
    const int recorded = r.rig.lastMessageID(id).toInt();
    QVERIFY2(recorded <= 1, qPrintable(QString::number(recorded)));
    QCOMPARE(filesIn(parts), recorded == 1 ? QStringList{QStringLiteral("002sky.txt")} : QStringList());
    if (recorded == 1)
        QCOMPARE(fileBytes(parts + QStringLiteral("002sky.txt")), partText(2));
    // The run asked for parts 1 and 2; whatever was read ahead of them is not kept.
    const QList<int> firstRun = r.fetched();
    QCOMPARE(firstRun.mid(0, 2), (QList<int>{1, 2}));

    // The user makes room.
    QCOMPARE(QProcess::execute(QStringLiteral("mount"),
                               {QStringLiteral("-o"), QStringLiteral("remount,size=1m"), parts}),
             0);
    r.rig.view.errBox.clear();
    r.make().Scan_Click();
    QVERIFY(waitUntil([&] { return r.rig.lastMessageID(id).toInt() == 4; }, kWait));
    QVERIFY(r.stop());
    QCOMPARE(fileBytes(r.saveDir(id) + QStringLiteral("sky.jpg")), sampleBytes(QStringLiteral("sunset.jpg")));
    QCOMPARE(filesIn(parts), QStringList());
    // The next run fetches what was not recorded; sunset.jpg, which the
    // first run may have saved whole already, is fetched again only if it
    // had not.
    const QList<int> secondRun = r.fetched().mid(firstRun.size());
    const QList<int> notRecorded = recorded == 1 ? QList<int>{2, 3} : QList<int>{1, 2, 3};
    QCOMPARE(secondRun.mid(0, notRecorded.size()), notRecorded);
    QVERIFY(secondRun.size() <= notRecorded.size() + 1);
    QCOMPARE(fileBytes(r.saveDir(id) + QStringLiteral("sunset.jpg")),
             sampleBytes(QStringLiteral("sunset.jpg")));
    QVERIFY(r.rig.view.errBox.isEmpty());
    report(
        "full disk (parts directory)", "parts directory on a 4 KiB tmpfs",
        QStringLiteral("ErrBox: Disk full., naming the disk's folders and what to do; run ended"),
        QStringLiteral(
            "no half part file, article not recorded and fetched again by the next run; joined file whole"));
}

// The save-to directory is removed while the last part is on its way: the
// join cannot write the picture. The run ends with the directories named
// (or the directory, by the next picture if it came first); nothing since
// the last commit is recorded, the parts on the disk are whole, and once the
// directory is back the next run fetches what is missing and finishes the
// file.
void TestFileSystem::saveDirectoryGoneBeforeTheJoin() {
    ReliabilityRig r;
    r.rig.server.groups[kGroup] = skyGroup();
    const int id = r.rig.addGroup(QString::fromLatin1(kGroup));
    const QString dir = r.saveDir(id);
    r.rig.server.script = [dir](const QByteArray& command, int connection) -> std::optional<FakeReply> {
        if (connection == 1 && command == "ARTICLE 3")
            QDir(dir).removeRecursively();
        return std::nullopt;
    };
    r.make().Scan_Click();
    QVERIFY(waitUntil([&] { return !r.rig.view.errBox.isEmpty() && r.idle(); }, kWait));
    const QString message = QStringLiteral("Sorry, can't find one of these directories:\n") + dir +
                            QLatin1Char('\n') + r.partsDir();
    // The join's report, or the next article's when that picture came to
    // the missing directory first and ended the run; or both.
    const QString nextArticle = QStringLiteral("Sorry, can't find ") + dir + QLatin1Char('.');
    QVERIFY(!r.rig.view.errBox.isEmpty());
    for (const QString& told : std::as_const(r.rig.view.errBox))
        QVERIFY2(told == message || told == nextArticle, qPrintable(told));
    QVERIFY(r.rig.lastMessageID(id).toInt() <= 2);
    const QString parts = r.partsDir();
    for (int n = 1; n <= 3; ++n) {
        const QByteArray part = fileBytes(parts + QStringLiteral("00%1sky.txt").arg(n));
        QVERIFY2(part == "<missing>" || part == partText(n), qPrintable(QString::number(n)));
    }

    QVERIFY(QDir().mkpath(dir));
    r.rig.view.errBox.clear();
    r.make().Scan_Click();
    QVERIFY(waitUntil([&] { return r.rig.lastMessageID(id).toInt() == 4; }, kWait));
    QVERIFY(r.stop());
    QCOMPARE(fileBytes(dir + QStringLiteral("sky.jpg")), sampleBytes(QStringLiteral("sunset.jpg")));
    QCOMPARE(filesIn(dir), (QStringList{QStringLiteral("sky.jpg"), QStringLiteral("sunset.jpg")}));
    QCOMPARE(filesIn(parts), QStringList());
    QVERIFY(r.rig.view.errBox.isEmpty());
    report("save-to directory removed during a run", "the directory goes while the last part is fetched",
           message + QStringLiteral("; run ended"),
           QStringLiteral("parts on the disk whole; the next run fetches what was not recorded again and "
                          "joins the file"));
}

// The save-to directory becomes read-only once the scan began: the message
// names that folder and what to do before the step's report, and the run
// ends with the picture's article not recorded.
void TestFileSystem::saveDirectoryTurnsReadOnly() {
    if (geteuid() != 0)
        QSKIP("a read-only mount needs root");
    ReliabilityRig r;
    r.rig.server.groups[kGroup] = groupOf({samplePost(1, "sunset.jpg", QStringLiteral("uu_single.txt"))});
    const int id = r.rig.addGroup(QString::fromLatin1(kGroup));
    const QString dir = r.saveDir(id);
    r.make().Scan_Click();
    SmallDisk disk(dir, QStringLiteral("64k"), QStringLiteral("ro"));
    if (!disk.mounted())
        QSKIP("a read-only tmpfs cannot be mounted here");
    QVERIFY(waitUntil([&] { return r.idle(); }, kWait));
    QCOMPARE(r.rig.view.errBox.size(), 1);
    const QString told = r.rig.view.errBox.first();
    QVERIFY2(
        told.startsWith(QStringLiteral("No file can be written in the folder ") + dir +
                        QStringLiteral(" (read-only, or no permission): give yourself write permission on "
                                       "it, or choose another folder, then scan again.\n\n")),
        qPrintable(told));
    QVERIFY2(told.contains(QStringLiteral("\n\nGotArticle\n\n75 - ")), qPrintable(told));
    QCOMPARE(r.rig.lastMessageID(id).toInt(), 0);
    report("save-to directory turns read-only", "save-to directory made a read-only tmpfs as the scan began",
           QStringLiteral("Whoops window: ") + told + QStringLiteral("; the run ends"),
           QStringLiteral("the folder named first; the picture's article not recorded"));
}

// A parts directory that cannot be written: each part is reported under
// "SavePartFile" and nothing half-written appears; the single picture after
// the parts is saved.
void TestFileSystem::readOnlyPartsDirectory() {
    ReliabilityRig r;
    r.rig.server.groups[kGroup] = skyGroup();
    const int id = r.rig.addGroup(QString::fromLatin1(kGroup));
    const QString parts = r.partsDir();
    // Made read-only once the scan began: the start check refuses a parts
    // directory that is read-only already.
    r.make().Scan_Click();
    std::unique_ptr<SmallDisk> disk;
    if (geteuid() == 0) {
        // Root writes through permission bits: only a read-only mount refuses it.
        disk = std::make_unique<SmallDisk>(parts, QStringLiteral("64k"), QStringLiteral("ro"));
        if (!disk->mounted())
            QSKIP("a read-only tmpfs cannot be mounted here");
    } else {
        QVERIFY(QFile::setPermissions(parts, QFile::ReadOwner | QFile::ExeOwner));
    }
    // The first part cannot be written: the run ends, its article not recorded.
    QVERIFY(waitUntil([&] { return r.idle(); }, kWait));
    QCOMPARE(r.rig.view.errBox.size(), 1);
    // Which folder and what to do first, then the step's report.
    QVERIFY2(r.rig.view.errBox.first().startsWith(QStringLiteral("No file can be written in the folder ") +
                                                  parts + QStringLiteral(" (read-only, or no permission): ")),
             qPrintable(r.rig.view.errBox.first()));
    QVERIFY2(r.rig.view.errBox.first().contains(QStringLiteral("\n\nSavePartFile\n\n75 - ")),
             qPrintable(r.rig.view.errBox.first()));
    QCOMPARE(r.rig.lastMessageID(id).toInt(), 0);
    QCOMPARE(filesIn(r.saveDir(id)), QStringList());
    const QString reaction = r.rig.view.errBox.first();

    // Writable again: the next run loses nothing.
    disk.reset();
    QVERIFY(QFile::setPermissions(parts, QFile::ReadOwner | QFile::WriteOwner | QFile::ExeOwner));
    r.rig.view.errBox.clear();
    r.engine->Scan_Click();
    QVERIFY(waitUntil([&] { return r.rig.lastMessageID(id).toInt() == 4; }, kWait));
    QVERIFY(r.stop());
    QCOMPARE(r.rig.view.errBox, QStringList());
    QCOMPARE(filesIn(parts), QStringList());
    QCOMPARE(filesIn(r.saveDir(id)), (QStringList{QStringLiteral("sky.jpg"), QStringLiteral("sunset.jpg")}));
    QCOMPARE(fileBytes(r.saveDir(id) + QStringLiteral("sunset.jpg")),
             sampleBytes(QStringLiteral("sunset.jpg")));
    report("read-only parts directory",
           geteuid() == 0 ? "parts directory turned into a read-only tmpfs as the scan began"
                          : "parts directory made mode 0500 as the scan began",
           QStringLiteral("Whoops window: ") + reaction + QStringLiteral("; the run ends"),
           QStringLiteral(
               "the part's article not recorded; nothing saved; once writable, the next run saves sky.jpg "
               "and sunset.jpg whole and leaves no part file"));
}

void TestFileSystem::oneFileTheDiskRefuses_data() {
    QTest::addColumn<bool>("inPartsDir");
    QTest::newRow("a picture") << false;
    QTest::newRow("a part") << true;
}

// One file that the disk refuses (a directory already has its name, so the
// write fails with 75 in a directory that takes other files): told in the
// message window, the post recorded as handled, the scan goes on with the
// next post. Nothing waits for an OK.
void TestFileSystem::oneFileTheDiskRefuses() {
    QFETCH(bool, inPartsDir);
    ReliabilityRig r;
    r.rig.server.groups[kGroup] = skyGroup();
    const int id = r.rig.addGroup(QString::fromLatin1(kGroup));
    const QString blocked = inPartsDir ? r.partsDir() + QStringLiteral("002sky.txt")
                                       : r.saveDir(id) + QStringLiteral("sunset.jpg");
    QVERIFY(QDir().mkpath(blocked + QStringLiteral("/inside")));
    r.make().Scan_Click();
    QVERIFY(waitUntil([&] { return r.rig.lastMessageID(id).toInt() == 4; }, kWait));
    QVERIFY(r.stop());
    QCOMPARE(r.rig.view.errBox.size(), 1);
    const QString prefix =
        inPartsDir ? QStringLiteral("SavePartFile\n\n75 - ") : QStringLiteral("GotArticle\n\n75 - ");
    QVERIFY2(r.rig.view.errBox.first().startsWith(prefix), qPrintable(r.rig.view.errBox.first()));
    QVERIFY(r.rig.env.messages().informations.isEmpty());
    QList<int> fetched = r.fetched();
    fetched.erase(std::unique(fetched.begin(), fetched.end()), fetched.end()); // the read-ahead may ask twice
    QCOMPARE(fetched, (QList<int>{1, 2, 3, 4}));
    if (inPartsDir) {
        // Parts 1 and 3 wait for part 2; sunset.jpg after them is saved.
        QCOMPARE(filesIn(r.partsDir()),
                 (QStringList{QStringLiteral("001sky.txt"), QStringLiteral("002sky.txt"),
                              QStringLiteral("003sky.txt")}));
        QCOMPARE(fileBytes(r.partsDir() + QStringLiteral("001sky.txt")), partText(1));
        QCOMPARE(fileBytes(r.partsDir() + QStringLiteral("003sky.txt")), partText(3));
        QCOMPARE(filesIn(r.saveDir(id)), QStringList{QStringLiteral("sunset.jpg")});
    } else {
        QCOMPARE(filesIn(r.saveDir(id)),
                 (QStringList{QStringLiteral("sky.jpg"), QStringLiteral("sunset.jpg")}));
        QCOMPARE(fileBytes(r.saveDir(id) + QStringLiteral("sky.jpg")),
                 sampleBytes(QStringLiteral("sunset.jpg")));
        QVERIFY(QFileInfo(r.saveDir(id) + QStringLiteral("sunset.jpg")).isDir());
    }
    report(inPartsDir ? "a part the disk refuses" : "a picture the disk refuses",
           inPartsDir ? "a directory named 002sky.txt in the parts directory"
                      : "a directory named sunset.jpg in the save-to directory",
           QStringLiteral("ErrBox: ") + r.rig.view.errBox.first() + QStringLiteral("; the scan goes on"),
           inPartsDir
               ? QStringLiteral("post recorded; parts 1 and 3 kept whole; sunset.jpg saved; position 4")
               : QStringLiteral("post recorded; sky.jpg saved whole; position 4"));
}

void TestFileSystem::partsThatDisagreeOnTheirTotal_data() {
    QTest::addColumn<QList<int>>("order");  // the part numbers, in the order posted
    QTest::addColumn<QList<int>>("totals"); // the total each part's subject says
    QTest::addColumn<bool>("completes");
    QTest::newRow("(1/2), (2/3), (3/3): joined") << QList<int>{1, 2, 3} << QList<int>{2, 3, 3} << true;
    QTest::newRow("(1/3), (2/2), (3/3): joined") << QList<int>{1, 2, 3} << QList<int>{3, 2, 3} << true;
    QTest::newRow("(1/2), (3/3), (2/3): cannot complete, expires")
        << QList<int>{1, 3, 2} << QList<int>{2, 3, 3} << false;
}

// Parts of one file whose subjects say different totals. The disagreement
// is told once; no stored part is lost; the scan goes on; a set that can
// still complete is joined when it does, and one that cannot expires as
// usual.
void TestFileSystem::partsThatDisagreeOnTheirTotal() {
    QFETCH(QList<int>, order);
    QFETCH(QList<int>, totals);
    QFETCH(bool, completes);
    ReliabilityRig r;
    std::vector<FakeArticle> posts;
    QStringList subjects;
    for (int i = 0; i < order.size(); ++i) {
        subjects << QStringLiteral("sky.jpg (%1/%2)").arg(order[i]).arg(totals[i]);
        posts.push_back(
            samplePost(i + 1, subjects.last().toLatin1(), QStringLiteral("uu_multi_%1.txt").arg(order[i])));
    }
    posts.push_back(samplePost(4, "sunset.jpg", QStringLiteral("uu_single.txt")));
    r.rig.server.groups[kGroup] = groupOf(posts);
    const int id = r.rig.addGroup(QString::fromLatin1(kGroup));
    ScanEngine& engine = r.make();
    engine.Scan_Click();
    QVERIFY(waitUntil([&] { return r.rig.lastMessageID(id).toInt() == 4; }, kWait));
    QVERIFY(r.stop());
    QCOMPARE(r.rig.view.errBox.size(), 1);
    QVERIFY2(r.rig.view.errBox.first().startsWith(
                 QStringLiteral("The parts of sky.jpg disagree on how many there are: ")),
             qPrintable(r.rig.view.errBox.first()));
    QVERIFY(r.rig.env.messages().informations.isEmpty());
    QSqlQuery row =
        Database::run(r.rig.app.AppDatabase,
                      QStringLiteral("SELECT TotalParts, PartsFound, Done FROM Parts WHERE FileName = ?"),
                      {QStringLiteral("sky.txt")});
    QVERIFY(row.next());
    const QString rowText = row.value(0).toString() + QLatin1Char(' ') + row.value(1).toString() +
                            QLatin1Char(' ') + row.value(2).toString();
    QString checked;
    if (completes) {
        QCOMPARE(rowText, QStringLiteral("3 3 1"));
        QCOMPARE(fileBytes(r.saveDir(id) + QStringLiteral("sky.jpg")),
                 sampleBytes(QStringLiteral("sunset.jpg")));
        QCOMPARE(filesIn(r.partsDir()), QStringList());
        checked = QStringLiteral("sky.jpg joined whole, parts removed; sunset.jpg saved; position 4");
    } else {
        // Part 3 came while the file was known as two parts and was not
        // fetched; parts 1 and 2 are kept until the expiry removes them.
        QCOMPARE(rowText, QStringLiteral("3 2 0"));
        QCOMPARE(filesIn(r.partsDir()),
                 (QStringList{QStringLiteral("001sky.txt"), QStringLiteral("002sky.txt")}));
        QCOMPARE(fileBytes(r.partsDir() + QStringLiteral("002sky.txt")), partText(2));
        QCOMPARE(filesIn(r.saveDir(id)), QStringList{QStringLiteral("sunset.jpg")});
        FakeClock& clock = r.rig.env.clock();
        clock.set(clock.now().addDays(r.rig.app.AppSettings.RemovePartsDays + 1));
        r.posts->ExpireParts();
        QCOMPARE(filesIn(r.partsDir()), QStringList());
        checked = QStringLiteral(
            "parts 1 and 2 kept whole (Parts row 3 2, not done); sunset.jpg saved; position 4; "
            "the expiry removes them");
    }
    report(qPrintable(QStringLiteral("parts disagree: ") + QString::fromLatin1(QTest::currentDataTag())),
           qPrintable(subjects.join(QStringLiteral(", "))),
           QStringLiteral("ErrBox, once: ") + r.rig.view.errBox.first(), checked);
}

// A run killed on a file system without unnamed files (a FUSE mount) leaves
// files under their scratch names: a picture's, a part's and a joined
// file's. The next run takes those names again, and every file ends whole
// under its own name, with nothing left under a scratch name.
void TestFileSystem::scratchFilesLeftByAKilledRun() {
    ReliabilityRig r;
    r.rig.server.groups[kGroup] = skyGroup();
    const int id = r.rig.addGroup(QString::fromLatin1(kGroup));
    const MountedDirectory save(QStringLiteral("bindfs"), r.saveDir(id));
    if (!save.whyNot().isEmpty())
        QSKIP(qPrintable(save.whyNot()));
    const MountedDirectory parts(QStringLiteral("bindfs"), r.partsDir());
    QVERIFY(parts.whyNot().isEmpty());
    QVERIFY(!save.takesUnnamedFiles() && !parts.takesUnnamedFiles());
    const QStringList leftovers{r.saveDir(id) + QStringLiteral("sunset.jpg"),
                                r.saveDir(id) + QStringLiteral("sky.jpg"),
                                r.partsDir() + QStringLiteral("002sky.txt")};
    for (const QString& path : leftovers) {
        QFile file(path + FileWrite::kScratchSuffix);
        QVERIFY(file.open(QIODevice::WriteOnly));
        file.write(QByteArray(100000, 'h')); // longer than what replaces it
    }
    r.make().Scan_Click();
    QVERIFY(waitUntil([&] { return r.rig.lastMessageID(id).toInt() == 4; }, kWait));
    QVERIFY(r.stop());
    QCOMPARE(r.rig.view.errBox, QStringList());
    QCOMPARE(filesIn(r.saveDir(id)), (QStringList{QStringLiteral("sky.jpg"), QStringLiteral("sunset.jpg")}));
    QCOMPARE(fileBytes(r.saveDir(id) + QStringLiteral("sky.jpg")), sampleBytes(QStringLiteral("sunset.jpg")));
    QCOMPARE(fileBytes(r.saveDir(id) + QStringLiteral("sunset.jpg")),
             sampleBytes(QStringLiteral("sunset.jpg")));
    QCOMPARE(filesIn(r.partsDir()), QStringList());
    report("scratch files a killed run left",
           "sunset.jpg.joining, sky.jpg.joining, 002sky.txt.joining on a "
           "FUSE mount (no O_TMPFILE)",
           QStringLiteral("none needed"),
           QStringLiteral("each replaced and named whole; nothing left under a scratch name; no message"));
}

QTEST_GUILESS_MAIN(TestFileSystem)
#include "tst_filesystem.moc"
