#pragma once

#include <QFile>
#include <QString>

#include <unistd.h>

// A directory that is there and takes new files: the same test for every
// layer that writes into a folder the user chose.
inline bool directoryTakesNewFiles(const QString& dir) {
    return ::access(QFile::encodeName(dir).constData(), W_OK | X_OK) == 0;
}
