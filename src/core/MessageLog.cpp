/*
 * Stamps each message with the clock's time, appends it to the log file if there is one, then
 * keeps it in memory and signals it. A file that refuses a line does not lose the message: append
 * returns the reason as text, and add records that once as an entry of its own. The file is opened
 * and closed for each line, so no descriptor is held between calls.
 */
#include "core/MessageLog.h"

#include "core/Clock.h"

#include <QFile>

#include <cerrno>
#include <cstdio>
#include <cstring>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

namespace {

QString systemError() {
    return QString::fromLocal8Bit(std::strerror(errno));
}

// Opened for appending, never through a link someone put at its name.
int openForAppend(const QString& path) {
    return ::open(QFile::encodeName(path).constData(), O_WRONLY | O_APPEND | O_CREAT | O_NOFOLLOW | O_CLOEXEC,
                  0600);
}

} // namespace

MessageLog::MessageLog(Clock& clock, QString filePath, qint64 fileLimit, QObject* parent)
    : QObject(parent)
    , m_clock(clock)
    , m_filePath(std::move(filePath))
    , m_fileLimit(fileLimit) {}

QString MessageLog::line(const Entry& entry) {
    return entry.time.toString(QStringLiteral("yyyy-MM-dd hh:mm:ss")) + QLatin1Char(' ') +
           entry.text.simplified();
}

void MessageLog::add(const QString& text) {
    Entry entry{m_clock.now(), text};
    // Formatted before keep moves the entry away.
    const QString refused = m_filePath.isEmpty() ? QString() : append((line(entry) + u'\n').toUtf8());
    keep(std::move(entry));
    // Said once: the log goes on in memory.
    if (!refused.isEmpty() && !m_fileRefusalTold) {
        m_fileRefusalTold = true;
        // Goes through keep, not add, so that the refusing file is not tried again for its own
        // notice.
        keep({m_clock.now(), QStringLiteral("The log file ") + m_filePath +
                                 QStringLiteral(" cannot be written (") + refused +
                                 QStringLiteral("). This log is kept only until the program ends.")});
    }
}

void MessageLog::keep(Entry entry) {
    m_entries.push_back(std::move(entry));
    if (m_entries.size() > kKeptEntries)
        m_entries.pop_front();
    Q_EMIT added(m_entries.back());
}

QString MessageLog::append(const QByteArray& text) {
    int fd = openForAppend(m_filePath);
    if (fd < 0)
        return systemError();
    struct stat status {};
    // With a limit of 100, a file of 90 bytes takes a line of 10 but turns over for one of 11. An
    // empty file takes even a line longer than the limit, since turning over would gain no room.
    if (::fstat(fd, &status) == 0 && status.st_size > 0 && status.st_size + text.size() > m_fileLimit) {
        // The full file becomes the older one, in place of the one before.
        ::close(fd);
        if (::rename(QFile::encodeName(m_filePath).constData(),
                     QFile::encodeName(olderFilePath()).constData()) != 0)
            return systemError();
        fd = openForAppend(m_filePath);
        if (fd < 0)
            return systemError();
    }
    const char* data = text.constData();
    qsizetype left = text.size();
    while (left > 0) {
        const ssize_t written = ::write(fd, data, size_t(left));
        if (written < 0 && errno == EINTR)
            continue;
        if (written <= 0) {
            // Taken before close, which may set errno anew.
            const QString why = systemError();
            ::close(fd);
            return why;
        }
        // A short write is no error: the rest goes out in the next round.
        data += written;
        left -= written;
    }
    ::close(fd);
    return {};
}
