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
// Opens path for writing in place, truncated: for a file that is rebuilt
// whole whenever it is needed, so that neither the rename nor the flush to
// disk is worth their time.
void openInPlace(QFile& file, long missingDirNumber, long diskFullNumber);
// Writes everything, retrying short writes: a disk that fills up gives a short
// write first and its error only on the next one.
void writeAll(QFileDevice& file, const char* data, qint64 size, long diskFullNumber);
// Renames the whole file into place.
void commit(QSaveFile& file, long diskFullNumber);
// Closes a file opened in place.
void close(QFile& file, long diskFullNumber);

} // namespace FileWrite
