/*
 * Keeps a video view and an input overlay stacked on the same rectangle: the remote picture's
 * aspect-fit place inside the widget less kMargin on every side, with black painted around them.
 * The session's size, native-state and layer signals and the widget's own resizes all lead to
 * layOut(), which frames both children and raises the overlay above the video so it takes the
 * input.
 */
#include "UI/Picture/NativeCanvasView.h"

#include "Session/VitrelSession.h"
#include "UI/Input/CanvasInputWiring.h"
#include "UI/Input/InteractionView.h"
#include "UI/Picture/H264LayerView.h"
#include "UI/Picture/PictureFit.h"

#include <QPainter>

#include <algorithm>

NativeCanvasView::NativeCanvasView(VitrelSession& session, QWidget* parent)
    : QWidget(parent)
    , session_(&session)
    , video_(new H264LayerView(this))
    , overlay_(new InteractionView(this))
{
    // The widget fills every pixel itself with black, so Qt does not have to clear behind it
    // first.
    setAttribute(Qt::WA_OpaquePaintEvent);
    wireCanvasInput(*overlay_, session);
    connect(&session, &VitrelSession::remoteSizeChanged, this, &NativeCanvasView::refresh);
    connect(&session, &VitrelSession::isNativeActiveChanged, this, &NativeCanvasView::refresh);
    connect(&session, &VitrelSession::videoLayerChanged, this, &NativeCanvasView::refresh);
    // Run once here so the view starts with the session's current layer and size, before any
    // signal arrives.
    refresh();
}

QRectF NativeCanvasView::fitRect() const
{
    if (!session_) {
        return {};
    }
    // Each side is clamped to at least 1 so that the fit never divides by a zero height in a tiny
    // widget.
    const QSizeF available(std::max(width() - 2 * kMargin, 1), std::max(height() - 2 * kMargin, 1));
    return PictureFit::rect(available, session_->remoteSize()).translated(kMargin, kMargin);
}

void NativeCanvasView::refresh()
{
    if (!session_) {
        return;
    }
    video_->setVideoLayer(session_->videoLayer());
    layOut();
}

void NativeCanvasView::layOut()
{
    const QRect picture = fitRect().toRect();
    video_->setGeometry(picture);
    overlay_->setGeometry(picture);
    overlay_->raise();
}

void NativeCanvasView::paintEvent(QPaintEvent*)
{
    QPainter(this).fillRect(rect(), Qt::black);
}

void NativeCanvasView::resizeEvent(QResizeEvent*)
{
    layOut();
}
