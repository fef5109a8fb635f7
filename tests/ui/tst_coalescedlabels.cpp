// The status and statistics labels of the main window under a burst of
// texts from the engine and the pipeline: painted a few times a second, the
// latest text shown in the end and read back at once. The grid's row of the
// group scanned follows as often.
#include "core/Database.h"
#include "core/NewsgroupTable.h"
#include "support/TestEnvironment.h"
#include "ui/common/CoalescedLabels.h"
#include "ui/main/MainScanView.h"
#include "ui/main/MainWindow.h"
#include "ui/main/NewsgroupGrid.h"
#include "ui/windows/SharedWindows.h"

#include <QElapsedTimer>
#include <QLabel>
#include <QTest>

#include <functional>

namespace {
// Counts the paints of one widget.
class PaintCounter final : public QObject {
public:
    explicit PaintCounter(QWidget* widget) { widget->installEventFilter(this); }
    int paints = 0;

protected:
    bool eventFilter(QObject*, QEvent* event) override {
        if (event->type() == QEvent::Paint)
            ++paints;
        return false;
    }
};

// Sets a new text of a label through set and waits until it is painted.
// A view's texts are painted together, so every text it was given and
// every paint asked for before it is done by then.
void paintMarker(MainWindow& window, const QString& name, const std::function<void(const QString&)>& set) {
    static int markers = 0;
    const QString text = QStringLiteral("marker %1").arg(++markers);
    QLabel* marker = window.label(name);
    PaintCounter painted(marker);
    set(text);
    QTRY_VERIFY(marker->text() == text && painted.paints > 0);
}

void paintMarker(MainScanView& view, MainWindow& window) {
    paintMarker(window, QStringLiteral("lbTimer"),
                [&](const QString& text) { view.setLabelText(ScanLabel::lbTimer, text); });
}
} // namespace

class TestCoalescedLabels : public QObject {
    Q_OBJECT
private Q_SLOTS:
    void init();
    void cleanup();
    void burstEndsWithTheLatestText_data();
    void burstEndsWithTheLatestText();
    void firstTextAfterAQuietSpellShowsAtOnce();
    void labelGoneBeforeItsTurn();
    void gridFollowsTheLatestGroup();

private:
    std::unique_ptr<TestEnvironment> m_env;
    std::unique_ptr<SharedWindows> m_shared;
    std::unique_ptr<MainWindow> m_window;
};

void TestCoalescedLabels::init() {
    m_env = std::make_unique<TestEnvironment>();
    m_shared = std::make_unique<SharedWindows>(m_env->messages());
    m_window = std::make_unique<MainWindow>(m_env->context(), *m_shared);
    m_window->show();
    QVERIFY(QTest::qWaitForWindowExposed(m_window.get()));
}

void TestCoalescedLabels::cleanup() {
    m_window.reset();
    m_shared.reset();
    m_env.reset();
}

void TestCoalescedLabels::burstEndsWithTheLatestText_data() {
    QTest::addColumn<int>("label");
    QTest::addColumn<QString>("name");
    QTest::newRow("status line") << int(ScanLabel::lbStatus) << QStringLiteral("lbStatus");
    QTest::newRow("bytes counter") << int(ScanLabel::lbBytes) << QStringLiteral("lbBytes");
    QTest::newRow("throughput") << int(ScanLabel::lbThroughput) << QStringLiteral("lbThroughput");
}

void TestCoalescedLabels::burstEndsWithTheLatestText() {
    QFETCH(int, label);
    QFETCH(QString, name);
    const auto which = static_cast<ScanLabel>(label);
    MainScanView view(*m_window);
    QLabel* shown = m_window->label(name);
    paintMarker(view, *m_window); // the window's first paints are over
    PaintCounter counter(shown);
    QElapsedTimer clock;
    clock.start();
    // Two thousand texts over about half a second, as a fast download sets them.
    for (int i = 1; i <= 2000; ++i) {
        view.setLabelText(which, QString::number(i));
        QCOMPARE(view.labelText(which), QString::number(i));
        if (i % 50 == 0)
            QTest::qWait(10);
    }
    QTRY_COMPARE(shown->text(), QStringLiteral("2000"));
    paintMarker(view, *m_window); // any paint still to come has come
    const qint64 elapsed = clock.elapsed();
    QVERIFY2(counter.paints >= 1, "the label was never painted");
    QVERIFY2(counter.paints <= 2 + elapsed / CoalescedLabels::kIntervalMs,
             qPrintable(QStringLiteral("%1 paints in %2 ms").arg(counter.paints).arg(elapsed)));
}

