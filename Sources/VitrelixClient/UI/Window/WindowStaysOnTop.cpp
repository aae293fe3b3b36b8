#include "UI/Window/WindowStaysOnTop.h"

#include "Settings/Preferences.h"

#include <QWidget>
#include <QWindow>

namespace {

void apply(QWidget* window, bool on)
{
    window = window->window();
    window->winId(); // the platform window exists from here on
    // Setting the widget's flags would hide the window and make it anew: the widget only
    // records them (so that showing it again keeps them), and the platform window takes the
    // change to the window manager at once.
    window->overrideWindowFlags(window->windowFlags().setFlag(Qt::WindowStaysOnTopHint, on));
    if (QWindow* handle = window->windowHandle()) {
        handle->setFlag(Qt::WindowStaysOnTopHint, on);
    }
}

} // namespace

bool WindowStaysOnTop::isOn(const QWidget* window)
{
    const QWindow* handle = window->window()->windowHandle();
    return handle && handle->flags().testFlag(Qt::WindowStaysOnTopHint);
}

void WindowStaysOnTop::set(QWidget* window, bool on)
{
    apply(window, on);
    Preferences::setValue(kPreferenceKey, on);
}

void WindowStaysOnTop::applyRemembered(QWidget* window)
{
    if (Preferences::boolValue(kPreferenceKey).value_or(false)) {
        // Not on screen yet: the flag goes with the window when it is made.
        window->window()->setWindowFlag(Qt::WindowStaysOnTopHint, true);
    }
}
