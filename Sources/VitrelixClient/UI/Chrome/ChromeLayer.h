#pragma once

#include "Session/VitrelSession.h"

#include <QPointer>
#include <QWidget>

#include <vector>

class ControlPanel;
class HeaderRow;
class QGraphicsOpacityEffect;
class QVariantAnimation;

// The chrome floating over the picture: the header row at the top, the control panel
// centred at the bottom (12 points from the sides and the bottom). Fades in and out over
// 0.15 s (ease in, ease out). Only the window buttons, the header bar and the panel take
// the pointer; everywhere else it reaches the picture, and while fading out nothing of the
// chrome takes it any more.
//
// Each of those three parts fades on its own: an opacity effect on a widget with a mask
// (the layer's, which lets the pointer through) paints it shifted by the mask's corner,
// which put the header at the top edge and the buttons at the left one. GUI thread.
class ChromeLayer : public QWidget {
public:
    static constexpr int kFadeMs = 150;

    ChromeLayer(VitrelSession& session, bool demo, QWidget* parent = nullptr);

    // Fades in (true) or out (false); at once without a fade when `animated` is false.
    void setShown(bool shown, bool animated = true);
    bool isShown() const { return shown_; }
    qreal opacity() const;

    HeaderRow* headerRow() const { return header_; }
    ControlPanel* panel() const { return panel_; }

protected:
    void resizeEvent(QResizeEvent* event) override;
    bool eventFilter(QObject* watched, QEvent* event) override;

private:
    void setOpacity(qreal opacity);
    void layOut();

    HeaderRow* header_;
    ControlPanel* panel_;
    std::vector<QGraphicsOpacityEffect*> fades_;
    QVariantAnimation* animation_;
    qreal opacity_ = 0;
    bool shown_ = false;
};
