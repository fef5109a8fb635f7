#pragma once

#include "pipeline/PipelineView.h"
#include "ui/viewer/ViewerPresenter.h"
#include "ui/windows/PostInfo.h"

#include <QPointer>

#include <array>

class CoalescedLabels;
class QAction;
class QFrame;
class QGroupBox;
class QLabel;
class SharedWindows;

// The main window's statistics labels as the binary post pipeline writes
// them, and its image viewer and mnuPicsOn entry as the viewer presenter
// does, found by their names in the window;
// the PostInfo window while it is loaded. Label texts are painted at most ten
// times a second, shared with the engine's view of the same window.
class PipelineWindowView final : public PipelineView, public ViewerView {
public:
    PipelineWindowView(QWidget& mainWindow, SharedWindows& shared);

    void setLabel(PipelineLabel label, const QString& text) override;
    void setLastFileToolTip(const QString& text) override;
    void showErrBox(const QString& message) override;
    void setImageFrameCaption(const QString& text) override;
    void setPicsOnMenu(const QString& caption, bool checked) override;
    QSizeF rightFrameSize() const override;
    void setPicture(const QImage& image) override;
    void setPictureGeometry(const QRectF& geometry, bool stretch) override;
    void setPictureVisible(bool visible) override;
    PostInfoView* postInfo() override { return m_postInfo.data(); }

    // The "Article Info" entry: loads PostInfo when it is not loaded and
    // returns it; the caller runs LoadPostInfo and shows it without blocking.
    PostInfo* loadPostInfo();

private:
    QLabel* label(PipelineLabel which) const { return m_labels.at(static_cast<std::size_t>(which)); }

    QWidget& m_window;
    CoalescedLabels& m_coalesced;
    std::array<QLabel*, 9> m_labels{};
    SharedWindows& m_shared;
    QGroupBox* m_imageFrame;
    QFrame* m_rightFrame;
    QLabel* m_pic;
    QAction* m_mnuPicsOn;
    QPointer<PostInfo> m_postInfo;
};
