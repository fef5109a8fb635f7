#include "web/HarvestDriver.h"

#include "core/AppError.h"
#include "core/ErrorReport.h"
#include "core/Messages.h"
#include "web/HttpTransfer.h"
#include "web/RequestUrl.h"
#include "web/UrlRules.h"

#include <QTimer>

#include <optional>

namespace {

// Surrounding blanks are ignored and the decimal sign is a point: " 3.5 " gives 3.5, while "3,5"
// and an empty text give no value.
std::optional<double> toNumber(const QString& text) {
    bool ok = false;
    const double value = text.trimmed().toDouble(&ok);
    return ok ? std::optional<double>(value) : std::nullopt;
}

// The start address: "https://" when the text says so, else "http://" (plain
// text means http), followed by the rest of the text.
QString withScheme(const QString& typed) {
    for (const QString& scheme : {QStringLiteral("https://"), QStringLiteral("http://")}) {
        if (typed.startsWith(scheme, Qt::CaseInsensitive))
            return scheme + typed.mid(scheme.size());
    }
    return QStringLiteral("http://") + typed;
}

QString sizeText(qint64 bytes) {
    // Only whole MiB are shortened: 16777216 gives "16 MiB", while 1500 stays "1500 bytes" and 0
    // gives "0 bytes".
    if (bytes > 0 && bytes % (1 << 20) == 0)
        return QStringLiteral("%1 MiB").arg(bytes >> 20);
    return QStringLiteral("%1 bytes").arg(bytes);
}

} // namespace

HarvestDriver::HarvestDriver(HarvesterView& view, HttpTransfer& transfer, Messages& messages,
                             const AppSettings& settings, QObject* parent)
    : QObject(parent)
    , m_view(view)
    , m_transfer(transfer)
    , m_messages(messages)
    , m_settings(settings) {
    connect(&m_transfer, &HttpTransfer::StateChanged, this, &HarvestDriver::Inet1_StateChanged);
}

void HarvestDriver::GetPics_Click() {
    // One request at a time: a press during a run would start a second one.
    if (m_running) {
        m_messages.beep();
        return;
    }

    m_f.MatchPath = withScheme(m_view.tbMatchPath());
    if (!m_f.MatchPath.endsWith(u'/'))
        m_f.MatchPath.append(u'/');
    const LinkEntry start = ResolveLink(QString(), m_f.MatchPath, QString(), m_f.MatchPath);
    if (start.Protocol == LinkKind::Skip) {
        m_messages.information(QStringLiteral("Bad URL."));
        return;
    }

    bool attemptsOk = false;
    const qint16 maxAttempts = m_view.tbMaxDown().trimmed().toShort(&attemptsOk);
    const std::optional<double> maxPages = toNumber(m_view.tbMaxPages());
    const std::optional<double> maxImages = toNumber(m_view.tbMaxImages());
    // The three boxes are checked before Links and the totals are reset, so a refused start leaves
    // the last run's results in place.
    if (!attemptsOk) {
        m_messages.information(
            QStringLiteral("Maximum download attempts must be a whole number from -32768 to 32767."));
        return;
    }
    if (!maxPages) {
        m_messages.information(QStringLiteral("Maximum Pages to Search must be a number."));
        return;
    }
    if (!maxImages) {
        m_messages.information(QStringLiteral("Maximum Images to Download must be a number."));
        return;
    }
    m_maxPages = *maxPages;
    m_maxImages = *maxImages;

    m_f.Links = {start};
    m_listedPaths = {start.Path};
    m_imageFrom = 0;
    m_start = RequestUrl(m_f.MatchPath);
    m_f.ListCursor = 0;
    m_f.TotalPageLinks = 1;
    m_f.TotalPagesScanned = 0;
    m_f.TotalImages = 0;
    m_f.TotalImagesSkipped = 0;
    m_f.TotalDownloaded = 0;
    for (HarvesterView::Counter box :
         {HarvesterView::Counter::tbPagesFound, HarvesterView::Counter::tbPagesSearched,
          HarvesterView::Counter::tbFound, HarvesterView::Counter::tbSkipped,
          HarvesterView::Counter::tbDownloaded})
        m_view.showCounter(box, QStringLiteral("0"));
    m_f.MaxAttempts = maxAttempts;

    WriteStatus(QStringLiteral("Getting page: ") + m_f.MatchPath);
    // The start page is fetched at the address as typed, not as MakeURL rebuilds it.
    m_f.TheState = HarvestState::GettingPage;
    m_f.TheURLIndex = 0;
    m_f.TheURL = m_f.MatchPath;
    m_f.ThePage.clear();
    // Set before the request goes out, because Stop and put-off steps do nothing while it is
    // false.
    m_running = true;
    Q_EMIT runStarted();
    const bool started = trapErrors(m_messages, QStringLiteral("GetPics_Click"), [&] {
        m_transfer.Execute(m_f.TheURL, QStringLiteral("GET"), m_pageLimit);
    });
    // Without this, m_running would stay true after a failed start and later presses would only
    // beep.
    if (!started)
        endRun();
}

