/*
 * Walks the batch of overview lines of the selected group one article at a time. ScanGroup asks
 * for a header and returns; the answer leads to GotHeader or GotArticle, which record the article
 * and call nextArticle, and that enters ScanGroup again at the next line. With a post handler set,
 * those two steps are the handler's, and it drives the walk through fetchArticle,
 * recordCurrentArticle, holdCurrentArticle, releaseArticle and nextArticle. What counts as
 * finished is kept in m_positions for the group's own articles and in m_retries for those tried
 * again.
 */
#include "engine/ScanEngine.h"

#include "core/AppContext.h"
#include "core/AppError.h"
#include "core/Clock.h"
#include "core/Database.h"
#include "core/ErrorReport.h"
#include "core/NewsgroupTable.h"
#include "engine/NewsClient.h"
#include "engine/ScanShared.h"
#include "engine/ScanView.h"

using namespace ScanShared;

void ScanEngine::ScanGroup() {
    trapErrors(m_app.messages, QStringLiteral("ScanGroup"), [&] {
        if (m_context.StopNow)
            return; // a disconnect is under way
        // Looked at between articles only, so the article in hand is finished before the
        // connection is given up.
        if (m_context.StopLater) {
            disconnectForStopLater();
            return;
        }
        if (m_context.ExpiryDue) {
            ExpireStaleParts();
            // Cleared after the call, so an expiry that throws stays due.
            m_context.ExpiryDue = false;
        }
        // Compared with >= because countGroupFiles may add several files at once: with a limit of
        // 10, a count going from 9 to 12 still moves on.
        if (m_app.AppSettings.RotateGroupsOn &&
            m_context.GroupFileCount >= m_app.AppSettings.RotateGroupsNo) {
            // The rest of the batch is dropped; the group resumes after its
            // stored position when it is next selected.
            GoToNextGroup();
            InitGroup();
            return;
        }
        // The index lives in m_context, so the walk resumes where it was. Unreadable lines are
        // passed within the loop; a readable one leaves it with the index unchanged, and
        // nextArticle advances it once the article is done.
        for (; m_context.OverviewIndex < m_client->OverviewCount(); ++m_context.OverviewIndex) {
            if (!decodeOverviewLine()) {
                skipUnreadableLine();
                continue;
            }
            noteArticleTaken();
            m_view.articleExamined(m_context.Current.ArticleNo - m_context.FirstArticle,
                                   m_context.ArticleCount);
            m_context.AwaitingResponse = true;
            armDeadline();
            m_client->ArticleNumber = m_context.Current.ArticleNo;
            m_context.DownloadStart = m_app.clock.now();
            // Set before the request, since fetchHeader may only start waiting for the pool, and
            // poolSettled ignores an arrival unless the state is AwaitHeader.
            m_context.State = SessionState::AwaitHeader;
            fetchHeader();
            return;
        }
        GetMoreHeaders();
    });
}

void ScanEngine::GoToNextGroup() {
    trapErrors(m_app.messages, QStringLiteral("GoToNextGroup"), [&] {
        m_view.downloadChanged({DownloadStatus::Kind::NotDownloading});
        m_view.articleBytesCleared();
        m_view.partsLeftCleared();
        if (m_newsgroups.eof())
            return;
        const int count = m_newsgroups.rowCount();
        const int start = m_newsgroups.currentIndex();
        const int startId = m_newsgroups.current().ID;
        int at = start;
        // One pass at most: the walk stops wherever it lands on the starting
        // row, even on one of the rows it moves over unseen.
        auto step = [&] {
            // Wraps from the last row to the first. With row 0 as start, row 1 off, row 2 marked
            // kNoSuchGroup and row 3 on, the walk goes 1, 2, 3 and stops at 3. If no other row is
            // on, it ends on row 0 again and the same group is selected anew.
            at = (at + 1) % count;
            return m_newsgroups.row(at).ID == startId;
        };
        for (int guard = 0; guard <= count; ++guard) {
            if (step())
                break;
            if (m_newsgroups.row(at).Name.startsWith(kNoSuchGroup) && step())
                break;
            if (m_newsgroups.row(at).Name.startsWith(kNameMissing) && step())
                break;
            if (m_newsgroups.row(at).On)
                break;
        }
        m_newsgroups.setCurrentIndex(at);
        m_view.selectGroupRow(at);
        // Must follow setCurrentIndex: it compares the row now current with the one the round
        // began at to tell whether the round has ended.
        noteGroupMove();
    });
}

// ---- The post handler's steps and what PostScan offers it ------------------

