// The WebHarvester window: its boxes, its default button and a run driven
// through them against a server on 127.0.0.1.
#include "FakeHttpServer.h"
#include "SecureSite.h"
#include "support/TestEnvironment.h"
#include "ui/common/EscRule.h"
#include "ui/main/Startup.h"
#include "ui/web/WebHarvester.h"
#include "ui/windows/SharedWindows.h"

#include <QApplication>
#include <QCheckBox>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QSignalSpy>
#include <QTemporaryDir>
#include <QTest>

#include <unistd.h>

// Sets up a window as a user would find it, fills its boxes by object name, presses its buttons,
// and then compares the box texts, the log, the saved files and the requests the server saw. Every
// test body builds its own TestEnvironment, SharedWindows and WebHarvester, in that order, so no
// window state passes from one test to the next. A run is started by a click or Enter and ends
// with the driver's runEnded signal. The spy on that signal has to exist before the event loop can
// deliver it. FakeHttpServer serves the tests that script a server's behaviour or read its request
// list in order; a private nginx serves the others.
class TestWebHarvester : public QObject {
    Q_OBJECT
private Q_SLOTS:
    void opensWithItsTextsAndTheDisplayName();
    void enterInABoxRunsTheHarvest();
    void closingTheWindowEndsTheRun();
    // QTest calls a slot whose name ends in _data to fill the table for the test of the same name,
    // which then runs once per row. It is not a test of its own.
    void startBoxTakesTheScheme_data();
    void startBoxTakesTheScheme();
    void schemeFollowsWhatIsTypedEachRun();
    void saveFolderIsCheckedBeforeAnyRequest_data();
    void saveFolderIsCheckedBeforeAnyRequest();
    void browseChoosesTheSaveFolder();
    void stopEndsARunAndLeavesNoPartialFile();
    void httpsTypedIntoTheStartBoxHarvestsTheSite();
    void theLogKeepsItsLastLines();
};

namespace {
// Looks for a line edit first and then for a label, so one helper reads both kinds of widget. An
// unknown name gives the text "<missing>", which shows up in a failed comparison instead of
// crashing on a null pointer.
QString textOf(const QWidget& window, const char* name) {
    if (auto* box = window.findChild<QLineEdit*>(QString::fromLatin1(name)))
        return box->text();
    if (auto* label = window.findChild<QLabel*>(QString::fromLatin1(name)))
        return label->text();
    return QStringLiteral("<missing>");
}

// The name must belong to an existing QLineEdit, since the result of the lookup is used unchecked.
// QLineEdit::setText emits textChanged but not textEdited, so window code that reacts to these
// calls has to listen to the former.
void setText(QWidget& window, const char* name, const QString& text) {
    window.findChild<QLineEdit*>(QString::fromLatin1(name))->setText(text);
}

// A private nginx serving a page at /s/ that shows one picture of 20,000 bytes.
struct OnePictureSite {
    // Returns an empty string on success and otherwise the reason, as the server's own start()
    // does, so callers test for emptiness. The files are in place before the server starts.
    QString start() {
        if (!writeSiteFile(www.path() + QStringLiteral("/s/index.html"), "<img src=\"pic.jpg\">") ||
            !writeSiteFile(www.path() + QStringLiteral("/s/pic.jpg"), QByteArray(20000, 'p')))
            return QStringLiteral("cannot write the site");
        // The number returned here is the key to the site's address and to its request list, so
        // both are useful only after start() has got this far.
        site = server.addSite(www.path());
        return server.start();
    }
    QString address() const { return server.hostAndPort(site) + QStringLiteral("/s/"); }
    QStringList requests() const { return server.requests(site); }

    // Declared before the server so that it is destroyed after it: the folder being served
    // outlives the process that serves it.
    QTemporaryDir www;
    NginxServer server;
    int site = -1;
};

} // namespace

