#pragma once

#include "Session/VitrelSession.h"
#include "UI/Window/WindowResizeEdges.h"

#include <QPointer>
#include <QRectF>
#include <QWidget>

class H264LayerView;
class InteractionView;

// The picture of the native route: the video view and the input overlay, both framed to
// the fit rectangle of the canvas less kMargin on every side, on black. The video view
// shows the session's display layer, whichever it is now. GUI thread.
class NativeCanvasView : public QWidget {
public:
    // The window's resize band lies in this margin, outside the picture: a swipe from the
    // picture's edge (the phone's home gesture) stays a touch.
    static constexpr int kMargin = WindowResizeEdges::kBorder;

    NativeCanvasView(VitrelSession& session, QWidget* parent = nullptr);

    H264LayerView* videoView() const { return video_; }
    InteractionView* overlay() const { return overlay_; }
    // Where the picture lies, in this canvas's coordinates.
    QRectF fitRect() const;

protected:
    void paintEvent(QPaintEvent* event) override;
    void resizeEvent(QResizeEvent* event) override;

private:
    // Each update: the session's layer to the video view, the picture to its place.
    void refresh();
    void layOut();

    QPointer<VitrelSession> session_;
    H264LayerView* video_;
    InteractionView* overlay_;
};
