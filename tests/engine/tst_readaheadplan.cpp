#include "engine/ReadAheadPlan.h"

#include <QTest>

using Request = ReadAheadPlan::Request;

class TestReadAheadPlan final : public QObject {
    Q_OBJECT
private Q_SLOTS:
    void budgetsBoundWhatIsAskedAhead_data();
    void budgetsBoundWhatIsAskedAhead();
    void callersOwnArticleIsNeverHeldBack();
    void allowancePassedIsReadPast();
    void replyOfARequestNoLongerWantedFindsNothing();
    void groupLeftAgesOut_data();
    void groupLeftAgesOut();
    void completeReadAheadIsHandedOver_data();
    void completeReadAheadIsHandedOver();
};

namespace {

constexpr qint64 kMiB = 1 << 20;

// The overview of articles first to last of group, each of bytes bytes.
void openBatch(ReadAheadPlan& plan, const QString& group, std::int64_t first, std::int64_t last,
               qint64 bytes) {
    plan.selectGroup(group);
    plan.startBatch();
    for (std::int64_t n = first; n <= last; ++n) {
        const QByteArray number = QByteArray::number(n);
        plan.addBatchLine(number + "\tpicture " + number + "\tposter@example.invalid\tdate\t<" + number +
                          "@test>\t\t" + QByteArray::number(bytes) + "\t10");
    }
    plan.numberBatch();
}

// The articles asked for, in order: "h5" a header ahead, "a5" an article
// ahead, "c5" the caller's own header.
QString described(const std::vector<Request>& requests) {
    QStringList out;
    for (const Request& request : requests)
        out << (request.callers ? QStringLiteral("c")
                : request.whole ? QStringLiteral("a")
                                : QStringLiteral("h")) +
                   QString::number(request.article);
    return out.join(QLatin1Char(' '));
}

void wholeArticles(ReadAheadPlan& plan) {
    plan.setWholeArticleHint([](const QByteArray&) { return true; });
}

} // namespace

void TestReadAheadPlan::budgetsBoundWhatIsAskedAhead_data() {
    QTest::addColumn<bool>("whole");
    QTest::addColumn<int>("groupsBefore"); // groups filled before the one looked at
    QTest::addColumn<QString>("asked");
    // Headers: the depth bounds them, the caller's own goes first.
    QTest::newRow("headers to the depth") << false << 0 << QStringLiteral("c1 h2 h3 h4 h5");
    // Whole articles of 1 MiB in a 3 MiB budget per group.
    QTest::newRow("articles to the group's budget") << true << 0 << QStringLiteral("a1 a2 a3");
    // Three groups hold three budgets: a fourth gets its caller's article only.
    QTest::newRow("articles to the total budget") << true << 3 << QStringLiteral("a1");
    QTest::newRow("below the total budget") << true << 2 << QStringLiteral("a1 a2 a3");
}

void TestReadAheadPlan::budgetsBoundWhatIsAskedAhead() {
    QFETCH(bool, whole);
    QFETCH(int, groupsBefore);
    QFETCH(QString, asked);
    ReadAheadPlan plan;
    plan.setDepth(4);
    plan.setArticleBudget(3 * kMiB);
    if (whole)
        wholeArticles(plan);
    for (int group = 0; group < groupsBefore; ++group) {
        openBatch(plan, QStringLiteral("alt.before.") + QString::number(group), 1, 10, kMiB);
        QCOMPARE(plan.requestsFor(1).size(), size_t(3));
    }
    openBatch(plan, QStringLiteral("alt.test"), 1, 10, kMiB);
    QCOMPARE(described(plan.requestsFor(1)), asked);
    // Nothing more while the caller has taken nothing.
    QCOMPARE(described(plan.requestsFor(1)), QString());
}

