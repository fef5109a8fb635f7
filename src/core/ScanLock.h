#pragma once

#include <QString>

// One scan at a time per database: an advisory lock (flock) on a file beside
// the database, "<database>.lock", that the headless scanner and the window
// both take before a run. The kernel drops the lock when its holder ends in
// any way, a kill included, so none is ever left behind; the file itself
// stays and names its last holder.
class ScanLock final {
public:
    // holder: who this process is, in words ("grabwell --scan").
    ScanLock(const QString& databasePath, QString holder);
    ~ScanLock();
    ScanLock(const ScanLock&) = delete;
    ScanLock& operator=(const ScanLock&) = delete;

    // Takes the lock without waiting. False when another holds it (see
    // holderText) or the file cannot be used (see holderText too). A lock
    // file that is a symbolic link, or not a plain file of its own, is
    // refused and never written: in a shared directory another user may
    // have planted it to have the holder's line written elsewhere.
    bool tryLock();
    // After a failed tryLock: whether another process holds the lock, rather
    // than the lock file being unusable.
    bool heldByAnother() const { return m_heldByAnother; }
    void unlock();
    bool isLocked() const { return m_fd >= 0; }

    // After a failed tryLock: who holds the lock, as its holder wrote it
    // ("grabwell --scan, process 1234 on host, since 2026-12-20 17:30:01"),
    // or why the lock file could not be used.
    const QString& holderText() const { return m_holderText; }
    QString filePath() const { return m_path; }

    // The message the user sees when a scan is refused for the lock.
    static QString refusedText(const QString& databasePath, const QString& holderText);
    // After a failed tryLock, the message the user sees: refusedText when
    // another holds the lock, otherwise why the lock file cannot be used.
    QString refusalText(const QString& databasePath) const;

private:
    QString m_path;
    QString m_holder;
    QString m_holderText;
    bool m_heldByAnother = false;
    int m_fd = -1;
};
