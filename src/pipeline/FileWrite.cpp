#include "pipeline/FileWrite.h"

#include "core/AppError.h"

#include <QDir>
#include <QFileInfo>

namespace {

AppError failure(const QSaveFile& file, long diskFullNumber)
{
    if (file.error() == QFileDevice::ResourceError)
        return AppError(diskFullNumber, QStringLiteral("Disk full"));
    return AppError(ErrorNumber::PathFileAccess,
                    QStringLiteral("Cannot write %1: %2").arg(file.fileName(), file.errorString()));
}

} // namespace

namespace FileWrite {

void open(QSaveFile& file, long missingDirNumber, long diskFullNumber)
{
    const QFileInfo target(file.fileName());
    if (!target.absoluteDir().exists())
        throw AppError(missingDirNumber, QStringLiteral("Path not found: %1").arg(target.absolutePath()));
    file.setDirectWriteFallback(false);
    if (!file.open(QIODevice::WriteOnly | QIODevice::Unbuffered))
        throw failure(file, diskFullNumber);
}

void writeAll(QSaveFile& file, const char* data, qint64 size, long diskFullNumber)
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

} // namespace FileWrite
