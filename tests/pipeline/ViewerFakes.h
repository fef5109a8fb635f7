/*
 * Records what the viewer's presenter shows: captions, the menu state, the picture and its
 * geometry. Each setter overwrites its field, but picturesSet also keeps the pictures in order, so
 * a test can tell one update from several. The presenter under test is a member, bound to the fake
 * that holds it.
 */
#pragma once

#include "ui/viewer/ViewerPresenter.h"

#include <QImage>
#include <QList>
#include <QRectF>
#include <QSizeF>
#include <QString>

// The main window's picture viewer as the presenter sees it, with the
// presenter that shows in it.
class FakeViewer final : public ViewerView {
public:
    explicit FakeViewer(AppContext& context)
        : presenter(context, *this) {}

    void setImageFrameCaption(const QString& text) override { frameCaption = text; }
    void setPicsOnMenu(const QString& caption, bool checked) override {
        menuCaption = caption;
        menuChecked = checked;
    }
    QSizeF rightFrameSize() const override { return frame; }
    void setPicture(const QImage& image) override {
        picture = image;
        picturesSet.append(image);
    }
    void setPictureGeometry(const QRectF& geometry, bool stretch) override {
        pictureGeometry = geometry;
        pictureStretch = stretch;
    }
    void setPictureVisible(bool visible) override { pictureVisible = visible; }

    QString frameCaption;
    QString menuCaption;
    bool menuChecked = false;
    QSizeF frame{265, 183};
    QImage picture;
    QList<QImage> picturesSet; // every picture set, in order
    QRectF pictureGeometry;
    bool pictureStretch = false;
    bool pictureVisible = false;
    // Declared last, so that the fields above exist before the presenter gets a reference to this
    // object, and outlive it at destruction.
    ViewerPresenter presenter;
};