void TestCoalescedLabels::firstTextAfterAQuietSpellShowsAtOnce() {
    MainScanView view(*m_window);
    QLabel* shown = m_window->label(QStringLiteral("lbTimer"));
    view.setLabelText(ScanLabel::lbTimer, QStringLiteral("Status: Connected"));
    view.setLabelText(ScanLabel::lbTimer, QStringLiteral("Status: Downloading"));
    QTRY_COMPARE(shown->text(), QStringLiteral("Status: Downloading"));
    QTest::qWait(2 * CoalescedLabels::kIntervalMs);
    // A button pressed after a quiet spell answers in the same moment.
    view.setLabelText(ScanLabel::lbTimer, QStringLiteral("Will stop after the current file is downloaded."));
    QCOMPARE(shown->text(), QStringLiteral("Will stop after the current file is downloaded."));
}

void TestCoalescedLabels::labelGoneBeforeItsTurn() {
    auto* label = new QLabel(m_window.get());
    CoalescedLabels& labels = CoalescedLabels::of(*m_window);
    QCOMPARE(&CoalescedLabels::of(*m_window), &labels);
    labels.setText(label, QStringLiteral("one"));
    labels.setText(label, QStringLiteral("two")); // waits for the next tick
    QCOMPARE(labels.text(label), QStringLiteral("two"));
    QLabel* other = m_window->label(QStringLiteral("lbStatus"));
    labels.setText(other, QStringLiteral("Scanning."));
    delete label;
    QTRY_COMPARE(other->text(), QStringLiteral("Scanning.")); // the tick passes over the one gone
}

// With cycling on the engine moves between groups many times a second,
// moving the grid's current record and selecting its row; the grid follows
// both at most ten times a second and ends on the latest group.
void TestCoalescedLabels::gridFollowsTheLatestGroup() {
    for (const char* group : {"alt.a", "alt.b", "alt.c"})
        Database::run(m_env->context().AppDatabase,
                      QStringLiteral("INSERT INTO Channel (\"On\", Name, Save_To_Dir) VALUES (1, ?, '/tmp')"),
                      {QString::fromLatin1(group)});
    m_window->newsgroups().refresh();
    NewsgroupGrid& grid = m_window->newsgroupGrid();
    MainScanView view(*m_window);
    QTest::qWait(2 * CoalescedLabels::kIntervalMs);
    int selections = 0;
    connect(grid.selectionModel(), &QItemSelectionModel::selectionChanged, this, [&] { ++selections; });
    QElapsedTimer clock;
    clock.start();
    for (int i = 0; i < 300; ++i) {
        m_window->newsgroups().setCurrentIndex(i % 3);
        view.selectGroupRow(i % 3);
        if (i % 10 == 0)
            QTest::qWait(10);
    }
    QTRY_COMPARE(grid.currentIndex().row(), 299 % 3);
    QTest::qWait(2 * CoalescedLabels::kIntervalMs);
    QCOMPARE(grid.currentIndex().row(), 299 % 3);
    const qint64 elapsed = clock.elapsed();
    QVERIFY2(selections >= 1 && selections <= 2 * (2 + elapsed / CoalescedLabels::kIntervalMs),
             qPrintable(QStringLiteral("%1 selections in %2 ms").arg(selections).arg(elapsed)));
}

QTEST_MAIN(TestCoalescedLabels)
#include "tst_coalescedlabels.moc"
