#pragma once

#include "pipeline/PipelineView.h"
#include "ui/windows/PostInfo.h"

#include <QPointer>

class QAction;
class QFrame;
class QGroupBox;
class QLabel;
class SharedWindows;

// The main window's image viewer, statistics labels and mnuPicsOn entry as
// the binary post pipeline writes them, found by their names in the window;
// the PostInfo window while it is loaded.
class PipelineWindowView final : public PipelineView {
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
    QLabel* label(PipelineLabel which) const;

    QWidget& m_window;
    SharedWindows& m_shared;
    QGroupBox* m_imageFrame;
    QFrame* m_rightFrame;
    QLabel* m_pic;
    QAction* m_mnuPicsOn;
    QPointer<PostInfo> m_postInfo;
};
