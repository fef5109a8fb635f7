#pragma once

#include "core/ScanLock.h"
#include "engine/ScanView.h"
#include "scan/ScanLog.h"

#include <QObject>
#include <QTimer>

#include <memory>

struct AppContext;
class BinaryPostHandler;
class MessageLog;
class NewsgroupTable;
class PipelineView;
class ScanEngine;

// One scan of the enabled newsgroups, as the window and the headless
// scanner both run it: the engine with the binary post pipeline as its post
// handler, the engine's two timers (Timer, ScanTimer), the daily expiry's
// ExpirePartsTimer, and the database's scan lock. The owner gives it the
// views the events go to and the group table whose current row is the
// engine's group.
class ScanRun final : public QObject {
    Q_OBJECT
public:
    // A lock already held when given is kept while this run lives (the
    // headless scanner takes it before it opens the database); otherwise it
    // is taken by start and let go at the end of each run.
    ScanRun(AppContext& app, NewsgroupTable& newsgroups, ScanView& view, PipelineView& pipelineView,
            std::unique_ptr<ScanLock> lock, QObject* parent = nullptr);
    ~ScanRun() override;

    // Scan: the engine's Scan_Click once the scan lock is held; refused with
    // a message naming the holder otherwise.
    void start();

    // Where the run's messages and status changes are kept (ScanLog); none:
    // nowhere.
    void setLog(MessageLog* log) { m_log.setLog(log); }

    ScanEngine& engine() { return *m_engine; }
    BinaryPostHandler& posts() { return *m_posts; }
    // Timer (1000 ms) and ScanTimer (60000 ms, ticking outside runs too,
    // where it does nothing) drive the engine; ExpirePartsTimer (60000 ms)
    // the daily expiry flag of the stale parts.
    QTimer* timer() { return &m_timer; }
    QTimer* scanTimer() { return &m_scanTimer; }
    QTimer* expirePartsTimer() { return &m_expirePartsTimer; }

private:
    class RunView;
    class RunPipelineView;
    void runEnded();

    AppContext& m_app;
    std::unique_ptr<ScanLock> m_lock;
    bool m_keepLock;
    QTimer m_timer;
    QTimer m_scanTimer;
    QTimer m_expirePartsTimer;
    ScanLog m_log;
    std::unique_ptr<RunView> m_view;
    std::unique_ptr<RunPipelineView> m_pipelineView;
    std::unique_ptr<ScanEngine> m_engine;
    std::unique_ptr<BinaryPostHandler> m_posts; // handles the posts of m_engine, goes first
};
