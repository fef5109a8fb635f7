// Writes PNG pictures of the program's windows into the directory given as the
// first argument, for a person to look at.
#include "core/Database.h"
#include "core/NewsgroupTable.h"
#include "engine/NewsClient.h"
#include "engine/ScanEngine.h"
#include "support/FakeNntpServer.h"
#include "support/TestEnvironment.h"
#include "ui/common/CoalescedLabels.h"
#include "ui/main/MainWindow.h"
#include "ui/main/Splash.h"
#include "ui/main/Startup.h"
#include "ui/web/WebHarvester.h"
#include "ui/windows/ChannelFilters.h"
#include "ui/windows/Dupes.h"
#include "ui/windows/ErrBox.h"
#include "ui/windows/MessageLogWindow.h"
#include "ui/windows/Parts.h"
#include "ui/windows/PickDir.h"
#include "ui/windows/PickGroup.h"
#include "ui/windows/Prefs.h"
#include "ui/windows/ProgressWindow.h"
#include "ui/windows/SharedWindows.h"
#include "ui/windows/TableGrid.h"

#include <QApplication>
#include <QDateTime>
#include <QDir>
#include <QFile>
#include <QLabel>
#include <QLineEdit>
#include <QPainter>
#include <QPlainTextEdit>
#include <QTabWidget>
#include <QTest>
#include <QTreeView>

#include <functional>

namespace {
// ready: what the window fills in the background is there.
void save(
    QWidget* window, const QString& dir, const QString& name,
    const std::function<bool()>& ready = [] { return true; }) {
    // A window that is not exposed or not ready in time only prints a warning. Its picture is
    // still taken, so a warning in the output means that the PNG of that window may be incomplete.
    window->show();
    if (!QTest::qWaitForWindowExposed(window))
        qWarning("window not exposed");
    // The wait runs the event loop between its checks, so lists filled by background work can
    // arrive. The default ready is true at once and costs no delay.
    if (!QTest::qWaitFor(ready, 30000))
        qWarning("window not filled in");
    // grab() paints the widget and its children into a pixmap instead of copying the screen, so
    // windows lying over this one do not appear, nor does its frame.
    window->grab().save(dir + QLatin1Char('/') + name + QStringLiteral(".png"));
}
// The main window in the middle of a download from a paced fake server: a
// file of four parts, its second part under way, two more files after it.
void saveDownloading(const QString& dir) {
    // Locals are destroyed in reverse order: declared first, the server outlives the environment
    // and the window whose engine talks to it.
    FakeNntpServer server;
    FakeGroup group;
    // The range must cover the article numbers below: 101 to 104 for the four parts, then 105 and
    // 106.
    group.first = 101;
    group.last = 106;
    // One line is 62 bytes with its line end, so a part of 20000 lines holds 1,240,000 bytes,
    // enough to be caught halfway.
    const QByteArray line = QByteArray(60, 'M') + "\r\n";
    for (int n = 1; n <= 4; ++n)
        group.articles.push_back({100 + n, "Comet over the bay - comet.jpg (" + QByteArray::number(n) + "/4)",
                                  line.repeated(20000)});
    group.articles.push_back({105, "Harbour at dusk - harbour.jpg", line.repeated(9000)});
    group.articles.push_back({106, "Lighthouse - lighthouse.jpg", line.repeated(7000)});
    server.groups["alt.binaries.pictures.nature"] = group;
    // Sent as 4096 bytes every 10 ms, a part takes 303 chunks, about three seconds. A much faster
    // pace could finish part 2 before the ticks below are over.
    server.chunkSize = 4096;
    server.chunkDelayMs = 10;

    TestEnvironment env;
    AppContext& ctx = env.context();
    ctx.AppSettings.NewsServer = server.address();
    ctx.AppSettings.RotateGroupsOn = false;
    const QString pictures = env.root() + QStringLiteral("/Pictures/nature");
    // Both folders lie ready before the scan starts; the row inserted next names the first as the
    // place to save to.
    QDir().mkpath(pictures);
    QDir().mkpath(ctx.AppSettings.PartsDir);
    // The column name On is quoted because ON is a keyword in SQL.
    Database::run(ctx.AppDatabase,
                  QStringLiteral("INSERT INTO Channel (\"On\", Name, Save_To_Dir) VALUES (1, ?, ?)"),
                  {QStringLiteral("alt.binaries.pictures.nature"), pictures});
    SharedWindows shared(env.messages());
    MainWindow main(ctx, shared);
    // The row was inserted behind the table's back, so it is read in before the first record is
    // made current.
    main.newsgroups().refresh();
    main.newsgroups().moveFirst();
    main.show();
    if (!QTest::qWaitForWindowExposed(&main))
        qWarning("window not exposed");
    main.Scan_Click();
    ScanEngine& engine = main.engine();
    QLabel* status2 = main.label(QStringLiteral("lbStatus2"));
    const bool caught = QTest::qWaitFor(
        [&] {
            // All three must hold together. Part 1 also grows past 200000 characters, and the
            // label alone does not tell how much of the article has come in.
            return engine.context().State == SessionState::AwaitArticle &&
                   status2->text().endsWith(QStringLiteral("(part 2 of 4)")) &&
                   engine.client().ArticleText().size() > 200000;
        },
        30000);
    if (!caught)
        qWarning("the download was not caught in the middle");
    // Three seconds on the run's clock, the bytes coming in meanwhile.
    for (int tick = 0; tick < 3; ++tick) {
        // Each tick measures from its own starting count. Three waits for more than 100000 bytes,
        // on top of the 200000 already there, reach just over 500000 of the 1,240,000 bytes, so
        // part 2 is still under way afterwards.
        const qint64 received = engine.client().bytesReceived();
        if (!QTest::qWaitFor([&] { return engine.client().bytesReceived() > received + 100000; }, 10000))
            qWarning("no bytes came in a tick");
        // The clock moves on before the tick is called by hand, so the tick finds a second gone by
        // with new bytes in it.
        env.clock().advanceSeconds(1);
        engine.Timer_Timer();
    }
    // The texts of the last tick painted.
    const bool painted = QTest::qWaitFor(
        [&] {
            // A label can lag behind the latest text set for it. Only when the shown text equals
            // the one CoalescedLabels holds is nothing left waiting, and the picture shows the
            // last tick.
            for (const char* name : {"lbRate", "lbFileProgress", "lbGroupLeft", "lbStatus2"}) {
                QLabel* label = main.label(QString::fromLatin1(name));
                if (label->text() != CoalescedLabels::of(main).text(label))
                    return false;
            }
            return true;
        },
        5000);
    if (!painted)
        qWarning("the last texts were not painted");
    main.grab().save(dir + QStringLiteral("/main-window-downloading.png"));
    // The scan has to end while the window, its context and the server still exist; leaving the
    // function destroys them all.
    engine.cbStopNow_Click();
    if (!QTest::qWaitFor([&] { return !ctx.Scanning; }, 30000))
        qWarning("the scan did not stop");
}
} // namespace

