/*
 * Runs the picture viewer and a complete scan through a real main window, reading the results back
 * from its widgets. One test assembles the pipeline itself on top of the window's view, with a
 * decoder and a host it can feed directly, and calls the handlers one after another. The other
 * leaves the work to the window's own engine: it fills a fake news server and the channel table,
 * clicks the buttons and waits for labels, picture and saved file. Widgets are looked up by object
 * name, so renaming one makes the lookup return null and the test crash.
 */
#include "PipelineFixture.h"

#include "core/Database.h"
#include "engine/ScanEngine.h"
#include "pipeline/BinaryPostHandler.h"
#include "support/FakeNntpServer.h"
#include "ui/common/CoalescedLabels.h"
#include "ui/main/MainWindow.h"
#include "ui/main/Startup.h"
#include "ui/windows/PipelineWindowView.h"
#include "ui/windows/SharedWindows.h"

#include <QAction>
#include <QApplication>
#include <QGroupBox>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QSignalSpy>
#include <QTest>
#include <QTimer>

class TestPipelineWindow : public QObject {
    Q_OBJECT
private Q_SLOTS:
    // Runs once before the tests, so the windows they build are laid out in the program's font.
    void initTestCase() { Startup::applyProgramFont(*qApp); }
    void viewerAndMenuInTheMainWindow();
    void runShowsTheLastPictureInTheMainWindow();
};

void TestPipelineWindow::viewerAndMenuInTheMainWindow() {
    PipelineFixture f;
    SharedWindows shared(f.env.messages());
    auto* window = new MainWindow(f.context, shared);
    // Declared after shared, so the window is destroyed before the shared windows it was given;
    // view, pipeline and viewer come later still and go first.
    std::unique_ptr<MainWindow> owner(window);
    window->show();
    QVERIFY(QTest::qWaitForWindowExposed(window));
    PipelineWindowView view(*window, shared);
    BinaryPipeline pipeline(f.context, f.fields, view, f.host, f.decoder);
    ViewerPresenter viewer(f.context, view);
    pipeline.setLastFileView(&viewer);
    auto* pic = window->findChild<QLabel*>(QStringLiteral("Pic"));
    auto* menu = window->findChild<QAction*>(QStringLiteral("mnuPicsOn"));

    viewer.UpdateImageMenu();
    QCOMPARE(window->findChild<QGroupBox*>(QStringLiteral("ImageFrame"))->title(),
             QStringLiteral("Last File Downloaded"));
    QCOMPARE(menu->text(), QStringLiteral("Image Viewer - On"));
    QVERIFY(menu->isChecked());

    // The fake decoder hands out a file that already exists, so showing the last file needs no
    // download or decoding.
    f.decoder.AttachmentPath = QStringLiteral(GRABWELL_TEST_DATA "/sunset.jpg");
    pipeline.ShowLastFile(QStringLiteral("File"));
    QTRY_COMPARE(pic->pixmap().size(), QSize(200, 150));
    QVERIFY(pic->isVisible());
    // rect() is in the frame's own coordinates and geometry() in those of the label's parent, so
    // these two checks hold only while Pic is a direct child of RightFrame.
    const QRect frame = window->findChild<QFrame*>(QStringLiteral("RightFrame"))->rect();
    QVERIFY(frame.contains(pic->geometry()));
    QCOMPARE(pic->geometry().center().x(), frame.center().x());

    // Switching the viewer off must drop the picture as well as hide the label, and the menu's
    // text and check mark have to follow.
    viewer.mnuPicsOn_Click();
    QVERIFY(!pic->isVisible());
    QVERIFY(pic->pixmap().isNull());
    QCOMPARE(menu->text(), QStringLiteral("Image Viewer - Off"));
    QVERIFY(!menu->isChecked());

    // Asking twice must give the same window, which is why info can be read below after the
    // pipeline has filled it.
    PostInfo* info = view.loadPostInfo();
    QCOMPARE(view.loadPostInfo(), info);
    f.host.current.headerLines = {"Subject: sunset.jpg", "From: Ann"};
    pipeline.LoadPostInfo();
    QCOMPARE(info->subjectText(), QStringLiteral("sunset.jpg"));
}

