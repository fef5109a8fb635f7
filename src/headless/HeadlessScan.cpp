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

namespace {

// The watchdog's, the reconnection's and the rest's countdowns change every
// second; their start is the news.
bool sameCountdown(const ConnectionStatus& a, const ConnectionStatus& b) {
    using Kind = ConnectionStatus::Kind;
    const bool counts = a.kind == Kind::Silent || a.kind == Kind::ReconnectWait || a.kind == Kind::Resting;
    return counts && a.kind == b.kind && a.why == b.why && a.since == b.since;
}

} // namespace

// The window's status lines and message window as the engine and the
// pipeline reach them, without a window. A line is printed when its text
// changes, except for progress within one step (the position in the group,
// the headers' percentage, the figures of bytes, throughput and scan time),
// which the counters carry instead.
class HeadlessScan::Views final : public ScanView, public PipelineView {
public:
    explicit Views(HeadlessScan& scan)
        : m_scan(scan) {
        m_countersTimer.setInterval(60000);
        const bool dupes = scan.m_app.AppSettings.DupeChecking;
        for (PipelineLabel counter :
             {PipelineLabel::lbImagesSaved, PipelineLabel::lbMoviesSaved, PipelineLabel::lbPartsSaved,
              PipelineLabel::lbCross, PipelineLabel::lbFiltered})
            m_counters[counter] = QStringLiteral("0");
        m_counters[PipelineLabel::lbBytesSaved] = QStringLiteral("0");
        m_counters[PipelineLabel::lbDupes] = dupes ? QStringLiteral("0") : QStringLiteral("N/A");
    }

    // ScanView
    QString newsServerText() const override { return m_scan.m_app.AppSettings.NewsServer; }
    void selectGroupRow(int) override {}
    void showErrBox(const QString& message) override { m_scan.print(message); }
    void runStarted() override {}
    void runEnded() override { m_scan.runEnded(); }
    void runFailed() override { m_scan.m_failed = true; }
    void stopLaterChanged(bool) override {}
    void roundEnded(bool foundNew, bool failed) override { m_scan.roundEnded(foundNew, failed); }
    void connectionChanged(const ConnectionStatus& status) override {
        const QString text = ScanTexts::connection(status);
        if (text == m_lines[Line::Connection])
            return;
        const bool counting = sameCountdown(status, m_connection);
        m_connection = status;
        show(Line::Connection, text, !counting);
    }
    void downloadChanged(const DownloadStatus& status) override {
        show(Line::Download, ScanTexts::download(status),
             status.kind != DownloadStatus::Kind::HeadersArriving);
        if (status.kind == DownloadStatus::Kind::DownloadingFile && status.partTotal < 2)
            partsLeftCleared();
    }
    void scanStopped() override {
        show(Line::Position, ScanTexts::notScanning(), true);
        downloadChanged({});
        partsLeftCleared();
    }
    void articleExamined(std::int64_t fromFirst, std::int64_t count) override {
        if (show(Line::Position, ScanTexts::articleExamined(fromFirst, count), false))
            ++m_scan.m_articles;
    }
    void articleBytes(qint64, qint64) override {}
    void articleBytesCleared() override {}
    void throughput(double) override {}
    void throughputStalled() override {}
    void peakThroughput(double) override {}
    void scanTime(int, int) override {}
    void partsLeft(int left) override { show(Line::PartsLeft, ScanTexts::partsLeft(left), true); }
    void partsLeftCleared() override { show(Line::PartsLeft, QString(), false); }
    void fileSaved(const QString& name, const QString&) override {
        show(Line::Download, ScanTexts::fileSaved(name), true);
    }

    void articleFromFillServer(int count) override { m_fromFillServer = count; }

    // PipelineView: the counters, kept for the counters' line.
    void setLabel(PipelineLabel label, const QString& text) override {
        if (m_counters.count(label))
            m_counters[label] = text;
    }
    void setLastFileToolTip(const QString&) override {}

    QString counter(PipelineLabel label) const { return m_counters.at(label); }

    QTimer m_countersTimer;
    int m_fromFillServer = 0;

private:
    // The window's lines that the headless scanner prints.
    enum class Line { Position, Download, Connection, PartsLeft };
    // Whether the line's text changed; printed is false for progress.
    bool show(Line line, const QString& text, bool printed) {
        QString& shown = m_lines[line];
        if (shown == text)
            return false;
        shown = text;
        if (printed)
            m_scan.print(text);
        return true;
    }

    HeadlessScan& m_scan;
    std::map<Line, QString> m_lines;
    ConnectionStatus m_connection;
    std::map<PipelineLabel, QString> m_counters;
};