// The pictures up to the last share one environment and one main window, so the order counts: rows
// and folders are put in before the window that shows them is built, and a window used again
// later, such as the duplicates, stays alive until the end.
int main(int argc, char** argv) {
    QApplication app(argc, argv);
    // Windows are closed between pictures, and no such closing may end the application.
    app.setQuitOnLastWindowClosed(false);
    Startup::applyProgramFont(app);
    // Without an argument the pictures go to a folder named screenshots under the current
    // directory.
    const QString dir = argc > 1 ? QString::fromLocal8Bit(argv[1]) : QStringLiteral("screenshots");
    QDir().mkpath(dir);

    TestEnvironment env;
    AppContext& ctx = env.context();
    ctx.AppSettings.NewsServer = QStringLiteral("news.example.net");
    for (const char* group :
         {"alt.binaries.pictures.nature", "alt.binaries.pictures.astronomy", "alt.binaries.movies"})
        Database::run(
            ctx.AppDatabase,
            QStringLiteral("INSERT INTO Channel (\"On\", Name, Save_To_Dir) VALUES (1, ?, ?)"),
            {QString::fromLatin1(group), QStringLiteral("/home/me/Pictures/") + QString::fromLatin1(group)});
    SharedWindows shared(env.messages());
    MainWindow main(ctx, shared);
    save(&main, dir, QStringLiteral("main-window"));

    // The main window with the message log opened over it from the Help
    // menu, after a short scan: status changes and two messages.
    main.resize(900, 640);
    for (const char* line :
         {"Status: Checking download paths...", "Status: Connecting to news.example.net...",
          "Getting headers for alt.binaries.pictures.nature", "Got headers.", "Downloading: sunset.jpg",
          "Finished downloading sunset.jpg",
          "Something has gone wrong.\nThe server has no newsgroup alt.binaries.pictures.astronomy. Check its "
          "name in the grid; the scan goes on with the next group.\n-2146808286 - 411 No such group\nYou may "
          "have entered an invalid newsgroup: alt.binaries.pictures.astronomy",
          "Getting headers for alt.binaries.movies", "Got headers.", "Downloading: clip.mpg (part 1 of 3)",
          "(2 parts left to get for this file.)",
          "Disk full.\nThe disk that holds /home/me/Pictures/alt.binaries.movies or /home/me/.local/share/"
          "Grabwell/Parts/ has no room left: make room on it, or choose a folder on another disk, then scan "
          "again.",
          "Status: Disconnecting from news.example.net...", "Not scanning."}) {
        // Three fake seconds pass before each of the 14 entries, so the last is added 42 seconds
        // after the start, without any real waiting.
        env.clock().advanceSeconds(3);
        main.messageLog().add(QString::fromUtf8(line));
    }
    save(&main, dir, QStringLiteral("main-window-large"));
    MessageLogWindow* log = main.mnuMessageLog_Click();
    log->resize(720, 300);
    // At offset (90, 250) a log of 720 by 300 reaches to (810, 550), inside the main window's 900
    // by 640, so the joined picture below cuts nothing off.
    log->move(main.pos() + QPoint(90, 250));
    save(log, dir, QStringLiteral("message-log"));
    {
        // A grab holds one window only, so the view of both is put together by painting the log's
        // picture onto that of the main window.
        QPixmap both = main.grab();
        QPainter painter(&both);
        // The place is read back from the windows, since a window manager may have put them
        // elsewhere than asked.
        const QPoint at = log->pos() - main.pos();
        painter.drawPixmap(at, log->grab());
        // Its edge, which a window manager would draw.
        painter.setPen(Qt::darkGray);
        // A one-pixel outline reaches one pixel beyond the rectangle given to drawRect, so the
        // rectangle is made 719 by 299 to keep the right and bottom edges on the log's picture.
        painter.drawRect(QRect(at, log->size()).adjusted(0, 0, -1, -1));
        painter.end();
        both.save(dir + QStringLiteral("/main-window-with-log.png"));
    }
    log->close();

    Splash splash(kProgramTitle);
    save(&splash, dir, QStringLiteral("splash"));

    const QString pictures = env.root() + QStringLiteral("/Pictures/alt.binaries.pictures.nature");
    QDir().mkpath(pictures);
    QDir().mkpath(env.root() + QStringLiteral("/Pictures/alt.binaries.pictures.astronomy"));
    PickDir* picker = shared.showPickDir(QStringLiteral("DavuDezavivud"), pictures + QLatin1Char('/'));
    QTreeView* tree = picker->directoryTree();
    save(picker, dir, QStringLiteral("pick-directory"), [tree] {
        // The directory lists fill in the background: the choice is listed
        // beside the other folder of Pictures, and in view.
        const QModelIndex current = tree->currentIndex();
        // While nothing is current the index is invalid and its text empty, so the first test
        // fails and the others are not tried. The count of 2 stands for the two folders made
        // above.
        return current.data().toString() == QStringLiteral("alt.binaries.pictures.nature") &&
               tree->model()->rowCount(current.parent()) >= 2 &&
               tree->viewport()->rect().contains(tree->visualRect(current));
    });

    Prefs prefs(ctx, shared, [](const QString&) {});
    for (int tab = 0; tab < prefs.tabs()->count(); ++tab) {
        prefs.tabs()->setCurrentIndex(tab);
        // Tabs count from 0 and file names from 1: the first tab becomes settings-1.png.
        save(&prefs, dir, QStringLiteral("settings-%1").arg(tab + 1));
    }

    const QDateTime when(QDate(2026, 12, 18), QTime(21, 4));
    // The names run from sunset-0000.jpg to sunset-1233.jpg, the sizes from 40000 to 85621 bytes,
    // and the times found go round from 1 to 4.
    for (int i = 0; i < 1234; ++i)
        Database::run(
            ctx.AppDatabase,
            QStringLiteral("INSERT INTO Hist (FileName, FileSize, DateSaved, DateLastFound, NoOfTimesFound) "
                           "VALUES (?, ?, ?, ?, ?)"),
            {QStringLiteral("sunset-%1.jpg").arg(i, 4, 10, QLatin1Char('0')), 40000 + i * 37, when,
             when.addDays(1), 1 + i % 4});
    Dupes dupes(ctx, [](bool) {});
    save(&dupes, dir, QStringLiteral("duplicates"));

    QDir().mkpath(ctx.AppSettings.PartsDir);
    // With no column list, the seven values must match the columns of Parts in number and order; a
    // change to that table has to be followed here.
    Database::run(ctx.AppDatabase,
                  QStringLiteral("INSERT INTO Parts VALUES ('holiday.txt', ?, ?, 5, 2, 0, 'avi')"),
                  {when, when.addDays(2)});
    Database::run(ctx.AppDatabase,
                  QStringLiteral("INSERT INTO Parts VALUES ('comet.txt', ?, ?, 3, 3, 1, 'jpg')"),
                  {when, when});
    for (const char* part : {"001holiday.txt", "002holiday.txt"}) {
        // The name is joined on directly, so PartsDir must end with a separator. The folder was
        // made above because opening a QFile creates no missing folders.
        QFile file(ctx.AppSettings.PartsDir + QString::fromLatin1(part));
        file.open(QIODevice::WriteOnly);
        file.write(QByteArray(300000, 'M'));
    }
    Parts parts(ctx, shared);
    save(&parts, dir, QStringLiteral("parts"));
    // The row is selected before the menu handler is called, as a user would do it; rows count
    // from 0, so this is the second.
    parts.grid().selectRow(1);
    parts.mnuPartsList_Click();
    save(parts.partsList(), dir, QStringLiteral("parts-list"));

    ProgressWindow working;
    working.SetUpWorking(12, QStringLiteral("Copying Parts: "));
    working.DoWorking(3);
    save(&working, dir, QStringLiteral("working"));

    PickGroup pickGroup(ctx, {});
    pickGroup.Init(QStringLiteral("Clear"));
    save(&pickGroup, dir, QStringLiteral("pick-group"));

    dupes.grid().selectRow(0);
    QWidget* headers = dupes.mnuShowHeaders_Click();
    save(headers, dir, QStringLiteral("show-headers"));

    // A group's filters, with a pattern refused and its reason shown, and a costly one warned of.
    main.newsgroups().refresh();
    // Row 1 is the second group of the grid.
    ChannelFilters* filters = main.mnuFilters_Click(1);
    filters->minBytesBox()->setText(QStringLiteral("20000"));
    filters->maxBytesBox()->setText(QStringLiteral("5000000"));
    // The second line repeats a group that itself holds a repetition, which brings up the warning.
    // The unclosed parenthesis in the skip box is what gets the save refused.
    filters->takeSubjectsBox()->setPlainText(QStringLiteral("\\b(comet|nebula|galaxy)\n(\\w+ )+\\.jpg"));
    filters->skipSubjectsBox()->setPlainText(QStringLiteral("sample\n(thumbnail"));
    filters->skipPostersBox()->setPlainText(QStringLiteral("spam@example.invalid"));
    // The refusal keeps the window open. With sound patterns it would close and be deleted, and
    // the pointer used on the next line would dangle.
    filters->cbSave_Click();
    save(filters, dir, QStringLiteral("filters"));

    shared.showError(QStringLiteral("The news server closed the connection. Reconnecting..."));
    save(shared.errBox(), dir, QStringLiteral("whoops"));

    // The web harvester as it opens, its Browse button beside the Save-to box.
    WebHarvester web(ctx, shared);
    // The box is looked up by its object name; were that changed, findChild would return null
    // here.
    web.findChild<QLineEdit*>(QStringLiteral("tbSave"))->setText(QStringLiteral("/home/me/Pictures/web"));
    save(&web, dir, QStringLiteral("web-harvester"));

    // This one builds its own environment and main window, so its scan does not touch the database
    // used above.
    saveDownloading(dir);
    return 0;
}
