/*
 * Runs the scan engine against a real INN server and checks that scans pick up exactly after the
 * last stored article number, whether a run was stopped, killed or resting. One server is started
 * for the whole class and shared by the test functions, which keep adding posts to its groups. The
 * count of posts per group therefore serves as the group's expected last article number. What a
 * run handled is taken from a recording handler, or from the output of a separate process, and
 * compared as an exact list, so a gap, a repeat or a wrong order fails.
 */
#include "EngineRig.h"

#include "support/InnServer.h"

#include <QProcess>
#include <QTest>

#include <map>

// Milliseconds. It limits one wait for the driver's next output, not the driver's whole run.
constexpr int kWait = 30000;

class TestInnEndToEnd final : public QObject {
    Q_OBJECT
private Q_SLOTS:
    void initTestCase();
    // Also harmless when initTestCase skipped before making a server: resetting an empty pointer
    // does nothing.
    void cleanupTestCase() { m_inn.reset(); }
    void runsResumeWhereTheyStopped();
    void killedProcessResumesAfterLastRecordedArticle();
    void postDuringRestFoundInTheNextRound();

private:
    QString post(const QByteArray& group, int count);
    std::unique_ptr<InnServer> m_inn;
    // Posts made to each group so far. QtTest runs the slots in the order declared and each may
    // add posts, so expected numbers are read from here, not written as constants.
    std::map<QByteArray, int> m_posted;
};

namespace {

// Records which article of which group went through GotHeader.
class RecordingHandler final : public PassingHandler {
public:
    using PassingHandler::PassingHandler;
    std::map<QString, QList<int>> seen;

    // The number is noted on entry, before the base class acts on the header.
    void GotHeader() override {
        seen[m_scan.groupName()] << m_scan.currentArticleNo();
        PassingHandler::GotHeader();
    }
};

// Both ends are included: range(3, 5) gives 3, 4, 5. With first above last the list is empty.
QList<int> range(int first, int last) {
    QList<int> numbers;
    for (int n = first; n <= last; ++n)
        numbers << n;
    return numbers;
}

} // namespace

void TestInnEndToEnd::initTestCase() {
    // A skip here skips all the test functions, so they may use m_inn without checking it.
    const QString why = InnServer::unavailableReason();
    if (!why.isEmpty())
        QSKIP(qPrintable(why));
    m_inn = std::make_unique<InnServer>();
    const QString failed = m_inn->start({QStringLiteral("alt.grabwell.a"), QStringLiteral("alt.grabwell.b"),
                                         QStringLiteral("alt.grabwell.c")});
    QVERIFY2(failed.isEmpty(), qPrintable(failed));
    QCOMPARE(post("alt.grabwell.a", 300), QString());
    QCOMPARE(post("alt.grabwell.b", 250), QString());
    // Long enough that a process killed after about 200 articles is still in the middle of the
    // group.
    QCOMPARE(post("alt.grabwell.c", 1500), QString());
}

// Returns the first failure's text, or an empty string. QtTest's checks return without a value, so
// they can't stand in a function with a result; callers compare the text instead. Numbering goes
// on across calls: after 300 posts, 20 more are 301 to 320.
QString TestInnEndToEnd::post(const QByteArray& group, int count) {
    for (int i = 0; i < count; ++i) {
        const int n = ++m_posted[group];
        // The line with a leading dot needs NNTP's dot doubling on its way through the server.
        const QString failed = m_inn->post(group, group + " post " + QByteArray::number(n),
                                           "Line of post " + QByteArray::number(n) + "\n.leading dot\n");
        if (!failed.isEmpty())
            return failed;
    }
    return {};
}

// A first run walks every article of both groups once and stores each
// group's last number; a second run asks for nothing old and picks up what
// was posted in between.
void TestInnEndToEnd::runsResumeWhereTheyStopped() {
    EngineRig rig;
    rig.view.server = m_inn->address();
    rig.app.AppSettings.NewsServer = rig.view.server;
    const int a = rig.addGroup(QStringLiteral("alt.grabwell.a"));
    const int b = rig.addGroup(QStringLiteral("alt.grabwell.b"));
    for (int run = 0; run < 2; ++run) {
        const int lastA = m_posted["alt.grabwell.a"];
        const int lastB = m_posted["alt.grabwell.b"];
        // Read before the engine starts, since the run moves the stored number. With 300 posts the
        // first run expects 1 to 300 in group a, and after 20 more the second expects 301 to 320.
        const int firstA = run == 0 ? 1 : rig.lastMessageID(a).toInt() + 1;
        const int firstB = run == 0 ? 1 : rig.lastMessageID(b).toInt() + 1;
        RecordingHandler& posts = rig.makeEngineWith<RecordingHandler>();
        ScanEngine& engine = *rig.engine;
        engine.Scan_Click();
        QVERIFY(waitUntil(
            [&] { return rig.lastMessageID(a).toInt() == lastA && rig.lastMessageID(b).toInt() == lastB; }));
        engine.cbStopNow_Click();
        QVERIFY(waitUntil([&] { return rig.context().State == SessionState::Idle; }));
        QCOMPARE(posts.seen[QStringLiteral("alt.grabwell.a")], range(firstA, lastA));
        QCOMPARE(posts.seen[QStringLiteral("alt.grabwell.b")], range(firstB, lastB));
        QVERIFY(rig.env.messages().informations.isEmpty());
        QVERIFY(rig.view.errBox.isEmpty());
        QCOMPARE(post("alt.grabwell.a", 20), QString());
        QCOMPARE(post("alt.grabwell.b", 15), QString());
    }
}

