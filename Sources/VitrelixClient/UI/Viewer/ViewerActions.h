#pragma once

#include "Session/VitrelSession.h"

#include <QKeySequence>
#include <QList>
#include <QObject>
#include <QPointer>

class ConnectedView;
class QAction;
class QActionGroup;
class QMenu;

// The connected view's own commands, in the "更多" menu and on the keyboard: "性能信息"
// (Ctrl+Alt+I), "截图" (Ctrl+Alt+S), "开始录制"/"停止录制" (Ctrl+Alt+R), "保存最近 30 秒"
// (Ctrl+Alt+B; the first time it switches the replay buffer on), "保留最近 30 秒", "全屏" (F11),
// "窗口置顶", "同步剪贴板" and the "采集卡设备" submenu. Shortcuts hold Control and Alt together (Command and
// Option on macOS) so that every ordinary key and Control+letter still goes to the phone; F11 is the one
// exception. Check marks follow the state they show. GUI thread.
class ViewerActions : public QObject {
public:
    ViewerActions(ConnectedView& view, VitrelSession& session);

    QAction* performance() const { return performance_; }
    QAction* screenshot() const { return screenshot_; }
    QAction* fullScreen() const { return fullScreen_; }
    QAction* alwaysOnTop() const { return alwaysOnTop_; }
    QAction* clipboardSync() const { return clipboardSync_; }
    QAction* recording() const { return recording_; }
    QAction* saveReplay() const { return saveReplay_; }
    QAction* replayBuffer() const { return replayBuffer_; }
    QMenu* captureDevices() const { return captureDevices_; }

    // The actions with shortcuts, for the view that takes the keys.
    QList<QAction*> keyboardActions() const;

    // Check marks from the state they show (also called before the menu opens).
    void updateChecks();

private:
    QAction* make(const QString& text, bool checkable, const QKeySequence& shortcut = {});
    void fillCaptureDevices();

    ConnectedView& view_;
    QPointer<VitrelSession> session_;
    QAction* performance_;
    QAction* screenshot_;
    QAction* fullScreen_;
    QAction* alwaysOnTop_;
    QAction* clipboardSync_;
    QAction* recording_;
    QAction* saveReplay_;
    QAction* replayBuffer_;
    QMenu* captureDevices_; // owned by the view
    QActionGroup* deviceGroup_ = nullptr; // the submenu's items as they were filled last
};
