/*
 * Checks the article info window in two ways: what it shows once the pipeline has split an article
 * header into subject, sender and the rest, and how its boxes follow a resize. The layout cases
 * need no pipeline and compare sizes in twips, converted to pixels by Twips::px.
 */
#include "PipelineFixture.h"

#include "ui/common/Twips.h"
#include "ui/main/Startup.h"
#include "ui/windows/PostInfo.h"

#include <QApplication>
#include <QLabel>
#include <QPlainTextEdit>
#include <QTest>

class TestPostInfo : public QObject {
    Q_OBJECT
private Q_SLOTS:
    void initTestCase() { Startup::applyProgramFont(*qApp); }
    void followsTheArticleHeader();
    void resizeMovesTheBoxes();
    void tooSmallLeavesSizesThatWouldBeNegative();
};

void TestPostInfo::followsTheArticleHeader() {
    PipelineFixture f;
    PostInfo window;
    QCOMPARE(window.windowTitle(), QStringLiteral("Article Info"));
    QCOMPARE(window.subjectText(), QStringLiteral("none"));
    f.view.window = &window;
    // The lower-case "subject: w" must not replace the real subject; it stays among the other
    // lines, in its place.
    f.host.current.headerLines = {"Subject: Sunset series - \"sunset.jpg\" (2/5)",
                                  "From: Ann <ann@example.org>", "Newsgroups: alt.binaries.pictures.nature",
                                  "subject: w", "Message-ID: <2@example.org>"};
    f.pipeline->LoadPostInfo();
    QCOMPARE(window.subjectText(), QStringLiteral("Sunset series - \"sunset.jpg\" (2/5)"));
    QCOMPARE(window.fromText(), QStringLiteral("Ann <ann@example.org>"));
    QCOMPARE(window.otherText(),
             QStringLiteral(
                 "Newsgroups: alt.binaries.pictures.nature\nsubject: w\nMessage-ID: <2@example.org>\n"));
    if (const QByteArray dir = qgetenv("GRABWELL_SCREENSHOTS"); !dir.isEmpty()) {
        window.show();
        QVERIFY(QTest::qWaitForWindowExposed(&window));
        window.grab().save(QString::fromLocal8Bit(dir) + QStringLiteral("/post-info.png"));
    }
}

void TestPostInfo::resizeMovesTheBoxes() {
    PostInfo window;
    // The layout counts in outer window sizes, while resize() sets the inner one, so border and
    // title are taken off first. An outer width of 7000 then gives boxes of 7000 - 1050 = 5950
    // twips.
    window.resize(Twips::px(7000 - Twips::kBorderWidth), Twips::px(5000 - Twips::kTitleHeight));
    window.show();
    QVERIFY(QTest::qWaitForWindowExposed(&window));
    auto* other = window.findChild<QPlainTextEdit*>(QStringLiteral("tbOther"));
    auto* label = window.findChild<QLabel*>(QStringLiteral("Label1"));
    QTRY_COMPARE(other->width(), Twips::px(7000 - 1050));
    QCOMPARE(other->height(), Twips::px(5000 - 2100));
    QCOMPARE(window.findChild<QPlainTextEdit*>(QStringLiteral("tbSubject"))->width(), Twips::px(7000 - 1050));
    QCOMPARE(label->y(), Twips::px(5000 - 870));
}

void TestPostInfo::tooSmallLeavesSizesThatWouldBeNegative() {
    PostInfo window;
    auto* other = window.findChild<QPlainTextEdit*>(QStringLiteral("tbOther"));
    window.show();
    QVERIFY(QTest::qWaitForWindowExposed(&window));
    const int otherWidth = other->width();
    const int otherHeight = other->height();
    window.resize(Twips::px(900 - Twips::kBorderWidth), Twips::px(1500 - Twips::kTitleHeight));
    // Waits for the window's height, because the box sizes are expected not to change and would
    // compare equal even before the resize arrived. The label still moves, as 1500 - 870 = 630 is
    // not negative.
    QTRY_COMPARE(window.height(), Twips::px(1500 - Twips::kTitleHeight));
    QCOMPARE(other->width(), otherWidth);   // 900 - 1050 < 0: kept
    QCOMPARE(other->height(), otherHeight); // 1500 - 2100 < 0: kept
    QCOMPARE(window.findChild<QLabel*>(QStringLiteral("Label1"))->y(), Twips::px(1500 - 870));
}

QTEST_MAIN(TestPostInfo)
#include "tst_postinfo.moc"
