// Writes PNG pictures of the program's windows into the directory given as the
// first argument, for a person to look at.
#include "core/Database.h"
#include "support/TestEnvironment.h"
#include "ui/main/DavuDezavivud.h"
#include "ui/main/Splash.h"
#include "ui/main/Startup.h"
#include "ui/windows/ErrBox.h"
#include "ui/windows/PickDir.h"
#include "ui/windows/SharedWindows.h"

#include <QApplication>
#include <QDir>
#include <QTest>

namespace {
void save(QWidget* window, const QString& dir, const QString& name)
{
    window->show();
    if (!QTest::qWaitForWindowExposed(window))
        qWarning("window not exposed");
    QTest::qWait(500); // directory lists fill in the background
    window->grab().save(dir + QLatin1Char('/') + name + QStringLiteral(".png"));
}
} // namespace

int main(int argc, char** argv)
{
    QApplication app(argc, argv);
    app.setQuitOnLastWindowClosed(false);
    Startup::applyProgramFont(app);
    const QString dir = argc > 1 ? QString::fromLocal8Bit(argv[1]) : QStringLiteral("screenshots");
    QDir().mkpath(dir);

    TestEnvironment env;
    AppContext& ctx = env.context();
    ctx.AppSettings.NewsServer = QStringLiteral("news.example.net");
    for (const char* group : {"alt.binaries.pictures.nature", "alt.binaries.pictures.astronomy", "alt.binaries.movies"})
        Database::run(ctx.AppDatabase, QStringLiteral("INSERT INTO Channel (\"On\", Name, Save_To_Dir) VALUES (1, ?, ?)"),
                      {QString::fromLatin1(group), QStringLiteral("/home/me/Pictures/") + QString::fromLatin1(group)});
    SharedWindows shared(env.messages());
    DavuDezavivud main(ctx, shared);
    save(&main, dir, QStringLiteral("main-window"));
    main.resize(900, 640);
    save(&main, dir, QStringLiteral("main-window-large"));

    Splash splash(kProgramTitle);
    save(&splash, dir, QStringLiteral("splash"));

    PickDir* picker = shared.showPickDir(QStringLiteral("DavuDezavivud"));
    save(picker, dir, QStringLiteral("pick-directory"));

    shared.showError(QStringLiteral("The news server closed the connection. Reconnecting..."));
    save(shared.errBox(), dir, QStringLiteral("whoops"));
    return 0;
}
