/*
 * Runs program start-up against temporary directories and checks what it leaves behind: group
 * rows, stored settings, recorded messages, and the splash and main windows. A test puts its
 * database file or settings in place before it calls Main(), because start-up reads them there.
 * After a successful Main() only the splash exists; the main window follows from the splash timer,
 * which needs a running event loop, or from a click on the splash. The environment is declared
 * before the Startup built on it, so it is destroyed after it.
 */
#include "VisibleWindows.h"
#include "core/Database.h"
#include "core/NewsgroupTable.h"
#include "support/InnServer.h"
#include "support/TestEnvironment.h"
#include "ui/main/MainWindow.h"
#include "ui/main/NewsgroupGrid.h"
#include "ui/main/Splash.h"
#include "ui/main/Startup.h"

#include <QApplication>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QSignalSpy>
#include <QSqlQuery>
#include <QTest>
#include <QTimer>

namespace {
// Returns once a timer of intervalMs started now has fired: a timer of that
// interval started before it has had its turn by then.
bool timerTurnPassed(int intervalMs) {
    QTimer later;
    later.setSingleShot(true);
    QSignalSpy fired(&later, &QTimer::timeout);
    later.start(intervalMs);
    // The extra minute is only an upper limit: the wait ends with the signal, so a call with 1500
    // normally takes about 1.5 seconds. False means that not even the later timer fired, and then
    // nothing is known about the earlier one.
    return fired.wait(intervalMs + 60000);
}
} // namespace

// Start-up as the program runs it, on a temporary program directory.
class TestStartup : public QObject {
    Q_OBJECT
private Q_SLOTS:
    void firstRunPointsEveryGroupAtDownloadsOnce();
    void firstScanOfAFreshWorldByKeyboard();
    void failuresEndStartUpWithTheirMessage_data();
    void failuresEndStartUpWithTheirMessage();
    void splashTimerShowsTheMainWindow();
    void silentStart();
    void goAwayOnTheMinimisedSplashShowsANormalWindow();
    void aboutUsesTheSplashWithoutItsTimer();

private:
    static std::unique_ptr<Startup> makeStartup(TestEnvironment& env) {
        return std::make_unique<Startup>(ProgramPaths(env.programDir(), env.programDir()), env.store(),
                                         env.secrets(), env.messages(), env.clock());
    }
    // The two rows differ on purpose: one group is on and has a folder, the other is off and has
    // NULL. The first-run test thus covers both replacing a folder and filling in a missing one.
    // The inserts rely on openAppDatabase having supplied the Channel table.
    static void makeDatabaseWithGroups(TestEnvironment& env) {
        QSqlDatabase db = Database::openAppDatabase(env.programDir() + QStringLiteral("/Grabwell.mdb"),
                                                    QStringLiteral("seed"));
        Database::run(
            db,
            QStringLiteral("INSERT INTO Channel (\"On\", Name, Save_To_Dir) VALUES (1, 'alt.a', 'C:\\old')"));
        Database::run(
            db, QStringLiteral("INSERT INTO Channel (\"On\", Name, Save_To_Dir) VALUES (0, 'alt.b', NULL)"));
        db.close();
        // Drops the last handle to the connection; Qt warns that the connection is still in use if
        // removeDatabase is called while a handle to it exists.
        db = QSqlDatabase();
        QSqlDatabase::removeDatabase(QStringLiteral("seed"));
    }
    // Needs the database that start-up opened, so call it only after Main(). Ordering by ID gives
    // the list a fixed order to compare against, and a NULL folder would come back as an empty
    // string.
    static QStringList saveToDirs(Startup& startup) {
        QStringList dirs;
        QSqlQuery q = Database::run(startup.context().AppDatabase,
                                    QStringLiteral("SELECT Save_To_Dir FROM Channel ORDER BY ID"));
        while (q.next())
            dirs.append(q.value(0).toString());
        return dirs;
    }
};

