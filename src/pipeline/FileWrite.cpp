#include "pipeline/FileWrite.h"

#include "core/AppError.h"
#include "core/DirectoryAccess.h"

#include <QDir>
#include <QFileInfo>
#include <QScopeGuard>

#include <cerrno>
#include <cstdio>
#include <cstring>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

namespace {

// A failed system call, by its errno.
AppError systemFailure(const QString& path, long diskFullNumber) {
    // A used-up quota counts as a full disk; the caller picks the number for that case.
    if (errno == ENOSPC || errno == EDQUOT)
        return AppError(diskFullNumber, QStringLiteral("Disk full"));
    return AppError(
        ErrorNumber::PathFileAccess,
        QStringLiteral("Cannot write %1: %2").arg(path, QString::fromLocal8Bit(std::strerror(errno))));
}

// Refuses a link at the name a file of the program's is written under.
void refuseLink(const QString& path, const QString& name) {
    struct stat st {};
    if (::lstat(QFile::encodeName(name).constData(), &st) == 0 && S_ISLNK(st.st_mode))
        throw AppError(ErrorNumber::PermissionDenied,
                       QStringLiteral("Cannot write %1: %2 is a link this program did not make; nothing is "
                                      "written through it")
                           .arg(path, name));
}

// Opens name as a new file, never through a link. A plain file already there
// is one an earlier run left when it was killed: it goes, and the name is
// made again; a link there is refused.
int createNew(const QString& path, const QString& name, long diskFullNumber) {
    constexpr int kNew = O_CREAT | O_EXCL | O_NOFOLLOW | O_WRONLY | O_CLOEXEC;
    const QByteArray encoded = QFile::encodeName(name);
    int fd = ::open(encoded.constData(), kNew, 0666);
    struct stat st {};
    if (fd < 0 && errno == EEXIST && ::lstat(encoded.constData(), &st) == 0 && S_ISREG(st.st_mode) &&
        ::unlink(encoded.constData()) == 0)
        fd = ::open(encoded.constData(), kNew, 0666);
    if (fd >= 0)
        return fd;
    const int error = errno;
    if (error == EEXIST)
        refuseLink(path, name);
    errno = error;
    throw systemFailure(name, diskFullNumber);
}

// Gives the open file fd the name path, in place of whatever has it. Where
// something is in the way, the file is linked beside it and renamed over it,
// so that the name never stands empty. False (errno EXDEV) when path is on
// another file system; other failures throw.
bool linkInPlace(int fd, const QString& path, long diskFullNumber) {
    const QByteArray target = QFile::encodeName(path);
    const QByteArray self = "/proc/self/fd/" + QByteArray::number(fd);
    if (::linkat(AT_FDCWD, self.constData(), AT_FDCWD, target.constData(), AT_SYMLINK_FOLLOW) == 0)
        return true;
    if (errno == EXDEV)
        return false;
    if (errno != EEXIST)
        throw systemFailure(path, diskFullNumber);
    const QByteArray beside = QFile::encodeName(path + FileWrite::kScratchSuffix);
    ::unlink(beside.constData()); // one left by an earlier run
    if (::linkat(AT_FDCWD, self.constData(), AT_FDCWD, beside.constData(), AT_SYMLINK_FOLLOW) != 0)
        throw systemFailure(path, diskFullNumber);
    if (std::rename(beside.constData(), target.constData()) != 0) {
        const int error = errno;
        ::unlink(beside.constData());
        errno = error;
        throw systemFailure(path, diskFullNumber);
    }
    // A rename onto a second name of the same file (a set's file named
    // again after a run that ended before it recorded it) leaves both.
    ::unlink(beside.constData());
    return true;
}

void requireDirectory(const QString& path, long missingDirNumber) {
    const QFileInfo target(path);
    if (!target.absoluteDir().exists())
        throw AppError(missingDirNumber, QStringLiteral("Path not found: %1").arg(target.absolutePath()));
}

} // namespace

