/*
 * Checks keptOnAScreen() with a table of stored positions, screen layouts and expected results. A
 * position is kept when enough of the window's title strip lies on one screen; otherwise the
 * window is centred on the first screen. The test function compares the exact point, then checks
 * independently that the title can be reached wherever the window ended up.
 */
#include "ui/common/WindowPlace.h"

#include <QTest>

// Where a window with a stored place goes, on one screen or two side by side.
class TestWindowPlace : public QObject {
    Q_OBJECT
private Q_SLOTS:
    void storedPlaceIsKeptOnlyWhereItsTitleCanBeGrabbed_data();
    void storedPlaceIsKeptOnlyWhereItsTitleCanBeGrabbed();
};

namespace {
const int kTitle = 27;
const QRect kLeftScreen(0, 0, 1920, 1050);     // the primary screen, task bar below
const QRect kRightScreen(1920, 0, 1280, 1024); // a second monitor to its right
const QSize kWindow(640, 480);
} // namespace

void TestWindowPlace::storedPlaceIsKeptOnlyWhereItsTitleCanBeGrabbed_data() {
    QTest::addColumn<QList<QRect>>("screens");
    QTest::addColumn<QPoint>("stored");
    QTest::addColumn<QPoint>("expected");
    const QList<QRect> one{kLeftScreen};
    const QList<QRect> two{kLeftScreen, kRightScreen};
    // QRect::center() rounds down for even sizes, which the + 1 makes good. Across, 959 - 320 + 1
    // = 640; down, 524 - 240 + 1 = 285, so the window is centred at (640, 285).
    const QPoint centred(kLeftScreen.center().x() - kWindow.width() / 2 + 1,
                         kLeftScreen.center().y() - kWindow.height() / 2 + 1);
    QTest::newRow("inside") << one << QPoint(100, 100) << QPoint(100, 100);
    // The limit is exact: 1820 + 100 = 1920 is still kept, and one pixel further is not. On the
    // left, -540 + 640 leaves the same 100 px.
    QTest::newRow("100 px of title at the right edge") << one << QPoint(1820, 300) << QPoint(1820, 300);
    QTest::newRow("99 px of title at the right edge") << one << QPoint(1821, 300) << centred;
    QTest::newRow("100 px of title at the left edge") << one << QPoint(-540, 300) << QPoint(-540, 300);
    QTest::newRow("title above the top") << one << QPoint(100, -1) << centred;
    // The strip would start at 1024 and end at 1051, one pixel past the screen's 1050.
    QTest::newRow("title below the bottom") << one << QPoint(100, 1050 - kTitle + 1) << centred;
    QTest::newRow("on the second monitor") << two << QPoint(2500, 200) << QPoint(2500, 200);
    QTest::newRow("second monitor unplugged") << one << QPoint(2500, 200) << centred;
    // The strip runs from 1700 to 2340, with 220 px on the left screen and 420 on the right, so
    // either is enough by itself.
    QTest::newRow("across both monitors") << two << QPoint(1700, 200) << QPoint(1700, 200);
    // 1030 would fit the taller left screen, but at x = 2500 only the right one counts, and that
    // ends at 1024.
    QTest::newRow("below the shorter second monitor") << two << QPoint(2500, 1030) << centred;
    QTest::newRow("saved at scale 2, read at scale 1 far off") << one << QPoint(3840, 2100) << centred;
}

void TestWindowPlace::storedPlaceIsKeptOnlyWhereItsTitleCanBeGrabbed() {
    QFETCH(QList<QRect>, screens);
    QFETCH(QPoint, stored);
    QFETCH(QPoint, expected);
    const QPoint placed = keptOnAScreen(QRect(stored, kWindow), screens, kTitle);
    QCOMPARE(placed, expected);
    // Wherever it goes, its title shows at least 100 px wide on some screen.
    const QRect title(placed, QSize(kWindow.width(), kTitle));
    // One screen has to show the full strip height and the required width alone; parts on two
    // screens are not added up.
    bool grabbable = false;
    for (const QRect& screen : screens)
        grabbable = grabbable || (title.intersected(screen).width() >= kTitleVisibleWidth &&
                                  title.intersected(screen).height() == kTitle);
    QVERIFY(grabbable);
}

QTEST_GUILESS_MAIN(TestWindowPlace)
#include "tst_windowplace.moc"
