/*
 * Checks the directory picker and the error window that the rest of the program shares through
 * SharedWindows. Callers register a receiver under a tag and then open the picker with that tag;
 * the chosen directory goes to the receiver registered for the tag used last. Most tests follow
 * that path: register, showPickDir, operate the picker, then look at what was handed back and
 * which messages the recorder took. The picker is deleted after a choice, from the event loop, so
 * tests that care about it watch it through a QPointer.
 */
#include "VisibleWindows.h"
#include "support/MessageRecorder.h"
#include "ui/main/Startup.h"
#include "ui/windows/ErrBox.h"
#include "ui/windows/PickDir.h"
#include "ui/windows/SharedWindows.h"

#include <QApplication>
#include <QComboBox>
#include <QDir>
#include <QFileInfo>
#include <QFileSystemModel>
#include <QLineEdit>
#include <QPointer>
#include <QTemporaryDir>
#include <QTest>
#include <QTreeView>

class TestSharedWindows : public QObject {
    Q_OBJECT
private Q_SLOTS:
    void choiceGoesToTheReceiverOfTheLastTag_data();
    void choiceGoesToTheReceiverOfTheLastTag();
    void unknownTagCallsNothing();
    void driveThatCannotBeReadIsRefused();
    void oneWhoopsWindowShowsTheLatestMessage();
    void pickerOpensAtTheCurrentValue_data();
    void pickerOpensAtTheCurrentValue();
    void typedDirectoryIsMadeAfterAsking_data();
    void typedDirectoryIsMadeAfterAsking();
    void typedExistingDirectoryIsGoneTo();
    void newFolderIsMadeChosenAndRenamed();
};

// A directory is handed back ending in exactly one slash. The root already ends in one, so "/"
// must not become "//".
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
    // The new tag replaces the first one, so the choice must reach toParts only and toMain stays
    // empty.
    PickDir* picker = shared.showPickDir(QStringLiteral("PartsDir")); // a second caller takes over
    QCOMPARE(picker->windowTitle(), QStringLiteral("Pick Directory"));
    picker->setCurrentDirectory(directory);
    // The root is also chosen through the drive list, whose entries carry their path as item data.
    if (directory == QStringLiteral("/"))
        picker->chooseDrive(picker->driveList()->findData(QStringLiteral("/")));
    QCOMPARE(picker->currentDirectory(), directory);
    // Taken before the choice, since the plain picker pointer is left dangling once the window is
    // deleted.
    QPointer<PickDir> watch = picker;
    picker->SelectDir_Click();
    QCOMPARE(toParts, QStringList{handedBack});
    QVERIFY(toMain.isEmpty());
    QTRY_VERIFY(!watch); // unloaded after the choice
}

// A choice with nobody to receive it must pass quietly, whether the tag was never registered or
// its receiver was emptied.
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
    // Registering a tag again replaces its receiver. Doing it while the picker is open shows that
    // the receiver is looked up when the choice is made, not when the picker opens.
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
    // addItem appends, so the last index is the entry just added.
    picker->chooseDrive(drives->count() - 1);
    QCOMPARE(messages.informations, QStringList{QStringLiteral("/media/cdrom-gone not ready.")});
    // After the refusal the list must go back to the last drive that could be read, or it would
    // show a drive the tree isn't on.
    QCOMPARE(drives->currentIndex(), readable);
}

void TestSharedWindows::oneWhoopsWindowShowsTheLatestMessage() {
    MessageRecorder messages;
    SharedWindows shared(messages);
    shared.showError(QStringLiteral("first"));
    ErrBox* box = shared.errBox();
    shared.showError(QStringLiteral("second"));
    // The second error must reuse the window of the first, with its message replaced, instead of
    // stacking another one on top.
    QCOMPARE(shared.errBox(), box);
    QCOMPARE(box->message(), QStringLiteral("second"));
    QCOMPARE(box->windowTitle(), QStringLiteral("Whoops"));
    QVERIFY(box->isVisible());
    QCOMPARE(visibleWindows<ErrBox>(), 1);
}