void TestStartup::firstRunPointsEveryGroupAtDownloadsOnce() {
    TestEnvironment env;
    makeDatabaseWithGroups(env);
    const QString downloads = env.programDir() + QStringLiteral("/Downloads");
    {
        // The enclosing block destroys this first Startup before the store is reopened and a
        // second one is made on the same directory.
        auto startup = makeStartup(env);
        QVERIFY(startup->Main());
        QCOMPARE(saveToDirs(*startup), (QStringList{downloads, downloads}));
        QCOMPARE(env.store().read(SettingsKey::FirstRun, {}), QStringLiteral("No"));
        QCOMPARE(env.store().read(SettingsKey::DownloadPath, {}), downloads);
        QCOMPARE(startup->context().AppSettings.DownloadPath, downloads);
        // A value that differs from the downloads folder, so a second run that redirected the
        // groups again would show up as a changed row.
        Database::run(startup->context().AppDatabase,
                      QStringLiteral("UPDATE Channel SET Save_To_Dir = '/mine'"));
    }
    env.reopenStore();
    auto again = makeStartup(env);
    QVERIFY(again->Main());
    QCOMPARE(saveToDirs(*again), (QStringList{QStringLiteral("/mine"), QStringLiteral("/mine")}));
    QVERIFY(env.messages().informations.isEmpty());
}

// A new user on a fresh world: an empty program directory, no settings. The
// server is typed in, a group added in the grid, and Scan and Stop Now
// pressed through their access keys; the default folders are there for the
// scan to check.
void TestStartup::firstScanOfAFreshWorldByKeyboard() {
    // Without a usable news server the test is skipped, with the reason as its text, instead of
    // failing.
    if (const QString why = InnServer::unavailableReason(); !why.isEmpty())
        QSKIP(qPrintable(why));
    InnServer inn;
    const QString group = QStringLiteral("alt.binaries.pictures.fresh");
    // An empty string means success here and from post() below; otherwise the text says what went
    // wrong and ends up in the failure output.
    const QString failed = inn.start({group});
    QVERIFY2(failed.isEmpty(), qPrintable(failed));
    QCOMPARE(inn.post(group.toUtf8(), "hello", "text\n"), QString());

    TestEnvironment env;
    const QString parts = env.programDir() + QStringLiteral("/Parts");
    const QString downloads = env.programDir() + QStringLiteral("/Downloads");
    // Both folders must be absent at this point, or finding them after Main() would not show that
    // start-up made them.
    QVERIFY(!QFileInfo::exists(parts));
    QVERIFY(!QFileInfo::exists(downloads));
    auto startup = makeStartup(env);
    QVERIFY(startup->Main());
    QVERIFY(QFileInfo(parts).isDir());
    QVERIFY(QFileInfo(downloads).isDir());
    QTRY_VERIFY_WITH_TIMEOUT(startup->mainWindow() != nullptr, 5000);
    MainWindow* window = startup->mainWindow();
    // Qt reports a focus widget only while one of the application's windows is active, so the
    // focus checks and key presses below depend on this wait.
    window->activateWindow();
    QVERIFY(QTest::qWaitForWindowActive(window));

    auto* box = window->findChild<QLineEdit*>(QStringLiteral("tbNewsServer"));
    QCOMPARE(QApplication::focusWidget(), box);
    // Selects what the box already holds, so the typed address replaces it instead of being added
    // to it.
    box->selectAll();
    QTest::keyClicks(box, inn.address());
    QTest::keyClick(box, Qt::Key_Tab);
    NewsgroupGrid& grid = window->newsgroupGrid();
    QCOMPARE(QApplication::focusWidget(), &grid);
    grid.setCurrentRow(grid.gridModel().newRecordRow());
    grid.beginEdit(NewsgroupGridModel::ColName);
    // Editing moves the focus from the grid to the cell's editor, so the keys go to whichever
    // widget has the focus now, and Return there commits the new row.
    QTest::keyClicks(QApplication::focusWidget(), group);
    QTest::keyClick(QApplication::focusWidget(), Qt::Key_Return);
    QTRY_COMPARE(window->newsgroups().rowCount(), 1);
    QCOMPARE(window->newsgroups().row(0).Save_To_Dir, downloads);

    auto* scan = window->findChild<QPushButton*>(QStringLiteral("Scan"));
    // Sent to the window and not to the button, so the access key itself has to find its way to
    // Scan.
    QTest::keyClick(window, Qt::Key_S, Qt::AltModifier);
    QTRY_VERIFY(!scan->isEnabled()); // a mnemonic clicks the button as an animated click
    // The group's one article examined, or the rest after the round that found it.
    auto scanned = [window] {
        const QString status = window->label(QStringLiteral("lbStatus"))->text();
        return status.contains(QStringLiteral(" articles in group.")) ||
               status.startsWith(QStringLiteral("Waiting for new posts."));
    };
    QTRY_VERIFY_WITH_TIMEOUT(scanned(), 10000);
    QTest::keyClick(window, Qt::Key_N, Qt::AltModifier);
    // Scan being enabled again is the sign that the run has ended.
    QTRY_VERIFY(scan->isEnabled());
    QCOMPARE(env.messages().informations, QStringList());
    QCOMPARE(env.store().read(SettingsKey::NewsServer, {}), inn.address());
}

