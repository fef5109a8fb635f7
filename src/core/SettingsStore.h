#pragma once

#include <QSettings>
#include <QString>

#include <memory>

// The per-user settings store: text values under application "Grabwell",
// section "TheSection". A missing key reads as the caller's default.
class SettingsStore {
public:
    // The user's own store, defaultFilePath(). A Grabwell.ini left there by
    // an earlier version becomes Grabwell.conf when no Grabwell.conf exists.
    SettingsStore();
    // A store in a given file (tests, demo).
    explicit SettingsStore(const QString& filePath);

    QString read(const QString& key, const QString& defaultValue) const;
    bool contains(const QString& key) const;
    // Written to disk at once: the program may end through Esc at any moment.
    void write(const QString& key, const QString& text);
    void remove(const QString& key);
    QString filePath() const;
    // $XDG_CONFIG_HOME/Grabwell/Grabwell.conf (~/.config/Grabwell/Grabwell.conf).
    static QString defaultFilePath();

private:
    void sync();
    std::unique_ptr<QSettings> m_settings;
};