void TestPipelineWindow::runShowsTheLastPictureInTheMainWindow() {
    PipelineFixture f;
    FakeNntpServer server;
    FakeGroup group;
    group.first = 1;
    group.last = 3;
    // Article 1 is plain text and articles 2 and 3 carry a picture each, so the run is expected to
    // save two images and to end with sunset.jpg.
    for (const auto& [n, subject, sample] :
         {std::tuple{1, "Morning all", "text_only.txt"}, std::tuple{2, "beach.gif", "bare_base64.txt"},
          std::tuple{3, "Sunset series - \"sunset.jpg\" (1/1)", "uu_single.txt"}}) {
        FakeArticle article;
        article.number = n;
        article.subject = subject;
        article.body = sampleBytes(QString::fromLatin1(sample));
        group.articles.push_back(article);
    }
    server.groups["alt.binaries.pictures.nature"] = group;
    // The channel is stored before the window exists and the scan starts. saveDir is later joined
    // to the file name without a separator, so it has to end in one.
    Database::run(f.context.AppDatabase,
                  QStringLiteral("INSERT INTO Channel (\"On\", Name, Save_To_Dir) VALUES (1, ?, ?)"),
                  {QStringLiteral("alt.binaries.pictures.nature"), f.saveDir});
    f.context.AppSettings.NewsServer = server.address();

    SharedWindows shared(f.env.messages());
    auto* window = new MainWindow(f.context, shared);
    std::unique_ptr<MainWindow> owner(window);
    window->findChild<QLineEdit*>(QStringLiteral("tbNewsServer"))->setText(server.address());
    window->show();
    QVERIFY(QTest::qWaitForWindowExposed(window));
    ScanEngine& engine = window->engine();
    QTest::mouseClick(window->findChild<QPushButton*>(QStringLiteral("Scan")), Qt::LeftButton);
    QTRY_COMPARE_WITH_TIMEOUT(window->label(QStringLiteral("lbImagesSaved"))->text(), QStringLiteral("2"),
                              20000);
    // The run is stopped only after both images are counted; stopping earlier could lose the last
    // one. The labels are compared once the engine is idle, and polled because their text may
    // arrive later.
    QTest::mouseClick(window->findChild<QPushButton*>(QStringLiteral("cbStopNow")), Qt::LeftButton);
    QTRY_COMPARE_WITH_TIMEOUT(engine.context().State, SessionState::Idle, 20000);
    QTRY_COMPARE(window->label(QStringLiteral("lbLastFile"))->text(), QStringLiteral("sunset.jpg"));
    QCOMPARE(window->label(QStringLiteral("lbLastFile"))->toolTip(),
             f.saveDir + QStringLiteral("sunset.jpg"));
    QTRY_COMPARE(window->findChild<QLabel*>(QStringLiteral("Pic"))->pixmap().size(), QSize(200, 150));
    QCOMPARE(fileBytes(f.saveDir + QStringLiteral("sunset.jpg")), sampleBytes(QStringLiteral("sunset.jpg")));
    // The picture of the window is taken only when the environment variable names a directory;
    // unset or empty skips the block.
    if (const QByteArray dir = qgetenv("GRABWELL_SCREENSHOTS"); !dir.isEmpty()) {
        // One tick of the status line's timer, and its text painted.
        QSignalSpy tick(window->timer(), &QTimer::timeout);
        // An inactive timer would never fire, and waiting for it would fail the test after 30
        // seconds.
        if (window->timer()->isActive())
            QVERIFY(tick.wait(30000));
        QLabel* status = window->label(QStringLiteral("lbTimer"));
        // Waits until the label shows the text held for it, so that the grab does not catch an
        // older one.
        QTRY_COMPARE(status->text(), CoalescedLabels::of(*window).text(status));
        window->grab().save(QString::fromLocal8Bit(dir) + QStringLiteral("/main-window-after-run.png"));
    }
}

QTEST_MAIN(TestPipelineWindow)
#include "tst_pipelinewindow.moc"
