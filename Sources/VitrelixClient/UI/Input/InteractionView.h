#pragma once

#include "Session/TouchPhase.h"

#include <QElapsedTimer>
#include <QPointF>
#include <QWidget>

#include <cstdint>
#include <functional>
#include <optional>

class QKeyEvent;

// The input overlay that lies exactly over the phone picture: takes every mouse event over
// its area, the wheel and the keyboard, and turns them into touches, wheel or trackpad
// scrolling and key symbols in its own coordinates (origin top left). GUI thread.
//
// - Primary button only: press, drag, release. A press within 0.15 s of a scroll event is
//   ignored with its drag and release.
// - Wheel: precise (pixel) scrolling goes to onTrackpadScroll with its raw deltas and
//   whether the gesture ended; a line wheel goes to onScroll in lines, scaled by 0.5.
// - Keys: each press becomes a press and a release of its key symbol; Shift, Control and
//   Alt go down and up as they change (in that order); keys pressed with the platform's
//   command key (Meta on Linux and Windows, Command on macOS) are not sent.
// - Losing the keyboard focus releases the three modifiers and forgets a press in progress.
class InteractionView : public QWidget {
public:
    explicit InteractionView(QWidget* parent = nullptr);

    std::function<void(TouchPhase phase, QPointF point)> onPointer;
    std::function<void(double deltaX, double deltaY, QPointF point)> onScroll;
    std::function<void(double deltaX, double deltaY, QPointF point, bool ended)> onTrackpadScroll;
    std::function<void(std::uint32_t keysym, bool down)> onKeyEvent;

    // The X11 key symbol of a key press, or nothing when the key is not sent. Special keys
    // by key code, everything else by the first character typed:
    //   Tab 0xFF09, Return 0xFF0D, Escape 0xFF1B, Backspace 0xFF08, arrows 0xFF51–0xFF54,
    //   Delete 0xFFFF, Home 0xFF50, End 0xFF57, Page Up 0xFF55, Page Down 0xFF56,
    //   F1–F12 0xFFBE–0xFFC9;
    //   keys that a Mac keyboard reports as private-use function characters get
    //   0x1000000 + that character, as on the Mac: F13–F35 0x100F710–0x100F726 (under X,
    //   F13–F24 by their key codes, whatever symbols the keymap gives them),
    //   Insert 0x100F727, Print 0x100F72E, Scroll Lock 0x100F72F, Pause 0x100F730,
    //   SysReq 0x100F731, Stop 0x100F734, Menu 0x100F735, Clear 0x100F739,
    //   Select 0x100F741, Execute 0x100F742, Undo 0x100F743, Redo 0x100F744,
    //   Find 0x100F745, Help 0x100F746, Mode switch 0x100F747;
    //   characters U+0020–U+007E as themselves, U+00A0 and above as 0x1000000 + code point;
    //   the control characters tab, return and escape (Control+I, Control+M, Control+[) as
    //   Tab, Return and Escape, U+007F as Backspace, as a Mac sends them;
    //   nothing for other control characters (Control+A, Control+H, Shift+Tab), the keypad's
    //   Enter, dead keys and keys without a character.
    static std::optional<std::uint32_t> keysym(const QKeyEvent& event);
    // The key symbol of a typed character by the rules above (characters composed with
    // dead keys or an input method go out this way), or nothing.
    static std::optional<std::uint32_t> characterKeysym(char32_t codePoint);

protected:
    void mousePressEvent(QMouseEvent* event) override;
    void mouseMoveEvent(QMouseEvent* event) override;
    void mouseReleaseEvent(QMouseEvent* event) override;
    void wheelEvent(QWheelEvent* event) override;
    void keyPressEvent(QKeyEvent* event) override;
    void keyReleaseEvent(QKeyEvent* event) override;
    void inputMethodEvent(QInputMethodEvent* event) override;
    QVariant inputMethodQuery(Qt::InputMethodQuery query) const override;
    void focusOutEvent(QFocusEvent* event) override;
    // Tab and Shift+Tab belong to the phone, not to moving the focus between widgets.
    bool focusNextPrevChild(bool next) override;

private:
    void modifiersChanged(Qt::KeyboardModifiers modifiers);
    void emitKey(std::uint32_t keysym, bool down);

    bool pointerDown_ = false;
    Qt::KeyboardModifiers previousModifiers_;
    QElapsedTimer sinceScroll_; // invalid until the first scroll event
};
