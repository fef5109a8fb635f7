#pragma once

#include "web/HarvesterView.h"
#include "web/LinkEntry.h"

#include <QObject>
#include <QSet>
#include <QUrl>

#include <chrono>
#include <functional>

struct AppSettings;
class HttpTransfer;
class Messages;

// What the outstanding request is for.
namespace HarvestState {
inline constexpr qint16 GettingPage = 1;
inline constexpr qint16 GettingFile = 2;
inline constexpr qint16 GettingHeader = 3;
} // namespace HarvestState

// The fields of one harvester window; all zero or empty until the first run.
struct HarvestFields {
    QString
        MatchPath;   // "http://" or "https://" + start page, ending in "/": every followed URL begins with it
    QString ThePage; // body of the page under work
    QString TheURL;  // URL of the outstanding (or last) request
    qint32 TheURLIndex = 0; // index in Links of the page under work
    QString TheFileName;    // file name of the image under work
    qint16 TheState = 0;
    qint32 FileLength = 0; // announced length of the image under work
    qint16 MaxAttempts = 0;
    LinkList Links;
    qint32 ListCursor = 0; // last entry while crawling; the image under work while downloading
    qint32 TotalPageLinks = 0;
    qint32 TotalPagesScanned = 0;
    qint32 TotalImages = 0;
    qint32 TotalImagesSkipped = 0;
    qint32 TotalDownloaded = 0;
    qint32 PagesFound = 0; // entries added from the page under work
    qint32 ImagesFound = 0;
    qint32 TagStart = 0; // scratch of the page scanner
    qint32 TagEnd = 0;
    QString TagText;
    QString TagURL;
};

// The harvest run behind the WebHarvester window: crawls the pages below the
// start address breadth-first up to the page limit, then fetches the pictures
// and movies they refer to into the save directory. Every step starts at most
// one request and is started by the button or by the transfer's state event;
// the scan of a long page and a long run of skips go on at later turns of the
// event loop, so that the window goes on working. Which files are pictures
// and movies follows the news side's extension table and its switches in
// settings, read at every link.
class HarvestDriver final : public QObject {
    Q_OBJECT
public:
    HarvestDriver(HarvesterView& view, HttpTransfer& transfer, Messages& messages,
                  const AppSettings& settings, QObject* parent = nullptr);

    static constexpr qint64 kDefaultPageLimit = qint64(16) << 20;
    // The most pages, and the most images, one run lists (the start page
    // among the pages): further links are passed over, so that a site of
    // millions of links cannot take the machine's memory.
    static constexpr qint32 kMaxListEntries = 100000;

    // The "Get Pics" button. Ignored, with a beep, while a run is under way.
    void GetPics_Click();
    // The "Stop" button: ends a run in progress at once, its request dropped
    // and a file being received thrown away.
    void cbStop_Click();
    // The transfer's state event: 12 response complete, 11 request failed.
    void Inet1_StateChanged(qint16 state);

    // Ends a run at once, its request dropped: the window was closed.
    void abandonRun();

    // The most of a page that is read (16 MiB unless set); a longer page is
    // scanned as far as it was read.
    void setPageLimit(qint64 bytes) { m_pageLimit = bytes; }

    const HarvestFields& fields() const { return m_f; }
    bool running() const { return m_running; }

Q_SIGNALS:
    void runStarted();
    void runEnded();

private:
    // Run and pages (crawl).
    void ScanPage();
    void continuePageScan();
    void finishPage();
    void guarded(const std::function<void()>& step);
    void later(void (HarvestDriver::*step)());
    void WriteStatus(const QString& text);
    void failedDuringEvent(long number, const QString& description);
    void continueAfterFailure();
    QString whatFollowsAFailure() const;
    bool refusedAnswer();
    void endRun();
    void showCounter(HarvesterView::Counter box, qint32 value);
    double readLimit(const QString& text, double& lastValid);

    // Links (page scanning).
    void FindLinks();
    struct ScanPass;
    static const ScanPass& scanPass(int pass);
    bool scanSome(std::chrono::milliseconds budget);
    void takeTag(const ScanPass& pass);
    void takeLink(const QString& kind, const QString& base);
    void AddLink(const LinkEntry& entry);
    bool listIsFull(const QString& kind) const;
    bool isListed(const LinkEntry& entry) const;

    // Images (fetch and save).
    void GetNextImage();
    QString takeFileName();
    void GotHeader();
    void GetFile();
    void SaveFile();
    void giveUp();
    void failImage();
    void skipForLink();
    void countFailedRequest();
    bool refusesNextBody(const LinkEntry& entry) const;
    QString saveFilePath() const;

    HarvesterView& m_view;
    HttpTransfer& m_transfer;
    Messages& m_messages;
    const AppSettings& m_settings;
    HarvestFields m_f;
    bool m_running = false;
    qint64 m_pageLimit = kDefaultPageLimit;
    QUrl m_start;                // the start address as it is sent: every request lies under it
    QSet<QString> m_listedPaths; // the paths of Links, for IsListed at any list length
    // Where the scan of the page under work stands: pass 0 to 3, position in it.
    struct PageScan {
        QString base;
        int pass = 0;
        qint32 position = 1;
    } m_scan;
    quint64 m_runNumber = 0;   // a continuation of an ended run does nothing
    bool m_recovering = false; // a failure is being handled: another one ends the run
    // Every image entry before this index is finished (entries are only
    // appended and never unfinished), so GetNextImage may start there.
    qint32 m_imageFrom = 0;
    // How long one turn of the event loop may scan a page or skip images.
    static constexpr std::chrono::milliseconds kScanSlice{20};
    // The limits in force: a box that does not hold a number during a run
    // leaves the last number read in force.
    double m_maxPages = 0;
    double m_maxImages = 0;
};
