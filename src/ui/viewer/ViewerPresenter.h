#pragma once

#include "pipeline/PictureLoader.h"
#include "pipeline/PipelineView.h"

#include <QImage>
#include <QRectF>
#include <QSizeF>
#include <QString>

struct AppContext;

// Where a picture stands in the viewer frame: never enlarged, aspect kept,
// centred where it fits. All sizes in the same unit.
struct PictureFit {
    QRectF geometry;
    bool stretch = false;
};
PictureFit fitPicture(const QSizeF& natural, const QSizeF& frame);

// The three 32 x 32 viewer signs, drawn in 16 colours.
namespace ViewerSign {
QImage part();   // a jigsaw-puzzle piece
QImage movie();  // a film projector
QImage broken(); // a prohibition sign
} // namespace ViewerSign

// The main window's picture viewer: the frame ImageFrame, the picture box
// RightFrame, the image Pic and the menu entry mnuPicsOn.
class ViewerView {
public:
    virtual ~ViewerView() = default;
    virtual void setImageFrameCaption(const QString& text) = 0;
    virtual void setPicsOnMenu(const QString& caption, bool checked) = 0; // mnuPicsOn
    virtual QSizeF rightFrameSize() const = 0;                            // in pixels
    // A null image clears the picture.
    virtual void setPicture(const QImage& image) = 0;
    // Where Pic stands inside RightFrame, in pixels; stretch scales the picture to it.
    virtual void setPictureGeometry(const QRectF& geometry, bool stretch) = 0;
    virtual void setPictureVisible(bool visible) = 0;
};

// Shows the last file the pipeline saved: a sign for a part or a movie, a
// picture read off the window's thread at the size the frame shows it, the
// broken sign for a file that is no picture (which the picture check
// removes when it is malformed). Each operation bears the name of its step.
class ViewerPresenter final : public LastFileView {
public:
    ViewerPresenter(AppContext& context, ViewerView& view);

    void ShowLastFile(Shown shown, const QString& path) override;
    void Size_Picture();
    void UpdateImageMenu();
    void mnuPicsOn_Click();

private:
    // The frame's size in whole pixels: what a picture is read to fit.
    QSize pictureBox() const;
    void read(const QString& path);
    // A saved picture comes back from m_pictures.
    void pictureRead(const PictureLoader::Shown& shown);
    void setPic(const QImage& image); // and notes which it is
    void showSign(const QImage& sign);
    void showBrokenSign();

    AppContext& m_context;
    ViewerView& m_view;
    QSizeF m_pictureSize; // the natural size of the picture in Pic
    qint64 m_picKey = 0;  // the cacheKey of the image in Pic (0: none)
    // Every file or sign shown and every clearing of the viewer takes the
    // next number; a picture read is shown unless a sign or a clearing came
    // after it was asked for.
    quint64 m_viewerSerial = 0;
    quint64 m_signSerial = 0;
    // The picture in Pic as read, to be read again larger when the frame
    // grows past it: its path (empty for none), its size as read, the box
    // it was read for and its request's number.
    QString m_shownPath;
    QSize m_shownRead;
    QSize m_shownBox;
    quint64 m_shownSerial = 0;
    QSize m_readBox;            // the box of the newest request
    quint64 m_rereadSerial = 0; // the request that reads the picture on show again
    PictureLoader m_pictures{
        [this](const PictureLoader::Shown& shown, const QList<PictureLoader::Read>&) { pictureRead(shown); }};
};
