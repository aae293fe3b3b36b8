#pragma once

#include "UI/App/ContentView.h"

#include <QWidget>

class QShortcut;
class WindowResizeEdges;

// One window of the application: "Vitrelix", 370 × 800 at first (smaller at the same shape
// on a screen without room for it) and at least 120 × 120,
// without a title bar (its content fills it; the header row carries the window's own
// buttons and moves it), resizable from its edges and corners. Holds one ContentView.
// The "new window" shortcuts: Ctrl+Alt+N anywhere, plain Ctrl+N only on the connect screen
// (on the connected view every ordinary key belongs to the phone); Command+N on macOS.
// GUI thread.
class VitrelixWindow : public QWidget {
    Q_OBJECT

public:
    static constexpr QSize kDefaultSize { 370, 800 };
    static constexpr QSize kMinimumSize { 120, 120 };

    VitrelixWindow(VitrelSession& session, PasswordStore passwords, ContentView::Options options,
        QWidget* parent = nullptr);

    // The window's first size on a screen whose available area is `available`: the default
    // one, or smaller at the same shape where it would not fit with the aspect lock's margins.
    static QSize fittingSize(QSize available);
    // Gives the window its first size on `area` (a screen's available area) and puts it at
    // `wanted`, moved as little as needed to lie within the area.
    void placeWithin(const QRect& area, QPoint wanted);

    ContentView* contentView() const { return content_; }
    bool acceptsPlainNewWindowKey() const;

signals:
    void newWindowRequested();

private:
    ContentView* content_;
    WindowResizeEdges* edges_;
    QShortcut* plainNewWindow_ = nullptr; // only on the connect screen
};
