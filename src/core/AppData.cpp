/*
 * Brings settings and database to a usable state, then on a first run creates the default folders
 * and points the save-to directories at Downloads.
 */
#include "core/AppData.h"

#include "core/AppContext.h"
#include "core/Database.h"
#include "core/SettingsStore.h"

QString OpenAppData(AppContext& ctx, const QString& connectionName) {
    const QString baseDir = ctx.paths.dataDir();
    const QString secretProblem = LoadSettings(ctx.AppSettings, ctx.store, ctx.secrets, baseDir);
    ctx.AppDatabase = Database::openAppDatabase(ctx.DatabasePath(), connectionName);
    Database::UpgradeDatabase(ctx.AppDatabase);
    if (ctx.AppSettings.FirstRun) {
        // The default folders exist before the first scan checks them.
        ctx.paths.makeDefaultFolders();
        const QString downloads = baseDir + QStringLiteral("/Downloads");
        Database::setEverySaveToDir(ctx.AppDatabase, downloads);
        ctx.store.write(SettingsKey::DownloadPath, downloads);
        // Written last: if an earlier step throws, the key is untouched and the next start repeats
        // the set-up.
        ctx.store.write(SettingsKey::FirstRun, QStringLiteral("No"));
    }
    return secretProblem;
}
