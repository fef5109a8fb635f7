#pragma once

#include "core/Clock.h"
#include "core/Database.h"
#include "engine/GroupPositions.h"
#include "engine/PostHandler.h"
#include "engine/ProgressMeter.h"
#include "engine/RetryList.h"
#include "engine/ScanContext.h"
#include "engine/ScanView.h"
#include "engine/ServerReactions.h"

#include <QHash>
#include <QList>
#include <QObject>
#include <QSet>
#include <QSslCertificate>

#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <set>
#include <utility>

struct AppContext;
class FetchPool;
class FillServer;
class NewsClient;
class NewsgroupTable;

// The news scanning engine of a ScanRun (the window's or the headless scanner's):
// the session with the news server, group selection and overview batches,
// the per-article scan loop with group cycling, the watchdog, the scan clock
// and the answers to server errors. It runs on the program's main thread,
// driven by the client's events, the window's buttons (or the headless
// scanner's start and stop) and the two timers' ticks, and reaches its view
// only through ScanView. The current group is NewsgroupTable's current row.
// Each header and article goes to the post handler (PostHandler.h), which
// drives the engine back through PostScan.
class ScanEngine final : public QObject, public PostScan {
    Q_OBJECT
public:
    ScanEngine(AppContext& app, NewsgroupTable& newsgroups, ScanView& view, QObject* parent = nullptr);
    ~ScanEngine() override;

    ScanContext& context() { return m_context; }
    const ScanContext& context() const { return m_context; }
    // The live client instance (index ScanContext.ClientIndex).
    NewsClient& client() { return *m_client; }

    // PostScan. A handler set here makes its probablyFetched the whole
    // article hint (setWholeArticleHint can replace it afterwards).
    void setPostHandler(PostHandler* handler) override;
    const NewsClient& client() const override { return *m_client; }
    std::int64_t currentArticleNo() const override { return m_context.Current.ArticleNo; }
    const QString& currentSubject() const override { return m_context.Current.Subject; }
    const QString& currentFrom() const override { return m_context.Current.From; }
    std::int64_t currentBytes() const override { return m_context.Current.Bytes; }
    QString groupName() const override;
    int groupId() const override { return m_context.GroupRecord ? m_context.GroupRecord->ID : 0; }
    const QString& groupSaveDir() const override { return m_context.GroupSaveDir; }
    void fetchArticle() override;
    // Throws AppError 3021 when no group record is selected.
    void recordCurrentArticle() override;
    HeldArticle holdCurrentArticle() override;
    void releaseArticle(const HeldArticle& held) override;
    void keepPositions() override {
        m_positions.freeze();
        m_retries.freeze();
    }
    void nextArticle() override;
    void countGroupFiles(int files) override;
    // LastActivity = now, ReconnectDeadline = now + MinutesToWaitBeforeReset.
    void armDeadline() override;
    void requestExpiry() override { m_context.ExpiryDue = true; }
    void fileStarted(const QString& file, int partNo, int partTotal) override;
    void partsLeft(int left) override;
    void fileDownloaded(const QString& name) override;
    void fileSaved(const QString& name, const QString& path) override;
    void partStored(const QString& file, int partNo, int partTotal, qint64 bytes) override;
    void showErrBox(const QString& message) override;

    // Certificates every new client instance trusts besides the system's.
    void setExtraCaCertificates(const QList<QSslCertificate>& certificates);
    // How many headers the live and every later client instance reads ahead
    // (NewsClient::setReadAhead).
    void setReadAhead(int headers);
    // Which articles, and how many bytes of them, the live and every later
    // client instance reads ahead whole (NewsClient::setWholeArticleHint,
    // setArticleReadAheadBytes; no hint: none).
    using WholeArticleHint = std::function<bool(const QByteArray& overviewLine)>;
    void setWholeArticleHint(WholeArticleHint hint);
    void setArticleReadAheadBytes(qint64 bytes);

    // Session and connection (ScanSession.cpp). Buttons:
    void Scan_Click();
    void cbStopNow_Click();
    void cbStopLater_Click();
    void cbDontStop_Click();

    // Watchdog, scan clock and progress (ScanWatchdog.cpp). Timer ticks:
    // Timer every 1000 ms (watchdog and status line), ScanTimer every
    // 60000 ms (scan clock).
    void Timer_Timer();
    void ScanTimer_Timer();

    // Client events, the instance index first: News_Done in ScanSession.cpp,
    // News_DataReady in ScanWatchdog.cpp, News_AsyncError in
    // ScanServerErrors.cpp.
    void News_Done(int index, int status);
    void News_DataReady(int index);
    void News_AsyncError(int index, std::int32_t number, const QString& description);

