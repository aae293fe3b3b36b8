#pragma once

#include "Session/VitrelSession.h"

#include <QPointer>
#include <QRectF>
#include <QWidget>

class InteractionView;
class ProgressSpinner;
class StillPictureView;

// The still picture of the VNC routes and the capture card: the session's image fitted
// into the canvas with at least 8 points of black on every side (drawn by the GPU where it
// can), and the input overlay framed to it. Until the first picture: a white spinner and
// "正在接收 iPhone 画面…" in the middle (the overlay is there all the same). GUI thread.
class VitrelCanvas : public QWidget {
public:
    static constexpr int kMargin = 8;
    static inline const QString kWaitingText = QStringLiteral("正在接收 iPhone 画面…");

    VitrelCanvas(VitrelSession& session, QWidget* parent = nullptr);

    InteractionView* overlay() const { return overlay_; }
    StillPictureView* picture() const { return picture_; }
    bool isWaiting() const;
    QRectF fitRect() const;

protected:
    void paintEvent(QPaintEvent* event) override;
    void resizeEvent(QResizeEvent* event) override;

private:
    void layOut();
    void pictureChanged();

    QPointer<VitrelSession> session_;
    StillPictureView* picture_;
    QWidget* waiting_;
    ProgressSpinner* spinner_;
    InteractionView* overlay_;
};
