#pragma once

#include <QWidget>

class HeaderBar;
class VitrelSession;
class WindowButtons;

// The row along the top of the window: the window's own buttons in the 78 points kept
// before the header bar, then the header bar, left-aligned; 7 points above, 8 on each side.
// Only the buttons and the bar take the pointer: over the picture, everywhere else in the
// row it reaches the picture. In a narrow window the bar gives up its texts, and then the
// window buttons their place, so that the bar's own button always shows. GUI thread.
class HeaderRow : public QWidget {
public:
    HeaderRow(VitrelSession& session, bool demo, QWidget* parent = nullptr);

    HeaderBar* bar() const { return bar_; }
    WindowButtons* windowButtons() const { return buttons_; }

protected:
    bool eventFilter(QObject* watched, QEvent* event) override;
    void resizeEvent(QResizeEvent* event) override;

private:
    void limitInputToControls();
    void fitControls();

    WindowButtons* buttons_;
    HeaderBar* bar_;
};
