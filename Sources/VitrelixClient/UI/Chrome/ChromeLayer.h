#pragma once

#include "Session/VitrelSession.h"

#include <QPointer>
#include <QWidget>

class ControlPanel;
class HeaderRow;
class QGraphicsOpacityEffect;
class QPropertyAnimation;

// The chrome floating over the picture: the header row at the top, the control panel
// centred at the bottom (12 points from the sides and the bottom). Fades in and out over
// 0.15 s (ease in, ease out). Only the window buttons, the header bar and the panel take
// the pointer; everywhere else it reaches the picture, and while fading out nothing of the
// chrome takes it any more. GUI thread.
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
    void layOut();

    HeaderRow* header_;
    ControlPanel* panel_;
    QGraphicsOpacityEffect* fade_;
    QPropertyAnimation* animation_;
    bool shown_ = false;
};
