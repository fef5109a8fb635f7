#pragma once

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
void writeAll(QSaveFile& file, const char* data, qint64 size, long diskFullNumber);
// Renames the whole file into place.
void commit(QSaveFile& file, long diskFullNumber);

} // namespace FileWrite
