/*
 * Runs a MessageLog on a temporary directory and a clock that the test moves by hand, then
 * compares three views of it: the entries in memory, the bytes of its files and the signal sent
 * for additions. Each test builds its own directory, clock and log, so none depends on another.
 * The file names come from MessageLog itself and the times from FakeClock, which is why whole
 * files can be compared byte for byte.
 */
#include "core/MessageLog.h"
#include "support/FakeClock.h"

#include <QFile>
#include <QSignalSpy>
#include <QTemporaryDir>
#include <QTest>

namespace {

// A file that cannot be opened reads as empty. The callers all expect some text, so a missing file
// fails their comparison.
QByteArray fileBytes(const QString& path) {
    QFile file(path);
    return file.open(QIODevice::ReadOnly) ? file.readAll() : QByteArray();
}

} // namespace

// The message log: every entry kept in memory with its time and appended to
// its file as one line; the file bounded by a limit past which it becomes
// the one older file.
class TestMessageLog final : public QObject {
    Q_OBJECT
private Q_SLOTS:
    void entriesAreLinesOfTheFileInOrder();
    void fullFileBecomesTheOlderOne();
    void linkAtTheFileNameIsNotWrittenThrough();
};

void TestMessageLog::entriesAreLinesOfTheFileInOrder() {
    QTemporaryDir dir;
    FakeClock clock;
    MessageLog log(clock, MessageLog::fileIn(dir.path()));
    QSignalSpy added(&log, &MessageLog::added);
    log.add(QStringLiteral("Status: Connecting to news.example.com..."));
    clock.advanceSeconds(61);
    log.add(QStringLiteral("Something has gone wrong.\nTwo lines"));
    // One signal for each add: the text with a line break still counts as one entry.
    QCOMPARE(added.size(), 2);
    QCOMPARE(log.entries().size(), std::size_t(2));
    QCOMPARE(log.entries().back().text, QStringLiteral("Something has gone wrong.\nTwo lines"));
    // Memory keeps the line break, but the file gets a blank in its place, so one entry stays one
    // line. The 61 seconds carry over into the minute: 15:07:09 becomes 15:08:10.
    QCOMPARE(fileBytes(dir.path() + QStringLiteral("/Grabwell.log")),
             QByteArray("2026-12-20 15:07:09 Status: Connecting to news.example.com...\n"
                        "2026-12-20 15:08:10 Something has gone wrong. Two lines\n"));
}

void TestMessageLog::fullFileBecomesTheOlderOne() {
    QTemporaryDir dir;
    FakeClock clock;
    const QString path = MessageLog::fileIn(dir.path());
    // Each line is 20 + 10 + 1 = 31 bytes: three fit in 100.
    MessageLog log(clock, path, 100);
    // Messages 0 to 2 take 93 bytes and a fourth line would make 124, so message 3 starts a new
    // file. The same happens at message 6, and the older file then holds 3 to 5 in place of 0 to
    // 2.
    for (int i = 0; i < 8; ++i)
        log.add(QStringLiteral("message %1.").arg(i));
    const QByteArray line = "2026-12-20 15:07:09 message ";
    QCOMPARE(fileBytes(log.olderFilePath()), line + "3.\n" + line + "4.\n" + line + "5.\n");
    QCOMPARE(fileBytes(path), line + "6.\n" + line + "7.\n");
    QCOMPARE(log.olderFilePath(), path + QStringLiteral(".1"));
    // Memory keeps them all.
    QCOMPARE(log.entries().size(), std::size_t(8));
}

void TestMessageLog::linkAtTheFileNameIsNotWrittenThrough() {
    QTemporaryDir dir;
    FakeClock clock;
    const QString target = dir.path() + QStringLiteral("/someone-elses");
    QFile file(target);
    QVERIFY(file.open(QIODevice::WriteOnly));
    file.write("kept\n");
    file.close();
    const QString path = MessageLog::fileIn(dir.path());
    // The link must stand before the first add, so that the log finds it when it comes to write.
    QVERIFY(QFile::link(target, path));
    MessageLog log(clock, path);
    log.add(QStringLiteral("first"));
    log.add(QStringLiteral("second"));
    QCOMPARE(fileBytes(target), QByteArray("kept\n"));
    // Told once, in the log itself; the entries are kept in memory.
    QCOMPARE(log.entries().size(), std::size_t(3));
    QCOMPARE(log.entries().at(0).text, QStringLiteral("first"));
    // The first failed write adds the notice right behind its own entry. The second add fails
    // silently, which makes three entries and not four.
    QVERIFY2(log.entries().at(1).text.startsWith(QStringLiteral("The log file ") + path +
                                                 QStringLiteral(" cannot be written (")),
             qPrintable(log.entries().at(1).text));
    QCOMPARE(log.entries().at(2).text, QStringLiteral("second"));
}

QTEST_GUILESS_MAIN(TestMessageLog)
#include "tst_messagelog.moc"
