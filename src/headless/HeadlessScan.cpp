#include "headless/HeadlessScan.h"

#include "core/Clock.h"
#include "core/NewsgroupTable.h"
#include "engine/ScanEngine.h"
#include "headless/ServerSilence.h"
#include "pipeline/BinaryPostHandler.h"
#include "pipeline/PipelineView.h"

#include <QEventLoop>
#include <QTimer>

#include <map>

namespace {

const QString kCurrentlyOn = QStringLiteral(" articles in group. Currently on ");

// The engine's texts that are progress within one step rather than a change
// of status (the position in the group, the headers' percentage, the figures
// of bytes, throughput and scan time); the counters carry them instead.
bool isProgress(ScanLabel label, const QString& text) {
    switch (label) {
    case ScanLabel::lbStatus:
        return text.contains(kCurrentlyOn);
    case ScanLabel::lbStatus2:
        return text.startsWith(QLatin1String("Downloading headers: "));
    case ScanLabel::lbTimer:
        return false;
    case ScanLabel::lbPartsLeft:
        return text.isEmpty();
    default:
        return true;
    }
}

// The watchdog's, the reconnection's and the rest's countdowns change every
// second; their start is the news. The text before the countdown, or a null
// string for a text without one.
QString beforeCountdown(const QString& text) {
    for (const QLatin1StringView marker :
         {QLatin1StringView(" Will try to reconnect in: "), QLatin1StringView(" Next attempt in "),
          QLatin1StringView(" Next check in ")}) {
        const qsizetype at = text.indexOf(marker);
        if (at >= 0)
            return text.left(at);
    }
    return {};
}

} // namespace

