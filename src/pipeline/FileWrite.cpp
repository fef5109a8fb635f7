#include "pipeline/FileWrite.h"

#include "core/AppError.h"

#include <QDir>
#include <QFileInfo>

#include <cerrno>
#include <cstdio>
#include <cstring>

namespace {

AppError failure(const QFileDevice& file, long diskFullNumber)
{
    if (file.error() == QFileDevice::ResourceError)
        return AppError(diskFullNumber, QStringLiteral("Disk full"));
    return AppError(ErrorNumber::PathFileAccess,
                    QStringLiteral("Cannot write %1: %2").arg(file.fileName(), file.errorString()));
}

void requireDirectory(const QString& path, long missingDirNumber)
{
    const QFileInfo target(path);
    if (!target.absoluteDir().exists())
        throw AppError(missingDirNumber, QStringLiteral("Path not found: %1").arg(target.absolutePath()));
}

} // namespace

namespace FileWrite {

void open(QSaveFile& file, long missingDirNumber, long diskFullNumber)
{
    requireDirectory(file.fileName(), missingDirNumber);
    file.setDirectWriteFallback(false);
    if (!file.open(QIODevice::WriteOnly | QIODevice::Unbuffered))
        throw failure(file, diskFullNumber);
}

void writeAll(QFileDevice& file, const char* data, qint64 size, long diskFullNumber)
{
    while (size > 0) {
        const qint64 written = file.write(data, size);
        if (written <= 0)
            throw failure(file, diskFullNumber);
        data += written;
        size -= written;
    }
}

void commit(QSaveFile& file, long diskFullNumber)
{
    if (!file.commit())
        throw failure(file, diskFullNumber);
}

void openScratch(QFile& file, const QString& path, long missingDirNumber, long diskFullNumber)
{
    requireDirectory(path, missingDirNumber);
    file.setFileName(path + QStringLiteral(".joining"));
    if (!file.open(QIODevice::WriteOnly | QIODevice::Truncate | QIODevice::Unbuffered))
        throw failure(file, diskFullNumber);
}

void commitScratch(QFile& file, const QString& path, long diskFullNumber)
{
    file.close();
    if (file.error() != QFileDevice::NoError)
        throw failure(file, diskFullNumber);
    // rename(2) replaces a file left under the name by an earlier run.
    if (std::rename(QFile::encodeName(file.fileName()).constData(), QFile::encodeName(path).constData()) != 0)
        throw AppError(ErrorNumber::PathFileAccess,
                       QStringLiteral("Cannot rename %1: %2").arg(file.fileName(), QString::fromLocal8Bit(std::strerror(errno))));
}

} // namespace FileWrite
