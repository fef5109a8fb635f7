#pragma once

#include <QFile>
#include <QSaveFile>
#include <QString>

// Writing whole files under a temporary name, with failures as error numbers:
// a full disk throws diskFullNumber (61 for the program's own files, 61704 for
// the decoder's), any other failure 75.
namespace FileWrite {

// The name a ScratchFile has while it is written, where it needs one.
inline const QString kScratchSuffix = QStringLiteral(".joining");

// A directory that is there and takes new files. A write that fails in a
// directory that does not tells of the directory, not of the one file.
bool writableDirectory(const QString& dir);

// Opens path for writing through a temporary file in the same directory;
// a missing directory throws missingDirNumber (76 or 20013).
void open(QSaveFile& file, long missingDirNumber, long diskFullNumber);
// Writes everything, retrying short writes: a disk that fills up gives a short
// write first and its error only on the next one.
void writeAll(QFileDevice& file, const char* data, qint64 size, long diskFullNumber);
// Flushes the whole file to disk and renames it into place.
void commit(QSaveFile& file, long diskFullNumber);

// A file that is read back at once and can be made again if the process ends
// before it is used (the joined text of a multi-part file). Like a QSaveFile
// it has no name until it is whole, so that a killed process leaves nothing
// behind, but it does not wait for the disk. Where the file system has no
// unnamed files it is written under path + kScratchSuffix.
class ScratchFile {
public:
    // A missing directory throws missingDirNumber.
    ScratchFile(const QString& path, long missingDirNumber, long diskFullNumber);
    ~ScratchFile(); // one never committed is gone
    // Everything, as writeAll does.
    void write(const char* data, qint64 size) { writeAll(m_file, data, size, m_diskFullNumber); }
    // Puts the whole file in place of whatever has the name.
    void commit();

private:
    QString m_path;
    QString m_named; // the fallback's name while it is written
    long m_diskFullNumber;
    QFile m_file;
    bool m_committed = false;
};

} // namespace FileWrite
