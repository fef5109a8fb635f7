#pragma once

#include <QString>
#include <QTime>

#include <cstdint>

enum class ScanTimerId { Timer, ScanTimer };

// Where the connection to the news server stands: the status line the
// watchdog keeps (lbTimer in the window).
struct ConnectionStatus {
    enum class Kind {
        NotConnected,
        CheckingPaths,
        Connecting,    // server
        Disconnecting, // server
        Downloading,   // an answer is awaited and the server is not silent
        Silent,        // no answer since `since`; reconnecting in secondsLeft
        SilentTooLong, // no answer in `minutes`: reconnecting now
        StoppingLater, // Stop Later: the run ends after the current file
        ReconnectWait, // a connection failed (why); the next attempt in secondsLeft
        Resting,       // a round found nothing new; the next check in secondsLeft
    };
    ConnectionStatus(Kind kind = Kind::NotConnected)
        : kind(kind) {}
    Kind kind;
    QString server;
    QString why;
    QTime since;
    qint64 secondsLeft = 0;
    int minutes = 0;
};

// What is being fetched: the download status line (lbStatus2).
struct DownloadStatus {
    enum class Kind {
        NotDownloading,
        GettingHeaders,  // the overview of `group` is asked for
        HeadersArriving, // `headers` overview lines of the batch are in
        GotHeaders,      // the batch is in
        DownloadingFile, // the article of `file`; of a file of parts, part partNo of partTotal
        // The group or its overview is asked for, and its answer comes after
        // the replies to articles read ahead, which are arriving.
        ReadAheadArriving,
    };
    DownloadStatus(Kind kind = Kind::NotDownloading)
        : kind(kind) {}
    Kind kind;
    QString group;
    int headers = 0;
    QString file;
    int partNo = 0;
    int partTotal = 0; // below 2: a file of one article
};

// How far a run has got, told every second while it scans: the figures
// beside the program's own (throughput, parts left).
struct ScanProgress {
    double bytesPerSecond = 0;     // received over the last few seconds
    double peakBytesPerSecond = 0; // of this run
    // The file of parts under way: parts got before this one (partsDone)
    // and the share of this one in (partShare, 0 to 1), of fileParts.
    int fileParts = 0; // 0: no file of parts under way
    int partsDone = 0;
    double partShare = 0;
    // The group under work, from its overview: articles after the one under
    // work (-1: no group under work), the bytes of those the batch holds,
    // and the time the group's articles take at the rate (-1: not known).
    qint64 articlesLeft = -1;
    qint64 batchBytesLeft = 0;
    qint64 secondsLeft = -1;
    // Articles passed over in this run (not there, failing, unreadable).
    qint64 articlesSkipped = 0;
};

// How the engine reaches its view: it tells what happened, and the view
// decides what to show. The window shows the program's texts on its labels
// (ScanLabelView), the headless scanner prints lines, tests keep a list.
class ScanView {
public:
    virtual ~ScanView() = default;

    // The text of the server box tbNewsServer.
    virtual QString newsServerText() const = 0;
    // Timer (1000 ms) calls ScanEngine::Timer_Timer, ScanTimer (60000 ms)
    // calls ScanEngine::ScanTimer_Timer. Whoever owns the engine runs them.
    virtual void setTimerEnabled(ScanTimerId timer, bool enabled) {
        (void)timer;
        (void)enabled;
    }
    // Makes row the grid's only selected row (NewsgroupTable's current row has
    // already been moved there).
    virtual void selectGroupRow(int row) = 0;
    // ErrBox.InitAndOpen: the non-blocking message window.
    virtual void showErrBox(const QString& message) = 0;

    // A run has begun: the settings it scans with are not to change.
    virtual void runStarted() = 0;
    // The run that began is over, however it ended.
    virtual void runEnded() = 0;
    // The run is being ended on a failure that the message window told (a
    // full disk): a scan that ends by itself reports the run as failed.
    virtual void runFailed() {}
    // Stop Later was asked for (pending), or taken back with Don't Stop.
    virtual void stopLaterChanged(bool pending) = 0;
    // A round over the enabled groups has ended, back at the group it began
    // with; foundNew tells whether any group had an article to examine,
    // failed whether anything in it failed (a lost connection, a refused
    // command: then not everything was examined). The window needs nothing
    // of it; a scan that ends when idle does.
    virtual void roundEnded(bool foundNew, bool failed) {
        (void)foundNew;
        (void)failed;
    }

    virtual void connectionChanged(const ConnectionStatus& status) = 0;
    virtual void downloadChanged(const DownloadStatus& status) = 0;
    // Nothing is examined or fetched any more: the end of a run's group walk.
    virtual void scanStopped() = 0;
    // The article under work, fromFirst after the group's first article (0:
    // the first), in a group of count articles.
    virtual void articleExamined(std::int64_t fromFirst, std::int64_t count) = 0;
    // Bytes of the article under way, of the overview's byte count expected.
    virtual void articleBytes(qint64 received, qint64 expected) = 0;
    // No article is under way (or its count starts again).
    virtual void articleBytesCleared() = 0;
    // The rate of the article under way and the run's peak, in kilobits a
    // second; stalled: the server fell silent.
    virtual void throughput(double kbps) = 0;
    virtual void throughputStalled() = 0;
    virtual void peakThroughput(double kbps) = 0;
    // Every second of a run that scans.
    virtual void progressChanged(const ScanProgress& progress) { (void)progress; }
    // How long the run has been scanning.
    virtual void scanTime(int hours, int minutes) = 0;
    // Parts still to get for the file of parts under way (0: this is its
    // last), and no file of parts under way any more.
    virtual void partsLeft(int left) = 0;
    virtual void partsLeftCleared() = 0;
    // Every article of a file is in: it is being saved (decoded, or its
    // parts joined) off the window's thread, and fileSaved follows.
    virtual void fileDownloaded(const QString& name) { (void)name; }
    // A file is saved whole in its group's save-to directory.
    virtual void fileSaved(const QString& name, const QString& path) = 0;
    // A part of a file of parts is stored, of bytes as delivered.
    // An article the news server lacked came from the fill server; count
    // is how many did in this run.
    virtual void articleFromFillServer(int count) { (void)count; }
    virtual void partStored(const QString& file, int partNo, int partTotal, qint64 bytes) {
        (void)file;
        (void)partNo;
        (void)partTotal;
        (void)bytes;
    }
};