void TestReadAheadPlan::callersOwnArticleIsNeverHeldBack() {
    // A budget below one article's cost, and another group holding more:
    // still each article the caller comes to is asked for, and only that.
    ReadAheadPlan plan;
    plan.setArticleBudget(1);
    wholeArticles(plan);
    openBatch(plan, QStringLiteral("alt.other"), 1, 10, 10 * kMiB);
    QCOMPARE(described(plan.requestsFor(1)), QStringLiteral("a1"));
    openBatch(plan, QStringLiteral("alt.test"), 1, 10, 10 * kMiB);
    for (std::int64_t n = 1; n <= 3; ++n) {
        QCOMPARE(described(plan.requestsFor(n)), QStringLiteral("a") + QString::number(n));
        QVERIFY(plan.ahead(n));
        plan.erase(n); // taken by the caller
    }

    // The group's budget full with what a connection left (article 3,
    // arrived), the article before it lost with the connection: the caller's
    // own article is still asked for, what comes after it waits.
    ReadAheadPlan before;
    before.setArticleBudget(3 * kMiB);
    wholeArticles(before);
    before.startConnection(QStringLiteral("news.example.invalid"));
    openBatch(before, QStringLiteral("alt.test"), 1, 10, 3 * kMiB);
    QCOMPARE(described(before.requestsFor(1)), QStringLiteral("a1"));
    before.erase(1);
    QCOMPARE(described(before.requestsFor(2)), QStringLiteral("a2"));
    before.erase(2);
    QCOMPARE(described(before.requestsFor(3)), QStringLiteral("a3"));
    before.ahead(3)->complete = true;
    ReadAheadPlan after;
    after.setArticleBudget(3 * kMiB);
    wholeArticles(after);
    after.takeOver(before.handOver(QStringLiteral("news.example.invalid")));
    after.startConnection(QStringLiteral("news.example.invalid"));
    openBatch(after, QStringLiteral("alt.test"), 1, 10, 3 * kMiB);
    QCOMPARE(described(after.requestsFor(2)), QStringLiteral("a2"));
}

void TestReadAheadPlan::allowancePassedIsReadPast() {
    ReadAheadPlan plan;
    plan.setDepth(3);
    openBatch(plan, QStringLiteral("alt.test"), 1, 10, 1000);
    QCOMPARE(described(plan.requestsFor(1)), QStringLiteral("c1 h2 h3 h4"));
    QCOMPARE(plan.ahead(2)->allowance, ReadAheadPlan::kHeaderAllowance);
    plan.readPast(plan.key(2));
    QVERIFY(!plan.ahead(2));
    // Nothing is asked ahead for it when the caller comes to it (the
    // caller asks for it itself), nor after a new batch of the group.
    QCOMPARE(described(plan.requestsFor(2)), QStringLiteral("h5"));
    QVERIFY(!plan.ahead(2));
    plan.forget();
    openBatch(plan, QStringLiteral("alt.test"), 1, 10, 1000);
    QCOMPARE(described(plan.requestsFor(1)), QStringLiteral("c1 h3 h4 h5"));

    // A whole article may take twice its count and a header's allowance.
    ReadAheadPlan whole;
    wholeArticles(whole);
    openBatch(whole, QStringLiteral("alt.test"), 1, 2, kMiB);
    QCOMPARE(described(whole.requestsFor(1)), QStringLiteral("a1 a2"));
    QCOMPARE(whole.ahead(2)->allowance, 2 * kMiB + ReadAheadPlan::kHeaderAllowance);
}

void TestReadAheadPlan::replyOfARequestNoLongerWantedFindsNothing() {
    ReadAheadPlan plan;
    plan.setDepth(2);
    openBatch(plan, QStringLiteral("alt.test"), 1, 10, 1000);
    const std::vector<Request> first = plan.requestsFor(1);
    QCOMPARE(described(first), QStringLiteral("c1 h2 h3"));
    const ReadAheadPlan::Key three = plan.key(3);
    QCOMPARE(plan.ahead(three, first[2].ticket), plan.ahead(3));
    // Passed over by the caller, then asked for anew: the first reply on
    // its way fills nothing, the second does.
    QCOMPARE(described(plan.requestsFor(4)), QStringLiteral("c4 h5 h6"));
    plan.forget();
    openBatch(plan, QStringLiteral("alt.test"), 1, 10, 1000);
    const std::vector<Request> again = plan.requestsFor(2);
    QCOMPARE(described(again), QStringLiteral("c2 h3 h4"));
    QVERIFY(!plan.ahead(three, first[2].ticket));
    QVERIFY(plan.ahead(three, again[1].ticket));
}

