// Image fetch and save of the harvest run: one image at a time, a HEAD request
// for its size, a GET request for its body, written into the save directory.
#include "web/HarvestDriver.h"

#include "core/AppError.h"
#include "web/HttpTransfer.h"
#include "web/UrlRules.h"

#include <QFile>
#include <QSaveFile>

void HarvestDriver::GetNextImage() {
    if (!(readLimit(m_view.tbMaxImages(), m_maxImages) > m_f.TotalDownloaded)) {
        WriteStatus(QStringLiteral("****** %1 images downloaded. All Done ******").arg(m_f.TotalDownloaded));
        endRun();
        return;
    }

    for (m_f.ListCursor = 0; m_f.ListCursor < m_f.Links.size(); ++m_f.ListCursor) {
        LinkEntry& entry = m_f.Links[m_f.ListCursor];
        if (entry.Kind != LinkKind::Image || entry.Finished)
            continue;
        m_f.TheFileName = GetFileName(entry.Path);
        QString reason;
        if (!HasWantedExtension(m_f.TheFileName))
            reason = QStringLiteral(". Undesirable file extenstion.");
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
        WriteStatus(QStringLiteral("Skipping ") + m_f.TheFileName + reason);
    }

    WriteStatus(QStringLiteral("All Done"));
    endRun();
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

void HarvestDriver::GetFile() {
    m_f.TheState = HarvestState::GettingFile;
    WriteStatus(QStringLiteral("Getting ") + m_f.TheURL);
    m_transfer.Execute(m_f.TheURL, QStringLiteral("Get"));
}

void HarvestDriver::SaveFile() {
    LinkEntry& entry = m_f.Links[m_f.ListCursor];
    ++entry.Attempts;
    // The first body is always written; failed requests count as tries too.
    if (entry.Attempts == 1) {
        WriteStatus(QStringLiteral("Saving ") + m_f.TheFileName);
    } else if (entry.Attempts + entry.Retries > m_f.MaxAttempts) {
        giveUp(entry);
        GetNextImage();
        return;
    } else {
        WriteStatus(QStringLiteral("Saving %1. Attempt Number: %2").arg(m_f.TheFileName).arg(entry.Attempts));
    }

    // The body goes to a temporary file beside the target and replaces it only
    // when complete, so a failed download leaves no partial file and does not
    // destroy a file saved earlier under the same name.
    enum class Outcome { Saved, WrongLength, Failed } outcome = Outcome::Failed;
    try {
        QSaveFile file(saveFilePath());
        if (!file.open(QIODevice::WriteOnly))
            throw AppError(ErrorNumber::PathFileAccess, file.errorString());
        qint64 written = 0;
        for (QByteArray piece = m_transfer.GetChunk(1024); !piece.isEmpty();
             piece = m_transfer.GetChunk(1024)) {
            if (file.write(piece) != piece.size())
                throw AppError(ErrorNumber::DiskFull, file.errorString());
            written += piece.size();
        }
        if (written != m_f.FileLength) {
            file.cancelWriting();
            outcome = Outcome::WrongLength;
        } else if (file.commit()) {
            outcome = Outcome::Saved;
        }
    } catch (const AppError&) {
        outcome = Outcome::Failed;
    }

    switch (outcome) {
    case Outcome::Saved:
        entry.Finished = true;
        ++m_f.TotalDownloaded;
        showCounter(HarvesterView::Counter::tbDownloaded, m_f.TotalDownloaded);
        break;
    case Outcome::WrongLength:
        WriteStatus(QStringLiteral("Download error on ") + m_f.TheFileName +
                    QStringLiteral(". Will try again."));
        break;
    case Outcome::Failed:
        WriteStatus(QStringLiteral("Timeout error on ") + m_f.TheFileName +
                    QStringLiteral(". Will try again."));
        break;
    }
    GetNextImage();
}

void HarvestDriver::giveUp(LinkEntry& entry) {
    ++m_f.TotalImagesSkipped;
    showCounter(HarvesterView::Counter::tbSkipped, m_f.TotalImagesSkipped);
    WriteStatus(
        QStringLiteral("Giving up on %1 after %2 attempts.").arg(m_f.TheFileName).arg(m_f.MaxAttempts));
    entry.Finished = true;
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
        giveUp(entry);
}

// Files go straight into the save directory: GetFileName never returns a
// directory part. An empty save box names no directory (not the root), so
// nothing can be saved until one is entered.
QString HarvestDriver::saveFilePath() const {
    const QString dir = m_view.tbSave();
    return dir.isEmpty() ? QString() : dir + u'/' + m_f.TheFileName;
}