namespace FileWrite {

bool writableDirectory(const QString& dir) {
    return directoryTakesNewFiles(dir);
}

void ScratchFile::checkPath(const QString& path, long missingDirNumber) {
    requireDirectory(path, missingDirNumber);
    // Refused now rather than when it is named, possibly much later.
    if (QFileInfo(path).isDir())
        throw AppError(ErrorNumber::PathFileAccess,
                       QStringLiteral("Cannot write %1: Is a directory").arg(path));
    if (!writableDirectory(QFileInfo(path).absolutePath()))
        throw systemFailure(path, ErrorNumber::DiskFull);
    refuseLink(path, path + kScratchSuffix);
}

ScratchFile::ScratchFile(const QString& path, long missingDirNumber, long diskFullNumber)
    : m_path(path)
    , m_diskFullNumber(diskFullNumber) {
    // A link at the scratch name is refused even where the file is written
    // unnamed (and the name, when used, is unlinked first), so that the
    // user hears of it whatever the file system.
    refuseLink(path, path + kScratchSuffix);
    const QString dir = QFileInfo(path).absolutePath();
    m_fd = ::open(QFile::encodeName(dir).constData(), O_TMPFILE | O_WRONLY | O_CLOEXEC, 0666);
    if (m_fd >= 0)
        return;
    if (errno == ENOENT || errno == ENOTDIR)
        throw AppError(missingDirNumber, QStringLiteral("Path not found: %1").arg(dir));
    if (errno != EOPNOTSUPP && errno != EISDIR && errno != EINVAL)
        throw systemFailure(path, diskFullNumber);
    m_scratchName = path + kScratchSuffix;
    m_fd = createNew(path, m_scratchName, diskFullNumber);
}

ScratchFile::~ScratchFile() {
    if (m_fd >= 0)
        ::close(m_fd);
    // An unnamed file vanishes when its descriptor closes; only the fallback's file has to be
    // removed by name.
    if (!m_named && !m_scratchName.isEmpty())
        QFile::remove(m_scratchName);
}

void ScratchFile::write(const char* data, qint64 size) {
    while (size > 0) {
        const ssize_t written = ::write(m_fd, data, size_t(size));
        if (written < 0 && errno == EINTR)
            continue;
        if (written <= 0)
            throw systemFailure(m_path, m_diskFullNumber);
        // If 60 of 100 bytes were taken, the next round offers the remaining 40 from where the
        // first stopped.
        data += written;
        size -= written;
    }
}

void ScratchFile::name() {
    if (m_named)
        return;
    const QByteArray target = QFile::encodeName(m_path);
    if (m_scratchName.isEmpty()) {
        if (!linkInPlace(m_fd, m_path, m_diskFullNumber))
            throw systemFailure(m_path, m_diskFullNumber);
    } else if (std::rename(QFile::encodeName(m_scratchName).constData(), target.constData()) != 0) {
        throw systemFailure(m_path, m_diskFullNumber);
    }
    m_named = true;
}

bool ScratchFile::nameIfFree() {
    if (m_named)
        return true;
    const QByteArray target = QFile::encodeName(m_path);
    const QByteArray scratch = QFile::encodeName(m_scratchName);
    // linkat and renameat2 with RENAME_NOREPLACE fail with EEXIST on any
    // name that is taken, a link included; the latter serves a file
    // system without hard links.
    const QByteArray self = "/proc/self/fd/" + QByteArray::number(m_fd);
    if (::linkat(AT_FDCWD, self.constData(), AT_FDCWD, target.constData(), AT_SYMLINK_FOLLOW) == 0) {
        if (!scratch.isEmpty())
            ::unlink(scratch.constData());
    } else if (errno == EEXIST) {
        return false;
    } else if (scratch.isEmpty() || ::renameat2(AT_FDCWD, scratch.constData(), AT_FDCWD, target.constData(),
                                                RENAME_NOREPLACE) != 0) {
        if (errno == EEXIST)
            return false;
        throw systemFailure(m_path, m_diskFullNumber);
    }
    m_named = true;
    return true;
}

void ScratchFile::syncData() {
    // This covers the content and the size needed to read it back, not the directory entry;
    // syncDirectory() sees to that.
    if (::fdatasync(m_fd) != 0)
        throw systemFailure(m_path, m_diskFullNumber);
}

void ScratchFile::commit() {
    // Naming comes before closing because the link is made through the open descriptor. If it
    // throws, the destructor still closes the file.
    name();
    const int fd = m_fd;
    // Cleared so that the destructor does not close a number that may by then belong to another
    // file.
    m_fd = -1;
    // The bytes are in the page cache or on the disk already: an error of
    // close itself tells of nothing lost.
    ::close(fd);
}

void ScratchFile::commitDurably() {
    // The bytes go first, so that a crash cannot leave the final name on content that never
    // reached the disk; the directory follows once the new entry exists.
    syncData();
    commit();
    syncDirectory(QFileInfo(m_path).absolutePath(), m_diskFullNumber);
}

PlacedFile::PlacedFile(const QString& path, long missingDirNumber, long diskFullNumber)
    : m_path(path)
    , m_diskFullNumber(diskFullNumber) {
    const QByteArray name = QFile::encodeName(path);
    constexpr int kOpen = O_WRONLY | O_NOFOLLOW | O_CLOEXEC;
    m_fd = ::open(name.constData(), kOpen);
    if (m_fd < 0 && errno == ENOENT) {
        m_fd = ::open(name.constData(), kOpen | O_CREAT | O_EXCL, 0666);
        m_created = m_fd >= 0;
    }
    if (m_fd >= 0)
        return;
    const int error = errno;
    requireDirectory(path, missingDirNumber);
    if (error == ELOOP || error == EEXIST)
        refuseLink(path, path);
    errno = error;
    throw systemFailure(path, diskFullNumber);
}

void PlacedFile::checkPath(const QString& path, long missingDirNumber) {
    ScratchFile::checkPath(path, missingDirNumber);
    refuseLink(path, path);
}

PlacedFile::~PlacedFile() {
    if (m_fd >= 0)
        ::close(m_fd);
}

void PlacedFile::writeAt(qint64 offset, const char* data, qint64 size) {
    while (size > 0) {
        const ssize_t written = ::pwrite(m_fd, data, size_t(size), off_t(offset));
        if (written < 0 && errno == EINTR)
            continue;
        if (written <= 0)
            throw systemFailure(m_path, m_diskFullNumber);
        data += written;
        offset += written;
        size -= written;
    }
}

void PlacedFile::syncData() {
    if (::fdatasync(m_fd) != 0)
        throw systemFailure(m_path, m_diskFullNumber);
}

void placeAt(const QString& source, const QString& target, long missingDirNumber, long diskFullNumber) {
    requireDirectory(target, missingDirNumber);
    const int fd = ::open(QFile::encodeName(source).constData(), O_RDONLY | O_NOFOLLOW | O_CLOEXEC);
    if (fd < 0)
        throw systemFailure(source, diskFullNumber);
    const auto closing = qScopeGuard([fd] { ::close(fd); });
    if (linkInPlace(fd, target, diskFullNumber))
        return;
    ScratchFile copy(target, missingDirNumber, diskFullNumber);
    QByteArray chunk(1 << 20, Qt::Uninitialized);
    for (;;) {
        const ssize_t got = ::read(fd, chunk.data(), size_t(chunk.size()));
        if (got < 0 && errno == EINTR)
            continue;
        if (got < 0)
            throw systemFailure(source, diskFullNumber);
        if (got == 0)
            break;
        copy.write(chunk.constData(), got);
    }
    copy.syncData();
    copy.commit();
}

void syncDirectory(const QString& dir, long diskFullNumber) {
    const int fd = ::open(QFile::encodeName(dir).constData(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (fd < 0)
        throw systemFailure(dir, diskFullNumber);
    const int synced = ::fsync(fd);
    const int error = errno;
    ::close(fd);
    // close() may change errno, so the value fsync() left is put back for the error report.
    errno = error;
    if (synced != 0)
        throw systemFailure(dir, diskFullNumber);
}

} // namespace FileWrite
