#pragma once

#include <QDateTime>
#include <QObject>
#include <QString>

#include <deque>

class Clock;

// Every message the program showed and every status change worth keeping,
// with its time, newest last: kept in memory for the window that lists
// them, and appended to a log file, which is bounded: past its limit it
// becomes the one older file (olderFilePath) and a new one is begun. The
// window and the headless scanner write the same lines to the same file.
class MessageLog final : public QObject {
    Q_OBJECT
public:
    struct Entry {
        QDateTime time;
        QString text;
    };
    static constexpr qint64 kFileLimit = 2 * 1024 * 1024;
    static constexpr std::size_t kKeptEntries = 5000;

    // filePath empty: kept in memory only.
    MessageLog(Clock& clock, QString filePath, qint64 fileLimit = kFileLimit, QObject* parent = nullptr);
    // The log file of the data directory dataDir.
    static QString fileIn(const QString& dataDir) { return dataDir + QStringLiteral("/Grabwell.log"); }

    void add(const QString& text);
    // The newest kKeptEntries, oldest first.
    const std::deque<Entry>& entries() const { return m_entries; }
    // An entry as one line of the file: the time, then the text with its
    // line breaks made blanks.
    static QString line(const Entry& entry);

    const QString& filePath() const { return m_filePath; }
    QString olderFilePath() const { return m_filePath + QStringLiteral(".1"); }

Q_SIGNALS:
    void added(const MessageLog::Entry& entry);

private:
    void keep(Entry entry);
    // Appends the line; an empty string, or why the file took none.
    QString append(const QByteArray& line);

    Clock& m_clock;
    QString m_filePath;
    qint64 m_fileLimit;
    std::deque<Entry> m_entries;
    bool m_fileRefusalTold = false;
};