// The tree can only stand on a directory that exists, while the path box can hold any text. For
// "pics/new/deeper" the tree therefore stops at "pics", the nearest existing parent, and the box
// keeps the full path so that it can still be created.
void TestSharedWindows::pickerOpensAtTheCurrentValue_data() {
    QTest::addColumn<QString>("value");     // below the temporary directory; "~" for empty
    QTest::addColumn<QString>("inTree");    // the tree's current directory, below it
    QTest::addColumn<QString>("inPathBox"); // the path box's text, below it
    QTest::newRow("an existing directory")
        << QStringLiteral("pics/nature") << QStringLiteral("pics/nature") << QStringLiteral("pics/nature");
    QTest::newRow("with its trailing slash")
        << QStringLiteral("pics/nature/") << QStringLiteral("pics/nature") << QStringLiteral("pics/nature");
    QTest::newRow("one that does not exist yet")
        << QStringLiteral("pics/new/deeper") << QStringLiteral("pics") << QStringLiteral("pics/new/deeper");
    QTest::newRow("no value: the home directory") << QStringLiteral("~") << QString() << QString();
}

void TestSharedWindows::pickerOpensAtTheCurrentValue() {
    QFETCH(QString, value);
    QFETCH(QString, inTree);
    QFETCH(QString, inPathBox);
    // Declared before the shared windows, so it's destroyed after them and the directory outlasts
    // the picker showing it.
    QTemporaryDir dir;
    QVERIFY(QDir().mkpath(dir.path() + QStringLiteral("/pics/nature")));
    MessageRecorder messages;
    SharedWindows shared(messages);
    const bool home = value == QStringLiteral("~");
    PickDir* picker = shared.showPickDir(QStringLiteral("PartsDir"),
                                         home ? QString() : dir.path() + QLatin1Char('/') + value);
    auto* model = static_cast<QFileSystemModel*>(picker->directoryTree()->model());
    const QString tree = model->filePath(picker->directoryTree()->currentIndex());
    QCOMPARE(tree, home ? QDir::homePath() : dir.path() + QLatin1Char('/') + inTree);
    QCOMPARE(picker->pathBox()->text(), home ? QDir::homePath() : dir.path() + QLatin1Char('/') + inPathBox);
    // Opening at a path that doesn't exist must not create any part of it.
    QVERIFY(!QFileInfo::exists(dir.path() + QStringLiteral("/pics/new")));
    // A second caller opens the same picker at its own value.
    picker = shared.showPickDir(QStringLiteral("DownloadPath"), dir.path() + QStringLiteral("/pics"));
    QCOMPARE(picker->currentDirectory(), dir.path() + QStringLiteral("/pics"));
    QVERIFY(messages.questions.isEmpty());
}

void TestSharedWindows::typedDirectoryIsMadeAfterAsking_data() {
    QTest::addColumn<bool>("yes");
    QTest::newRow("Yes: made and handed back") << true;
    QTest::newRow("No: nothing made, the picker stays") << false;
}

// Pressing Return on a path that doesn't exist asks first. Yes creates it and hands it back at
// once, with no separate click on the select button; No creates nothing and leaves the picker open
// for another try.
void TestSharedWindows::typedDirectoryIsMadeAfterAsking() {
    QFETCH(bool, yes);
    QTemporaryDir dir;
    MessageRecorder messages;
    messages.answers = {yes};
    SharedWindows shared(messages);
    QStringList handedBack;
    shared.registerReceiver(QStringLiteral("DavuDezavivud"), [&](const QString& p) { handedBack.append(p); });
    PickDir* picker = shared.showPickDir(QStringLiteral("DavuDezavivud"), dir.path());
    QPointer<PickDir> watch = picker;
    // Neither level exists, so both have to be made, and the apostrophe and the space must come
    // through unchanged.
    const QString wanted = dir.path() + QStringLiteral("/O'Neil pics/2026");
    picker->pathBox()->selectAll();
    QTest::keyClicks(picker->pathBox(), wanted);
    QTest::keyClick(picker->pathBox(), Qt::Key_Return);
    QCOMPARE(messages.questions,
             QStringList{QStringLiteral("The directory ") + wanted +
                         QStringLiteral(" does not exist yet. Do you want to create it?")});
    QCOMPARE(QFileInfo(wanted).isDir(), yes);
    QCOMPARE(handedBack, yes ? QStringList{wanted + QLatin1Char('/')} : QStringList());
    if (yes) {
        // Deletion comes later through the event loop, so this has to wait rather than check once.
        QTRY_VERIFY(!watch);
    } else {
        QVERIFY(watch && watch->isVisible());
    }
    QVERIFY(messages.informations.isEmpty());
}

