#pragma once

#include "core/ProgramPaths.h"
#include "core/SecretStore.h"
#include "core/SettingsStore.h"

#include <memory>

// Where a started program keeps its settings, secrets and data. Normally the
// user's own settings store, desktop secret store and the executable's paths;
// GRABWELL_HOME names a private world instead (the demo, a test): settings,
// database and default folders in that directory, secrets in memory only, so
// that the user's own settings and secret store are never touched. Needs a
// QCoreApplication.
struct UserWorld {
    std::unique_ptr<SettingsStore> store;
    std::unique_ptr<SecretStore> secrets;
    ProgramPaths paths;

    static UserWorld fromEnvironment();
};
