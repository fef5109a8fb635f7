/*
 * Drives a scan without a window and decides when it ends and with which exit code. The engine and
 * the pipeline report to the nested Views, which drops most display calls, keeps the counters and
 * passes the ends of rounds and of the run back to HeadlessScan. run() starts the scan and waits
 * in a local event loop until the run ends, the server stays silent too long or a stop is asked
 * for twice. The outcome is gathered in m_failed, m_ending and m_ended, and printed text goes
 * through m_log, whose signal writes it to the output.
 */
#include "headless/HeadlessScan.h"

#include "core/Clock.h"
#include "core/NewsgroupTable.h"
#include "engine/ScanEngine.h"
#include "engine/ScanTexts.h"
#include "headless/ServerSilence.h"
#include "pipeline/BinaryPostHandler.h"
#include "pipeline/PipelineView.h"
#include "scan/ScanRun.h"

#include <QEventLoop>
#include <QTimer>

#include <map>

// The window's status lines and message window as the engine and the
// pipeline reach them, without a window. What is printed is what the run
// keeps in the message log (ScanLog); the counters are kept here for their
// own line.
class HeadlessScan::Views final : public ScanView, public PipelineView {
public:
    // Every label printCounters() reads needs an entry here: setLabel() drops a label without one,
    // and counter() would throw on it.
    explicit Views(HeadlessScan& scan)
        : m_scan(scan) {
        // One counters' line a minute; the interval is in milliseconds. The timer starts only in
        // run().
        m_countersTimer.setInterval(60000);
        const bool dupes = scan.m_app.AppSettings.DupeChecking;
        for (PipelineLabel counter :
             {PipelineLabel::lbImagesSaved, PipelineLabel::lbMoviesSaved, PipelineLabel::lbPartsSaved,
              PipelineLabel::lbCross, PipelineLabel::lbFiltered, PipelineLabel::lbRefused})
            m_counters[counter] = QStringLiteral("0");
        m_counters[PipelineLabel::lbBytesSaved] = QStringLiteral("0");
        m_counters[PipelineLabel::lbDupes] = dupes ? QStringLiteral("0") : QStringLiteral("N/A");
    }

    // ScanView
    QString newsServerText() const override { return m_scan.m_app.AppSettings.NewsServer; }
    void selectGroupRow(int) override {}
    void showErrBox(const QString&) override {}
    void runStarted() override {}
    void runEnded() override { m_scan.runEnded(); }
    // Sets the flag that decides the exit code; it does not leave the event loop.
    void runFailed() override { m_scan.m_failed = true; }
    void stopLaterChanged(bool) override {}
    void roundEnded(bool foundNew, bool failed) override { m_scan.roundEnded(foundNew, failed); }
    void connectionChanged(const ConnectionStatus&) override {}
    void downloadChanged(const DownloadStatus&) override {}
    // With the position forgotten, the next article counts even if its position reads the same as
    // the last one before the stop.
    void scanStopped() override { m_position.clear(); }
    void articleExamined(std::int64_t fromFirst, std::int64_t count) override {
        // An article counts when its position text differs from the one before, so a repeated
        // report adds nothing: 5 of 100 reported twice in a row counts once.
        const QString position = ScanTexts::articleExamined(fromFirst, count);
        if (position != m_position)
            ++m_scan.m_articles;
        m_position = position;
    }
    void articleBytes(qint64, qint64) override {}
    void articleBytesCleared() override {}
    void throughput(double) override {}
    void throughputStalled() override {}
    void peakThroughput(double) override {}
    void scanTime(int, int) override {}
    // The log prints the status lines (see ScanLog).
    void partsLeft(int) override {}
    void partsLeftCleared() override {}
    void progressChanged(const ScanProgress& progress) override { m_progress = progress; }
    void fileDownloaded(const QString&) override {}
    void fileSaved(const QString&, const QString&) override {}

    // The count is a running total, so it replaces the old value instead of being added to it.
    void articleFromFillServer(int count) override { m_fromFillServer = count; }

    // PipelineView: the counters, kept for the counters' line.
    void setLabel(PipelineLabel label, const QString& text) override {
        if (m_counters.count(label))
            m_counters[label] = text;
    }
    void setLastFileToolTip(const QString&) override {}

    QString counter(PipelineLabel label) const { return m_counters.at(label); }
    const ScanProgress& progress() const { return m_progress; }