    bool CheckDirs();
    void DisableForScan();
    void EnableAfterScan();
    void DoFirstConnect();
    void SubsequentConnect();
    void Reconnect();
    // A new client instance in place of the old one, whole; error reports
    // name it "IdLikeAFreshControlPlease".
    void renewClient();
    // Says goodbye (QUIT) and ends the run; reported as "GracefullDisconnect".
    void disconnectGracefully() override;
    void failRun() override;

    // Group selection and overview (ScanGroups.cpp).
    void InitGroup();
    void GroupSelected();
    // The overview batch is in (reported as "XOverDone").
    void overviewDone();
    // No trap of their own: their errors surface under "ScanGroup".
    void GetMoreHeaders();
    // False when the line cannot be read (fewer than eight fields, no
    // article number, a number that does not fit in 63 bits): Current then
    // holds the number when it could be read, else 0.
    bool decodeOverviewLine();

    // Scan loop and group cycling (ScanLoop.cpp).
    void ScanGroup();
    void GoToNextGroup();

    // Pacing (ScanPacing.cpp): a reconnection waits out the back-off, and a
    // round over the enabled groups that found nothing new is followed by
    // AppSettings.SecondsBetweenRounds of rest. Both waits run on the clock.
    bool reconnectWaiting() const { return m_retryAt.isValid(); }
    bool idleWaiting() const { return m_idleUntil.isValid(); }

Q_SIGNALS:
    // The live client instance received a reply or a part of one; emitted
    // before the engine handles it, so that context().State is still the
    // state the reply was awaited in.
    void serverAnswered();

public:
    // The wait the next reconnection will make, in seconds.
    qint64 nextReconnectWait() const { return m_backoff.peek(); }

    // Shown when the server cannot be contacted (ScanServerErrors.cpp), and
    // when no server is set (ScanSession.cpp). cause: what went wrong and
    // what to do, said after the first sentence.
    QString ServerErrorText(const QString& cause = QString()) const;
    static QString noServerMessage();
    // What went wrong and what to do, in plain words, for a failure the
    // client reported (empty where there is nothing to add); the server's
    // name not found, for a number of NewsError::isNameNotResolved.
    QString failureCause(std::int32_t number, const QString& description) const;

private:
    // The post handler's steps, run from News_Done in AwaitHeader and
    // AwaitArticle, and between two articles when ExpiryDue is set. Without
    // a handler no article is wanted: each header is recorded as seen.
    void GotHeader();
    void GotArticle();
    void ExpireStaleParts();

    void makeClient();
    // The connections besides this one (ScanPool.cpp): made when the run
    // has connected, with the Connections setting above 1, and closed when
    // it ends.
    void startPool();
    void stopPool();
    // The batch's articles the hint names go to the pool.
    void handBatchToPool();
    // Asks for the current article's header: from what the pool brought,
    // or once the pool has it, or on this connection.
    void fetchHeader();
    void poolSettled(const QString& group, qint64 article);
    // The fill server (ScanPool.cpp, AppSettings.FillServer): made with the
    // pool. An article the news server lacks (423/430) is asked of it by
    // message-id, in the state it was awaited in; the reaction to the
    // failure waits for its answer and happens only when it lacks it too.
    void startFill();
    bool askFillServer(std::int32_t number, const QString& description);
    void fillSettled(const QString& group, qint64 article);
    // News_AsyncError's reaction, to the reply code the failure had.
    void reactToFailure(std::int32_t number, const QString& description, int replyCode);
    // Asks for the overview batch that starts at the client's FirstArticle.
    void fetchBatch();
    // Asks for the overview line of the selected group's next article to
    // try again (RetryList); false when none is left for this run.
    bool fetchRetryBatch();
    // The group's scan from its stored position on, once the articles to
    // try again are dealt with.
    void scanAfterStoredPosition();
    // The selected group has nothing more for this round: on to the next.
    void groupDone();
    // Passes over the overview line under work, which cannot be read.
    void skipUnreadableLine();
    void recordPosition(std::int64_t number);
    // A position the database refused to store (read-only, locked, full):
    // nothing more is recorded and the run ends. Whoever catches the error
    // tells it.
    void positionRefused();
    void setCredentials();
    bool articleUnderWork() const;
    void skipCurrentArticle();
    // Passes over the article under work after its connection failed again
    // and again: the position moves on, and a later run tries it again.
    void putOffCurrentArticle();
    // Counts a failure at the article under work; true at the third one,
    // which is reported: the article is to be skipped.
    bool thirdFailureAtArticle();
    // Shows message in ErrBox unless a message of that key was shown in this run.
    void reportOnce(const QString& key, const QString& message);
    // The failed connection goes at once; a fresh one is made after the
    // back-off wait, which the status line counts down with why.
    void scheduleReconnect(const QString& why);
    // Reconnect's steps after the fresh client instance.
    void connectAgain();
    // InitGroup asks first: true when a round without news just ended and
    // the rest between rounds has begun instead of the selection.
    bool restBeforeSelecting();
    void noteGroupMove();
    void noteArticleTaken() { m_roundFoundNew = true; }
    void noteArticleFetched();
    void resetPacing();
    void cancelWaits();
    // Stop Later: the disconnect that ends the run.
    void disconnectForStopLater();
    ConnectionStatus waitStatus() const;
    // Connecting to or disconnecting from the server of the server box.
    ConnectionStatus serverStatus(ConnectionStatus::Kind kind) const;
    // The end of a run whose connection could not be made.
    void endRunNotConnected();
    void endRun();
    void endRunByTimeout();
    QString currentGroupName() const;
    // The run's progress figures, from the connection's byte count and the
    // group's overview (ScanWatchdog.cpp), told to the view each second.
    void tellProgress();
    // The overview's byte counts of the batch's lines after the one under work.
    qint64 batchBytesAfterCurrent(qint64* lines) const;
    // The group or the overview asked for comes after replies read ahead.
    bool awaitsBehindReadAhead() const;
    qint64 secondsBetween(const QDateTime& from, const QDateTime& to) const;

