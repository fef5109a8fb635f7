// Image fetch and save of the harvest run: one image at a time, a HEAD request
// for its size, a GET request for its body, written into the save directory.
#include "web/HarvestDriver.h"

#include "pipeline/PostFileName.h"

#include "web/HttpTransfer.h"
#include "web/UrlRules.h"

#include <QElapsedTimer>
#include <QFile>
#include <QFileInfo>

void HarvestDriver::GetNextImage() {
    if (!(readLimit(m_view.tbMaxImages(), m_maxImages) > m_f.TotalDownloaded)) {
        WriteStatus(QStringLiteral("****** %1 images downloaded. All Done ******").arg(m_f.TotalDownloaded));
        endRun();
        return;
    }

    // The first pending image, in list order. Entries before m_imageFrom are
    // known to be done; a long run of skips is left to the next turn of the
    // event loop now and then, so that the window goes on working.
    QElapsedTimer clock;
    clock.start();
    int skipped = 0;
    for (m_f.ListCursor = m_imageFrom; m_f.ListCursor < m_f.Links.size(); ++m_f.ListCursor) {
        LinkEntry& entry = m_f.Links[m_f.ListCursor];
        if (entry.Kind != LinkKind::Image || entry.Finished) {
            if (m_imageFrom == m_f.ListCursor)
                ++m_imageFrom;
            continue;
        }
        m_f.TheFileName = GetFileName(entry.Path);
        QString reason;
        if (!HasWantedExtension(m_f.TheFileName, m_settings))
            reason = QStringLiteral(". Undesirable file extenstion.");
        else if (const QString refused = takeFileName(); !refused.isEmpty())
            reason = refused;
        else if (QFile::exists(saveFilePath()) && !m_view.cbAlwaysDownload())
            reason = QStringLiteral(". File already exists.");
        else {
            m_f.TheURL = MakeURL(entry);
            WriteStatus(QStringLiteral("Getting header for ") + m_f.TheURL + QStringLiteral("..."));
            m_f.TheState = HarvestState::GettingHeader;
            m_transfer.Execute(m_f.TheURL, QStringLiteral("Head"));
            return;
        }
        ++m_f.TotalImagesSkipped;
        showCounter(HarvesterView::Counter::tbSkipped, m_f.TotalImagesSkipped);
        entry.Finished = true;
        if (m_imageFrom == m_f.ListCursor)
            ++m_imageFrom;
        WriteStatus(QStringLiteral("Skipping ") + PostFileName::printable(m_f.TheFileName) + reason);
        if (++skipped % 256 == 0 && clock.elapsed() >= kScanSlice.count()) {
            later(&HarvestDriver::GetNextImage);
            return;
        }
    }

    WriteStatus(QStringLiteral("All Done"));
    endRun();
}

// The news side's rule on file names, applied to TheFileName: a refused name
// gives the reason it is skipped for, a name too long for the file system is
// shortened in place.
QString HarvestDriver::takeFileName() {
    const PostFileName::Verdict verdict = PostFileName::judge(m_f.TheFileName);
    if (verdict.refusal != PostFileName::Refusal::None)
        return QStringLiteral(": %1.").arg(PostFileName::refusalText(verdict.refusal));
    m_f.TheFileName = verdict.name;
    return {};
}

void HarvestDriver::GotHeader() {
    LinkEntry& entry = m_f.Links[m_f.ListCursor];
    bool thresholdOk = false;
    bool lengthOk = false;
    const qint32 threshold = m_view.tbSize().trimmed().toInt(&thresholdOk);
    if (thresholdOk)
        m_f.FileLength = m_transfer.GetHeader(QStringLiteral("content-length")).trimmed().toInt(&lengthOk);
    if (!thresholdOk || !lengthOk) {
        WriteStatus(QStringLiteral("Skipping ") + m_f.TheFileName +
                    QStringLiteral("; can't determine size."));
        entry.Finished = true;
        GetNextImage();
        return;
    }

    if (m_f.FileLength > threshold) {
        GetFile();
        return;
    }
    ++m_f.TotalImagesSkipped;
    showCounter(HarvesterView::Counter::tbSkipped, m_f.TotalImagesSkipped);
    WriteStatus(QStringLiteral("Skipping ") + m_f.TheFileName + QStringLiteral("; below threshold."));
    entry.Finished = true;
    GetNextImage();
}

