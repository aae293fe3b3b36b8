#pragma once

#include <QString>

class QWidget;

// Keeping a window above the others ("窗口置顶"), remembered for the windows to come. Set on
// the platform window, so the window stays where it is instead of being made anew. GUI thread.
namespace WindowStaysOnTop {

inline const QString kPreferenceKey = QStringLiteral("vitrelix-always-on-top");

bool isOn(const QWidget* window);
// Sets it for `window` and remembers the choice.
void set(QWidget* window, bool on);
// Gives a new window the remembered choice, before its platform window is made.
void applyRemembered(QWidget* window);

} // namespace WindowStaysOnTop
