#pragma once

#include "core/AppSettings.h"
#include "core/ProgramPaths.h"

#include <QSqlDatabase>

class Clock;
class Messages;
class SecretStore;
class SettingsStore;

// The process-wide values (AppSettings, AppDatabase, Scanning) and the
// interfaces every part reaches the outside through. Passed in, never global,
// so that a test can build two independent instances.
struct AppContext {
    ::AppSettings AppSettings;
    QSqlDatabase AppDatabase;
    bool Scanning = false;

    ProgramPaths paths;
    SettingsStore& store;
    SecretStore& secrets;
    Messages& messages;
    Clock& clock;

    QString DatabasePath() const { return paths.databasePath(); }
};
