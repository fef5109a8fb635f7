/*
 * Runs a scan by joining an engine, a post handler, three timers and the scan lock. start takes
 * the lock and hands control to the engine, whose events come back through RunView: it works the
 * timers, logs some of the events and passes them on to the owner's view. The post handler's
 * messages go through RunPipelineView into the same log. A run ends in runEnded, reached from the
 * engine's event or from start when no scan began.
 */
#include "scan/ScanRun.h"

#include "core/AppContext.h"
#include "engine/ScanEngine.h"
#include "pipeline/BinaryPostHandler.h"
#include "pipeline/PipelineView.h"

// The owner's view with the run's own share taken out: the timers run
// here, the end of a run lets the lock go before the view hears of it, and
// what is worth keeping goes into the log before the view shows it.
class ScanRun::RunView final : public ScanView {
public:
    RunView(ScanRun& run, ScanView& view)
        : m_run(run)
        , m_view(view) {}

    // An id other than ScanTimerId::Timer works the scan timer. QTimer::start on a running timer
    // begins its interval afresh, so enabling Timer twice puts off the next tick to a full 1000 ms
    // after the second call.
    void setTimerEnabled(ScanTimerId timer, bool enabled) override {
        QTimer& t = timer == ScanTimerId::Timer ? m_run.m_timer : m_run.m_scanTimer;
        if (enabled)
            t.start();
        else
            t.stop();
    }
    void runEnded() override {
        m_run.runEnded();
        m_view.runEnded();
    }

    QString newsServerText() const override { return m_view.newsServerText(); }
    void selectGroupRow(int row) override { m_view.selectGroupRow(row); }
    // ScanLog::message adds each text, repeats too; the status lines below are added only when
    // they change.
    void showErrBox(const QString& message) override {
        m_run.m_log.message(message);
        m_view.showErrBox(message);
    }
    void runStarted() override { m_view.runStarted(); }
    void runFailed() override { m_view.runFailed(); }
    void stopLaterChanged(bool pending) override { m_view.stopLaterChanged(pending); }
    void roundEnded(bool foundNew, bool failed) override { m_view.roundEnded(foundNew, failed); }
    void connectionChanged(const ConnectionStatus& status) override {
        m_run.m_log.connectionChanged(status);
        m_view.connectionChanged(status);
    }
    void downloadChanged(const DownloadStatus& status) override {
        m_run.m_log.downloadChanged(status);
        m_view.downloadChanged(status);
    }
    void scanStopped() override {
        m_run.m_log.scanStopped();
        m_view.scanStopped();
    }
    // The log writes nothing here but blanks its position line. Without that, the text of the next
    // scanStopped would equal the one kept from the last stop, and ScanLog::show would drop it as
    // no news.
    void articleExamined(std::int64_t fromFirst, std::int64_t count) override {
        m_run.m_log.articleExamined(fromFirst, count);
        m_view.articleExamined(fromFirst, count);
    }
    void articleBytes(qint64 received, qint64 expected) override { m_view.articleBytes(received, expected); }
    void articleBytesCleared() override { m_view.articleBytesCleared(); }
    void throughput(double kbps) override { m_view.throughput(kbps); }
    void throughputStalled() override { m_view.throughputStalled(); }
    void peakThroughput(double kbps) override { m_view.peakThroughput(kbps); }
    void scanTime(int hours, int minutes) override { m_view.scanTime(hours, minutes); }
    void partsLeft(int left) override {
        m_run.m_log.partsLeft(left);
        m_view.partsLeft(left);
    }
    void partsLeftCleared() override {
        m_run.m_log.partsLeftCleared();
        m_view.partsLeftCleared();
    }
    void progressChanged(const ScanProgress& progress) override { m_view.progressChanged(progress); }
    // "Finished downloading" is told when the file's last article is in, in
    // its place among the downloads; the save that follows shows in the
    // counters.
    void fileDownloaded(const QString& name) override {
        m_run.m_log.fileDownloaded(name);
        m_view.fileDownloaded(name);
    }
    void fileSaved(const QString& name, const QString& path) override { m_view.fileSaved(name, path); }
    void articleFromFillServer(int count) override { m_view.articleFromFillServer(count); }
    void partStored(const QString& file, int partNo, int partTotal, qint64 bytes) override {
        m_view.partStored(file, partNo, partTotal, bytes);
    }

private:
    ScanRun& m_run;
    ScanView& m_view;
};

// The owner's pipeline view, its messages kept in the log first.
class ScanRun::RunPipelineView final : public PipelineView {
public:
    RunPipelineView(ScanLog& log, PipelineView& view)
        : m_log(log)
        , m_view(view) {}

    void showErrBox(const QString& message) override {
        m_log.message(message);
        m_view.showErrBox(message);
    }

    void setLabel(PipelineLabel label, const QString& text) override { m_view.setLabel(label, text); }
    void setLastFileToolTip(const QString& text) override { m_view.setLastFileToolTip(text); }
    PostInfoView* postInfo() override { return m_view.postInfo(); }

private:
    ScanLog& m_log;
    PipelineView& m_view;
};

// lock must not be null: it is asked here whether it is already held. Members are set in
// declaration order, so m_lock is filled before m_keepLock reads it, and m_log exists before the
// pipeline view takes a reference to it.
ScanRun::ScanRun(AppContext& app, NewsgroupTable& newsgroups, ScanView& view, PipelineView& pipelineView,
                 std::unique_ptr<ScanLock> lock, QObject* parent)
    : QObject(parent)
    , m_app(app)
    , m_lock(std::move(lock))
    , m_keepLock(m_lock->isLocked())
    , m_view(std::make_unique<RunView>(*this, view))
    , m_pipelineView(std::make_unique<RunPipelineView>(m_log, pipelineView)) {
    // Unlike the other two, this timer is not started here: it waits for setTimerEnabled.
    m_timer.setObjectName(QStringLiteral("Timer"));
    m_timer.setInterval(1000);
    m_scanTimer.setObjectName(QStringLiteral("ScanTimer"));
    m_scanTimer.setInterval(60000);
    m_scanTimer.start();
    m_expirePartsTimer.setObjectName(QStringLiteral("ExpirePartsTimer"));
    m_expirePartsTimer.setInterval(60000);
    m_expirePartsTimer.start();

    m_engine = std::make_unique<ScanEngine>(app, newsgroups, *m_view);
    m_posts = std::make_unique<BinaryPostHandler>(app, *m_engine, *m_pipelineView);
    connect(&m_timer, &QTimer::timeout, m_engine.get(), &ScanEngine::Timer_Timer);
    connect(&m_scanTimer, &QTimer::timeout, m_engine.get(), &ScanEngine::ScanTimer_Timer);
    connect(&m_expirePartsTimer, &QTimer::timeout, this, [this] { m_posts->ExpirePartsTimer_Timer(); });
}

// Defined here, where the classes behind the unique_ptr members are complete; the header only
// declares them.
ScanRun::~ScanRun() = default;

void ScanRun::start() {
    // tryLock is asked only when the lock is not yet held, so one kept since construction passes
    // straight through.
    if (!m_lock->isLocked() && !m_lock->tryLock()) {
        m_app.messages.information(m_lock->refusalText(m_app.DatabasePath()));
        return;
    }
    m_engine->Scan_Click();
    // Scan_Click can return with no scan under way. The lock is then let go at once, unless it is
    // a kept one; this is ScanRun::runEnded called directly, so the owner's view is not told of an
    // end.
    if (!m_app.Scanning)
        runEnded();
}

void ScanRun::runEnded() {
    if (!m_keepLock)
        m_lock->unlock();
}
