/*
 * Runs the program's start: it builds the shared context, shows the splash window, opens settings
 * and database, and creates the main window when the splash window asks for it. Main must succeed
 * before the timer is started, and an AppError ends the start with a message. The windows are held
 * by QPointer, so one that deletes itself on closing leaves a null pointer and not a dangling one.
 */
#include "ui/main/Startup.h"

#include "core/AppData.h"
#include "core/AppError.h"
#include "core/Database.h"
#include "core/Messages.h"
#include "core/SettingsStore.h"
#include "ui/main/MainWindow.h"
#include "ui/main/Splash.h"
#include "ui/windows/SharedWindows.h"

#include <QApplication>
#include <QTimer>

Startup::Startup(ProgramPaths paths, SettingsStore& store, SecretStore& secrets, Messages& messages,
                 Clock& clock)
    : m_context(new AppContext{{}, {}, false, std::move(paths), store, secrets, messages, clock})
    , m_shared(std::make_unique<SharedWindows>(messages)) {}

Startup::~Startup() {
    // The windows go before the shared windows and the context, because the main window was given
    // references to both.
    delete m_main;
    delete m_splash;
    delete m_about;
    m_shared.reset();
    if (m_context->AppDatabase.isValid()) {
        const QString name = m_context->AppDatabase.connectionName();
        m_context->AppDatabase.close();
        // removeDatabase expects that no handle to the connection is left, so the member is
        // replaced by an empty one; the name was copied beforehand.
        m_context->AppDatabase = QSqlDatabase();
        QSqlDatabase::removeDatabase(name);
    }
}

void Startup::applyProgramFont(QApplication& app) {
    // 8 points at 96 dpi, a little condensed: the widths the layouts were drawn for.
    QFont font(QStringLiteral("Liberation Sans"));
    font.setPointSizeF(8);
    font.setStretch(90);
    app.setFont(font);
}

bool Startup::Main() {
    AppContext& ctx = *m_context;
    try {
        ctx.AppSettings.SilentStart =
            SettingsRead::trueFalse(ctx.store, SettingsKey::SilentStart, defaultSettings().SilentStart);
        m_splash = new Splash(kProgramTitle);
        if (ctx.AppSettings.SilentStart)
            m_splash->setWindowState(Qt::WindowMinimized);
        connect(m_splash, &Splash::showMainWindow, this, &Startup::showMainWindow);
        m_splash->show();
        ctx.AppSettings.CloakedName = ctx.store.read(SettingsKey::CloakedName, defaultSettings().CloakedName);
        // Paints at once, since show() alone waits for the event loop.
        m_splash->repaint();

        const QString secretProblem = OpenAppData(ctx, QStringLiteral("AppDatabase"));
        // The timer starts only now: reading the secret store waits in an event
        // loop, and the main window must not come before the settings and the
        // database are ready.
        m_splash->Timer1()->start();
        // The problem is reported only if a password is required and none is held.
        if (!secretProblem.isEmpty() && ctx.AppSettings.PasswordRequired &&
            ctx.AppSettings.Password.isEmpty())
            ctx.messages.information(secretStoreProblemText(secretProblem));
        return true;
    } catch (const AppError& error) {
        delete m_splash;
        ctx.messages.information(QString::number(error.number()) + QStringLiteral(" - ") +
                                 error.description());
        return false;
    }
}

void Startup::showMainWindow(bool normalState) {
    // The timer and "Go Away" can both ask; a second request leaves the open window alone.
    if (m_main)
        return;
    m_main = new MainWindow(*m_context, *m_shared);
    m_main->setAttribute(Qt::WA_DeleteOnClose);
    m_main->setAboutHandler([this] { showAbout(); });
    // "Go Away" overrides a silent start, so the window then opens at normal size.
    if (m_context->AppSettings.SilentStart && !normalState)
        m_main->setWindowState(Qt::WindowMinimized);
    m_main->show();
}

void Startup::showAbout() {
    if (!m_about)
        m_about = new Splash(kProgramTitle);
    m_about->show();
    m_about->raise();
}