// Each row sets one fault and leaves the other column empty, which the test takes as "do not set
// this up".
void TestStartup::failuresEndStartUpWithTheirMessage_data() {
    QTest::addColumn<QByteArray>("databaseFile");
    QTest::addColumn<QString>("badKey");
    QTest::addColumn<QString>("messageStart");
    QTest::newRow("not a database") << QByteArray("GIF89a not a database") << QString()
                                    << QStringLiteral("3343 - Unrecognized database format");
    QTest::newRow("letters under a numeric key")
        << QByteArray() << SettingsKey::RemovePartsDays << QStringLiteral("13 - Type mismatch");
    QTest::newRow("letters under SilentStart")
        << QByteArray() << SettingsKey::SilentStart << QStringLiteral("13 - Type mismatch");
}

void TestStartup::failuresEndStartUpWithTheirMessage() {
    QFETCH(QByteArray, databaseFile);
    QFETCH(QString, badKey);
    QFETCH(QString, messageStart);
    TestEnvironment env;
    const QString dbPath = env.programDir() + QStringLiteral("/Grabwell.mdb");
    if (!databaseFile.isEmpty()) {
        QFile file(dbPath);
        QVERIFY(file.open(QIODevice::WriteOnly));
        file.write(databaseFile);
    }
    if (!badKey.isEmpty())
        env.store().write(badKey, QStringLiteral("fourteen"));
    QFile settings(env.settingsFile());
    // Taken after the bad key is written, so the comparison at the end covers only what start-up
    // itself did to the file. Whether the file exists is kept too, since a row without a bad key
    // may have none.
    const bool hadSettings = settings.exists();
    QByteArray settingsBefore;
    if (hadSettings) {
        QVERIFY(settings.open(QIODevice::ReadOnly));
        settingsBefore = settings.readAll();
        settings.close();
    }

    auto startup = makeStartup(env);
    QVERIFY(!startup->Main());
    QCOMPARE(env.messages().informations.size(), 1);
    QVERIFY2(env.messages().informations.first().startsWith(messageStart),
             qPrintable(env.messages().informations.first()));
    QVERIFY(!startup->mainWindow());
    QVERIFY(!startup->splash());
    // The splash timer (1.5 s) never fires: there is no splash.
    QVERIFY(timerTurnPassed(1500));
    QVERIFY(!startup->mainWindow());

    QCOMPARE(settings.exists(), hadSettings);
    if (hadSettings) {
        QVERIFY(settings.open(QIODevice::ReadOnly));
        QCOMPARE(settings.readAll(), settingsBefore);
    }
    if (!databaseFile.isEmpty()) {
        // A file that cannot be opened as a database must be left byte for byte as it was, not
        // replaced by a new one.
        QFile db(dbPath);
        QVERIFY(db.open(QIODevice::ReadOnly));
        QCOMPARE(db.readAll(), databaseFile);
    }
}

