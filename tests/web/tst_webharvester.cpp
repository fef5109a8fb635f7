// The WebHarvester window: its boxes, its default button and a run driven
// through them against a server on 127.0.0.1.
#include "FakeHttpServer.h"
#include "support/TestEnvironment.h"
#include "ui/common/EscRule.h"
#include "ui/main/Startup.h"
#include "ui/web/WebHarvester.h"

#include <QApplication>
#include <QCheckBox>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QSignalSpy>
#include <QTemporaryDir>
#include <QTest>

class TestWebHarvester : public QObject {
    Q_OBJECT
private Q_SLOTS:
    void opensWithItsTextsAndTheDisplayName();
    void enterInABoxRunsTheHarvest();
    void closingTheWindowEndsTheRun();
};

namespace {
QString textOf(const QWidget& window, const char* name) {
    if (auto* box = window.findChild<QLineEdit*>(QString::fromLatin1(name)))
        return box->text();
    if (auto* label = window.findChild<QLabel*>(QString::fromLatin1(name)))
        return label->text();
    return QStringLiteral("<missing>");
}

void setText(QWidget& window, const char* name, const QString& text) {
    window.findChild<QLineEdit*>(QString::fromLatin1(name))->setText(text);
}
} // namespace

void TestWebHarvester::opensWithItsTextsAndTheDisplayName() {
    TestEnvironment env;
    env.context().AppSettings.CloakedName = QStringLiteral("Notes Keeper");
    WebHarvester window(env.context());

    // Its own title, whatever the display name: not the main window's.
    QCOMPARE(window.windowTitle(), QStringLiteral("Web Harvester"));
    QVERIFY(EscRule::covers(&window));
    QCOMPARE(window.size(), QSize(666, 353));
    QVERIFY(window.findChild<QPushButton*>(QStringLiteral("GetPics"))->isDefault());
    QCOMPARE(textOf(window, "tbSave"), env.programDir() + QStringLiteral("/Downloads"));
    QCOMPARE(textOf(window, "tbSize"), QStringLiteral("10000"));
    QCOMPARE(textOf(window, "tbMaxDown"), QStringLiteral("10"));
    QCOMPARE(textOf(window, "tbMaxPages"), QStringLiteral("25"));
    QCOMPARE(textOf(window, "tbMaxImages"), QStringLiteral("25"));
    QVERIFY(!textOf(window, "tbMatchPath").startsWith(QStringLiteral("http://")));
    for (const char* box : {"tbPagesFound", "tbPagesSearched", "tbFound", "tbSkipped", "tbDownloaded"})
        QCOMPARE(textOf(window, box), QStringLiteral("0"));
    QCOMPARE(textOf(window, "Label1"), QStringLiteral("Start on Page http://"));
    QCOMPARE(textOf(window, "Label8"), QStringLiteral("Pages Found"));
    QCOMPARE(window.findChild<QCheckBox*>(QStringLiteral("cbAlwaysDownload"))->text(),
             QStringLiteral("Download and over-write even if file already exists in \"Save\" directory."));
    QVERIFY(!window.findChild<QCheckBox*>(QStringLiteral("cbAlwaysDownload"))->isChecked());
}

void TestWebHarvester::enterInABoxRunsTheHarvest() {
    FakeHttpServer server;
    QVERIFY(server.listen());
    server.page(QStringLiteral("/s/"), "<a href=\"two.htm\"><img src=\"a.jpg\">");
    server.page(QStringLiteral("/s/two.htm"), "<img src=\"b.gif\"><img src=\"tiny.gif\">");
    server.file(QStringLiteral("/s/a.jpg"), QByteArray(12000, 'a'));
    server.file(QStringLiteral("/s/b.gif"), QByteArray(13000, 'b'));
    server.file(QStringLiteral("/s/tiny.gif"), QByteArray(10, 't'));
    TestEnvironment env;
    QTemporaryDir saveDir;
    WebHarvester window(env.context());
    setText(window, "tbMatchPath", server.hostAndPort() + QStringLiteral("/s"));
    setText(window, "tbSave", saveDir.path());
    window.show();
    QVERIFY(QTest::qWaitForWindowExposed(&window));

    QSignalSpy ended(&window.driver(), &HarvestDriver::runEnded);
    QLineEdit* pages = window.findChild<QLineEdit*>(QStringLiteral("tbMaxPages"));
    pages->setFocus();
    QTest::keyClick(pages, Qt::Key_Return);
    QVERIFY(window.driver().running());
    QVERIFY(ended.wait(20000));

    QCOMPARE(textOf(window, "tbPagesFound"), QStringLiteral("2"));
    QCOMPARE(textOf(window, "tbPagesSearched"), QStringLiteral("2"));
    QCOMPARE(textOf(window, "tbFound"), QStringLiteral("3"));
    QCOMPARE(textOf(window, "tbSkipped"), QStringLiteral("1"));
    QCOMPARE(textOf(window, "tbDownloaded"), QStringLiteral("2"));
    const QStringList log = window.statusText().split(u'\n');
    QCOMPARE(log.value(0), QStringLiteral("Getting page: http://%1/s/").arg(server.hostAndPort()));
    QCOMPARE(log.mid(log.size() - 2), (QStringList{QStringLiteral("****** All Done ******"), QString()}));
    QCOMPARE(QFileInfo(saveDir.path() + QStringLiteral("/b.gif")).size(), 13000);
    QCOMPARE(env.messages().beeps, 1);

    // A picture of the window after the run, for a person to look at.
    const QString pictures = qEnvironmentVariable("GRABWELL_SCREENSHOT_DIR");
    if (!pictures.isEmpty())
        QVERIFY(window.grab().save(pictures + QStringLiteral("/web-harvester-after-run.png")));
}

void TestWebHarvester::closingTheWindowEndsTheRun() {
    FakeHttpServer server;
    QVERIFY(server.listen());
    FakeHttpServer::Route silent = FakeHttpServer::body(QByteArray(4000, 'x'));
    silent.behaviour = FakeHttpServer::Behaviour::GoSilent;
    server.route(QStringLiteral("/s/"), silent);
    TestEnvironment env;
    WebHarvester window(env.context());
    setText(window, "tbMatchPath", server.hostAndPort() + QStringLiteral("/s/"));
    window.show();
    QVERIFY(QTest::qWaitForWindowExposed(&window));

    window.findChild<QPushButton*>(QStringLiteral("GetPics"))->click();
    QTRY_COMPARE(server.requests.size(), 1);
    QVERIFY(window.driver().running());
    window.close();
    QVERIFY(!window.driver().running());
    QTest::qWait(100);
    QCOMPARE(server.requests.size(), 1);
    QCOMPARE(window.statusText(), QStringLiteral("Getting page: http://%1/s/").arg(server.hostAndPort()));
}

int main(int argc, char** argv) {
    QApplication app(argc, argv);
    app.setQuitOnLastWindowClosed(false);
    Startup::applyProgramFont(app);
    TestWebHarvester test;
    return QTest::qExec(&test, argc, argv);
}
#include "tst_webharvester.moc"