void TestWebHarvester::opensWithItsTextsAndTheDisplayName() {
    TestEnvironment env;
    // Set before the window is built, so that a title taken from the display name would show up in
    // the comparison below.
    env.context().AppSettings.CloakedName = QStringLiteral("Notes Keeper");
    SharedWindows shared(env.messages());
    WebHarvester window(env.context(), shared);

    // Its own title, whatever the display name: not the main window's.
    QCOMPARE(window.windowTitle(), QStringLiteral("Web Harvester"));
    QVERIFY(EscRule::covers(&window));
    QCOMPARE(window.size(), QSize(666, 353));
    // Being the default button is what lets Enter in a box start a run, which
    // enterInABoxRunsTheHarvest relies on.
    QVERIFY(window.findChild<QPushButton*>(QStringLiteral("GetPics"))->isDefault());
    // The defaults checked from here on also matter to the other tests, which leave the size and
    // limit boxes alone. With 10000 as the size, for example, their pictures must be larger than
    // that to be saved.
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
    QPushButton* stop = window.findChild<QPushButton*>(QStringLiteral("cbStop"));
    QVERIFY(stop);
    QCOMPARE(stop->text(), QStringLiteral("Stop"));
    // Stop is enabled only while there is a run to stop; stopEndsARunAndLeavesNoPartialFile
    // follows it through both changes.
    QVERIFY(!stop->isEnabled());
    QPushButton* browse = window.findChild<QPushButton*>(QStringLiteral("cbSave"));
    QVERIFY(browse);
    QCOMPARE(browse->text(), QStringLiteral("Browse"));
    // In a dialog, an auto-default button takes over as the default while it has the focus, and
    // Enter would then open the folder picker instead of starting a run.
    QVERIFY(!browse->autoDefault());
}

void TestWebHarvester::enterInABoxRunsTheHarvest() {
    FakeHttpServer server;
    QVERIFY(server.listen());
    // Two pages and three pictures: the first page links the second and shows a.jpg, the second
    // shows b.gif and tiny.gif. With the size box at 10000, the 12,000 and 13,000 byte pictures
    // are saved and the 10 byte one is skipped.
    server.page(QStringLiteral("/s/"), "<a href=\"two.htm\"><img src=\"a.jpg\">");
    server.page(QStringLiteral("/s/two.htm"), "<img src=\"b.gif\"><img src=\"tiny.gif\">");
    server.file(QStringLiteral("/s/a.jpg"), QByteArray(12000, 'a'));
    server.file(QStringLiteral("/s/b.gif"), QByteArray(13000, 'b'));
    server.file(QStringLiteral("/s/tiny.gif"), QByteArray(10, 't'));
    TestEnvironment env;
    QTemporaryDir saveDir;
    SharedWindows shared(env.messages());
    WebHarvester window(env.context(), shared);
    // Typed without a closing slash; the first log line, checked below, shows that the run starts
    // at "/s/".
    setText(window, "tbMatchPath", server.hostAndPort() + QStringLiteral("/s"));
    setText(window, "tbSave", saveDir.path());
    window.show();
    QVERIFY(QTest::qWaitForWindowExposed(&window));

    QSignalSpy ended(&window.driver(), &HarvestDriver::runEnded);
    QLineEdit* pages = window.findChild<QLineEdit*>(QStringLiteral("tbMaxPages"));
    // The key goes to a box that has nothing to do with starting a run, so it can only work by way
    // of the window's default button.
    pages->setFocus();
    QTest::keyClick(pages, Qt::Key_Return);
    // No event loop has run since the key press, so the run must have begun inside the handling of
    // the key itself.
    QVERIFY(window.driver().running());
    QVERIFY(ended.wait(20000));

    QCOMPARE(textOf(window, "tbPagesFound"), QStringLiteral("2"));
    QCOMPARE(textOf(window, "tbPagesSearched"), QStringLiteral("2"));
    QCOMPARE(textOf(window, "tbFound"), QStringLiteral("3"));
    QCOMPARE(textOf(window, "tbSkipped"), QStringLiteral("1"));
    QCOMPARE(textOf(window, "tbDownloaded"), QStringLiteral("2"));
    const QStringList log = window.statusText().split(u'\n');
    QCOMPARE(log.value(0), QStringLiteral("Getting page: http://%1/s/").arg(server.hostAndPort()));
    // The banner ends with a line break, so splitting the text leaves an empty string as the last
    // element.
    QCOMPARE(log.mid(log.size() - 2), (QStringList{QStringLiteral("****** All Done ******"), QString()}));
    QCOMPARE(QFileInfo(saveDir.path() + QStringLiteral("/b.gif")).size(), 13000);
    QCOMPARE(env.messages().beeps, 1);
}

