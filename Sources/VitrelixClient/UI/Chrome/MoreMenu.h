#pragma once

#include "Session/VitrelSession.h"

#include <QMenu>
#include <QPointer>

class QAction;
class ViewerActions;

// The control panel's "更多" menu: the capture-card picture, the media-key mapping and the
// scroll direction, then the connected view's own commands (ViewerActions). Each caption follows the
// session's current state, also while the menu is open; the capture-card item switches the card on when the
// session holds no card worker (while an enabling is still under way, another one starts) and off when it
// holds one. GUI thread.
class MoreMenu : public QMenu {
public:
    explicit MoreMenu(VitrelSession& session, QWidget* parent = nullptr);

    QAction* captureCardAction() const { return captureCard_; }
    QAction* mediaKeysAction() const { return mediaKeys_; }
    QAction* scrollDirectionAction() const { return scrollDirection_; }

    // The connected view's own commands, after a separator.
    void addViewerActions(ViewerActions& actions);

private:
    void updateCaptions();

    QPointer<VitrelSession> session_;
    QAction* captureCard_;
    QAction* mediaKeys_;
    QAction* scrollDirection_;
};
