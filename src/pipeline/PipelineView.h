#pragma once

#include <QByteArray>
#include <QImage>
#include <QRectF>
#include <QSizeF>
#include <QString>

// The controls that the pipeline writes, by their names in the main window;
// the window and the headless scanner implement it.
enum class PipelineLabel {
    lbStatus2,
    lbPartsLeft,
    lbLastFile,
    lbImagesSaved,
    lbMoviesSaved,
    lbBytesSaved,
    lbPartsSaved,
    lbDupes,
    lbCross,
    lbFiltered,
};

// The article info window PostInfo, while it is loaded.
class PostInfoView {
public:
    virtual ~PostInfoView() = default;
    virtual void setSubject(const QString& text) = 0; // tbSubject
    virtual void setFrom(const QString& text) = 0;    // tbFrom
    virtual void setOther(const QString& text) = 0;   // tbOther
};

class PipelineView {
public:
    virtual ~PipelineView() = default;
    virtual void setLabel(PipelineLabel label, const QString& text) = 0;
    virtual void setLastFileToolTip(const QString& text) = 0;
    // The message window ErrBox (InitAndOpen).
    virtual void showErrBox(const QString& message) = 0;

    // The image viewer: the frame ImageFrame, the picture box RightFrame and the image Pic.
    virtual void setImageFrameCaption(const QString& text) = 0;
    virtual void setPicsOnMenu(const QString& caption, bool checked) = 0; // mnuPicsOn
    virtual QSizeF rightFrameSize() const = 0;                            // in pixels
    // A null image clears the picture.
    virtual void setPicture(const QImage& image) = 0;
    // Where Pic stands inside RightFrame, in pixels; stretch scales the picture to it.
    virtual void setPictureGeometry(const QRectF& geometry, bool stretch) = 0;
    virtual void setPictureVisible(bool visible) = 0;

    // Null while PostInfo is not loaded.
    virtual PostInfoView* postInfo() = 0;
};

// What the pipeline reads of the current article: the NNTP client's
// properties. Header values are text (UTF-8 when valid, else Latin-1); the
// header block and the body are the bytes as delivered.
class ArticleSource {
public:
    virtual ~ArticleSource() = default;
    virtual int HeaderCount() const = 0;
    virtual QString HeaderLine(int index) const = 0;
    virtual const QByteArray& HeaderText() const = 0;
    virtual QString SubjectHeader() const = 0;
    virtual QString FromHeader() const = 0;
    virtual QString NewsgroupsHeader() const = 0;
    virtual const QByteArray& ArticleText() const = 0;
};