void TestWebHarvester::closingTheWindowEndsTheRun() {
    FakeHttpServer server;
    QVERIFY(server.listen());
    FakeHttpServer::Route silent = FakeHttpServer::body(QByteArray(4000, 'x'));
    // The page's body never completes, so the run is still waiting for it when the window is
    // closed.
    silent.behaviour = FakeHttpServer::Behaviour::GoSilent;
    server.route(QStringLiteral("/s/"), silent);
    TestEnvironment env;
    QTemporaryDir saveDir;
    SharedWindows shared(env.messages());
    WebHarvester window(env.context(), shared);
    setText(window, "tbMatchPath", server.hostAndPort() + QStringLiteral("/s/"));
    setText(window, "tbSave", saveDir.path());
    window.show();
    QVERIFY(QTest::qWaitForWindowExposed(&window));

    window.findChild<QPushButton*>(QStringLiteral("GetPics"))->click();
    // Turns the event loop until the request has reached the server. Closing earlier would test a
    // run that had not yet sent anything.
    QTRY_COMPARE(server.requests.size(), 1);
    QVERIFY(window.driver().running());
    window.close();
    // Checked before any event is processed: close() itself has to end the run, not something it
    // queues.
    QVERIFY(!window.driver().running());
    // Whatever was queued when the window closed has run: no request followed.
    QCoreApplication::sendPostedEvents();
    QCoreApplication::processEvents();
    // Counted on the window's side as well as the server's, because a request that was started but
    // has not arrived yet would be missing from the server's list.
    QCOMPARE(window.transfer().requestsStarted(), quint64(1));
    QCOMPARE(server.requests.size(), 1);
    // The log stops at the page being fetched. Unlike the Stop button, closing the window adds no
    // banner.
    QCOMPARE(window.statusText(), QStringLiteral("Getting page: http://%1/s/").arg(server.hostAndPort()));
}

void TestWebHarvester::startBoxTakesTheScheme_data() {
    QTest::addColumn<QStringList>("typed"); // one text after the other
    QTest::addColumn<QString>("label");
    QTest::addColumn<QString>("box");

    QTest::newRow("plain text means http")
        << QStringList{QStringLiteral("example.com/pics")} << "Start on Page http://"
        << "example.com/pics";
    QTest::newRow("https typed") << QStringList{QStringLiteral("https://example.com/pics")} << "Start on Page"
                                 << "https://example.com/pics";
    // The scheme is recognised whatever its letter case, and the box keeps the text as typed
    // instead of turning it into lower case.
    QTest::newRow("letter case of the scheme")
        << QStringList{QStringLiteral("HTTPS://example.com/")} << "Start on Page"
        << "HTTPS://example.com/";
    QTest::newRow("https, then plain text")
        << QStringList{QStringLiteral("https://a.example/"), QStringLiteral("b.example/")}
        << "Start on Page http://"
        << "b.example/";
    QTest::newRow("https, then http")
        << QStringList{QStringLiteral("https://a.example/"), QStringLiteral("http://b.example/")}
        << "Start on Page"
        << "http://b.example/";
}

