#pragma once

#include "core/AppContext.h"
#include "ui/main/MainWindow.h"
#include "ui/main/Splash.h"

#include <QObject>
#include <QPointer>

#include <memory>

class QApplication;
class SharedWindows;

// The program's entry: splash, settings, database, first run; then the main
// window through the splash window's timer or its "Go Away" button.
class Startup final : public QObject {
    Q_OBJECT
public:
    Startup(ProgramPaths paths, SettingsStore& store, SecretStore& secrets, Messages& messages, Clock& clock);
    ~Startup() override;

    // Runs the start-up sequence. False when it failed: the message was shown
    // and the program is to end.
    bool Main();

    AppContext& context() { return *m_context; }
    SharedWindows& sharedWindows() { return *m_shared; }
    Splash* splash() const { return m_splash; }
    MainWindow* mainWindow() const { return m_main; }
    // The About command: the splash window again, without its timer.
    void showAbout();

    // The font the window layouts are measured in.
    static void applyProgramFont(QApplication& app);

private:
    void showMainWindow(bool normalState);

    std::unique_ptr<AppContext> m_context;
    std::unique_ptr<SharedWindows> m_shared;
    QPointer<Splash> m_splash;
    QPointer<Splash> m_about;
    QPointer<MainWindow> m_main;
};