    // Public because the enclosing class starts, stops and connects it, and an outer class has no
    // access to a nested class's private members.
    QTimer m_countersTimer;
    int m_fromFillServer = 0;

private:
    HeadlessScan& m_scan;
    QString m_position; // the article under work, as the window shows it
    std::map<PipelineLabel, QString> m_counters;
    ScanProgress m_progress;
};

// The order of creation matters: the run is given references to the table and the views, and the
// silence watch needs the run's engine.
HeadlessScan::HeadlessScan(AppContext& app, std::FILE* out, bool untilIdle, std::unique_ptr<ScanLock> lock)
    : m_app(app)
    , m_out(out)
    , m_log(app.clock, MessageLog::fileIn(app.paths.dataDir()))
    , m_untilIdle(untilIdle) {
    m_site = std::make_unique<NewsgroupTable>(app.DatabasePath(), QStringLiteral("SiteData"));
    m_views = std::make_unique<Views>(*this);
    // A lock made here has not been taken yet, unlike the one HeadlessMain hands over.
    if (!lock)
        lock = std::make_unique<ScanLock>(app.DatabasePath(), lockHolder());
    // The views object is passed twice, once as the engine's view and once as the pipeline's.
    m_run = std::make_unique<ScanRun>(app, *m_site, *m_views, *m_views, std::move(lock));
    m_run->setLog(&m_log);
    connect(&m_log, &MessageLog::added, this, [this](const MessageLog::Entry& entry) {
        std::fprintf(m_out, "%s\n", MessageLog::line(entry).toLocal8Bit().constData());
        // Output sent to a file or pipe is normally buffered in blocks; the flush makes each line
        // appear at once.
        std::fflush(m_out);
    });
    connect(&m_views->m_countersTimer, &QTimer::timeout, this, &HeadlessScan::printCounters);
    // Nothing more is asked of a server that gave no answer: every finished
    // article is stored already, so the run ends at once.
    const int silentMinutes = app.AppSettings.SilentServerMinutes;
    // The callback runs long after the constructor, so it holds its own copy of the minutes. It
    // sets m_failed, which makes the exit code Failed even if a stop was already under way.
    m_silence =
        std::make_unique<ServerSilence>(m_run->engine(), app.clock, silentMinutes, [this, silentMinutes] {
            print(QStringLiteral("No answer from the news server for ") + QString::number(silentMinutes) +
                  QStringLiteral(" minutes: stopping."));
            m_failed = true;
            if (m_loop)
                m_loop->quit();
        });
}

// Defined here, where Views is a complete type, as the unique_ptr that owns it needs for deletion.
HeadlessScan::~HeadlessScan() = default;

void HeadlessScan::print(const QString& text) {
    m_log.add(text);
}

// Puts together figures from three places: articles counted by the views, skipped articles from
// the engine's context, and the label texts the pipeline last set.
void HeadlessScan::printCounters() {
    using P = PipelineLabel;
    // Only where a fill server is set.
    const QString fromFillServer = m_app.AppSettings.FillServer.trimmed().isEmpty()
                                       ? QString()
                                       : QStringLiteral(", ") + QString::number(m_views->m_fromFillServer) +
                                             QStringLiteral(" articles from the fill server");
    print(QStringLiteral("Counters: ") + QString::number(m_articles) + QStringLiteral(" articles, ") +
          m_views->counter(P::lbImagesSaved) + QStringLiteral(" images, ") +
          m_views->counter(P::lbMoviesSaved) + QStringLiteral(" movies, ") +
          m_views->counter(P::lbPartsSaved) + QStringLiteral(" parts, ") + m_views->counter(P::lbBytesSaved) +
          QStringLiteral(" MB saved, ") + m_views->counter(P::lbDupes) + QStringLiteral(" duplicates, ") +
          m_views->counter(P::lbCross) + QStringLiteral(" cross posts skipped, ") +
          m_views->counter(P::lbFiltered) + QStringLiteral(" filtered, ") +
          ScanTexts::count(m_run->engine().context().ArticlesSkipped) +
          QStringLiteral(" articles skipped, ") + m_views->counter(P::lbRefused) +
          QStringLiteral(" names refused") + fromFillServer + QStringLiteral("; ") +
          ScanTexts::rate(m_views->progress()) + QLatin1Char('.'));
}