// "https://" or "http://" typed or pasted in front of the address stays in
// the box; the label names http only for a box without a scheme, so that
// label and box read as the address the next run starts at.
void TestWebHarvester::startBoxTakesTheScheme() {
    QFETCH(QStringList, typed);
    QFETCH(QString, label);
    QFETCH(QString, box);
    TestEnvironment env;
    SharedWindows shared(env.messages());
    WebHarvester window(env.context(), shared);
    // All texts go into the same window one after the other, so anything left over from the
    // earlier text shows in the label or the box.
    for (const QString& text : typed)
        setText(window, "tbMatchPath", text);
    QCOMPARE(textOf(window, "Label1"), label);
    QCOMPARE(textOf(window, "tbMatchPath"), box);
}

// An https run against a server that speaks plain http fails, told as a
// failed TLS handshake and not as a certificate; the plain address typed
// next is fetched over http.
void TestWebHarvester::schemeFollowsWhatIsTypedEachRun() {
    // A machine without a usable nginx skips the test, while an nginx that is there but does not
    // start fails it a few lines below.
    if (const QString why = NginxServer::unavailableReason(); !why.isEmpty())
        QSKIP(qPrintable(why));
    OnePictureSite site;
    const QString failed = site.start();
    QVERIFY2(failed.isEmpty(), qPrintable(failed));
    TestEnvironment env;
    QTemporaryDir saveDir;
    SharedWindows shared(env.messages());
    WebHarvester window(env.context(), shared);
    setText(window, "tbSave", saveDir.path());
    window.show();
    QVERIFY(QTest::qWaitForWindowExposed(&window));
    const QString address = site.address();
    // One spy serves both runs, since each wait() returns on the next emission after it is called.
    QSignalSpy ended(&window.driver(), &HarvestDriver::runEnded);
    QPushButton* getPics = window.findChild<QPushButton*>(QStringLiteral("GetPics"));

    setText(window, "tbMatchPath", QStringLiteral("https://") + address);
    getPics->click();
    QVERIFY(ended.wait(20000));
    // Kept because the log grows from run to run: its length is where the text of the second run
    // begins.
    const QString firstRun = window.statusText();
    QVERIFY2(firstRun.contains(QStringLiteral("The request for https://%1 failed: ").arg(address)),
             qPrintable(firstRun));
    QVERIFY2(!firstRun.contains(QStringLiteral("certificate"), Qt::CaseInsensitive), qPrintable(firstRun));

    setText(window, "tbMatchPath", address);
    QCOMPARE(textOf(window, "Label1"), QStringLiteral("Start on Page http://"));
    getPics->click();
    QVERIFY(ended.wait(20000));
    // Cuts off the first run's text, so that the "Getting page" line found here can only come from
    // the second run.
    const QString secondRun = window.statusText().mid(firstRun.size());
    QVERIFY2(secondRun.contains(QStringLiteral("Getting page: http://") + address), qPrintable(secondRun));
    QCOMPARE(QFileInfo(saveDir.path() + QStringLiteral("/pic.jpg")).size(), 20000);
    QCOMPARE(textOf(window, "tbDownloaded"), QStringLiteral("1"));
}

void TestWebHarvester::saveFolderIsCheckedBeforeAnyRequest_data() {
    QTest::addColumn<QString>("folder"); // under a fresh directory; "" for an empty box
    QTest::addColumn<bool>("answer");    // to the question whether to make it
    QTest::addColumn<QString>("told");   // %1 is the folder
    QTest::addColumn<bool>("runs");

    // Both "new" and "new/pictures" are missing, so a Yes has to create the parent folder too.
    QTest::newRow("missing, made on Yes") << "new/pictures" << true << "" << true;
    QTest::newRow("missing, No starts nothing") << "new/pictures" << false << "" << false;
    // No question is expected for this row or the ones after it, so their answer stays unused.
    QTest::newRow("a file, not a folder") << "a-file" << false << "%1 is a file, not a directory." << false;
    QTest::newRow("empty box") << "" << false
                               << "The Save to box is empty. Enter the folder the pictures are saved in, or "
                                  "choose it with Browse."
                               << false;
    QTest::newRow("not writable")
        << "read-only" << false
        << "The directory %1 cannot be written. Choose another folder in the Save to "
           "box."
        << false;
}

