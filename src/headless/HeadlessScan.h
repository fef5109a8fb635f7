#pragma once

#include "core/AppContext.h"
#include "core/MessageLog.h"
#include "core/ScanLock.h"

#include <QObject>
#include <QString>

#include <cstdio>
#include <memory>

class ServerSilence;
class QEventLoop;
class NewsgroupTable;
class ScanRun;

// How a headless run ended: the process's exit code.
namespace HeadlessExit {
constexpr int Idle = 0;    // --until-idle: a whole round found nothing new
constexpr int Failed = 1;  // the run could not start, or ended by itself on an error
constexpr int Usage = 2;   // a command line that is not understood
constexpr int Stopped = 3; // SIGINT or SIGTERM: disconnected as Stop Now does, positions stored
constexpr int Busy = 4;    // another scan holds the database's lock
} // namespace HeadlessExit

// One scan run (ScanRun) without a window: the status lines and counters go
// to a stream as timestamped lines, messages are printed; each line is kept
// in the message log file of the data directory as well. A stop request
// (the signals) is Stop Now; with untilIdle the run stops by itself after the
// first round over the enabled groups that finds no new article and fails
// nowhere.
class HeadlessScan final : public QObject {
    Q_OBJECT
public:
    // lock: the database's scan lock, already held for this process; none:
    // the run takes it when it starts.
    HeadlessScan(AppContext& app, std::FILE* out, bool untilIdle, std::unique_ptr<ScanLock> lock = nullptr);
    ~HeadlessScan() override;
    // Who holds the scan lock, as the lock file names its holder.
    static QString lockHolder() { return QStringLiteral("grabwell --scan"); }

    // Runs the scan until it ends and returns the exit code. Needs a
    // QCoreApplication; runs its own event loop.
    int run();
    // Stop Now, as the signals ask for it. A second request while the
    // disconnect is under way ends the run at once (every finished article
    // is stored already).
    void requestStop();

    // Writes one line with the time in front (line breaks become blanks),
    // to the stream and the log.
    void print(const QString& text);
    void printCounters();

private:
    class Views;
    enum class Ending { None, Idle, Stopped, Failed };
    // With untilIdle: this many rounds in a row that failed end the run.
    static constexpr int kFailedRoundsToEnd = 3;

    void roundEnded(bool foundNew, bool failed);
    void runEnded();
    void stopNow(Ending why);

    AppContext& m_app;
    std::FILE* m_out;
    MessageLog m_log;
    bool m_untilIdle;
    std::unique_ptr<NewsgroupTable> m_site;
    std::unique_ptr<Views> m_views;
    std::unique_ptr<ScanRun> m_run;
    std::unique_ptr<ServerSilence> m_silence; // ends the run on a server that does not answer
    QEventLoop* m_loop = nullptr;
    Ending m_ending = Ending::None;
    bool m_ended = false;
    bool m_failed = false;  // the run was ended on a failure (ScanView::runFailed)
    int m_failedRounds = 0; // rounds in a row that failed
    qint64 m_articles = 0;  // headers asked for in this run
    int m_rounds = 0;
};