int HeadlessScan::run() {
    m_site->moveFirst();
    m_views->m_countersTimer.start();
    m_silence->start();
    print(QStringLiteral("Scanning ") + m_app.DatabasePath() + QStringLiteral(" on ") +
          m_app.AppSettings.NewsServer +
          (m_untilIdle ? QStringLiteral(" until idle.") : QStringLiteral(".")));
    m_run->start();
    // The run can end inside start(), when there is no loop yet for runEnded() to quit. Entering
    // the loop then would wait for an end that has already passed.
    if (m_app.Scanning && !m_ended) {
        QEventLoop loop;
        // Points to a local object and is set only while the loop exists, so the other methods
        // test it before calling quit().
        m_loop = &loop;
        loop.exec();
        m_loop = nullptr;
    }
    m_views->m_countersTimer.stop();
    m_run->expirePartsTimer()->stop();
    // As the window's quit sequence: the stale-parts expiry pass.
    m_run->posts().ExpireParts();
    // Printed after the expiry pass, so the last line includes whatever that pass changed in the
    // counters.
    printCounters();
    // A failure the run was ended on wins over a stop that came meanwhile.
    const int code = m_failed                      ? HeadlessExit::Failed
                     : m_ending == Ending::Idle    ? HeadlessExit::Idle
                     : m_ending == Ending::Stopped ? HeadlessExit::Stopped
                                                   : HeadlessExit::Failed;
    // A run that ended while m_ending was still None also lands on Failed: nobody asked it to stop
    // and it was not found idle.
    print(code == HeadlessExit::Idle      ? QStringLiteral("Finished: nothing new in a whole round.")
          : code == HeadlessExit::Stopped ? QStringLiteral("Finished: stopped.")
                                          : QStringLiteral("Finished: the scan failed."));
    return code;
}

// Rounds matter only in a run until idle; otherwise they are just counted. The failure test comes
// before foundNew, so a failed round that found nothing is not taken for idle.
void HeadlessScan::roundEnded(bool foundNew, bool failed) {
    ++m_rounds;
    if (!m_untilIdle)
        return;
    if (failed) {
        // What failed was not examined: never an idle round. The engine
        // tries again; a server that fails every round ends the run.
        const QString round = QStringLiteral("Round ") + QString::number(m_rounds);
        // The count goes up before the comparison: with a limit of 3, the first and second failed
        // rounds go on and the third stops the run.
        if (++m_failedRounds < kFailedRoundsToEnd) {
            print(round + QStringLiteral(" failed somewhere, so not everything was examined: going on."));
            return;
        }
        print(round + QStringLiteral(" failed too: ") + QString::number(kFailedRoundsToEnd) +
              QStringLiteral(" rounds in a row failed, stopping."));
        stopNow(Ending::Failed);
        return;
    }
    // Only failures in a row count, so one round without a failure starts the count again.
    m_failedRounds = 0;
    if (!foundNew) {
        print(QStringLiteral("Round ") + QString::number(m_rounds) +
              QStringLiteral(" found nothing new: stopping."));
        stopNow(Ending::Idle);
    }
}

// The first reason stands: a run already stopping as idle keeps that ending whatever is asked
// later. The reason is recorded at once, while the stop itself waits for the event loop.
void HeadlessScan::stopNow(Ending why) {
    if (m_ending != Ending::None)
        return;
    m_ending = why;
    // After the step under way has sent its request, as a click would come.
    QTimer::singleShot(0, this, [this] {
        // Checked again because the run may have ended between the request and this call.
        if (m_app.Scanning && !m_ended)
            m_run->engine().cbStopNow_Click();
    });
}

void HeadlessScan::requestStop() {
    // Any ending already chosen makes this a second request, even one roundEnded() chose. A single
    // signal during an idle stop therefore leaves the loop without waiting for the disconnect.
    if (m_ending != Ending::None) {
        if (m_loop) {
            print(QStringLiteral("Asked again: ending at once."));
            m_loop->quit();
        }
        return;
    }
    print(QStringLiteral("Asked to stop: disconnecting."));
    stopNow(Ending::Stopped);
}

void HeadlessScan::runEnded() {
    // Set even without a loop, since run() reads it after start() to decide whether to wait at
    // all.
    m_ended = true;
    if (m_loop)
        m_loop->quit();
}
