/*
 * Guards a scan with a non-blocking flock on a file next to the database. tryLock opens and checks
 * the file, takes the lock and only then writes its own line, so a failed attempt leaves the
 * present holder's line as it was. The open descriptor carries the lock, and m_fd is -1 while it
 * is not held. A failed tryLock leaves its reason in m_holderText and m_heldByAnother, from which
 * refusalText makes the message.
 */
#include "core/ScanLock.h"

#include <QDateTime>
#include <QFile>
#include <QSysInfo>

#include <cerrno>
#include <cstring>

#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

namespace {

QString errnoText() {
    return QString::fromLocal8Bit(std::strerror(errno));
}

// What the lock file holds: one line, written by the process that took the lock.
QString readHolder(int fd) {
    QByteArray text(512, '\0');
    const ssize_t got = ::pread(fd, text.data(), size_t(text.size()), 0);
    // An empty file is possible: the holder has the lock before its line is written.
    if (got <= 0)
        return QStringLiteral("another process");
    text.truncate(got);
    return QString::fromUtf8(text).trimmed();
}

} // namespace

ScanLock::ScanLock(const QString& databasePath, QString holder)
    : m_path(databasePath + QStringLiteral(".lock"))
    , m_holder(std::move(holder)) {}

ScanLock::~ScanLock() {
    unlock();
}

bool ScanLock::tryLock() {
    // A second call on a held lock succeeds and changes nothing; one unlock still gives it up, for
    // calls are not counted.
    if (m_fd >= 0)
        return true;
    m_holderText.clear();
    m_heldByAnother = false;
    const QByteArray path = QFile::encodeName(m_path);
    const QString notOurs = QStringLiteral("the lock file ") + m_path +
                            QStringLiteral(" is a link or not a plain file, so Grabwell does not use it. "
                                           "Remove it if you did not make it yourself");
    // O_NOFOLLOW refuses a symbolic link in the last place; a hard link or
    // anything but a plain file is refused on the opened descriptor, before
    // a byte is written.
    const int fd = ::open(path.constData(), O_RDWR | O_CREAT | O_CLOEXEC | O_NOFOLLOW | O_NONBLOCK, 0644);
    if (fd < 0) {
        // ELOOP is how open reports a symbolic link under O_NOFOLLOW.
        if (errno == ELOOP)
            m_holderText = notOurs;
        else if (errno == EROFS)
            m_holderText =
                QStringLiteral("the lock file ") + m_path +
                QStringLiteral(" cannot be written: the database's file system is mounted read-only");
        else
            m_holderText = QStringLiteral("the lock file ") + m_path + QStringLiteral(" cannot be opened: ") +
                           errnoText();
        return false;
    }
    struct stat opened {};
    // A link count other than 1 means the file has a further name elsewhere, or none any more.
    if (::fstat(fd, &opened) != 0 || !S_ISREG(opened.st_mode) || opened.st_nlink != 1) {
        m_holderText = notOurs;
        ::close(fd);
        return false;
    }
    if (::flock(fd, LOCK_EX | LOCK_NB) != 0) {
        // errno is looked at before readHolder, whose pread could change it. EWOULDBLOCK means the
        // lock is held elsewhere; another error means that locking itself failed.
        m_heldByAnother = errno == EWOULDBLOCK;
        m_holderText = m_heldByAnother ? readHolder(fd)
                                       : QStringLiteral("the lock file ") + m_path +
                                             QStringLiteral(" cannot be locked: ") + errnoText();
        ::close(fd);
        return false;
    }
    const QByteArray line =
        (m_holder + QStringLiteral(", process ") + QString::number(::getpid()) + QStringLiteral(" on ") +
         QSysInfo::machineHostName() + QStringLiteral(", since ") +
         QDateTime::currentDateTime().toString(QStringLiteral("yyyy-MM-dd hh:mm:ss")) + QLatin1Char('\n'))
            .toUtf8();
    // The holder's line is a courtesy for the next one who asks; the lock
    // holds whether or not it could be written.
    if (::ftruncate(fd, 0) == 0) {
        // The file is empty by now, so a line shorter than the last holder's leaves no remains of
        // it.
        [[maybe_unused]] const ssize_t written = ::pwrite(fd, line.constData(), size_t(line.size()), 0);
    }
    // Kept open, as closing it would drop the lock; O_CLOEXEC keeps a program executed meanwhile
    // from holding it on.
    m_fd = fd;
    return true;
}

void ScanLock::unlock() {
    if (m_fd < 0)
        return;
    ::flock(m_fd, LOCK_UN);
    ::close(m_fd);
    m_fd = -1;
}

QString ScanLock::refusalText(const QString& databasePath) const {
    if (m_heldByAnother)
        return refusedText(databasePath, m_holderText);
    return QStringLiteral("The scan cannot start: ") + m_holderText + QLatin1Char('.');
}

QString ScanLock::refusedText(const QString& databasePath, const QString& holderText) {
    return QStringLiteral("Another scan is using the database ") + databasePath + QStringLiteral(": ") +
           holderText + QStringLiteral(". Please wait until it has finished.");
}
