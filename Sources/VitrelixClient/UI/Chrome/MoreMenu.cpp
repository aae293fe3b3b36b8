/*
 * Creates the three toggle actions with empty text and fills in their captions with
 * updateCaptions. That runs at construction, before each showing, and on the session's three
 * change signals, so the captions stay right while the menu is open. Each action's handler only
 * calls the session and leaves the new caption to the signal that follows. addViewerActions
 * appends the view's commands and has ViewerActions refresh its check marks before each showing.
 */
#include "UI/Chrome/MoreMenu.h"

#include "UI/Viewer/ViewerActions.h"

MoreMenu::MoreMenu(VitrelSession& session, QWidget* parent)
    : QMenu(parent)
    , session_(&session)
    , captureCard_(addAction(QString()))
    , mediaKeys_(addAction(QString()))
    , scrollDirection_(addAction(QString()))
{
    connect(captureCard_, &QAction::triggered, this, [this] {
        if (!session_) {
            return;
        }
        // The choice follows hasCaptureCard, while the caption follows isCaptureCardActive.
        if (session_->hasCaptureCard()) {
            session_->disableCaptureCard();
        } else {
            session_->enableCaptureCard();
        }
    });
    connect(mediaKeys_, &QAction::triggered, this, [this] {
        if (session_) {
            session_->toggleMediaMode();
        }
    });
    connect(scrollDirection_, &QAction::triggered, this, [this] {
        if (session_) {
            session_->toggleScrollDirection();
        }
    });
    connect(this, &QMenu::aboutToShow, this, &MoreMenu::updateCaptions);
    connect(&session, &VitrelSession::isCaptureCardActiveChanged, this, &MoreMenu::updateCaptions);
    connect(&session, &VitrelSession::isMediaModeChanged, this, &MoreMenu::updateCaptions);
    connect(&session, &VitrelSession::isScrollReversedChanged, this, &MoreMenu::updateCaptions);
    updateCaptions();
}

void MoreMenu::updateCaptions()
{
    // With the session gone, the captions keep their last text.
    if (!session_) {
        return;
    }
    captureCard_->setText(
        session_->isCaptureCardActive() ? QStringLiteral("切回 VNC 画面") : QStringLiteral("切到采集卡画面"));
    mediaKeys_->setText(
        session_->isMediaMode() ? QStringLiteral("关闭媒体键映射") : QStringLiteral("开启媒体键映射"));
    scrollDirection_->setText(
        session_->isScrollReversed() ? QStringLiteral("滚动方向：反向") : QStringLiteral("滚动方向：正常"));
}

void MoreMenu::addViewerActions(ViewerActions& actions)
{
    // The separator and items go after the three session items, in this fixed order, with the
    // capture-device submenu last.
    addSeparator();
    addAction(actions.performance());
    addAction(actions.screenshot());
    addAction(actions.recording());
    addAction(actions.saveReplay());
    addAction(actions.replayBuffer());
    addAction(actions.fullScreen());
    addAction(actions.alwaysOnTop());
    addAction(actions.clipboardSync());
    addMenu(actions.captureDevices());
    // Connected to aboutToShow, so the check marks are brought up to date each time the menu
    // opens.
    connect(this, &QMenu::aboutToShow, &actions, &ViewerActions::updateChecks);
}