// "Get Pics" with a Save-to folder that is not there, or cannot take files:
// the user is told (or asked, and it is made on Yes) before any request, so
// that nothing is fetched that cannot be saved.
void TestWebHarvester::saveFolderIsCheckedBeforeAnyRequest() {
    QFETCH(QString, folder);
    QFETCH(bool, answer);
    QFETCH(QString, told);
    QFETCH(bool, runs);
    if (const QString why = NginxServer::unavailableReason(); !why.isEmpty())
        QSKIP(qPrintable(why));
    OnePictureSite site;
    const QString failed = site.start();
    QVERIFY2(failed.isEmpty(), qPrintable(failed));
    QTemporaryDir root;
    // An empty name has to stay an empty path. Joined to the root it would give the root folder
    // with a slash, which exists and can be written.
    QString path = folder.isEmpty() ? QString() : root.path() + u'/' + folder;
    if (folder == QStringLiteral("a-file"))
        QVERIFY(writeSiteFile(path, "not a folder"));
    if (folder == QStringLiteral("read-only")) {
        if (::geteuid() == 0) {
            // Root writes into any folder of an ordinary file system; none
            // takes a new file in /proc/sys.
            path = QStringLiteral("/proc/sys");
        } else {
            QVERIFY(QDir().mkpath(path));
            // Read and execute permission without write: the folder can be listed and entered, but
            // no file can be made in it.
            QVERIFY(QFile::setPermissions(path, QFileDevice::ReadOwner | QFileDevice::ExeOwner));
        }
        // Makes sure that the row tests a folder that exists but takes no files, and not a missing
        // one.
        QVERIFY(QFileInfo(path).isDir());
    }

    TestEnvironment env;
    // Queued before the click, because the question is asked and answered while the click is being
    // handled.
    env.messages().answers.push_back(answer);
    SharedWindows shared(env.messages());
    WebHarvester window(env.context(), shared);
    setText(window, "tbMatchPath", site.address());
    setText(window, "tbSave", path);
    window.show();
    QVERIFY(QTest::qWaitForWindowExposed(&window));
    QSignalSpy ended(&window.driver(), &HarvestDriver::runEnded);
    window.findChild<QPushButton*>(QStringLiteral("GetPics"))->click();

    // Only the rows under "new/" name a folder that is not there, and only they lead to the
    // question.
    const bool missing = folder.startsWith(QStringLiteral("new/"));
    QCOMPARE(
        env.messages().questions,
        missing ? QStringList{QStringLiteral("The directory %1 does not exist yet. Do you want to create it?")
                                  .arg(path)}
                : QStringList());
    QCOMPARE(env.messages().informations, told.isEmpty() ? QStringList() : QStringList{told.arg(path)});
    QCOMPARE(window.driver().running(), runs);
    // Nothing was started by the window, nothing reached nginx and nothing was logged: three views
    // of a run that never began.
    if (!runs) {
        QCOMPARE(window.transfer().requestsStarted(), quint64(0));
        QCOMPARE(site.requests(), QStringList());
        QVERIFY(window.statusText().isEmpty());
        // A refusal leaves the disk as it was. After No, "new/pictures" still does not exist,
        // "a-file" is still a file and the empty path is no folder; only the read-only folder was
        // there from the start.
        QCOMPARE(QFileInfo(path).isDir(), folder == QStringLiteral("read-only"));
        return;
    }
    // Checked before waiting for the run, so the folder must have been made by the click and not
    // by the first picture saved.
    QVERIFY(QFileInfo(path).isDir());
    QVERIFY(ended.wait(20000));
    QCOMPARE(QFileInfo(path + QStringLiteral("/pic.jpg")).size(), 20000);
}

