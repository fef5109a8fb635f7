/*
 * Turns the stored texts of the settings into the typed members of AppSettings, and keeps the
 * passwords in memory and in the secret store in step. LoadSettings passes nearly every value
 * through a reading rule of SettingsRead, with the fallbacks taken from defaultSettings(). A
 * number that cannot be read ends the load with an AppError, while a secret store that does not
 * answer is only reported in the returned text. The store functions work the other way: memory
 * first, then the secret store.
 */
#include "core/AppSettings.h"

#include "core/AppError.h"
#include "core/SecretStore.h"
#include "core/SettingsStore.h"

#include <cmath>
#include <limits>

namespace {
AppError typeMismatch(const QString& key, const QString& text) {
    // Both texts go into one arg call, which replaces in a single pass: a stored text that itself
    // contains "%2" is shown as it is.
    return AppError(ErrorNumber::TypeMismatch,
                    QStringLiteral("Type mismatch: the setting %1 holds \"%2\"").arg(key, text));
}

double readNumber(const QString& key, const QString& text) {
    bool ok = false;
    const double value = text.trimmed().toDouble(&ok);
    if (!ok || !std::isfinite(value))
        throw typeMismatch(key, text);
    return value;
}
} // namespace

namespace SettingsRead {
// Case counts: "no" or an empty stored text leaves the setting on.
bool onUnlessNo(const SettingsStore& store, const QString& key) {
    return store.read(key, QStringLiteral("Yes")) != QStringLiteral("No");
}

// A missing key is judged by the same comparison, so defaultText must be exactly "Yes" for a
// default of on; yesNo() gives that spelling.
bool onOnlyIfYes(const SettingsStore& store, const QString& key, const QString& defaultText) {
    return store.read(key, defaultText) == QStringLiteral("Yes");
}

// Numbers are accepted too: "-1" is true and "0" is false. A key stored with an empty text is not
// a missing one; it throws a type mismatch.
bool trueFalse(const SettingsStore& store, const QString& key, bool defaultValue) {
    if (!store.contains(key))
        return defaultValue;
    const QString text = store.read(key, {});
    if (text.trimmed().compare(QStringLiteral("True"), Qt::CaseInsensitive) == 0)
        return true;
    if (text.trimmed().compare(QStringLiteral("False"), Qt::CaseInsensitive) == 0)
        return false;
    return readNumber(key, text) != 0;
}

std::int16_t int16(const SettingsStore& store, const QString& key, std::int16_t defaultValue) {
    if (!store.contains(key))
        return defaultValue;
    const QString text = store.read(key, {});
    // Rounded before the range check, halves away from zero: "2.5" gives 3, "32767.4" still fits
    // as 32767, and "32767.5" becomes 32768 and overflows.
    const double value = std::round(readNumber(key, text));
    // Compared as double, because converting an out-of-range double to an integer is undefined.
    if (value < std::numeric_limits<std::int16_t>::min() || value > std::numeric_limits<std::int16_t>::max())
        throw AppError(ErrorNumber::Overflow,
                       QStringLiteral("Overflow: the setting %1 holds \"%2\"").arg(key, text));
    return static_cast<std::int16_t>(value);
}

float single(const SettingsStore& store, const QString& key, float defaultValue) {
    if (!store.contains(key))
        return defaultValue;
    return static_cast<float>(readNumber(key, store.read(key, {})));
}
} // namespace SettingsRead

// Built on the first call and kept until the program ends, so the reference stays valid.
const AppSettings& defaultSettings() {
    static const AppSettings defaults;
    return defaults;
}

// The spelling must match what onUnlessNo and onOnlyIfYes compare with, or a saved setting reads
// back wrongly.
QString yesNo(bool value) {
    return value ? QStringLiteral("Yes") : QStringLiteral("No");
}

QString trueFalse(bool value) {
    return value ? QStringLiteral("True") : QStringLiteral("False");
}

QString secretStoreProblemText(const QString& why) {
    return QStringLiteral(
               "The desktop secret store did not answer (%1). Your news server password is kept in "
               "memory until Grabwell ends and is not saved anywhere; enter it again after the next start.")
        .arg(why);
}

QString extensionsText(const QStringList& extensions) {
    return extensions.join(QLatin1Char(' '));
}

// "WEBP .gif webp" gives ".webp", ".gif": lower case first, then the missing dot, so that the
// duplicate test sees equal texts. The order of first appearance is kept.
QStringList extensionsFromText(const QString& text) {
    QStringList extensions;
    for (const QString& word : text.toLower().split(QLatin1Char(' '), Qt::SkipEmptyParts)) {
        const QString extension = word.startsWith(QLatin1Char('.')) ? word : QLatin1Char('.') + word;
        if (!extensions.contains(extension))
            extensions << extension;
    }
    return extensions;
}

