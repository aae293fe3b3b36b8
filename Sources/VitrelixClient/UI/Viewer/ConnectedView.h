#pragma once

#include "Session/VitrelSession.h"
#include "UI/Viewer/PerformanceOverlay.h"

#include <QPointer>
#include <QWidget>

class ChromeLayer;
class ContentView;
class InteractionView;
class NativeCanvasView;
class NoticeBubble;
class PerformanceOverlay;
class RecordingIndicator;
class QWindow;
class ScreenshotTaker;
class ViewerActions;
class VitrelCanvas;
class WindowAspectLock;

// The window's content while a route is live: the native canvas while the native route is
// active, the still-picture canvas otherwise (chosen again whenever that changes); above
// it the chrome (header row and control panel) while the root's isChromeVisible is true;
// behind it the aspect lock that keeps the window at the phone's aspect.
//
// Chrome by hover, over the whole view: the pointer within 64 points of the top or 96 of
// the bottom shows it, anywhere between hides it, and so does leaving the window (not
// while the panel's menu is open). No timer; x plays no part.
//
// The keyboard belongs to the phone: the picture's input overlay has the focus whenever
// this view shows, and the chrome's buttons never take it; only the shortcuts of its own
// commands (ViewerActions) are taken. Above the canvas: the performance figures when asked
// for, and short notices. Exists only while a route is live. GUI thread.
class ConnectedView : public QWidget {
public:
    static constexpr int kTopBand = 64;
    static constexpr int kBottomBand = 96;

    ConnectedView(ContentView& content, VitrelSession& session, bool demo, QWidget* parent = nullptr);
    ~ConnectedView() override;

    // The canvas shown now: exactly one of the two exists.
    NativeCanvasView* nativeCanvas() const { return native_; }
    VitrelCanvas* stillCanvas() const { return still_; }
    InteractionView* overlay() const;
    ChromeLayer* chrome() const { return chrome_; }
    WindowAspectLock* aspectLock() const { return lock_; }
    ViewerActions* actions() const { return actions_; }
    PerformanceOverlay* performanceOverlay() const { return performance_; }
    NoticeBubble* notice() const { return notice_; }
    RecordingIndicator* recordingIndicator() const { return recordingIndicator_; }
    ScreenshotTaker* screenshotTaker() const;

    void setPerformanceShown(bool shown);
    bool isPerformanceShown() const;
    // Saves the picture shown at the phone's resolution, copies it to the clipboard and says
    // where it went (or why it could not).
    void takeScreenshot();
    // What the canvas on screen counts, for the performance figures.
    PerformanceOverlay::DisplayFigures displayFigures() const;
    // The picture's place in this view (the floating layers keep to it).
    QRect pictureRect() const;

    // Whether a pointer at height y (this view's coordinates) asks for the chrome.
    static bool chromeWanted(double y, double height);

protected:
    void resizeEvent(QResizeEvent* event) override;
    void showEvent(QShowEvent* event) override;
    bool eventFilter(QObject* watched, QEvent* event) override;

private:
    void chooseCanvas();
    void updateAspect();
    void layOut();
    void watchPointer();
    void raiseLayers();
    void placeFloatingLayers();

    ContentView& content_;
    QPointer<VitrelSession> session_;
    WindowAspectLock* lock_;
    NativeCanvasView* native_ = nullptr;
    VitrelCanvas* still_ = nullptr;
    ChromeLayer* chrome_;
    PerformanceOverlay* performance_;
    NoticeBubble* notice_;
    RecordingIndicator* recordingIndicator_;
    ViewerActions* actions_;
    QPointer<QWindow> watchedWindow_;
};