// The Browse button opens the program's directory picker at the Save-to
// folder; the folder chosen there goes into the box.
void TestWebHarvester::browseChoosesTheSaveFolder() {
    TestEnvironment env;
    QTemporaryDir chosen;
    SharedWindows shared(env.messages());
    WebHarvester window(env.context(), shared);
    setText(window, "tbSave", env.programDir());
    window.findChild<QPushButton*>(QStringLiteral("cbSave"))->click();
    // The button opens the picker that SharedWindows hands out, so the test can reach it here. The
    // click has already returned while the picker is still open, so it does not block its caller.
    PickDir* picker = shared.pickDir();
    QVERIFY(picker);
    QVERIFY(picker->isVisible());
    QCOMPARE(picker->currentDirectory(), env.programDir());
    picker->setCurrentDirectory(chosen.path());
    // Called directly in place of a press on the picker's own button; this is the step that passes
    // the folder on to the box.
    picker->SelectDir_Click();
    // Compared in cleaned form, so that a slash at the end of the box's text makes no difference.
    QCOMPARE(QDir::cleanPath(textOf(window, "tbSave")), chosen.path());
}

// Stop during a picture's body: the run ends at once, no further request is
// made, and nothing of the picture is left in the save directory.
void TestWebHarvester::stopEndsARunAndLeavesNoPartialFile() {
    FakeHttpServer server;
    QVERIFY(server.listen());
    // The slow picture comes first, so next.jpg is what the run would ask for if Stop did not hold
    // it back.
    server.page(QStringLiteral("/s/"), "<img src=\"slow.jpg\"><img src=\"next.jpg\">");
    FakeHttpServer::Route slow = FakeHttpServer::body(QByteArray(400000, 's'));
    // The server sends 200,000 of the 400,000 bytes and then nothing, which keeps the picture
    // unfinished for as long as the test needs.
    slow.behaviour = FakeHttpServer::Behaviour::GoSilent;
    server.route(QStringLiteral("/s/slow.jpg"), slow);
    server.file(QStringLiteral("/s/next.jpg"), QByteArray(20000, 'n'));
    TestEnvironment env;
    QTemporaryDir saveDir;
    SharedWindows shared(env.messages());
    WebHarvester window(env.context(), shared);
    setText(window, "tbMatchPath", QStringLiteral("http://") + server.hostAndPort() + QStringLiteral("/s/"));
    setText(window, "tbSave", saveDir.path());
    window.show();
    QVERIFY(QTest::qWaitForWindowExposed(&window));

    QPushButton* stop = window.findChild<QPushButton*>(QStringLiteral("cbStop"));
    window.findChild<QPushButton*>(QStringLiteral("GetPics"))->click();
    QVERIFY(stop->isEnabled());
    QTRY_VERIFY(server.requests.contains(QStringLiteral("GET /s/slow.jpg")));
    // Half the body (all the server sends of it) is on its way into the save directory.
    QTRY_COMPARE(window.transfer().bodySize(), qint64(400000 / 2));
    // Made after the run has started but before Stop is pressed, so the one signal counted below
    // belongs to the click.
    QSignalSpy ended(&window.driver(), &HarvestDriver::runEnded);
    stop->click();
    // Read without waiting: runEnded is emitted inside the click, before control returns to the
    // test.
    QCOMPARE(ended.size(), 1);
    QVERIFY(!window.driver().running());
    QVERIFY(!stop->isEnabled());
    // Whatever was queued when Stop was pressed has run: no request followed
    // the picture's (page, header, body).
    QCoreApplication::sendPostedEvents();
    QCoreApplication::processEvents();
    QCOMPARE(window.transfer().requestsStarted(), quint64(3));
    QCOMPARE(server.requests.last(), QStringLiteral("GET /s/slow.jpg"));
    QVERIFY(window.statusText().endsWith(QStringLiteral("****** Stopped ******")));
    // Hidden files are listed as well, so a partial file under a name beginning with a dot would
    // also be found.
    QCOMPARE(QDir(saveDir.path()).entryList(QDir::AllEntries | QDir::Hidden | QDir::NoDotAndDotDot),
             QStringList());
}

