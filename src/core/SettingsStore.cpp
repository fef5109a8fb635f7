/*
 * Keeps text settings in one INI file through QSettings. Keys pass through keyPath, so reading,
 * writing and removing agree on the section. write and remove end in sync(), which throws an
 * AppError when the file cannot be accessed.
 */
#include "core/SettingsStore.h"

#include "core/AppError.h"

#include <QFile>
#include <QFileInfo>
#include <QStandardPaths>
#include <QStringList>

namespace {
const QString kSection = QStringLiteral("TheSection");
const QString kApplication = QStringLiteral("Grabwell");

QString keyPath(const QString& key) {
    return kSection + QLatin1Char('/') + key;
}
} // namespace

QString SettingsStore::defaultFilePath() {
    return QStandardPaths::writableLocation(QStandardPaths::GenericConfigLocation) + QLatin1Char('/') +
           kApplication + QLatin1Char('/') + kApplication + QStringLiteral(".conf");
}

SettingsStore::SettingsStore() {
    const QString path = defaultFilePath();
    const QString earlier = QFileInfo(path).path() + QLatin1Char('/') + kApplication + QStringLiteral(".ini");
    // An existing .conf wins and leaves the .ini alone. The rename comes before QSettings is given
    // the path, so that it reads the moved values.
    if (!QFileInfo::exists(path) && QFileInfo::exists(earlier))
        QFile::rename(earlier, path);
    m_settings = std::make_unique<QSettings>(path, QSettings::IniFormat);
}

SettingsStore::SettingsStore(const QString& filePath)
    : m_settings(std::make_unique<QSettings>(filePath, QSettings::IniFormat)) {}

QString SettingsStore::read(const QString& key, const QString& defaultValue) const {
    const QVariant value = m_settings->value(keyPath(key));
    // Invalid means the key is absent. A key stored with an empty text is valid and returns that
    // text, not the default.
    if (!value.isValid())
        return defaultValue;
    // A hand-written value with commas comes back as a list; it is still one text.
    if (value.typeId() == QMetaType::QStringList)
        return value.toStringList().join(QStringLiteral(", "));
    return value.toString();
}

bool SettingsStore::contains(const QString& key) const {
    return m_settings->contains(keyPath(key));
}

void SettingsStore::write(const QString& key, const QString& text) {
    // QSettings quotes a text with commas in the file, so "a,b" written here reads back as one
    // string and not as a list.
    m_settings->setValue(keyPath(key), text);
    sync();
}

void SettingsStore::remove(const QString& key) {
    m_settings->remove(keyPath(key));
    sync();
}

QString SettingsStore::filePath() const {
    return m_settings->fileName();
}

void SettingsStore::sync() {
    // setValue and remove change only the copy in memory; this brings the change to disk, and
    // status() tells of a failure only afterwards.
    m_settings->sync();
    if (m_settings->status() == QSettings::AccessError)
        throw AppError(ErrorNumber::PathFileAccess,
                       QStringLiteral("Path/File access error: cannot write ") + m_settings->fileName());
}
