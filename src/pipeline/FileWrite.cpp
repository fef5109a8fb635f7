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

void writeAll(QFileDevice& file, const char* data, qint64 size, long diskFullNumber) {
    while (size > 0) {
        const qint64 written = file.write(data, size);
        if (written <= 0)
            throw failure(file, diskFullNumber);
        data += written;
        size -= written;
    }
}

ScratchFile::ScratchFile(const QString& path, long missingDirNumber, long diskFullNumber)
    : m_path(path)
    , m_diskFullNumber(diskFullNumber) {
    requireDirectory(path, missingDirNumber);
    // Refused now rather than when it is named, possibly much later.
    if (QFileInfo(path).isDir())
        throw AppError(ErrorNumber::PathFileAccess,
                       QStringLiteral("Cannot write %1: Is a directory").arg(path));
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
    m_scratchName = path + kScratchSuffix;
    m_file.setFileName(m_scratchName);
    if (!m_file.open(QIODevice::WriteOnly | QIODevice::Truncate | QIODevice::Unbuffered))
        throw failure(m_file, diskFullNumber);
}

ScratchFile::~ScratchFile() {
    if (!m_named && !m_scratchName.isEmpty())
        QFile::remove(m_scratchName);
}

void ScratchFile::name() {
    if (m_named)
        return;
    const QByteArray target = QFile::encodeName(m_path);
    if (m_scratchName.isEmpty()) {
        // An unnamed file is given a name by linking it. Where a file of
        // that name is in the way, it is linked beside it and renamed over
        // it, so that the name never stands empty.
        const QByteArray self = "/proc/self/fd/" + QByteArray::number(m_file.handle());
        if (::linkat(AT_FDCWD, self.constData(), AT_FDCWD, target.constData(), AT_SYMLINK_FOLLOW) != 0) {
            if (errno != EEXIST)
                throw systemFailure(m_path, m_diskFullNumber);
            const QByteArray beside = QFile::encodeName(m_path + kScratchSuffix);
            ::unlink(beside.constData()); // one left by an earlier run
            if (::linkat(AT_FDCWD, self.constData(), AT_FDCWD, beside.constData(), AT_SYMLINK_FOLLOW) != 0)
                throw systemFailure(m_path, m_diskFullNumber);
            if (std::rename(beside.constData(), target.constData()) != 0) {
                const int error = errno;
                ::unlink(beside.constData());
                errno = error;
                throw systemFailure(m_path, m_diskFullNumber);
            }
        }
    } else if (std::rename(QFile::encodeName(m_scratchName).constData(), target.constData()) != 0) {
        throw systemFailure(m_path, m_diskFullNumber);
    }
    m_named = true;
}

void ScratchFile::syncData() {
    if (::fdatasync(m_file.handle()) != 0)
        throw systemFailure(m_path, m_diskFullNumber);
}

void ScratchFile::commit() {
    name();
    m_file.close();
}

void ScratchFile::commitDurably() {
    syncData();
    commit();
    syncDirectory(QFileInfo(m_path).absolutePath(), m_diskFullNumber);
}

void syncDirectory(const QString& dir, long diskFullNumber) {
    const int fd = ::open(QFile::encodeName(dir).constData(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (fd < 0)
        throw systemFailure(dir, diskFullNumber);
    const int synced = ::fsync(fd);
    const int error = errno;
    ::close(fd);
    errno = error;
    if (synced != 0)
        throw systemFailure(dir, diskFullNumber);
}

} // namespace FileWrite