// The whole window over https against a private nginx whose certificate the
// test makes and trusts: the address pasted with "https://" in front.
void TestWebHarvester::httpsTypedIntoTheStartBoxHarvestsTheSite() {
    if (const QString why = NginxServer::unavailableReason(); !why.isEmpty())
        QSKIP(qPrintable(why));
    SecureSite https;
    QVERIFY2(https.valid(), "openssl could not make a certificate");
    const QString& host = https.host;
    const QString gallery = https.root.path() + QStringLiteral("/gallery/");
    // Of the pictures named here, leaves.jpg and snow.gif are large enough to save, thumb.gif has
    // only 900 bytes, and logo.bmp is refused for its type, so no file is written for it. The last
    // link names the same host over plain http. arg() puts the host into both %1 places.
    QVERIFY(writeSiteFile(gallery + QStringLiteral("index.html"),
                          QStringLiteral("<a href=\"autumn.htm\">autumn</a> <img src=\"leaves.jpg\">"
                                         "<img src=\"thumb.gif\"> <img src=\"logo.bmp\">"
                                         "<a href=\"https://%1/gallery/snow.gif\">snow</a>"
                                         "<a href=\"http://%1/gallery/plain.jpg\">plain</a>")
                              .arg(host)
                              .toUtf8()));
    QVERIFY(writeSiteFile(gallery + QStringLiteral("autumn.htm"), "<img src=\"pics/forest.jpg\">"));
    QVERIFY(writeSiteFile(gallery + QStringLiteral("leaves.jpg"), QByteArray(48000, 'l')));
    QVERIFY(writeSiteFile(gallery + QStringLiteral("snow.gif"), QByteArray(23000, 's')));
    QVERIFY(writeSiteFile(gallery + QStringLiteral("thumb.gif"), QByteArray(900, 't')));
    // Named relative to autumn.htm and in a subfolder, yet expected in the save folder as plain
    // "forest.jpg": the path on the site is not rebuilt on disk.
    QVERIFY(writeSiteFile(gallery + QStringLiteral("pics/forest.jpg"), QByteArray(61000, 'f')));
    const QString failed = https.server.start();
    QVERIFY2(failed.isEmpty(), qPrintable(failed));

    TestEnvironment env;
    QTemporaryDir saveDir;
    SharedWindows shared(env.messages());
    WebHarvester window(env.context(), shared);
    // Has to come before the click. The certificate is one the test made itself, so without this
    // the TLS handshake would be refused.
    window.transfer().addCaCertificates({https.certificate.certificate});
    setText(window, "tbMatchPath", QStringLiteral("https://") + host + QStringLiteral("/gallery"));
    setText(window, "tbSave", saveDir.path());
    window.show();
    QVERIFY(QTest::qWaitForWindowExposed(&window));
    QCOMPARE(textOf(window, "Label1"), QStringLiteral("Start on Page"));

    QSignalSpy ended(&window.driver(), &HarvestDriver::runEnded);
    window.findChild<QPushButton*>(QStringLiteral("GetPics"))->click();
    QVERIFY(ended.wait(20000));

    const QStringList log = window.statusText().split(u'\n');
    QCOMPARE(log.value(0), QStringLiteral("Getting page: https://%1/gallery/").arg(host));
    QCOMPARE(textOf(window, "tbPagesSearched"), QStringLiteral("2"));
    // The five are leaves.jpg, thumb.gif, logo.bmp, snow.gif and, from the second page,
    // forest.jpg. Two of them are skipped (thumb.gif and logo.bmp) and three are saved. The plain
    // http link on the https page is not counted at all.
    QCOMPARE(textOf(window, "tbFound"), QStringLiteral("5"));
    QCOMPARE(textOf(window, "tbSkipped"), QStringLiteral("2"));
    QCOMPARE(textOf(window, "tbDownloaded"), QStringLiteral("3"));
    QCOMPARE(QDir(saveDir.path()).entryList(QDir::Files | QDir::Hidden, QDir::Name),
             (QStringList{QStringLiteral("forest.jpg"), QStringLiteral("leaves.jpg"),
                          QStringLiteral("snow.gif")}));
    QCOMPARE(QFileInfo(saveDir.path() + QStringLiteral("/forest.jpg")).size(), 61000);
    QVERIFY(!window.findChild<QPushButton*>(QStringLiteral("cbStop"))->isEnabled());

    // A picture of the window after the run, for a person to look at.
    const QString pictures = qEnvironmentVariable("GRABWELL_SCREENSHOT_DIR");
    // Nothing is written when the variable is unset or empty. When it is set, the folder must
    // already exist, because a failed save fails the test.
    if (!pictures.isEmpty())
        QVERIFY(window.grab().save(pictures + QStringLiteral("/web-harvester-after-run.png")));
}

