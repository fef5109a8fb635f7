#pragma once

#include <QString>

// Writing whole files under a temporary name, with failures as error numbers:
// a full disk throws diskFullNumber (61 for the program's own files, 61704 for
// the decoder's), a link where the program would write 70, any other failure
// 75.
//
// Nothing is written through a link: the program makes no links, so one in a
// directory it writes to was put there by someone else, possibly to have the
// program write over a file of the user's elsewhere. A file is created new
// under a name nothing had (O_EXCL, O_NOFOLLOW), or unnamed; it is named by
// linkat or rename, which put the file itself in place of a link of that
// name, never into the link's target.
namespace FileWrite {

// The name a ScratchFile has while it is written, where it needs one.
inline const QString kScratchSuffix = QStringLiteral(".joining");

// A directory that is there and takes new files. A write that fails in a
// directory that does not tells of the directory, not of the one file.
bool writableDirectory(const QString& dir);

// A file written under no name until it is whole, so that a killed process
// leaves nothing behind: a decoded file, a part file. Writing it does not
// wait for the disk; commitDurably does, and a FlushGroup does it for many
// files at once. Where the file
// system has no unnamed files it is written under path + kScratchSuffix.
// It may be written on one thread and named on another.
class ScratchFile {
public:
    // A missing directory throws missingDirNumber; a directory with the
    // file's name is refused when the file is named.
    ScratchFile(const QString& path, long missingDirNumber, long diskFullNumber);
    ~ScratchFile(); // one never named is gone
    ScratchFile(const ScratchFile&) = delete;
    ScratchFile& operator=(const ScratchFile&) = delete;
    // What would refuse the file, found before anything is written: a
    // missing directory (missingDirNumber), a directory with the file's
    // name or one that takes no new file (75), a link at its scratch name
    // (70; refused on every file system alike, though only one without
    // unnamed files would write there).
    static void checkPath(const QString& path, long missingDirNumber);
    // Everything, retrying short writes: a disk that fills up gives a short
    // write first and its error only on the next one.
    void write(const char* data, qint64 size);
    const QString& path() const { return m_path; }
    int handle() const { return m_fd; }

    // Puts the whole file in place of whatever has the name (a link
    // included, not what it points to), in one step, and keeps it open.
    void name();
    // Names it only where nothing has the name yet; false, and it stays
    // unnamed, when something has (a file, a link, anything).
    bool nameIfFree();
    // Waits until the bytes written are on the disk.
    void syncData();
    // Names it (where not done yet) and closes it.
    void commit();
    // Bytes, name and directory entry on the disk before it returns.
    void commitDurably();

private:
    QString m_path;
    QString m_scratchName; // the fallback's name while it is written
    long m_diskFullNumber;
    int m_fd = -1;
    bool m_named = false;
};

// Waits until the entries of a directory (new names, renames) are on the disk.
void syncDirectory(const QString& dir, long diskFullNumber);

// A file written piece by piece where each piece belongs, under its own name
// from the start: the file of a yEnc set, decoded part by part in the parts
// directory. Opened where it is (never through a link, never a directory)
// or made new; only what is synced of it counts.
class PlacedFile {
public:
    PlacedFile(const QString& path, long missingDirNumber, long diskFullNumber);
    ~PlacedFile();
    // What would refuse the file, found before anything is written, as
    // ScratchFile::checkPath finds it; a link at its name too (70).
    static void checkPath(const QString& path, long missingDirNumber);
    PlacedFile(const PlacedFile&) = delete;
    PlacedFile& operator=(const PlacedFile&) = delete;
    // Everything, at offset, retrying short writes.
    void writeAt(qint64 offset, const char* data, qint64 size);
    void syncData();
    const QString& path() const { return m_path; }
    int handle() const { return m_fd; }
    // Made new by this object: its name is not on the disk until its
    // directory is synced.
    bool created() const { return m_created; }

private:
    QString m_path;
    long m_diskFullNumber;
    int m_fd = -1;
    bool m_created = false;
};

// Puts the whole file at source also at target, in place of whatever has
// that name (a link included, never written through): a second name for it
// where both are on one file system, else a copy, written under no name and
// synced before it is named. The target's directory is the caller's to sync.
void placeAt(const QString& source, const QString& target, long missingDirNumber, long diskFullNumber);

} // namespace FileWrite
