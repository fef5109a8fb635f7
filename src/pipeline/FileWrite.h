#pragma once

#include <QFile>
#include <QSaveFile>
#include <QString>

// Writing whole files under a temporary name, with failures as error numbers:
// a full disk throws diskFullNumber (61 for the program's own files, 61704 for
// the decoder's), any other failure 75.
namespace FileWrite {

// Opens path for writing through a temporary file in the same directory;
// a missing directory throws missingDirNumber (76 or 20013).
void open(QSaveFile& file, long missingDirNumber, long diskFullNumber);
// Writes everything, retrying short writes: a disk that fills up gives a short
// write first and its error only on the next one.
void writeAll(QFileDevice& file, const char* data, qint64 size, long diskFullNumber);
// Flushes the whole file to disk and renames it into place.
void commit(QSaveFile& file, long diskFullNumber);

// For a file that is read back at once and can be made again if the process
// ends before it is used: written under path + ".joining" and renamed into
// place without waiting for the disk.
void openScratch(QFile& file, const QString& path, long missingDirNumber, long diskFullNumber);
void commitScratch(QFile& file, const QString& path, long diskFullNumber);

} // namespace FileWrite