// The body goes straight into a temporary file in the save directory and
// stops at the length the HEAD announced: a server that sends more is cut
// off. A body that will be refused when it arrives (one attempt too many) is
// not taken in at all.
void HarvestDriver::GetFile() {
    m_f.TheState = HarvestState::GettingFile;
    WriteStatus(QStringLiteral("Getting ") + m_f.TheURL);
    if (refusesNextBody(m_f.Links.at(m_f.ListCursor)))
        m_transfer.Execute(m_f.TheURL, QStringLiteral("Get"), 0);
    else
        m_transfer.ExecuteToFile(m_f.TheURL, saveFilePath(), m_f.FileLength);
}

// The first body is always taken; failed requests count as tries too.
bool HarvestDriver::refusesNextBody(const LinkEntry& entry) const {
    const int attempt = entry.Attempts + 1;
    return attempt > 1 && attempt + entry.Retries > m_f.MaxAttempts;
}

// The body is already in a file not yet named (or under its scratch name);
// it takes the target's name only when whole, so a failed download leaves no
// partial file and does not destroy a file saved earlier under the same name.
// Over-write replaces what has the name, a link itself rather than its
// target; without it the name must still be free.
void HarvestDriver::SaveFile() {
    LinkEntry& entry = m_f.Links[m_f.ListCursor];
    const bool refused = refusesNextBody(entry);
    ++entry.Attempts;
    if (refused) {
        m_transfer.discardFile();
        giveUp();
        GetNextImage();
        return;
    }
    if (entry.Attempts == 1)
        WriteStatus(QStringLiteral("Saving ") + m_f.TheFileName);
    else
        WriteStatus(QStringLiteral("Saving %1. Attempt Number: %2").arg(m_f.TheFileName).arg(entry.Attempts));

    if (!m_transfer.refusedLink().isEmpty()) {
        skipForLink();
    } else if (!m_transfer.fileError().isEmpty()) {
        WriteStatus(QStringLiteral("Timeout error on ") + m_f.TheFileName +
                    QStringLiteral(". Will try again."));
    } else if (m_transfer.overLimit() || m_transfer.bodySize() != m_f.FileLength) {
        m_transfer.discardFile();
        WriteStatus(QStringLiteral("Download error on ") + m_f.TheFileName +
                    QStringLiteral(". Will try again."));
    } else if (!m_transfer.commitFile(m_view.cbAlwaysDownload())) {
        if (!m_transfer.refusedLink().isEmpty())
            skipForLink();
        else
            WriteStatus(QStringLiteral("Timeout error on ") + m_f.TheFileName +
                        QStringLiteral(". Will try again."));
    } else {
        entry.Finished = true;
        ++m_f.TotalDownloaded;
        showCounter(HarvesterView::Counter::tbDownloaded, m_f.TotalDownloaded);
    }
    GetNextImage();
}

void HarvestDriver::giveUp() {
    failImage();
    WriteStatus(
        QStringLiteral("Giving up on %1 after %2 attempts.").arg(m_f.TheFileName).arg(m_f.MaxAttempts));
}

// The image under work failed for good: finished, and counted as skipped.
void HarvestDriver::failImage() {
    LinkEntry& entry = m_f.Links[m_f.ListCursor];
    entry.Finished = true;
    ++m_f.TotalImagesSkipped;
    showCounter(HarvesterView::Counter::tbSkipped, m_f.TotalImagesSkipped);
}

// A link where the image would be written or named (at its scratch name, or
// at its name without over-write) is someone else's: it is left as it is,
// nothing is written through it, and the image is skipped.
void HarvestDriver::skipForLink() {
    failImage();
    WriteStatus(QStringLiteral("Skipping ") + m_f.TheFileName + QStringLiteral(". ") +
                QFileInfo(m_transfer.refusedLink()).fileName() +
                QStringLiteral(" in the save directory is a link this program did not make; nothing is "
                               "written through it."));
}

// A failed request of an image does not count as an attempt at its body, but
// it does count against the attempt limit, so that a dead server cannot keep
// a run going for ever. As with bodies, the first try is never refused.
void HarvestDriver::countFailedRequest() {
    if (m_f.ListCursor < 0 || m_f.ListCursor >= m_f.Links.size())
        return;
    LinkEntry& entry = m_f.Links[m_f.ListCursor];
    ++entry.Retries;
    const int tries = entry.Attempts + entry.Retries;
    if (tries > 1 && tries > m_f.MaxAttempts)
        giveUp();
}

// Files go straight into the save directory: GetFileName never returns a
// directory part. An empty save box names no directory (not the root), so
// nothing can be saved until one is entered.
QString HarvestDriver::saveFilePath() const {
    const QString dir = m_view.tbSave();
    return dir.isEmpty() ? QString() : dir + u'/' + m_f.TheFileName;
}
