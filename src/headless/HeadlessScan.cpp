/*
 * Drives the scan engine and the post pipeline from an event loop and turns what they would show
 * in a window into printed lines. Views stores the engine's label texts and passes changes to
 * statusChanged, which counts articles, prints what is more than progress and notices group
 * selections. Rounds are worked out from those texts alone, so the idle stop depends on their
 * wording. The run is over when the engine enables the Scan control again: runEnded then releases
 * run(), which chooses the exit code from m_ending.
 */
#include "headless/HeadlessScan.h"

#include "core/Clock.h"
#include "core/SiteData.h"
#include "engine/ScanEngine.h"
#include "pipeline/BinaryPostHandler.h"
#include "pipeline/PipelineView.h"

#include <QEventLoop>
#include <QTimer>

#include <map>

namespace {

// Must match the engine's wording: if it no longer did, no article would be counted, each round
// would look idle, and an until-idle run would end after its first round.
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
    // An empty text only clears the label and is not worth a line; labels not named in this switch
    // are not printed at all.
    case ScanLabel::lbPartsLeft:
        return text.isEmpty();
    default:
        return true;
    }
}

const QString kGettingHeaders = QStringLiteral("Getting headers for ");
// The watchdog's countdown changes every second; its start is the news.
const QString kCountdown = QStringLiteral(" Will try to reconnect in: ");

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
        // With duplicate checking off the counter starts as "N/A", so the counters line does not
        // suggest that duplicates were looked for.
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
        // A label not set before starts out empty here, so setting it to an empty text counts as
        // no change and reports nothing.
        QString& shown = m_labels[label];
        if (shown == text)
            return;
        const QString before = shown;
        shown = text;
        // The text before the countdown decides: going from "X Will try to reconnect in: 30" to
        // the same with 29 is stored but not reported, while a different X is reported.
        if (label == ScanLabel::lbTimer && text.contains(kCountdown) && before.contains(kCountdown) &&
            before.section(kCountdown, 0, 0) == text.section(kCountdown, 0, 0))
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

    // PipelineView: status lines are routed to ScanView by the engine.
    void setLabel(PipelineLabel label, const QString& text) override {
        // Only the counters filled in by the constructor are kept; other labels are dropped. A
        // counter added to printCounters must be filled in there too, because counter() uses at(),
        // which throws for an absent key.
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
    m_site = std::make_unique<SiteData>(app.DatabasePath(), QStringLiteral("SiteData"));
    // Built in order of need: the engine is given the site and the views, and the pipeline is
    // given the engine. The members are declared in the same order, so they are destroyed the
    // other way round.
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
}

// Defined here because the unique_ptr members need the complete types, which the header only
// declares.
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
    print(QStringLiteral("Scanning ") + m_app.DatabasePath() + QStringLiteral(" on ") +
          m_app.AppSettings.NewsServer +
          (m_untilIdle ? QStringLiteral(" until idle.") : QStringLiteral(".")));
    m_engine->Scan_Click();
    // Scan_Click may already have ended the run, and runEnded then found no loop to quit; entering
    // one now would wait for an end that has passed.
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
    // Ending::None means that nobody asked for the end, neither a signal nor the idle check, so
    // the run counts as failed.
    const int code = m_ending == Ending::Idle      ? HeadlessExit::Idle
                     : m_ending == Ending::Stopped ? HeadlessExit::Stopped
                                                   : HeadlessExit::Failed;
    print(code == HeadlessExit::Idle      ? QStringLiteral("Finished: nothing new in a whole round.")
          : code == HeadlessExit::Stopped ? QStringLiteral("Finished: stopped.")
                                          : QStringLiteral("Finished: the scan failed."));
    return code;
}

void HeadlessScan::statusChanged(ScanLabel which, const QString& text) {
    // Counted before the filter below, which drops these very texts as progress.
    if (which == ScanLabel::lbStatus && text.contains(kCurrentlyOn)) {
        ++m_articles;
        ++m_roundArticles;
    }
    if (isProgress(which, text))
        return;
    print(text);
    if (which == ScanLabel::lbStatus2 && text.startsWith(kGettingHeaders))
        groupSelected();
}

// Every selection of a group passes here, with the group as SiteData's
// current row; a round ends when the group it began with comes up again.
void HeadlessScan::groupSelected() {
    if (m_site->eof())
        return;
    const int id = m_site->current().ID;
    // With groups 4, 7 and 9, the first selection of 4 opens the round, 7 and 9 pass through, and
    // the next 4 closes it. If no article was counted in between, the round was idle. That same
    // selection also opens the next round, so the start ID stays and only the count is reset.
    if (m_roundStartId < 0) {
        m_roundStartId = id;
        m_roundArticles = 0;
        return;
    }
    if (id != m_roundStartId)
        return;
    ++m_rounds;
    const bool idle = m_roundArticles == 0;
    m_roundArticles = 0;
    if (m_untilIdle && idle) {
        print(QStringLiteral("Round ") + QString::number(m_rounds) +
              QStringLiteral(" found nothing new: stopping."));
        stopNow(Ending::Idle);
    }
}

void HeadlessScan::stopNow(Ending why) {
    // The first reason stands and decides the exit code: a signal that comes after an idle stop
    // does not turn Idle into Stopped.
    if (m_ending != Ending::None)
        return;
    m_ending = why;
    // After the step under way has sent its request, as a click would come.
    QTimer::singleShot(0, this, [this] {
        // The run may have ended by itself before this call got its turn, and then there is
        // nothing left to disconnect.
        if (m_app.Scanning && !m_ended)
            m_engine->cbStopNow_Click();
    });
}

void HeadlessScan::requestStop() {
    // A stop is already under way, so this request stops waiting for the engine: quitting the loop
    // lets run() go on to its last expiry pass and counters. After an idle stop even the first
    // signal has this effect.
    if (m_ending == Ending::Stopped || m_ending == Ending::Idle) {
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
    // The flag is needed besides quit(), since the end can come while Scan_Click is still running
    // and m_loop is null.
    m_ended = true;
    if (m_loop)
        m_loop->quit();
}
