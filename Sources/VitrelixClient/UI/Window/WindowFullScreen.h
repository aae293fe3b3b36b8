#pragma once

#include <QObject>
#include <QPointer>
#include <QRect>
#include <QWidget>

// Full screen for a top-level window, and back to where it was: the geometry it had (and
// whether it was maximised) is restored on leaving. One per window, made on first use and
// gone with the window. While the window is full screen its aspect lock rests (it leaves
// full-screen windows alone). GUI thread.
class WindowFullScreen : public QObject {
    Q_OBJECT

public:
    // The helper of `widget`'s window.
    static WindowFullScreen& of(QWidget* widget);

    bool isFullScreen() const;
    void enter();
    void leave();
    void toggle() { isFullScreen() ? leave() : enter(); }

signals:
    // The window went into or out of full screen, by us or by anyone else.
    void changed(bool fullScreen);

protected:
    bool eventFilter(QObject* watched, QEvent* event) override;

private:
    explicit WindowFullScreen(QWidget* window);

    QPointer<QWidget> window_;
    QRect normalGeometry_;
    bool wasMaximized_ = false;
};