void HarvestDriver::cbStop_Click() {
    if (!m_running)
        return;
    m_transfer.Cancel();
    WriteStatus(QStringLiteral("****** Stopped ******"));
    endRun();
}

void HarvestDriver::Inet1_StateChanged(qint16 state) {
    m_recovering = false; // a request has come to an end: the run moved on
    if (state == HttpTransfer::icResponseCompleted) {
        if (!m_transfer.refusedRedirect().isEmpty())
            WriteStatus(
                QStringLiteral("%1 redirects to %2, which is not followed: another scheme, host or port.")
                    .arg(m_f.TheURL, m_transfer.refusedRedirect()));
        guarded([this] {
            if (refusedAnswer())
                return;
            switch (m_f.TheState) {
            case HarvestState::GettingPage:
                m_f.ThePage.clear();
                // With both lists full the page can add nothing: its text is
                // not read, and the scan finds nothing in it either way.
                if (!listIsFull(LinkKind::Page) || !listIsFull(LinkKind::Image)) {
                    // A character for each byte at most: the text is never copied as it grows.
                    m_f.ThePage.reserve(m_transfer.bodySize());
                    for (QString piece = m_transfer.GetTextChunk(1024); !piece.isEmpty();
                         piece = m_transfer.GetTextChunk(1024))
                        m_f.ThePage += piece;
                }
                if (m_transfer.overLimit())
                    WriteStatus(
                        QStringLiteral("%1 is longer than the page limit of %2; it was scanned as far as "
                                       "it was read.")
                            .arg(m_f.TheURL, sizeText(m_pageLimit)));
                ScanPage();
                break;
            case HarvestState::GettingFile:
                SaveFile();
                break;
            case HarvestState::GettingHeader:
                GotHeader();
                break;
            default:
                break;
            }
        });
    } else if (state == HttpTransfer::icError) {
        if (m_f.TheState == 0) {
            m_messages.information(QStringLiteral("Connection Error."));
            return;
        }
        const bool refusedCertificate = !m_transfer.certificateError().isEmpty();
        if (refusedCertificate)
            WriteStatus(QStringLiteral("The certificate of %1 was not accepted: %2.")
                            .arg(m_f.TheURL, m_transfer.certificateError()));
        else if (!m_transfer.failureReason().isEmpty())
            WriteStatus(
                QStringLiteral("The request for %1 failed: %2.").arg(m_f.TheURL, m_transfer.failureReason()));
        // A refused certificate will be refused again: that image is not
        // asked for again.
        if (refusedCertificate && m_f.TheState != HarvestState::GettingPage) {
            WriteStatus(QStringLiteral("Connection error. A refused certificate is not tried again."));
            guarded([this] {
                failImage();
                GetNextImage();
            });
            return;
        }
        WriteStatus(QStringLiteral("Connection error.") + whatFollowsAFailure());
        continueAfterFailure();
    }
}