// The scanning process is killed in the middle of a group; the next process
// resumes after the last recorded article and goes on to the group's end.
void TestInnEndToEnd::killedProcessResumesAfterLastRecordedArticle() {
    EngineRig rig;
    const int c = rig.addGroup(QStringLiteral("alt.grabwell.c"));
    const int last = m_posted["alt.grabwell.c"];
    // Runs the driver process until enough(seen) holds, its output ends or it stays silent too
    // long, then kills it and returns the article numbers it printed. The list {-1} for a failed
    // start matches no expected range.
    auto runDriver = [&](auto&& enough) {
        QProcess driver;
        driver.start(QStringLiteral(GRABWELL_SCAN_DRIVER), {rig.env.programDir(), m_inn->address()});
        if (!driver.waitForStarted(5000))
            return QList<int>{-1};
        QList<int> seen;
        QByteArray pending;
        auto take = [&] {
            pending += driver.readAllStandardOutput();
            qsizetype end;
            // Output comes in arbitrary pieces, so only complete lines are taken; an unfinished
            // one waits in pending for its rest.
            while ((end = pending.indexOf('\n')) >= 0) {
                const QList<QByteArray> words = pending.left(end).split(' ');
                pending.remove(0, end + 1);
                seen << words.value(1).toInt();
            }
        };
        while (!enough(seen) && driver.waitForReadyRead(kWait))
            take();
        driver.kill(); // SIGKILL to the driver's own PID: no goodbye, nothing saved on the way out
        driver.waitForFinished(5000);
        take(); // what it printed before the kill landed
        return seen;
    };

    const QList<int> first = runDriver([](const QList<int>& seen) { return seen.size() >= 200; });
    const int stored = rig.lastMessageID(c).toInt();
    // The kill may land after an article is printed but before it is stored, hence 199 for 200
    // printed. A stored number below last shows that the group was really cut short.
    QVERIFY2(stored >= 199 && stored < last, qPrintable(QString::number(stored)));
    QCOMPARE(first.mid(0, stored), range(1, stored));

    const QList<int> second = runDriver([&](const QList<int>& seen) { return seen.contains(last); });
    // With 200 printed and 199 stored, the second process must begin with 200 again.
    QCOMPARE(second, range(stored + 1, last));
}

// Posts made while the scan rests between rounds are found in the round
// right after the rest: each group's first selection in a round asks the
// server for its numbers.
void TestInnEndToEnd::postDuringRestFoundInTheNextRound() {
    EngineRig rig;
    rig.view.server = m_inn->address();
    rig.app.AppSettings.NewsServer = rig.view.server;
    const QByteArrayList groups{"alt.grabwell.a", "alt.grabwell.b"};
    std::map<QByteArray, int> ids;
    for (const QByteArray& group : groups)
        ids[group] = rig.addGroup(QString::fromLatin1(group), true, m_posted[group] - 2);
    // Each group starts two articles short of its end, so the first round has something to fetch.
    RecordingHandler& posts = rig.makeEngineWith<RecordingHandler>();
    ScanEngine& engine = *rig.engine;
    engine.Scan_Click();
    for (int rest = 1; rest <= 2; ++rest) {
        QVERIFY(waitUntil([&] { return engine.idleWaiting(); }));
        for (const QByteArray& group : groups)
            QCOMPARE(rig.lastMessageID(ids[group]).toInt(), m_posted[group]);
        // Taken before the posts are made, so that this index is the first round to end after the
        // rest.
        const qsizetype roundsBefore = rig.view.roundsEnded.size();
        for (const QByteArray& group : groups)
            QCOMPARE(post(group, rest), QString());
        QVERIFY(rig.passWait());
        // The round after the rest finds them, before the next rest begins.
        QVERIFY(waitUntil([&] { return rig.view.roundsEnded.size() > roundsBefore; }));
        QCOMPARE(rig.view.roundsEnded.at(roundsBefore), true);
        QVERIFY(waitUntil([&] {
            return rig.lastMessageID(ids[groups[0]]).toInt() == m_posted[groups[0]] &&
                   rig.lastMessageID(ids[groups[1]]).toInt() == m_posted[groups[1]];
        }));
    }
    engine.cbStopNow_Click();
    QVERIFY(waitUntil([&] { return rig.context().State == SessionState::Idle; }));
    for (const QByteArray& group : groups) {
        const int last = m_posted[group];
        // Five articles per group: two left over at the start, one posted in the first rest and
        // two in the second. Starting from 340 posts, that is 339 to 343.
        QCOMPARE(posts.seen[QString::fromLatin1(group)], range(last - 4, last));
    }
    QVERIFY(rig.env.messages().informations.isEmpty());
    QVERIFY(rig.view.errBox.isEmpty());
    qInfo(
        "case | a post while the scan rests | INN, two groups; a post to each while the scan rests between "
        "rounds, twice | none needed | each time the first round after the rest finds both posts; every post "
        "seen once");
}

QTEST_GUILESS_MAIN(TestInnEndToEnd)
#include "tst_inn_endtoend.moc"
