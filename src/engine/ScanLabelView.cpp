/*
 * Turns scan events into label texts and control states through four virtual setters and getters,
 * with the wording left to ScanTexts. Two event streams share lbStatus: articleExamined writes the
 * position in the group, while connectionChanged takes the label over for a rest between rounds.
 * m_resting remembers which of the two had it last. scanStopped puts the labels of a running scan
 * back to their idle texts, and runStarted and runEnded lock and unlock the controls around a run.
 */
#include "engine/ScanLabelView.h"

#include "engine/ScanTexts.h"

void ScanLabelView::runStarted() {
    setControlEnabled(ScanControl::mnuFile, false);
    setControlEnabled(ScanControl::NewsgroupGrid, false);
    setControlEnabled(ScanControl::tbNewsServer, false);
    setControlEnabled(ScanControl::cbStopNow, true);
    setControlEnabled(ScanControl::cbStopLater, true);
    setControlEnabled(ScanControl::Scan, false);
}

// Also undoes a pending stopLaterChanged(true). runStarted sets no visibility, so without this the
// next run would open with cbDontStop showing in place of cbStopLater.
void ScanLabelView::runEnded() {
    setControlEnabled(ScanControl::mnuFile, true);
    setControlEnabled(ScanControl::NewsgroupGrid, true);
    setControlEnabled(ScanControl::tbNewsServer, true);
    setControlEnabled(ScanControl::cbStopNow, false);
    setControlEnabled(ScanControl::cbStopLater, false);
    setControlVisible(ScanControl::cbStopLater, true);
    setControlVisible(ScanControl::cbDontStop, false);
    setControlEnabled(ScanControl::Scan, true);
}

void ScanLabelView::stopLaterChanged(bool pending) {
    // The two controls take turns, and the outgoing one is hidden before the other is shown, so
    // both are never visible together.
    setControlVisible(pending ? ScanControl::cbStopLater : ScanControl::cbDontStop, false);
    setControlVisible(pending ? ScanControl::cbDontStop : ScanControl::cbStopLater, true);
}

void ScanLabelView::connectionChanged(const ConnectionStatus& status) {
    const QString text = ScanTexts::connection(status);
    if (labelText(ScanLabel::lbTimer) != text)
        setLabelText(ScanLabel::lbTimer, text);
    // The position in the group means nothing while the scan rests.
    const bool resting = status.kind == ConnectionStatus::Kind::Resting;
    // During a rest the countdown is written at each call. The first call after it writes the
    // checking text once; later calls leave lbStatus alone, so they do not overwrite the position
    // from articleExamined.
    if (resting)
        setLabelText(ScanLabel::lbStatus, ScanTexts::waitingForPosts(status.secondsLeft));
    else if (m_resting)
        setLabelText(ScanLabel::lbStatus, ScanTexts::checkingForPosts());
    m_resting = resting;
}

void ScanLabelView::downloadChanged(const DownloadStatus& status) {
    setLabelText(ScanLabel::lbStatus2, ScanTexts::download(status));
    // A file of one part has no count of parts left, so a number from the file before it must go.
    // With partTotal 5 the label is left for partsLeft to set.
    if (status.kind == DownloadStatus::Kind::DownloadingFile && status.partTotal < 2)
        partsLeftCleared();
}

void ScanLabelView::scanStopped() {
    // Otherwise the next connectionChanged would take the stop for the end of a rest and replace
    // the not-scanning text.
    m_resting = false;
    setLabelText(ScanLabel::lbStatus, ScanTexts::notScanning());
    downloadChanged({});
    articleBytesCleared();
    partsLeftCleared();
}

void ScanLabelView::articleExamined(std::int64_t fromFirst, std::int64_t count) {
    setLabelText(ScanLabel::lbStatus, ScanTexts::articleExamined(fromFirst, count));
}

void ScanLabelView::articleBytes(qint64 received, qint64 expected) {
    setLabelText(ScanLabel::lbBytes, ScanTexts::articleBytes(received, expected));
}

void ScanLabelView::articleBytesCleared() {
    setLabelText(ScanLabel::lbBytes, ScanTexts::articleBytesCleared());
}

void ScanLabelView::throughput(double kbps) {
    setLabelText(ScanLabel::lbThroughput, ScanTexts::throughput(kbps));
}

void ScanLabelView::throughputStalled() {
    setLabelText(ScanLabel::lbThroughput, ScanTexts::throughputStalled());
}

void ScanLabelView::peakThroughput(double kbps) {
    setLabelText(ScanLabel::lbPeakThroughput, ScanTexts::throughput(kbps));
}

void ScanLabelView::scanTime(int hours, int minutes) {
    setLabelText(ScanLabel::lbScanTime, ScanTexts::scanTime(hours, minutes));
}

void ScanLabelView::partsLeft(int left) {
    setLabelText(ScanLabel::lbPartsLeft, ScanTexts::partsLeft(left));
}

void ScanLabelView::partsLeftCleared() {
    setLabelText(ScanLabel::lbPartsLeft, QString());
}

void ScanLabelView::progressChanged(const ScanProgress& progress) {
    setLabelText(ScanLabel::lbRate, ScanTexts::rate(progress));
    setLabelText(ScanLabel::lbFileProgress, ScanTexts::fileProgress(progress));
    setLabelText(ScanLabel::lbGroupLeft, ScanTexts::groupLeft(progress));
    setLabelText(ScanLabel::lbSkipped, ScanTexts::count(progress.articlesSkipped));
}

void ScanLabelView::fileDownloaded(const QString& name) {
    // Told when its last article is in, before the next download begins;
    // the save that follows it shows in the counters and the viewer.
    setLabelText(ScanLabel::lbStatus2, ScanTexts::fileDownloaded(name));
}

// Nothing is written, so a save that ends after the next download has begun leaves that download's
// text on lbStatus2.
void ScanLabelView::fileSaved(const QString& /*name*/, const QString& /*path*/) {}
