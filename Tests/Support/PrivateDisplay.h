#pragma once

#include <QByteArray>
#include <QProcessEnvironment>
#include <QRect>
#include <QSize>
#include <QString>
#include <QStringList>

#include <optional>
#include <sys/types.h>

// An X server of the test's own (Xvfb), optionally with a real window manager (openbox), so
// that a test that moves the real pointer, takes the keyboard focus or needs a window
// manager disturbs no other test on the suite's shared display. Made with plain POSIX
// calls, so it can start before the QApplication that will use it. Ends with the object.
class PrivateDisplay {
public:
    enum class WindowManager { none, openbox };

    explicit PrivateDisplay(WindowManager windowManager = WindowManager::none, QSize screen = { 1440, 900 });
    ~PrivateDisplay();
    PrivateDisplay(const PrivateDisplay&) = delete;
    PrivateDisplay& operator=(const PrivateDisplay&) = delete;

    bool isRunning() const { return !name_.isEmpty(); }
    // ":N"
    const QString& name() const { return name_; }
    // The calling process's environment with DISPLAY pointing here.
    QProcessEnvironment environment() const;

    // The window manager this process is asked to use, from VITRELIX_TEST_PRIVATE_DISPLAY
    // ("bare" or "openbox"); nothing when the suite's shared display is to be used.
    static std::optional<WindowManager> requestedByEnvironment();

private:
    pid_t spawn(const QStringList& arguments, int displayFd);
    bool waitForWindowManager() const;

    QString name_;
    pid_t server_ = -1;
    pid_t windowManager_ = -1;
};

// Runs xdotool (or another X tool) on $DISPLAY, keeping this thread's event loop turning
// meanwhile; its standard output, or nothing when it failed or took longer than the time.
std::optional<QByteArray> runXTool(const QString& program, const QStringList& arguments,
    int timeoutMs = 10'000,
    const QProcessEnvironment& environment = QProcessEnvironment::systemEnvironment());

// A window's frame as the X server has it (device pixels), through xdotool; an empty
// rectangle when it cannot be read.
QRect xWindowGeometry(
    const QString& window, const QProcessEnvironment& environment = QProcessEnvironment::systemEnvironment());