// The sentence after a failure's line: a failed page is finished with an
// empty body, a failed image is asked for again within its attempt limit.
QString HarvestDriver::whatFollowsAFailure() const {
    if (m_f.TheState == HarvestState::GettingPage)
        return QStringLiteral(" The page is passed over.");
    if (m_f.ListCursor < 0 || m_f.ListCursor >= m_f.Links.size())
        return {};
    const LinkEntry& entry = m_f.Links.at(m_f.ListCursor);
    const int tries = entry.Attempts + entry.Retries + 1;
    return tries > 1 && tries > m_f.MaxAttempts ? QString() : QStringLiteral(" Will try again.");
}

// A response that is not 2xx carries an error page, not the page or file
// asked for: nothing of it is scanned or saved. True when it was refused.
bool HarvestDriver::refusedAnswer() {
    const int status = m_transfer.statusCode();
    if (status == 0 || (status >= 200 && status < 300))
        return false; // 0: no request was sent (the file could not be made)
    const QString answer = QStringLiteral("%1 %2").arg(status).arg(m_transfer.reasonPhrase()).trimmed();
    if (m_f.TheState == HarvestState::GettingPage) {
        WriteStatus(QStringLiteral("%1 answered %2: the page is passed over.").arg(m_f.TheURL, answer));
        m_f.ThePage.clear();
        ScanPage();
        return true;
    }
    if (m_f.TheState == HarvestState::GettingFile || m_f.TheState == HarvestState::GettingHeader) {
        m_transfer.discardFile();
        WriteStatus(
            QStringLiteral("Download of %1 failed: the server answered %2.").arg(m_f.TheFileName, answer));
        failImage();
        GetNextImage();
        return true;
    }
    return false;
}

// Runs one step of the run, from the transfer's event or from the event loop,
// and reports its failure.
void HarvestDriver::guarded(const std::function<void()>& step) {
    // Exceptions must not pass into Qt's event loop, which does not support them. bad_alloc is
    // caught before std::exception, its base, or it would be reported as error 51 instead of 7.
    try {
        step();
    } catch (const AppError& error) {
        failedDuringEvent(error.number(), error.description());
    } catch (const std::bad_alloc&) {
        failedDuringEvent(7, QStringLiteral("Out of memory"));
    } catch (const std::exception& error) {
        failedDuringEvent(51, QString::fromUtf8(error.what()));
    }
}

// The rest of a step is left to the next turn of the event loop, unless the
// run has ended meanwhile (Stop, the window closed).
void HarvestDriver::later(void (HarvestDriver::*step)()) {
    const quint64 run = m_runNumber;
    // For a step queued under number 3, Stop makes the number 4; if a new run starts before the
    // timer fires, m_running is true again but 3 no longer matches, so the step is dropped.
    // Passing this as context also drops it when the driver is destroyed.
    QTimer::singleShot(0, this, [this, run, step] {
        if (run == m_runNumber && m_running)
            guarded([this, step] { (this->*step)(); });
    });
}

void HarvestDriver::failedDuringEvent(long number, const QString& description) {
    if (m_f.TheState == 0) {
        m_messages.information(QStringLiteral("Unknown Error."));
        return;
    }
    if (m_recovering) {
        // The handling of the last failure failed too.
        WriteStatus(QStringLiteral("Error %1 - %2.").arg(number).arg(description));
        endRun();
        return;
    }
    m_messages.beep();
    WriteStatus(QStringLiteral("Error %1 - %2.").arg(number).arg(description) + whatFollowsAFailure());
    continueAfterFailure();
}