void TestStartup::splashTimerShowsTheMainWindow() {
    TestEnvironment env;
    auto startup = makeStartup(env);
    QVERIFY(startup->Main());
    // The guarded pointer turns null when the splash is destroyed, so the last check proves
    // deletion and not mere hiding.
    QPointer<Splash> splash = startup->splash();
    QVERIFY(splash);
    QCOMPARE(splash->windowTitle(), QStringLiteral("About Grabwell"));
    QVERIFY(splash->Timer1()->isActive());
    QCOMPARE(splash->Timer1()->interval(), 1500);
    // Main() has returned but the event loop has not run since, so the timer cannot have fired
    // yet.
    QVERIFY(!startup->mainWindow());
    QTRY_VERIFY_WITH_TIMEOUT(startup->mainWindow() != nullptr, 5000);
    QVERIFY(startup->mainWindow()->isVisible());
    QVERIFY(!startup->mainWindow()->isMinimized());
    QTRY_VERIFY(!splash);
}

void TestStartup::silentStart() {
    TestEnvironment env;
    env.store().write(SettingsKey::SilentStart, QStringLiteral("True"));
    auto startup = makeStartup(env);
    QVERIFY(startup->Main());
    QVERIFY(startup->splash()->windowState() & Qt::WindowMinimized);
    QTRY_VERIFY_WITH_TIMEOUT(startup->mainWindow() != nullptr, 5000);
    // The main window takes over the minimised state that the splash had.
    QVERIFY(startup->mainWindow()->windowState() & Qt::WindowMinimized);
}

void TestStartup::goAwayOnTheMinimisedSplashShowsANormalWindow() {
    TestEnvironment env;
    env.store().write(SettingsKey::SilentStart, QStringLiteral("True"));
    auto startup = makeStartup(env);
    QVERIFY(startup->Main());
    QPointer<Splash> splash = startup->splash();
    // Read before the click, because the splash and its timer may be gone afterwards.
    const int splashInterval = splash->Timer1()->interval();
    splash->findChild<QPushButton*>(QStringLiteral("Command1"))->click();
    // Checked without waiting: the click has to create the main window directly, not through the
    // timer.
    QVERIFY(startup->mainWindow());
    QVERIFY(!(startup->mainWindow()->windowState() & Qt::WindowMinimized));
    QTRY_VERIFY(!splash);
    QVERIFY(timerTurnPassed(splashInterval)); // the timer died with the splash: no second main window
    QCOMPARE(visibleWindows<MainWindow>(), 1);
}

void TestStartup::aboutUsesTheSplashWithoutItsTimer() {
    TestEnvironment env;
    auto startup = makeStartup(env);
    QVERIFY(startup->Main());
    startup->splash()->Command1_Click();
    QVERIFY(startup->mainWindow());
    startup->showAbout();
    Splash* about = nullptr;
    // The About window is looked up among the top-level widgets. The visibility test passes over
    // the start-up splash, which may be closed but not yet deleted.
    for (QWidget* w : QApplication::topLevelWidgets())
        if (auto* s = qobject_cast<Splash*>(w); s && s->isVisible())
            about = s;
    QVERIFY(about);
    QVERIFY(!about->Timer1()->isActive());
    QPointer<Splash> watch = about;
    about->Command1_Click();
    QTRY_VERIFY(!watch);
    QVERIFY(startup->mainWindow()->isVisible());
}

int main(int argc, char** argv) {
    QApplication app(argc, argv);
    // Tests close windows while others still have to run; by default Qt would ask the application
    // to quit once the last visible one closed.
    app.setQuitOnLastWindowClosed(false);
    Startup::applyProgramFont(app);
    TestStartup test;
    return QTest::qExec(&test, argc, argv);
}
#include "tst_startup.moc"
