#pragma once

#include <QByteArray>
#include <QString>

#include <cstdint>

class NewsClient;
class PostHandler;

// What the scanning engine offers the handler of its posts: the current
// article, read-only, and the steps that move the scan on. The engine
// implements it; the handler is given it when it is made.
class PostScan {
public:
    virtual ~PostScan() = default;

    // The handler the engine hands each header and article to. Null: none;
    // every header is then recorded as seen and no article is fetched.
    virtual void setPostHandler(PostHandler* handler) = 0;

    // The live client instance, whose last header or article fetched is the
    // current article.
    virtual const NewsClient& client() const = 0;
    // The current article's overview entry: its number and subject; its
    // poster and byte count for the group's own filters.
    virtual std::int64_t currentArticleNo() const = 0;
    virtual const QString& currentSubject() const = 0;
    virtual const QString& currentFrom() const = 0;
    virtual std::int64_t currentBytes() const = 0;
    // The selected group's name in its record, and its save-to directory
    // (ending in '/').
    virtual QString groupName() const = 0;
    // The selected group's Channel ID; 0 while none is selected.
    virtual int groupId() const = 0;
    virtual const QString& groupSaveDir() const = 0;

    // Fetches the current article whole; it arrives at GotArticle.
    virtual void fetchArticle() = 0;
    // Writes the current article's number as the group's stored position:
    // it is finished with and a later scan resumes after it. A handler that
    // holds its files back for the disk holds this write back with them (a
    // transaction on the database, committed after the files' flush).
    virtual void recordCurrentArticle() = 0;
    // The current article, whose file the handler goes on making off the
    // scan's thread: until it is released, the group's stored position
    // stays before it, whatever is recorded after it. Released once the
    // file is on the disk, or passed over; one whose file failed and ended
    // the run is not released, and the next run fetches it again.
    struct HeldArticle {
        int group = 0;
        std::int64_t article = 0;
    };
    virtual HeldArticle holdCurrentArticle() = 0;
    virtual void releaseArticle(const HeldArticle& held) = 0;
    // The run ends for a failure that undid the database's writes since the
    // last commit: no stored position moves for the rest of the run.
    virtual void keepPositions() = 0;
    // Moves on to the next article of the batch (or the next batch, or the
    // next group).
    virtual void nextArticle() = 0;
    // Counts files saved from the selected group, for group cycling.
    virtual void countGroupFiles(int files) = 0;
    // Restarts the watchdog's wait: the server answered.
    virtual void armDeadline() = 0;
    // Runs ExpireStaleParts between the next two articles.
    virtual void requestExpiry() = 0;
    // Ends the scan run (QUIT).
    virtual void disconnectGracefully() = 0;
    // The same after a failure the message window told (a full disk): the
    // run counts as failed (ScanView::runFailed).
    virtual void failRun() = 0;

    // What the handler does, for the scan's view (ScanView): the current
    // article is fetched for file, of a file of parts its part partNo of
    // partTotal (below 2: a file of one article); parts still to get for
    // that file; a file saved whole; a part stored.
    virtual void fileStarted(const QString& file, int partNo, int partTotal) = 0;
    virtual void partsLeft(int left) = 0;
    virtual void fileSaved(const QString& name, const QString& path) = 0;
    virtual void partStored(const QString& file, int partNo, int partTotal, qint64 bytes) = 0;
    // The scan's message window.
    virtual void showErrBox(const QString& message) = 0;
};

// The handler of the engine's posts: it decides from each header whether
// the article is fetched and does what is done with an article fetched.
// Each step ends by moving the scan on through PostScan (nextArticle,
// fetchArticle), or by ending the run.
class PostHandler {
public:
    virtual ~PostHandler() = default;

    // The current article's header has arrived (PostScan::client()).
    virtual void GotHeader() = 0;
    // The article asked for by fetchArticle has arrived.
    virtual void GotArticle() = 0;
    // The stale-parts expiry pass, run between two articles once
    // requestExpiry was called.
    virtual void ExpireStaleParts() = 0;
    // Whether GotHeader will probably fetch the article of an overview line,
    // without counting or showing anything: the client then reads it ahead
    // whole (NewsClient::setWholeArticleHint).
    virtual bool probablyFetched(const QByteArray& overviewLine) = 0;
    // The scan run has ended: whatever the handler holds back (files not on
    // the disk yet, and the positions recorded after them) is written now.
    virtual void flushWrites() {}
    // The scan rests until its next round: what waits for the disk goes
    // there now rather than when its flush falls due, without waiting for
    // the files that starts.
    virtual void flushWaiting() {}
};