// A failed page is finished with the empty body it was left with; a failed
// image stays pending and is asked for again. A failure of this continuation
// ends the run, so that a fault cannot feed on itself.
void HarvestDriver::continueAfterFailure() {
    // Stays set until the next transfer event, so it also covers steps that the recovery puts off
    // with later.
    m_recovering = true;
    try {
        if (m_f.TheState == HarvestState::GettingPage) {
            ScanPage();
        } else {
            // Counting comes first: past the attempt limit it marks the image finished, so that
            // GetNextImage moves on instead of asking for it again.
            countFailedRequest();
            GetNextImage();
        }
    } catch (const AppError& error) {
        WriteStatus(QStringLiteral("Error %1 - %2.").arg(error.number()).arg(error.description()));
        endRun();
    } catch (const std::exception&) {
        WriteStatus(QStringLiteral("Error 51 - Internal error."));
        endRun();
    }
}

// A page's scan may take several turns of the event loop (scanSome); the
// page is finished when it is done.
void HarvestDriver::ScanPage() {
    FindLinks();
    continuePageScan();
}

void HarvestDriver::continuePageScan() {
    if (scanSome(kScanSlice))
        finishPage();
    else
        later(&HarvestDriver::continuePageScan);
}

void HarvestDriver::finishPage() {
    m_f.Links[m_f.TheURLIndex].Finished = true;
    ++m_f.TotalPagesScanned;
    showCounter(HarvesterView::Counter::tbPagesSearched, m_f.TotalPagesScanned);

    // The box is read again for each page, so an edit during the run takes effect. With a limit of
    // 10, the tenth page makes 10 > 10 false; the remaining pages are then marked finished
    // unfetched, and the loop below finds none and goes on to the images. The start page is
    // fetched even at limit 0.
    if (!(readLimit(m_view.tbMaxPages(), m_maxPages) > m_f.TotalPagesScanned)) {
        WriteStatus(QStringLiteral("%1 pages searched on %2.").arg(m_f.TotalPagesScanned).arg(m_f.TheURL));
        for (LinkEntry& entry : m_f.Links) {
            if (entry.Kind == LinkKind::Page)
                entry.Finished = true;
        }
    }

    for (qint32 i = 0; i < m_f.Links.size(); ++i) {
        const LinkEntry& entry = m_f.Links.at(i);
        if (entry.Kind == LinkKind::Page && !entry.Finished) {
            m_f.TheState = HarvestState::GettingPage;
            m_f.TheURL = MakeURL(entry);
            m_f.TheURLIndex = i;
            WriteStatus(QStringLiteral("Getting page: ") + m_f.TheURL);
            // Emptied before the request, so that a failed page is scanned as an empty one and not
            // with the last page's text.
            m_f.ThePage.clear();
            m_transfer.Execute(m_f.TheURL, QStringLiteral("GET"), m_pageLimit);
            return;
        }
    }

    WriteStatus(QStringLiteral("Site scanned. Downloading image files..."));
    GetNextImage();
}

void HarvestDriver::WriteStatus(const QString& text) {
    // This exact text is turned into the banner, a blank line and a beep; GetNextImage sends it
    // when no image is left, while its image limit message goes through as plain text.
    if (text == QStringLiteral("All Done")) {
        m_view.appendStatus(QStringLiteral("****** All Done ******"));
        m_view.appendStatus(QString());
        m_messages.beep();
        return;
    }
    m_view.appendStatus(text);
}

void HarvestDriver::abandonRun() {
    if (!m_running)
        return;
    m_transfer.Cancel();
    endRun();
}

void HarvestDriver::endRun() {
    // Both are changed before the signal, so put-off steps of this run are already void and a slot
    // may start a new run at once.
    m_running = false;
    ++m_runNumber;
    Q_EMIT runEnded();
}

void HarvestDriver::showCounter(HarvesterView::Counter box, qint32 value) {
    m_view.showCounter(box, QString::number(value));
}

double HarvestDriver::readLimit(const QString& text, double& lastValid) {
    // Text that is no number leaves lastValid alone: after 20, an edit to "2x" still gives 20, and
    // an edit to "5" gives 5 from then on.
    if (const std::optional<double> value = toNumber(text))
        lastValid = *value;
    return lastValid;
}