void TestReadAheadPlan::groupLeftAgesOut_data() {
    QTest::addColumn<int>("otherSelections");
    QTest::addColumn<bool>("kept");
    QTest::newRow("left for as long as kept") << int(ReadAheadPlan::kKeptGroupSelections) << true;
    QTest::newRow("left for longer") << int(ReadAheadPlan::kKeptGroupSelections) + 1 << false;
}

void TestReadAheadPlan::groupLeftAgesOut() {
    QFETCH(int, otherSelections);
    QFETCH(bool, kept);
    ReadAheadPlan plan;
    plan.setDepth(2);
    openBatch(plan, QStringLiteral("alt.left"), 1, 10, 1000);
    plan.keepBatch(1, 10);
    QCOMPARE(plan.requestsFor(1).size(), size_t(3));
    const ReadAheadPlan::Key left = plan.key(2);
    for (int i = 0; i < otherSelections; ++i)
        plan.selectGroup(QStringLiteral("alt.other"));
    QCOMPARE(plan.ahead(left) != nullptr, kept);
    // The kept overview goes with it.
    plan.selectGroup(QStringLiteral("alt.left"));
    plan.startBatch();
    std::int64_t last = 10;
    QCOMPARE(plan.batchFromKept(1, last), kept);
    QCOMPARE(plan.batch().size(), kept ? size_t(10) : size_t(0));
}

void TestReadAheadPlan::completeReadAheadIsHandedOver_data() {
    QTest::addColumn<QString>("nextHost");
    QTest::addColumn<bool>("taken");
    QTest::newRow("same server") << QStringLiteral("news.example.invalid") << true;
    QTest::newRow("another server") << QStringLiteral("other.example.invalid") << false;
}

void TestReadAheadPlan::completeReadAheadIsHandedOver() {
    QFETCH(QString, nextHost);
    QFETCH(bool, taken);
    const QString host = QStringLiteral("news.example.invalid");
    ReadAheadPlan before;
    before.setDepth(4);
    before.startConnection(host);
    openBatch(before, QStringLiteral("alt.test"), 1, 10, 1000);
    QCOMPARE(described(before.requestsFor(1)), QStringLiteral("c1 h2 h3 h4 h5"));
    before.ahead(2)->complete = true; // arrived
    before.ahead(2)->head.code = 221;
    before.readPast(before.key(4));
    before.articleLost(6); // the caller's ARTICLE when the connection went
    before.connectionLost();
    QVERIFY(before.ahead(2));
    QVERIFY(!before.ahead(3)); // on its way: lost with the connection

    ReadAheadPlan after;
    after.setDepth(4);
    after.takeOver(before.handOver(host));
    QVERIFY(!before.ahead(2));
    after.startConnection(nextHost);
    openBatch(after, QStringLiteral("alt.test"), 1, 10, 1000);
    QCOMPARE(after.ahead(2) != nullptr, taken);
    if (taken) {
        QCOMPARE(after.ahead(2)->head.code, 221);
        // 2 is here, 4 was read past, 6 comes whole.
        QCOMPARE(described(after.requestsFor(1)), QStringLiteral("c1 h3 h5 a6"));
    } else {
        QCOMPARE(described(after.requestsFor(1)), QStringLiteral("c1 h2 h3 h4 h5"));
    }
}

QTEST_GUILESS_MAIN(TestReadAheadPlan)
#include "tst_readaheadplan.moc"