// Return on an existing directory only moves the tree there: the picker stays open and asks
// nothing. The relative "a/b" is completed from the directory the picker stands on, and the box
// then shows the full path.
void TestSharedWindows::typedExistingDirectoryIsGoneTo() {
    QTemporaryDir dir;
    QVERIFY(QDir().mkpath(dir.path() + QStringLiteral("/a/b")));
    MessageRecorder messages;
    SharedWindows shared(messages);
    PickDir* picker = shared.showPickDir(QStringLiteral("PartsDir"), dir.path());
    picker->pathBox()->setText(QStringLiteral("a/b")); // relative to the chosen directory
    QTest::keyClick(picker->pathBox(), Qt::Key_Return);
    auto* model = static_cast<QFileSystemModel*>(picker->directoryTree()->model());
    QCOMPARE(model->filePath(picker->directoryTree()->currentIndex()), dir.path() + QStringLiteral("/a/b"));
    QCOMPARE(picker->pathBox()->text(), dir.path() + QStringLiteral("/a/b"));
    QVERIFY(picker->isVisible());
    QVERIFY(messages.questions.isEmpty());
}

void TestSharedWindows::newFolderIsMadeChosenAndRenamed() {
    QTemporaryDir dir;
    MessageRecorder messages;
    SharedWindows shared(messages);
    QStringList handedBack;
    shared.registerReceiver(QStringLiteral("PartsDir"), [&](const QString& p) { handedBack.append(p); });
    PickDir* picker = shared.showPickDir(QStringLiteral("PartsDir"), dir.path());
    QCOMPARE(picker->NewFolder_Click(), dir.path() + QStringLiteral("/New Folder"));
    // The folder just made has become the current directory. Without going back to its parent, the
    // next one would be made inside it and would not meet the taken name that leads to "New Folder
    // 2".
    picker->setCurrentDirectory(dir.path());
    QCOMPARE(picker->NewFolder_Click(), dir.path() + QStringLiteral("/New Folder 2"));
    QVERIFY(QFileInfo(dir.path() + QStringLiteral("/New Folder 2")).isDir());
    QCOMPARE(picker->currentDirectory(), dir.path() + QStringLiteral("/New Folder 2"));
    // Its name is being edited in the tree: typing a name renames it.
    auto* editor = qobject_cast<QLineEdit*>(
        picker->directoryTree()->indexWidget(picker->directoryTree()->currentIndex()));
    QVERIFY(editor);
    // Selecting the old name makes the typed text replace it instead of being added to it.
    editor->selectAll();
    QTest::keyClicks(editor, QStringLiteral("holiday"));
    QTest::keyClick(editor, Qt::Key_Return);
    QTRY_VERIFY(QFileInfo(dir.path() + QStringLiteral("/holiday")).isDir()); // the editor commits queued
    // The picker has to follow the rename; otherwise the choice below would hand back the old
    // path, which is gone.
    QTRY_COMPARE(picker->currentDirectory(), dir.path() + QStringLiteral("/holiday"));
    picker->SelectDir_Click();
    QCOMPARE(handedBack, QStringList{dir.path() + QStringLiteral("/holiday/")});
    QVERIFY(messages.questions.isEmpty());
}

int main(int argc, char** argv) {
    QApplication app(argc, argv);
    // The tests close windows and keep running the event loop, so closing the last one must not
    // end the application.
    app.setQuitOnLastWindowClosed(false);
    Startup::applyProgramFont(app);
    TestSharedWindows test;
    // The result of qExec becomes the exit code: 0 if all tests passed, otherwise nonzero.
    return QTest::qExec(&test, argc, argv);
}
#include "tst_sharedwindows.moc"