// A page of 12,000 references to pictures of a type that is skipped, from
// nginx: a line each in the log, which keeps the last 10,000 lines.
void TestWebHarvester::theLogKeepsItsLastLines() {
    if (const QString why = NginxServer::unavailableReason(); !why.isEmpty())
        QSKIP(qPrintable(why));
    constexpr int kPictures = 12000;
    QByteArray page;
    // The number in the name tells which reference a log line belongs to; counting starts at 0, so
    // the last one is p11999.bmp.
    for (int i = 0; i < kPictures; ++i)
        page += "<img src=\"p" + QByteArray::number(i) + ".bmp\">\n";
    QTemporaryDir www;
    QVERIFY(writeSiteFile(www.path() + QStringLiteral("/s/index.html"), page));
    NginxServer server;
    const int site = server.addSite(www.path());
    const QString failed = server.start();
    QVERIFY2(failed.isEmpty(), qPrintable(failed));
    TestEnvironment env;
    QTemporaryDir saveDir;
    SharedWindows shared(env.messages());
    WebHarvester window(env.context(), shared);
    setText(window, "tbMatchPath", server.hostAndPort(site) + QStringLiteral("/s/"));
    setText(window, "tbSave", saveDir.path());
    window.show();
    QVERIFY(QTest::qWaitForWindowExposed(&window));

    QSignalSpy ended(&window.driver(), &HarvestDriver::runEnded);
    window.findChild<QPushButton*>(QStringLiteral("GetPics"))->click();
    // Allows three times as long as the other runs, for the 12,000 references to be worked through
    // and logged.
    QVERIFY(ended.wait(60000));

    // The counter covers every reference, including those whose log lines have been dropped. The
    // limit of 25 in the images box does not end the run early, so skipped pictures do not use it
    // up.
    QCOMPARE(textOf(window, "tbSkipped"), QString::number(kPictures));
    const QStringList log = window.statusText().split(u'\n');
    // The empty string after the final line break counts as one of the 10,000. That leaves 9,998
    // places for skips beside the banner, and 12,000 - 9,998 = 2,002 are dropped, p0 to p2001, so
    // the first line kept is for p2002.
    QCOMPARE(log.size(), 10000);
    // The last lines: every skip but the first 2,002, the banner and a blank line.
    QCOMPARE(log.first(), QStringLiteral("Skipping p2002.bmp. Undesirable file extenstion."));
    QCOMPARE(log.mid(log.size() - 3),
             (QStringList{QStringLiteral("Skipping p11999.bmp. Undesirable file extenstion."),
                          QStringLiteral("****** All Done ******"), QString()}));
}

int main(int argc, char** argv) {
    QApplication app(argc, argv);
    // The tests open and close one window after another. With the default setting, closing the
    // last one would ask the application to quit while later tests still need its event loop.
    app.setQuitOnLastWindowClosed(false);
    // Done before any window exists, so that the windows are laid out in the program's font from
    // the start.
    Startup::applyProgramFont(app);
    TestWebHarvester test;
    // The arguments are passed on, so single tests can be chosen on the command line; the exit
    // code is 0 only if no test failed.
    return QTest::qExec(&test, argc, argv);
}
#include "tst_webharvester.moc"