    AppContext& m_app;
    NewsgroupTable& m_newsgroups;
    ScanView& m_view;
    ScanContext m_context;
    PostHandler* m_handler = nullptr;
    std::unique_ptr<NewsClient> m_client;
    std::unique_ptr<FetchPool> m_pool;  // none with one connection
    std::int64_t m_poolWait = 0;        // the article whose header waits for the pool
    std::unique_ptr<FillServer> m_fill; // none without a fill server
    // The failure whose reaction waits for the fill server's answer.
    struct FillWait {
        QString group;
        std::int64_t article = 0; // 0: none
        SessionState state = SessionState::Idle;
        std::int32_t number = 0;
        QString description;
        int replyCode = 0;
    };
    FillWait m_fillWait;
    GroupPositions m_positions;
    RetryList m_retries;
    // The article tried again whose batch is under work (0: a batch of the
    // scan from the stored position): finished with, it leaves the list
    // rather than moving the position.
    std::int64_t m_retrying = 0;
    QList<QSslCertificate> m_extraCa;
    int m_readAhead = -1; // -1: the client's own default
    WholeArticleHint m_wholeHint;
    qint64 m_articleReadAheadBytes = -1; // -1: the client's own default
    // Current was decoded from the group of GroupRecord (not yet true while
    // the first batch of a newly selected group is being fetched).
    bool m_currentFromRecord = false;

    ProgressMeter m_meter;
    // The file of parts under way: its parts, and those got before this one.
    int m_fileParts = 0;
    int m_partsLeft = 0; // as the post handler last told them
    int m_partsDone = 0;

    ServerReaction::Backoff m_backoff;
    Clock::Wait m_retryWait;
    QDateTime m_retryAt; // valid while a reconnection waits
    QString m_retryWhy;
    Clock::Wait m_restWait;
    QDateTime m_idleUntil; // valid while resting between rounds
    QSet<QString> m_reported;
    QHash<QPair<int, qint64>, int> m_articleFailures; // (group ID, article) -> failures
    int m_roundStartId = -1; // the group the current round over the groups began with
    bool m_roundFoundNew = false;
    bool m_roundHadError = false;
    bool m_restDue = false;
    // The batch under work held a line whose number could not be read: once
    // the batch is used up its end is recorded.
    bool m_unreadableInBatch = false;
    // The end of a group whose overview came back empty, by group ID: the
    // numbers after the position the scan had got to, up to the group's
    // last, none of them in the overview, while the server's GROUP answer
    // (count, first, last) was this one. Not asked for again while the
    // server answers the same. The position is not moved past them: an
    // article may still come there (an overview that lags the numbering, a
    // number filled late), and is seen once the server's answer changes, or
    // in a new run.
    struct EmptyEnd {
        std::int64_t after = 0;
        std::int64_t count = 0;
        std::int64_t first = 0;
        std::int64_t last = 0;
        bool operator==(const EmptyEnd&) const = default;
    };
    std::map<int, EmptyEnd> m_emptyEnds;
    EmptyEnd emptyEndNow() const;
    // Articles whose overview line passed the client's limits, by group ID:
    // later batches leave them out and pass over them as unreadable lines.
    std::set<std::pair<int, std::int64_t>> m_overlongLines;
};
