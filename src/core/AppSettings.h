#pragma once

#include <QString>
#include <QStringList>

#include <cstdint>

class SettingsStore;
class SecretStore;

namespace SettingsKey {
inline const QString FirstRun = QStringLiteral("FirstRun");
inline const QString PartsDir = QStringLiteral("PartsDir");
inline const QString DownloadPath = QStringLiteral("DownloadPath");
inline const QString DupeChecking = QStringLiteral("DupeChecking");
inline const QString CrossPostThreshold = QStringLiteral("CrossPostThreshold");
inline const QString MinutesToWaitBeforeReset = QStringLiteral("MinutesToWaitBeforeReset");
inline const QString RemovePartsOn = QStringLiteral("RemovePartsOn");
inline const QString RemovePartsDays = QStringLiteral("RemovePartsDays");
inline const QString RotateGroupsOn = QStringLiteral("RotateGroupsOn");
inline const QString RotateGroupsNo = QStringLiteral("RotateGroupsNo");
inline const QString SecondsBetweenRounds = QStringLiteral("SecondsBetweenRounds");
inline const QString SilentServerMinutes = QStringLiteral("SilentServerMinutes");
inline const QString ShowPics = QStringLiteral("ShowPics");
inline const QString DownloadMovies = QStringLiteral("DownloadMovies");
inline const QString DownloadImages = QStringLiteral("DownloadImages");
inline const QString NewsServer = QStringLiteral("NewsServer");
inline const QString PasswordRequired = QStringLiteral("PasswordRequired");
inline const QString Connections = QStringLiteral("Connections");
inline const QString UserName = QStringLiteral("UserName");
inline const QString Password = QStringLiteral("Password");
inline const QString SaveHeaders = QStringLiteral("SaveHeaders");
inline const QString SilentStart = QStringLiteral("SilentStart");
inline const QString CloakedName = QStringLiteral("CloakedName");
inline const QString ExtensionsOff = QStringLiteral("ExtensionsOff");
inline const QString Compress = QStringLiteral("Compress");
inline const QString FillServer = QStringLiteral("FillServer");
inline const QString FillUserName = QStringLiteral("FillUserName");
inline const QString FillConnections = QStringLiteral("FillConnections");
// The fill server's password: a secret store entry, never a settings key.
inline const QString FillPassword = QStringLiteral("FillPassword");
inline const QString Top = QStringLiteral("Top");
inline const QString Left = QStringLiteral("Left");
inline const QString Width = QStringLiteral("Width");
inline const QString Height = QStringLiteral("Height");
} // namespace SettingsKey

inline const QString kProgramTitle = QStringLiteral("Grabwell");
// The most connections the Connections setting allows (providers sell 20 to 50).
constexpr std::int16_t kMostConnections = 50;
inline const QString kNoServerText = QStringLiteral("Enter your news server here.");

// The in-memory copy of the settings, one member per key, named as the key.
// The members' initial values are the settings' defaults, written only here:
// whatever reads a setting that may be missing falls back on defaultSettings().
struct AppSettings {
    bool FirstRun = true;
    QString PartsDir;
    QString DownloadPath;
    bool DupeChecking = true;
    std::int16_t CrossPostThreshold = 10;
    std::int16_t MinutesToWaitBeforeReset = 2;
    bool RemovePartsOn = true;
    std::int16_t RemovePartsDays = 14;
    bool RotateGroupsOn = true;
    std::int16_t RotateGroupsNo = 5;
    // The rest after a round over the enabled groups that found nothing new.
    std::int16_t SecondsBetweenRounds = 60;
    // A scan without a window whose server has not answered for this many
    // minutes (its rest between rounds aside) ends as failed; 0: never.
    std::int16_t SilentServerMinutes = 30;
    bool ShowPics = true;
    bool DownloadMovies = true;
    bool DownloadImages = true;
    QString NewsServer = kNoServerText;
    bool PasswordRequired = false;
    QString UserName;
    QString Password;
    // Connections to the news server at once: the scan's own, and the rest
    // for fetching articles (1..kMostConnections).
    std::int16_t Connections = 1;
    bool SaveHeaders = false;
    bool SilentStart = false;
    QString CloakedName = kProgramTitle;
    // The extensions of the recogniser's table turned off on the Settings
    // window, in lower case with their dot (".webp"); stored as one text,
    // separated by blanks.
    QStringList ExtensionsOff;
    // The news connection is compressed (COMPRESS DEFLATE) when the server
    // offers it.
    bool Compress = true;
    // A second server asked by message-id for what the news server lacks,
    // in the form of the server box (ServerAddress.h); empty: none. Its
    // user name, its password (in the secret store only) and how many
    // connections to it at once (1..kMostConnections).
    QString FillServer;
    QString FillUserName;
    QString FillPassword;
    std::int16_t FillConnections = 1;
};

// A fresh user's settings. PartsDir and DownloadPath are empty: their
// defaults are made from the program's directory (LoadSettings).
const AppSettings& defaultSettings();

// Reading rules. Each throws AppError 13 (Type mismatch) or 6 (Overflow) for a
// stored text that cannot be read as its type; a missing key gives the default.
namespace SettingsRead {
// "Yes"/"No" keys that are on unless the text is exactly "No".
bool onUnlessNo(const SettingsStore& store, const QString& key);
// "Yes"/"No" keys that are on only when the text is exactly "Yes".
bool onOnlyIfYes(const SettingsStore& store, const QString& key, const QString& defaultText);
// "True"/"False" keys.
bool trueFalse(const SettingsStore& store, const QString& key, bool defaultValue);
std::int16_t int16(const SettingsStore& store, const QString& key, std::int16_t defaultValue);
// Window position values, stored as single-precision numbers of twips.
float single(const SettingsStore& store, const QString& key, float defaultValue);
} // namespace SettingsRead

// ExtensionsOff as stored, and read back: lower case, each with its dot.
QString extensionsText(const QStringList& extensions);
QStringList extensionsFromText(const QString& text);

// The texts booleans are written as.
QString yesNo(bool value);
QString trueFalse(bool value);

// Reads every scanning setting in the order of the key table. baseDir is the
// directory the default PartsDir and DownloadPath are made from. Returns an
// empty text, or why the secret store could not be read.
QString LoadSettings(AppSettings& settings, const SettingsStore& store, SecretStore& secrets,
                     const QString& baseDir);

// Stores the password in the secret store and removes any clear value left by
// an earlier installation. The in-memory value is always updated. Returns an
// empty text, or the plain-words message for a secret store that did not answer.
QString storePassword(AppSettings& settings, SettingsStore& store, SecretStore& secrets,
                      const QString& password);

// The same for the fill server's password, under an entry of its own.
QString storeFillPassword(AppSettings& settings, SecretStore& secrets, const QString& password);

// The message for a secret store that did not answer.
QString secretStoreProblemText(const QString& why);
