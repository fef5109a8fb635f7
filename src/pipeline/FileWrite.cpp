#include "pipeline/FileWrite.h"

#include "core/AppError.h"

#include <QDir>
#include <QFileInfo>

#include <cerrno>
#include <cstdio>
#include <cstring>

#include <fcntl.h>
#include <unistd.h>

namespace {

AppError failure(const QFileDevice& file, long diskFullNumber) {
    if (file.error() == QFileDevice::ResourceError)
        return AppError(diskFullNumber, QStringLiteral("Disk full"));
    return AppError(ErrorNumber::PathFileAccess,
                    QStringLiteral("Cannot write %1: %2").arg(file.fileName(), file.errorString()));
}

// A failed system call, by its errno.
AppError systemFailure(const QString& path, long diskFullNumber) {
    if (errno == ENOSPC || errno == EDQUOT)
        return AppError(diskFullNumber, QStringLiteral("Disk full"));
    return AppError(
        ErrorNumber::PathFileAccess,
        QStringLiteral("Cannot write %1: %2").arg(path, QString::fromLocal8Bit(std::strerror(errno))));
}

void requireDirectory(const QString& path, long missingDirNumber) {
    const QFileInfo target(path);
    if (!target.absoluteDir().exists())
        throw AppError(missingDirNumber, QStringLiteral("Path not found: %1").arg(target.absolutePath()));
}

} // namespace

namespace FileWrite {

bool writableDirectory(const QString& dir) {
    return ::access(QFile::encodeName(dir).constData(), W_OK | X_OK) == 0;
}

void open(QSaveFile& file, long missingDirNumber, long diskFullNumber) {
    requireDirectory(file.fileName(), missingDirNumber);
    file.setDirectWriteFallback(false);
    if (!file.open(QIODevice::WriteOnly | QIODevice::Unbuffered))
        throw failure(file, diskFullNumber);
}

void writeAll(QFileDevice& file, const char* data, qint64 size, long diskFullNumber) {
    while (size > 0) {
        const qint64 written = file.write(data, size);
        if (written <= 0)
            throw failure(file, diskFullNumber);
        data += written;
        size -= written;
    }
}

void commit(QSaveFile& file, long diskFullNumber) {
    if (!file.commit())
        throw failure(file, diskFullNumber);
}

ScratchFile::ScratchFile(const QString& path, long missingDirNumber, long diskFullNumber)
    : m_path(path)
    , m_diskFullNumber(diskFullNumber) {
    requireDirectory(path, missingDirNumber);
    const QByteArray dir = QFile::encodeName(QFileInfo(path).absolutePath());
    const int fd = ::open(dir.constData(), O_TMPFILE | O_WRONLY | O_CLOEXEC, 0666);
    if (fd >= 0) {
        if (m_file.open(fd, QIODevice::WriteOnly | QIODevice::Unbuffered, QFileDevice::AutoCloseHandle))
            return;
        ::close(fd);
        throw failure(m_file, diskFullNumber);
    }
    if (errno != EOPNOTSUPP && errno != EISDIR && errno != EINVAL)
        throw systemFailure(path, diskFullNumber);
    m_named = path + kScratchSuffix;
    m_file.setFileName(m_named);
    if (!m_file.open(QIODevice::WriteOnly | QIODevice::Truncate | QIODevice::Unbuffered))
        throw failure(m_file, diskFullNumber);
}

ScratchFile::~ScratchFile() {
    if (!m_committed && !m_named.isEmpty())
        QFile::remove(m_named);
}

void ScratchFile::commit() {
    const QByteArray target = QFile::encodeName(m_path);
    if (m_named.isEmpty()) {
        // An unnamed file is given a name by linking it, which no name may
        // be in the way of: one left there by an earlier run goes first.
        if (::unlink(target.constData()) != 0 && errno != ENOENT)
            throw systemFailure(m_path, m_diskFullNumber);
        const QByteArray self = "/proc/self/fd/" + QByteArray::number(m_file.handle());
        if (::linkat(AT_FDCWD, self.constData(), AT_FDCWD, target.constData(), AT_SYMLINK_FOLLOW) != 0)
            throw systemFailure(m_path, m_diskFullNumber);
        m_file.close();
    } else {
        m_file.close();
        if (std::rename(QFile::encodeName(m_named).constData(), target.constData()) != 0)
            throw systemFailure(m_path, m_diskFullNumber);
    }
    m_committed = true;
}

} // namespace FileWrite
