#include "VisibleWindows.h"
#include "support/MessageRecorder.h"
#include "ui/main/Startup.h"
#include "ui/windows/ErrBox.h"
#include "ui/windows/PickDir.h"
#include "ui/windows/SharedWindows.h"

#include <QApplication>
#include <QComboBox>
#include <QDir>
#include <QTemporaryDir>
#include <QTest>

class TestSharedWindows : public QObject {
    Q_OBJECT
private Q_SLOTS:
    void choiceGoesToTheReceiverOfTheLastTag_data();
    void choiceGoesToTheReceiverOfTheLastTag();
    void unknownTagCallsNothing();
    void driveThatCannotBeReadIsRefused();
    void oneWhoopsWindowShowsTheLatestMessage();
};

void TestSharedWindows::choiceGoesToTheReceiverOfTheLastTag_data() {
    QTest::addColumn<QString>("directory");
    QTest::addColumn<QString>("handedBack");
    QTest::newRow("root stays as it is") << QStringLiteral("/") << QStringLiteral("/");
    QTest::newRow("a directory gets a slash") << QDir::tempPath() << QDir::tempPath() + QStringLiteral("/");
}

void TestSharedWindows::choiceGoesToTheReceiverOfTheLastTag() {
    QFETCH(QString, directory);
    QFETCH(QString, handedBack);
    MessageRecorder messages;
    SharedWindows shared(messages);
    QStringList toMain, toParts;
    shared.registerReceiver(QStringLiteral("DavuDezavivud"), [&](const QString& p) { toMain.append(p); });
    shared.registerReceiver(QStringLiteral("PartsDir"), [&](const QString& p) { toParts.append(p); });

    shared.showPickDir(QStringLiteral("DavuDezavivud"));
    PickDir* picker = shared.showPickDir(QStringLiteral("PartsDir")); // a second caller takes over
    QCOMPARE(picker->windowTitle(), QStringLiteral("Pick Directory"));
    picker->setCurrentDirectory(directory);
    if (directory == QStringLiteral("/"))
        picker->chooseDrive(picker->driveList()->findData(QStringLiteral("/")));
    QCOMPARE(picker->currentDirectory(), directory);
    QPointer<PickDir> watch = picker;
    picker->SelectDir_Click();
    QCOMPARE(toParts, QStringList{handedBack});
    QVERIFY(toMain.isEmpty());
    QTRY_VERIFY(!watch); // unloaded after the choice
}

void TestSharedWindows::unknownTagCallsNothing() {
    MessageRecorder messages;
    SharedWindows shared(messages);
    int calls = 0;
    shared.registerReceiver(QStringLiteral("DownloadPath"), [&](const QString&) { ++calls; });
    PickDir* picker = shared.showPickDir(QStringLiteral("SomethingElse"));
    picker->SelectDir_Click();
    QCOMPARE(calls, 0);

    // The caller closed before the choice: it registered an empty receiver.
    picker = shared.showPickDir(QStringLiteral("DownloadPath"));
    shared.registerReceiver(QStringLiteral("DownloadPath"), {});
    picker->SelectDir_Click();
    QCOMPARE(calls, 0);
}

void TestSharedWindows::driveThatCannotBeReadIsRefused() {
    MessageRecorder messages;
    SharedWindows shared(messages);
    PickDir* picker = shared.showPickDir(QStringLiteral("DavuDezavivud"));
    QComboBox* drives = picker->driveList();
    const int readable = drives->findData(QStringLiteral("/"));
    picker->chooseDrive(readable);
    // A drive whose medium is gone, as an entry the list still shows.
    drives->addItem(QStringLiteral("/media/cdrom-gone"), QStringLiteral("/media/cdrom-gone"));
    picker->chooseDrive(drives->count() - 1);
    QCOMPARE(messages.informations, QStringList{QStringLiteral("/media/cdrom-gone not ready.")});
    QCOMPARE(drives->currentIndex(), readable);
}

void TestSharedWindows::oneWhoopsWindowShowsTheLatestMessage() {
    MessageRecorder messages;
    SharedWindows shared(messages);
    shared.showError(QStringLiteral("first"));
    ErrBox* box = shared.errBox();
    shared.showError(QStringLiteral("second"));
    QCOMPARE(shared.errBox(), box);
    QCOMPARE(box->message(), QStringLiteral("second"));
    QCOMPARE(box->windowTitle(), QStringLiteral("Whoops"));
    QVERIFY(box->isVisible());
    QCOMPARE(visibleWindows<ErrBox>(), 1);
}

int main(int argc, char** argv) {
    QApplication app(argc, argv);
    app.setQuitOnLastWindowClosed(false);
    Startup::applyProgramFont(app);
    TestSharedWindows test;
    return QTest::qExec(&test, argc, argv);
}
#include "tst_sharedwindows.moc"