// The window's labels, timers and message window as the engine and the
// pipeline reach them, without a window.
class HeadlessScan::Views final : public ScanView, public PipelineView {
public:
    explicit Views(HeadlessScan& scan)
        : m_scan(scan) {
        m_timer.setInterval(1000);
        m_scanTimer.setInterval(60000);
        m_expirePartsTimer.setInterval(60000);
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
    QString labelText(ScanLabel label) const override {
        const auto at = m_labels.find(label);
        return at == m_labels.end() ? QString() : at->second;
    }
    void setLabelText(ScanLabel label, const QString& text) override {
        QString& shown = m_labels[label];
        if (shown == text)
            return;
        const QString before = shown;
        shown = text;
        if (label == ScanLabel::lbTimer && !beforeCountdown(text).isNull() &&
            beforeCountdown(text) == beforeCountdown(before))
            return;
        m_scan.statusChanged(label, text);
    }
    void setControlEnabled(ScanControl control, bool enabled) override {
        // EnableAfterScan, the end of every run, enables Scan again.
        if (control == ScanControl::Scan && enabled)
            m_scan.runEnded();
    }
    void setControlVisible(ScanControl, bool) override {}
    void setTimerEnabled(ScanTimerId timer, bool enabled) override {
        QTimer& t = timer == ScanTimerId::Timer ? m_timer : m_scanTimer;
        if (enabled)
            t.start();
        else
            t.stop();
    }
    void selectGroupRow(int) override {}
    void showErrBox(const QString& message) override { m_scan.print(message); }
    void roundEnded(bool foundNew, bool failed) override { m_scan.roundEnded(foundNew, failed); }
    void runFailed() override { m_scan.m_failed = true; }

    // PipelineView: status lines are routed to ScanView by the engine.
    void setLabel(PipelineLabel label, const QString& text) override {
        if (m_counters.count(label))
            m_counters[label] = text;
    }
    void setLastFileToolTip(const QString&) override {}
    void setImageFrameCaption(const QString&) override {}
    void setPicsOnMenu(const QString&, bool) override {}
    QSizeF rightFrameSize() const override { return {265, 183}; }
    void setPicture(const QImage&) override {}
    void setPictureGeometry(const QRectF&, bool) override {}
    void setPictureVisible(bool) override {}
    PostInfoView* postInfo() override { return nullptr; }

    QString counter(PipelineLabel label) const { return m_counters.at(label); }

    QTimer m_timer;
    QTimer m_scanTimer;
    QTimer m_expirePartsTimer;
    QTimer m_countersTimer;

private:
    HeadlessScan& m_scan;
    std::map<ScanLabel, QString> m_labels;
    std::map<PipelineLabel, QString> m_counters;
};

HeadlessScan::HeadlessScan(AppContext& app, std::FILE* out, bool untilIdle)
    : m_app(app)
    , m_out(out)
    , m_untilIdle(untilIdle) {
    m_site = std::make_unique<NewsgroupTable>(app.DatabasePath(), QStringLiteral("SiteData"));
    m_views = std::make_unique<Views>(*this);
    // The engine and the pipeline as its post handler, as the main window builds them.
    m_engine = std::make_unique<ScanEngine>(app, *m_site, *m_views);
    m_posts = std::make_unique<BinaryPostHandler>(app, *m_engine, *m_views);
    ScanEngine* engine = m_engine.get();
    connect(&m_views->m_timer, &QTimer::timeout, engine, &ScanEngine::Timer_Timer);
    connect(&m_views->m_scanTimer, &QTimer::timeout, engine, &ScanEngine::ScanTimer_Timer);
    connect(&m_views->m_expirePartsTimer, &QTimer::timeout, this,
            [this] { m_posts->ExpirePartsTimer_Timer(); });
    connect(&m_views->m_countersTimer, &QTimer::timeout, this, &HeadlessScan::printCounters);
    // Nothing more is asked of a server that gave no answer: every finished
    // article is stored already, so the run ends at once.
    const int silentMinutes = app.AppSettings.SilentServerMinutes;
    m_silence = std::make_unique<ServerSilence>(*m_engine, app.clock, silentMinutes, [this, silentMinutes] {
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
    print(QStringLiteral("Counters: ") + QString::number(m_articles) + QStringLiteral(" articles, ") +
          m_views->counter(P::lbImagesSaved) + QStringLiteral(" images, ") +
          m_views->counter(P::lbMoviesSaved) + QStringLiteral(" movies, ") +
          m_views->counter(P::lbPartsSaved) + QStringLiteral(" parts, ") + m_views->counter(P::lbBytesSaved) +
          QStringLiteral(" MB saved, ") + m_views->counter(P::lbDupes) + QStringLiteral(" duplicates, ") +
          m_views->counter(P::lbCross) + QStringLiteral(" cross posts skipped, ") +
          m_views->counter(P::lbFiltered) + QStringLiteral(" filtered."));
}

int HeadlessScan::run() {
    m_site->moveFirst();
    m_views->m_scanTimer.start(); // its ticks outside a run do nothing
    m_views->m_expirePartsTimer.start();
    m_views->m_countersTimer.start();
    m_silence->start();
    print(QStringLiteral("Scanning ") + m_app.DatabasePath() + QStringLiteral(" on ") +
          m_app.AppSettings.NewsServer +
          (m_untilIdle ? QStringLiteral(" until idle.") : QStringLiteral(".")));
    m_engine->Scan_Click();
    if (m_app.Scanning && !m_ended) {
        QEventLoop loop;
        m_loop = &loop;
        loop.exec();
        m_loop = nullptr;
    }
    m_views->m_countersTimer.stop();
    m_views->m_expirePartsTimer.stop();
    // As the window's quit sequence: the stale-parts expiry pass.
    m_posts->ExpireParts();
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

void HeadlessScan::statusChanged(ScanLabel which, const QString& text) {
    if (which == ScanLabel::lbStatus && text.contains(kCurrentlyOn))
        ++m_articles;
    if (isProgress(which, text))
        return;
    print(text);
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
            m_engine->cbStopNow_Click();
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