void ScanEngine::setPostHandler(PostHandler* handler) {
    m_handler = handler;
    // The hint keeps the bare pointer, as m_handler does, so the handler has to outlive both or be
    // replaced here first. Passing null clears the two together.
    if (handler)
        setWholeArticleHint([handler](const QByteArray& line) { return handler->probablyFetched(line); });
    else
        setWholeArticleHint({});
}

void ScanEngine::GotHeader() {
    if (m_handler) {
        m_handler->GotHeader();
        return;
    }
    trapErrors(m_app.messages, QStringLiteral("GotHeader"), [&] {
        recordCurrentArticle();
        nextArticle();
    });
}

void ScanEngine::GotArticle() {
    if (m_handler) {
        m_handler->GotArticle();
        return;
    }
    trapErrors(m_app.messages, QStringLiteral("GotArticle"), [&] {
        // Reached only once a handler has asked for articles: the article is
        // finished with and the loop goes on.
        recordCurrentArticle();
        // Feeds the rotation limit that ScanGroup checks on the next entry, which is why it comes
        // before nextArticle.
        countGroupFiles(1);
        nextArticle();
    });
}

void ScanEngine::ExpireStaleParts() {
    if (m_handler)
        m_handler->ExpireStaleParts();
}

void ScanEngine::fetchArticle() {
    m_context.AwaitingResponse = true;
    m_client->ArticleNumber = m_context.Current.ArticleNo;
    m_context.DownloadStart = m_app.clock.now();
    m_context.State = SessionState::AwaitArticle;
    m_client->FetchArticle();
}

void ScanEngine::recordCurrentArticle() {
    if (!m_context.GroupRecord)
        throw noCurrentRecord();
    // An article tried again lies behind the stored position, so only its retry entry is settled;
    // recording its number as the position would mix up the two.
    if (m_retrying != 0)
        return m_retries.done(m_app.AppDatabase, m_context.GroupRecord->ID, m_retrying);
    recordPosition(m_context.Current.ArticleNo);
}

void ScanEngine::recordPosition(std::int64_t number) {
    try {
        m_positions.record(m_app.AppDatabase, m_context.GroupRecord->ID, number);
    } catch (const AppError&) {
        positionRefused();
        throw;
    }
    // Reached only when the database took the number, so the record in memory does not run ahead
    // of the stored position.
    m_context.GroupRecord->LastMessageID = qint64(number);
}

void ScanEngine::positionRefused() {
    // Frozen first, then disconnected, so that nothing is recorded past a position the database
    // refused. With StopNow set a disconnect is already under way and no second one is started.
    m_positions.freeze();
    if (!m_context.StopNow)
        disconnectGracefully();
}

// Marks the article as fetched but not yet safely saved. The returned group and number are the key
// the caller hands to releaseArticle later, when the walk may already be at another article or
// group.
PostScan::HeldArticle ScanEngine::holdCurrentArticle() {
    if (!m_context.GroupRecord)
        throw noCurrentRecord();
    if (m_retrying != 0) {
        // Its row stays until the file is on the disk; the position is not its.
        m_retries.hold(m_context.GroupRecord->ID, m_retrying);
        return {m_context.GroupRecord->ID, m_retrying};
    }
    const HeldArticle held{m_context.GroupRecord->ID, m_context.Current.ArticleNo};
    m_positions.hold(held.group, held.article);
    return held;
}

void ScanEngine::releaseArticle(const HeldArticle& held) {
    // Held either as the scan's own article or as one tried again.
    try {
        m_positions.release(m_app.AppDatabase, held.group, held.article);
        m_retries.release(m_app.AppDatabase, held.group, held.article);
    } catch (const AppError&) {
        positionRefused();
        throw;
    }
}

void ScanEngine::nextArticle() {
    ++m_context.OverviewIndex;
    ScanGroup();
}

void ScanEngine::countGroupFiles(int files) {
    m_context.GroupFileCount += files;
}

// Empty while no group record is selected, where recordCurrentArticle and holdCurrentArticle throw
// instead.
QString ScanEngine::groupName() const {
    return m_context.GroupRecord ? m_context.GroupRecord->Name : QString();
}

void ScanEngine::fileStarted(const QString& file, int partNo, int partTotal) {
    DownloadStatus status{DownloadStatus::Kind::DownloadingFile};
    status.file = file;
    status.partNo = partNo;
    status.partTotal = partTotal;
    m_view.downloadChanged(status);
}

void ScanEngine::partsLeft(int left) {
    m_view.partsLeft(left);
}

void ScanEngine::fileSaved(const QString& name, const QString& path) {
    m_view.fileSaved(name, path);
}

void ScanEngine::partStored(const QString& file, int partNo, int partTotal, qint64 bytes) {
    m_view.partStored(file, partNo, partTotal, bytes);
}

void ScanEngine::showErrBox(const QString& message) {
    m_view.showErrBox(message);
}
