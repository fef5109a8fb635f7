/*
 * Carries the calls of the pipeline and the viewer over to widgets that already exist in the main
 * window. The constructor looks each one up by object name and stops the program if one is
 * missing, so the other methods use the pointers without checks. Statistics texts go through the
 * shared CoalescedLabels, while the rest is set directly.
 */
#include "ui/windows/PipelineWindowView.h"

#include "ui/common/CoalescedLabels.h"
#include "ui/windows/SharedWindows.h"

#include <QAction>
#include <QFrame>
#include <QGroupBox>
#include <QLabel>
#include <QPixmap>

namespace {

// qFatal ends the program, so a caller never receives null. Renaming a widget in the main window
// therefore shows up at start.
template <typename T> T* named(const QWidget& window, const char* name) {
    T* found = window.findChild<T*>(QString::fromLatin1(name));
    if (!found)
        qFatal("the main window has no %s", name);
    return found;
}

} // namespace

PipelineWindowView::PipelineWindowView(QWidget& mainWindow, SharedWindows& shared)
    : m_window(mainWindow)
    , m_coalesced(CoalescedLabels::of(mainWindow))
    , m_shared(shared)
    , m_imageFrame(named<QGroupBox>(mainWindow, "ImageFrame"))
    , m_rightFrame(named<QFrame>(mainWindow, "RightFrame"))
    , m_pic(named<QLabel>(mainWindow, "Pic"))
    , m_mnuPicsOn(named<QAction>(mainWindow, "mnuPicsOn")) {
    // An action that is not checkable ignores setChecked(), which setPicsOnMenu() relies on.
    m_mnuPicsOn->setCheckable(true);
    // In the order of PipelineLabel.
    static const char* const names[] = {"lbLastFile",   "lbImagesSaved", "lbMoviesSaved",
                                        "lbBytesSaved", "lbPartsSaved",  "lbDupes",
                                        "lbCross",      "lbFiltered",    "lbRefused"};
    static_assert(std::size(names) == std::tuple_size_v<decltype(m_labels)>);
    // label() uses the enum value as the index, so a new label needs its name at the matching
    // place.
    for (std::size_t i = 0; i < m_labels.size(); ++i)
        m_labels[i] = named<QLabel>(mainWindow, names[i]);
}

void PipelineWindowView::setLabel(PipelineLabel which, const QString& text) {
    m_coalesced.setText(label(which), text);
}

void PipelineWindowView::setLastFileToolTip(const QString& text) {
    label(PipelineLabel::lbLastFile)->setToolTip(text);
}

void PipelineWindowView::showErrBox(const QString& message) {
    m_shared.showError(message);
}

void PipelineWindowView::setImageFrameCaption(const QString& text) {
    m_imageFrame->setTitle(text);
}

void PipelineWindowView::setPicsOnMenu(const QString& caption, bool checked) {
    m_mnuPicsOn->setText(caption);
    m_mnuPicsOn->setChecked(checked);
}

QSizeF PipelineWindowView::rightFrameSize() const {
    return m_rightFrame->contentsRect().size();
}

void PipelineWindowView::setPicture(const QImage& image) {
    if (image.isNull())
        m_pic->clear();
    else
        m_pic->setPixmap(QPixmap::fromImage(image));
}

// Inside the frame's border; a stretched picture is scaled to Pic's size.
void PipelineWindowView::setPictureGeometry(const QRectF& geometry, bool stretch) {
    m_pic->setScaledContents(stretch);
    // The geometry counts from the inside of the border, but a child is placed from the frame's
    // outer corner. With a border of 2, (10, 5) becomes (12, 7).
    m_pic->setGeometry(geometry.translated(m_rightFrame->contentsRect().topLeft()).toRect());
}

void PipelineWindowView::setPictureVisible(bool visible) {
    m_pic->setVisible(visible);
}

PostInfo* PipelineWindowView::loadPostInfo() {
    // The window deletes itself when closed, which resets the QPointer to null; the next call then
    // builds a new one.
    if (!m_postInfo) {
        m_postInfo = new PostInfo(&m_window);
        m_postInfo->setAttribute(Qt::WA_DeleteOnClose);
    }
    return m_postInfo;
}