HeadlessScan::HeadlessScan(AppContext& app, std::FILE* out, bool untilIdle, std::unique_ptr<ScanLock> lock)
    : m_app(app)
    , m_out(out)
    , m_untilIdle(untilIdle) {
    m_site = std::make_unique<NewsgroupTable>(app.DatabasePath(), QStringLiteral("SiteData"));
    m_views = std::make_unique<Views>(*this);
    if (!lock)
        lock = std::make_unique<ScanLock>(app.DatabasePath(), lockHolder());
    m_run = std::make_unique<ScanRun>(app, *m_site, *m_views, *m_views, std::move(lock));
    connect(&m_views->m_countersTimer, &QTimer::timeout, this, &HeadlessScan::printCounters);
    // Nothing more is asked of a server that gave no answer: every finished
    // article is stored already, so the run ends at once.
    const int silentMinutes = app.AppSettings.SilentServerMinutes;
    m_silence =
        std::make_unique<ServerSilence>(m_run->engine(), app.clock, silentMinutes, [this, silentMinutes] {
            print(QStringLiteral("No answer from the news server for ") + QString::number(silentMinutes) +
                  QStringLiteral(" minutes: stopping."));
            m_failed = true;
            if (m_loop)
                m_loop->quit();
        });
}

HeadlessScan::~HeadlessScan() = default;

void HeadlessScan::print(const QString& text) {
    // A message of several lines goes out on one line.
    const QString line = m_app.clock.now().toString(QStringLiteral("yyyy-MM-dd hh:mm:ss")) +
                         QLatin1Char(' ') + text.simplified();
    std::fprintf(m_out, "%s\n", line.toLocal8Bit().constData());
    std::fflush(m_out);
}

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
          m_views->counter(P::lbFiltered) + QStringLiteral(" filtered") + fromFillServer + QLatin1Char('.'));
}

int HeadlessScan::run() {
    m_site->moveFirst();
    m_views->m_countersTimer.start();
    m_silence->start();
    print(QStringLiteral("Scanning ") + m_app.DatabasePath() + QStringLiteral(" on ") +
          m_app.AppSettings.NewsServer +
          (m_untilIdle ? QStringLiteral(" until idle.") : QStringLiteral(".")));
    m_run->start();
    if (m_app.Scanning && !m_ended) {
        QEventLoop loop;
        m_loop = &loop;
        loop.exec();
        m_loop = nullptr;
    }
    m_views->m_countersTimer.stop();
    m_run->expirePartsTimer()->stop();
    // As the window's quit sequence: the stale-parts expiry pass.
    m_run->posts().ExpireParts();
    printCounters();
    // A failure the run was ended on wins over a stop that came meanwhile.
    const int code = m_failed                      ? HeadlessExit::Failed
                     : m_ending == Ending::Idle    ? HeadlessExit::Idle
                     : m_ending == Ending::Stopped ? HeadlessExit::Stopped
                                                   : HeadlessExit::Failed;
    print(code == HeadlessExit::Idle      ? QStringLiteral("Finished: nothing new in a whole round.")
          : code == HeadlessExit::Stopped ? QStringLiteral("Finished: stopped.")
                                          : QStringLiteral("Finished: the scan failed."));
    return code;
}

void HeadlessScan::roundEnded(bool foundNew, bool failed) {
    ++m_rounds;
    if (!m_untilIdle)
        return;
    if (failed) {
        // What failed was not examined: never an idle round. The engine
        // tries again; a server that fails every round ends the run.
        const QString round = QStringLiteral("Round ") + QString::number(m_rounds);
        if (++m_failedRounds < kFailedRoundsToEnd) {
            print(round + QStringLiteral(" failed somewhere, so not everything was examined: going on."));
            return;
        }
        print(round + QStringLiteral(" failed too: ") + QString::number(kFailedRoundsToEnd) +
              QStringLiteral(" rounds in a row failed, stopping."));
        stopNow(Ending::Failed);
        return;
    }
    m_failedRounds = 0;
    if (!foundNew) {
        print(QStringLiteral("Round ") + QString::number(m_rounds) +
              QStringLiteral(" found nothing new: stopping."));
        stopNow(Ending::Idle);
    }
}

void HeadlessScan::stopNow(Ending why) {
    if (m_ending != Ending::None)
        return;
    m_ending = why;
    // After the step under way has sent its request, as a click would come.
    QTimer::singleShot(0, this, [this] {
        if (m_app.Scanning && !m_ended)
            m_run->engine().cbStopNow_Click();
    });
}

void HeadlessScan::requestStop() {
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
    m_ended = true;
    if (m_loop)
        m_loop->quit();
}
