#pragma once

#include "Session/VitrelSession.h"

#include <QPointer>
#include <QWidget>

class ControlButton;
class MoreMenu;

// The floating control panel: back, home, app switcher | seek backward, play/pause, seek
// forward | more, on a translucent capsule with a faint white outline. Each button acts on
// the session at once; key presses are a down followed by an up. GUI thread.
class ControlPanel : public QWidget {
public:
    explicit ControlPanel(VitrelSession& session, QWidget* parent = nullptr);

    // The buttons left to right, "更多" last.
    QList<ControlButton*> buttons() const { return buttons_; }
    ControlButton* moreButton() const { return more_; }
    MoreMenu* moreMenu() const { return menu_; }

    // Keeps the panel within `width` where it can: its buttons give up width down to
    // kNarrowestButton each; their full 36 points wherever there is room.
    void fitWithin(int width);
    static constexpr int kNarrowestButton = 24;

protected:
    void paintEvent(QPaintEvent* event) override;

private:
    ControlButton* addButton(
        const QString& symbol, const QString& tip, std::function<void(VitrelSession&)> action);
    void addDivider();

    QPointer<VitrelSession> session_;
    QList<ControlButton*> buttons_;
    ControlButton* more_ = nullptr;
    MoreMenu* menu_;
};
