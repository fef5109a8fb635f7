#include "engine/ScanTexts.h"

#include "engine/ScanFormat.h"

#include <QLocale>

#include <algorithm>

namespace {

QString minutesSeconds(qint64 seconds) {
    seconds = std::max<qint64>(0, seconds);
    return QString::number(seconds / 60) + QLatin1Char(':') + ScanFormat::twoDigits(int(seconds % 60));
}

// Megabytes of 1024 x 1024 bytes, as "Megabytes downloaded" counts them.
QString megabytes(double bytes, int decimals) {
    QLocale locale;
    locale.setNumberOptions(QLocale::OmitGroupSeparator);
    return locale.toString(bytes / (1024.0 * 1024.0), 'f', decimals);
}

} // namespace

namespace ScanTexts {

QString connection(const ConnectionStatus& status) {
    using Kind = ConnectionStatus::Kind;
    switch (status.kind) {
    case Kind::NotConnected:
        return QStringLiteral("Status: Not connected.");
    case Kind::CheckingPaths:
        return QStringLiteral("Status: Checking download paths...");
    case Kind::Connecting:
        return QStringLiteral("Status: Connecting to ") + status.server + QStringLiteral("...");
    case Kind::Disconnecting:
        return QStringLiteral("Status: Disconnecting from ") + status.server + QStringLiteral("...");
    case Kind::Downloading:
        return QStringLiteral("Status: Downloading...");
    case Kind::Silent: {
        // A twelve-hour clock without its AM or PM.
        const QTime& last = status.since;
        const int hour = last.hour() > 12 ? last.hour() - 12 : last.hour();
        return QStringLiteral("No response since ") + QString::number(hour) + QLatin1Char(':') +
               ScanFormat::twoDigits(last.minute()) + QLatin1Char(':') +
               ScanFormat::twoDigits(last.second()) + QLatin1Char('.') +
               QStringLiteral(" Will try to reconnect in: ") + minutesSeconds(status.secondsLeft) +
               QLatin1Char('.');
    }
    case Kind::SilentTooLong:
        return QStringLiteral("No response after ") + QString::number(status.minutes) +
               QStringLiteral(" minutes. Will try to reconnect...");
    case Kind::StoppingLater:
        return QStringLiteral("Will stop after the current file is downloaded.");
    case Kind::ReconnectWait:
        return QStringLiteral("Status: ") + status.why + QStringLiteral(" Next attempt in ") +
               minutesSeconds(status.secondsLeft) + QLatin1Char('.');
    case Kind::Resting:
        return QStringLiteral("No new posts. Next check in ") + minutesSeconds(status.secondsLeft);
    }
    return {};
}

QString download(const DownloadStatus& status) {
    using Kind = DownloadStatus::Kind;
    switch (status.kind) {
    case Kind::NotDownloading:
        return QStringLiteral("Not downloading.");
    case Kind::GettingHeaders:
        return QStringLiteral("Getting headers for ") + status.group;
    case Kind::HeadersArriving: {
        // A batch is read as 101 lines at most.
        const int n = status.headers;
        return QStringLiteral("Downloading headers: ") + QString::number(n) + QStringLiteral(" - ") +
               (n <= 101 ? ScanFormat::percent(n / 101.0) : QStringLiteral("100%"));
    }
    case Kind::GotHeaders:
        return QStringLiteral("Got headers.");
    case Kind::DownloadingFile:
        if (status.partTotal < 2)
            return QStringLiteral("Downloading: ") + status.file;
        return QStringLiteral("Downloading: ") + status.file + QStringLiteral(" (part ") +
               QString::number(status.partNo) + QStringLiteral(" of ") + QString::number(status.partTotal) +
               QStringLiteral(")");
    case Kind::ReadAheadArriving:
        return QStringLiteral("Receiving articles read ahead.");
    }
    return {};
}

QString notScanning() {
    return QStringLiteral("Not scanning.");
}

QString articleExamined(std::int64_t fromFirst, std::int64_t count) {
    // Article numbers are 1 or more and the group's first is 0 or more: the
    // difference fits, one more may need the 64th bit.
    const QString position =
        fromFirst >= 0 ? QString::number(quint64(fromFirst) + 1) : QString::number(fromFirst + 1);
    return QString::number(count) + QStringLiteral(" articles in group. Currently on ") + position +
           QLatin1Char('.');
}

QString articleBytes(qint64 received, qint64 expected) {
    // An overview byte count at or below the text received (0 included)
    // shows as complete.
    if (expected <= received)
        return ScanFormat::thousands(received) + QStringLiteral(" - 100%");
    return ScanFormat::thousands(received) + QStringLiteral(" - ") +
           ScanFormat::percent(double(received) / double(expected));
}

QString articleBytesCleared() {
    return QStringLiteral("0");
}

QString throughput(double kbps) {
    return ScanFormat::oneDecimal(kbps);
}

QString throughputStalled() {
    return QStringLiteral("0");
}

QString scanTime(int hours, int minutes) {
    return ScanFormat::twoDigits(hours) + QLatin1Char(':') + ScanFormat::twoDigits(minutes);
}

QString partsLeft(int left) {
    if (left == 0)
        return QStringLiteral("(Last part!)");
    return QStringLiteral("(") + QString::number(left) + QStringLiteral(" parts left to get for this file.)");
}

QString fileDownloaded(const QString& name) {
    return QStringLiteral("Finished downloading ") + name;
}

QString rate(const ScanProgress& progress) {
    return megabytes(progress.bytesPerSecond, 2) + QStringLiteral(" MB/s, peak ") +
           megabytes(progress.peakBytesPerSecond, 2) + QStringLiteral(" MB/s");
}

QString fileProgress(const ScanProgress& progress) {
    if (progress.fileParts < 2)
        return {};
    const double share =
        (progress.partsDone + std::clamp(progress.partShare, 0.0, 1.0)) / double(progress.fileParts);
    return QStringLiteral("File: ") + ScanFormat::percent(std::min(share, 1.0)) + QStringLiteral(" of ") +
           QString::number(progress.fileParts) + QStringLiteral(" parts");
}

QString groupLeft(const ScanProgress& progress) {
    if (progress.articlesLeft < 0)
        return {};
    QString text = QString::number(progress.articlesLeft) + (progress.articlesLeft == 1
                                                                 ? QStringLiteral(" article left in group")
                                                                 : QStringLiteral(" articles left in group"));
    if (progress.batchBytesLeft > 0)
        text += QStringLiteral(", ") + megabytes(double(progress.batchBytesLeft), 1) +
                QStringLiteral(" MB in batch");
    if (progress.secondsLeft >= 0)
        text += QStringLiteral(", about ") + duration(progress.secondsLeft);
    return text + QLatin1Char('.');
}

QString waitingForPosts(qint64 secondsLeft) {
    return QStringLiteral("Waiting for new posts. Next check in ") + minutesSeconds(secondsLeft);
}

QString checkingForPosts() {
    return QStringLiteral("Checking for new posts.");
}

QString count(qint64 value) {
    return QString::number(value);
}

QString duration(qint64 seconds) {
    seconds = std::max<qint64>(0, seconds);
    if (seconds < 3600)
        return minutesSeconds(seconds);
    return QString::number(seconds / 3600) + QLatin1Char(':') +
           ScanFormat::twoDigits(int(seconds / 60 % 60)) + QLatin1Char(':') +
           ScanFormat::twoDigits(int(seconds % 60));
}

} // namespace ScanTexts