// Members are assigned one by one, so a throw leaves those before it already changed. SilentStart
// and CloakedName are not read here and keep their values.
QString LoadSettings(AppSettings& s, const SettingsStore& store, SecretStore& secrets,
                     const QString& baseDir) {
    using namespace SettingsRead;
    const AppSettings& d = defaultSettings();
    s.FirstRun = onOnlyIfYes(store, SettingsKey::FirstRun, yesNo(d.FirstRun));
    // The default PartsDir ends in a slash and the default DownloadPath does not.
    s.PartsDir = store.read(SettingsKey::PartsDir, baseDir + QStringLiteral("/Parts/"));
    s.DownloadPath = store.read(SettingsKey::DownloadPath, baseDir + QStringLiteral("/Downloads"));
    // Stored as a number, unlike the other switches: any value but 0 is on, and "Yes" would throw.
    s.DupeChecking = int16(store, SettingsKey::DupeChecking, d.DupeChecking ? 1 : 0) != 0;
    s.CrossPostThreshold = int16(store, SettingsKey::CrossPostThreshold, d.CrossPostThreshold);
    s.MinutesToWaitBeforeReset =
        int16(store, SettingsKey::MinutesToWaitBeforeReset, d.MinutesToWaitBeforeReset);
    s.RemovePartsOn = onOnlyIfYes(store, SettingsKey::RemovePartsOn, yesNo(d.RemovePartsOn));
    s.RemovePartsDays = int16(store, SettingsKey::RemovePartsDays, d.RemovePartsDays);
    s.RotateGroupsOn = onOnlyIfYes(store, SettingsKey::RotateGroupsOn, yesNo(d.RotateGroupsOn));
    s.RotateGroupsNo = int16(store, SettingsKey::RotateGroupsNo, d.RotateGroupsNo);
    s.SecondsBetweenRounds = int16(store, SettingsKey::SecondsBetweenRounds, d.SecondsBetweenRounds);
    s.SilentServerMinutes = int16(store, SettingsKey::SilentServerMinutes, d.SilentServerMinutes);
    // On unless stored as "No": on by default.
    s.ShowPics = onUnlessNo(store, SettingsKey::ShowPics);
    s.DownloadMovies = onUnlessNo(store, SettingsKey::DownloadMovies);
    s.DownloadImages = onUnlessNo(store, SettingsKey::DownloadImages);
    s.NewsServer = store.read(SettingsKey::NewsServer, d.NewsServer);
    s.PasswordRequired = onOnlyIfYes(store, SettingsKey::PasswordRequired, yesNo(d.PasswordRequired));
    s.UserName = store.read(SettingsKey::UserName, d.UserName);
    // A count outside 1..kMostConnections (written by hand) is not used:
    // never more connections than the window allows.
    s.Connections = int16(store, SettingsKey::Connections, d.Connections);
    // 0 or 51 falls back to the default 1, but 40000 has already thrown as an overflow in int16.
    if (s.Connections < 1 || s.Connections > kMostConnections)
        s.Connections = d.Connections;

    // The protected value first; a clear value of an earlier installation is
    // still used until the next change moves it (storePassword).
    const SecretStore::Result secret = secrets.read(SettingsKey::Password);
    // An entry that is found wins even when its value is empty.
    s.Password = secret.found ? secret.value : store.read(SettingsKey::Password, {});

    // The three arguments select SettingsRead::trueFalse over the one-argument function that
    // writes the text.
    s.SaveHeaders = trueFalse(store, SettingsKey::SaveHeaders, d.SaveHeaders);
    s.ExtensionsOff = extensionsFromText(store.read(SettingsKey::ExtensionsOff, {}));
    s.Compress = onUnlessNo(store, SettingsKey::Compress);
    s.FillServer = store.read(SettingsKey::FillServer, d.FillServer);
    s.FillUserName = store.read(SettingsKey::FillUserName, d.FillUserName);
    s.FillConnections = int16(store, SettingsKey::FillConnections, d.FillConnections);
    if (s.FillConnections < 1 || s.FillConnections > kMostConnections)
        s.FillConnections = d.FillConnections;
    // Asked only when there is a fill server: a store that does not answer
    // was told about with the main password already.
    if (!s.FillServer.trimmed().isEmpty() && secret.ok)
        s.FillPassword = secrets.read(SettingsKey::FillPassword).value;
    return secret.ok ? QString() : secret.error;
}

QString storePassword(AppSettings& settings, SettingsStore& store, SecretStore& secrets,
                      const QString& password) {
    // Set before the write, so a failed write still leaves the new password usable for this run.
    settings.Password = password;
    const QString why = secrets.write(SettingsKey::Password, password);
    // The clear value is removed either way: it is an old secret, and a new one
    // that could not be protected lives in memory only.
    if (store.contains(SettingsKey::Password))
        store.remove(SettingsKey::Password);
    return why.isEmpty() ? QString()
                         : secretStoreProblemText(why) +
                               QStringLiteral(" A scan without a window (grabwell --scan) will not have it.");
}

// Needs no SettingsStore, as LoadSettings never looks for a clear copy of this password.
QString storeFillPassword(AppSettings& settings, SecretStore& secrets, const QString& password) {
    settings.FillPassword = password;
    const QString why = secrets.write(SettingsKey::FillPassword, password);
    return why.isEmpty() ? QString()
                         : secretStoreProblemText(why) +
                               QStringLiteral(" A scan without a window (grabwell --scan) will not have it.");
}
