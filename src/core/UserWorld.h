#pragma once

#include "core/ProgramPaths.h"
#include "core/SecretStore.h"
#include "core/SettingsStore.h"

#include <memory>

// Where a started program keeps its settings, secrets and data. Normally the
// user's own settings store, desktop secret store and the executable's paths;
// GRABWELL_HOME names a private world instead (the demo, a test, a headless
// scanner's own world): settings, database and default folders in that
// directory, and its secrets in the desktop secret store under a service of
// that world's own (secretService), so that the user's own settings and
// password are never touched, and the window and the headless scanner of
// one world find the same password. Needs a QCoreApplication.
struct UserWorld {
    std::unique_ptr<SettingsStore> store;
    std::unique_ptr<SecretStore> secrets;
    ProgramPaths paths;

    static UserWorld fromEnvironment();
    // Makes the directory GRABWELL_HOME names when it does not exist yet;
    // empty when it is there (or none is named), else one plain line saying why not.
    static QString makeHomeDirectory();
    // The secret store's service for the world in directory home.
    static QString secretService(const QString& home);
};
