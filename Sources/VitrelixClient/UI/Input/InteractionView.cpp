#include "UI/Input/InteractionView.h"

#include <QGuiApplication>
#include <QInputMethodEvent>
#include <QKeyEvent>
#include <QMouseEvent>
#include <QPointingDevice>
#include <QWheelEvent>

#include <array>
#include <utility>

namespace {

constexpr qint64 kClickSuppressionMs = 150;
constexpr double kLineWheelScale = 0.5;

// The platform's command key is never forwarded; its control key is. On macOS Qt reports
// Command as Control and the Control key as Meta.
#if defined(Q_OS_MACOS)
constexpr Qt::KeyboardModifier kCommandModifier = Qt::ControlModifier;
constexpr Qt::KeyboardModifier kControlModifier = Qt::MetaModifier;
#else
constexpr Qt::KeyboardModifier kCommandModifier = Qt::MetaModifier;
constexpr Qt::KeyboardModifier kControlModifier = Qt::ControlModifier;
#endif

struct ModifierKey {
    Qt::KeyboardModifier modifier;
    std::uint32_t keysym;
};
// In the order their changes are sent.
constexpr std::array<ModifierKey, 3> kModifierKeys { {
    { Qt::ShiftModifier, 0xFFE1 }, // Shift_L
    { kControlModifier, 0xFFE3 }, // Control_L
    { Qt::AltModifier, 0xFFE9 }, // Alt_L
} };

// Points per unit of angle delta of a touchpad that reports no pixel deltas.
constexpr double kTouchpadPointsPerAngle = 15.0 / 120.0;

std::optional<std::uint32_t> specialKey(int key)
{
    static const std::pair<int, std::uint32_t> kTable[] = {
        { Qt::Key_Tab, 0xFF09 },
        { Qt::Key_Return, 0xFF0D },
        { Qt::Key_Escape, 0xFF1B },
        { Qt::Key_Backspace, 0xFF08 },
        { Qt::Key_Up, 0xFF52 },
        { Qt::Key_Down, 0xFF54 },
        { Qt::Key_Left, 0xFF51 },
        { Qt::Key_Right, 0xFF53 },
        { Qt::Key_Delete, 0xFFFF },
        { Qt::Key_Home, 0xFF50 },
        { Qt::Key_End, 0xFF57 },
        { Qt::Key_PageUp, 0xFF55 },
        { Qt::Key_PageDown, 0xFF56 },
        // Keys a Mac reports as private-use function characters U+F7xx.
        { Qt::Key_Insert, 0x100F727 },
        { Qt::Key_Print, 0x100F72E },
        { Qt::Key_ScrollLock, 0x100F72F },
        { Qt::Key_Pause, 0x100F730 },
        { Qt::Key_SysReq, 0x100F731 },
        { Qt::Key_Stop, 0x100F734 },
        { Qt::Key_Menu, 0x100F735 },
        { Qt::Key_Clear, 0x100F739 },
        { Qt::Key_Select, 0x100F741 },
        { Qt::Key_Execute, 0x100F742 },
        { Qt::Key_Undo, 0x100F743 },
        { Qt::Key_Redo, 0x100F744 },
        { Qt::Key_Find, 0x100F745 },
        { Qt::Key_Help, 0x100F746 },
        { Qt::Key_Mode_switch, 0x100F747 },
    };
    for (const auto& [code, keysym] : kTable) {
        if (code == key) {
            return keysym;
        }
    }
    if (key >= Qt::Key_F1 && key <= Qt::Key_F12) {
        return 0xFFBE + std::uint32_t(key - Qt::Key_F1);
    }
    if (key >= Qt::Key_F13 && key <= Qt::Key_F35) {
        return 0x100F710 + std::uint32_t(key - Qt::Key_F13);
    }
    return std::nullopt;
}

} // namespace

InteractionView::InteractionView(QWidget* parent)
    : QWidget(parent)
{
    setFocusPolicy(Qt::StrongFocus);
    setAttribute(Qt::WA_TranslucentBackground);
    // Dead keys and input methods compose characters only for a widget that takes them.
    setAttribute(Qt::WA_InputMethodEnabled);
}

std::optional<std::uint32_t> InteractionView::keysym(const QKeyEvent& event)
{
    // Debian's X keymaps give the keys F13–F24 (X key codes 191–202) media and launcher
    // symbols, or none: the key code says which key it is.
    constexpr quint32 kF13KeyCode = 191;
    constexpr quint32 kF24KeyCode = 202;
    if (event.nativeScanCode() >= kF13KeyCode && event.nativeScanCode() <= kF24KeyCode
        && QGuiApplication::platformName() == QLatin1String("xcb")) {
        return 0x100F710 + (event.nativeScanCode() - kF13KeyCode);
    }
    if (const auto special = specialKey(event.key())) {
        return special;
    }
    if (event.key() == Qt::Key_Enter) {
        return std::nullopt; // the keypad's enter, which a Mac types as U+0003
    }
    const QString text = event.text();
    if (text.isEmpty()) {
        return std::nullopt;
    }
    return characterKeysym(text.toUcs4().value(0));
}

std::optional<std::uint32_t> InteractionView::characterKeysym(char32_t codePoint)
{
    // The control characters a key combination types, as a Mac types them: Control+I a
    // tab, Control+M a return, Control+[ an escape.
    switch (codePoint) {
    case 0x09:
        return 0xFF09;
    case 0x0D:
        return 0xFF0D;
    case 0x1B:
        return 0xFF1B;
    case 0x7F:
        return 0xFF08;
    default:
        break;
    }
    if (codePoint >= 0x20 && codePoint <= 0x7E) {
        return std::uint32_t(codePoint);
    }
    if (codePoint >= 0xA0) {
        return 0x1000000 + std::uint32_t(codePoint);
    }
    return std::nullopt; // control characters
}

void InteractionView::mousePressEvent(QMouseEvent* event)
{
    if (event->button() != Qt::LeftButton) {
        QWidget::mousePressEvent(event);
        return;
    }
    setFocus(Qt::MouseFocusReason);
    if (sinceScroll_.isValid() && sinceScroll_.elapsed() < kClickSuppressionMs) {
        pointerDown_ = false; // a click right after scrolling is the end of the scroll
        return;
    }
    pointerDown_ = true;
    if (onPointer) {
        onPointer(TouchPhase::began, event->position());
    }
}

void InteractionView::mouseMoveEvent(QMouseEvent* event)
{
    if (pointerDown_ && onPointer) {
        onPointer(TouchPhase::moved, event->position()); // outside the view too: the mapping limits it
    }
}

void InteractionView::mouseReleaseEvent(QMouseEvent* event)
{
    if (event->button() != Qt::LeftButton) {
        QWidget::mouseReleaseEvent(event);
        return;
    }
    if (pointerDown_) {
        pointerDown_ = false;
        if (onPointer) {
            onPointer(TouchPhase::ended, event->position());
        }
    }
}

void InteractionView::wheelEvent(QWheelEvent* event)
{
    sinceScroll_.start();
    const QPointF point = event->position();
    // Under X, Qt gives a libinput touchpad's scrolling neither pixel deltas nor phases, only
    // angle deltas: the device says it is a touchpad, and its angle delta becomes points as
    // Qt would make them (the valuator's own units: libinput's increment is 15 per notch of
    // 120).
    const bool touchpad
        = event->pointingDevice() && event->pointingDevice()->type() == QInputDevice::DeviceType::TouchPad;
    if (!event->pixelDelta().isNull() || event->phase() != Qt::NoScrollPhase || touchpad) {
        const QPointF points = event->pixelDelta().isNull()
            ? QPointF(event->angleDelta()) * kTouchpadPointsPerAngle
            : QPointF(event->pixelDelta());
        const bool ended = event->phase() == Qt::ScrollEnd; // momentum does not end a gesture
        if (onTrackpadScroll) {
            onTrackpadScroll(points.x(), points.y(), point, ended);
        }
    } else if (onScroll) {
        onScroll(kLineWheelScale * event->angleDelta().x() / 120.0,
            kLineWheelScale * event->angleDelta().y() / 120.0, point);
    }
    event->accept();
}

void InteractionView::keyPressEvent(QKeyEvent* event)
{
    modifiersChanged(event->modifiers());
    if (event->modifiers() & kCommandModifier) {
        return;
    }
    if (const auto symbol = keysym(*event)) {
        emitKey(*symbol, true);
        emitKey(*symbol, false);
    }
}

void InteractionView::inputMethodEvent(QInputMethodEvent* event)
{
    // What is being composed stays here; each committed character goes out as a typed one.
    for (const char32_t codePoint : event->commitString().toUcs4()) {
        if (const auto symbol = characterKeysym(codePoint)) {
            emitKey(*symbol, true);
            emitKey(*symbol, false);
        }
    }
    event->accept();
}

QVariant InteractionView::inputMethodQuery(Qt::InputMethodQuery query) const
{
    if (query == Qt::ImEnabled) {
        return true;
    }
    return QWidget::inputMethodQuery(query);
}

void InteractionView::keyReleaseEvent(QKeyEvent* event)
{
    modifiersChanged(event->modifiers()); // releases themselves are not sent; modifiers are
}

void InteractionView::focusOutEvent(QFocusEvent* event)
{
    for (const ModifierKey& key : kModifierKeys) {
        emitKey(key.keysym, false);
    }
    pointerDown_ = false;
    QWidget::focusOutEvent(event);
}

bool InteractionView::focusNextPrevChild(bool)
{
    return false;
}

void InteractionView::modifiersChanged(Qt::KeyboardModifiers modifiers)
{
    Qt::KeyboardModifiers tracked;
    for (const ModifierKey& key : kModifierKeys) {
        tracked.setFlag(key.modifier, modifiers.testFlag(key.modifier));
    }
    const Qt::KeyboardModifiers changed = tracked ^ previousModifiers_;
    for (const ModifierKey& key : kModifierKeys) {
        if (changed.testFlag(key.modifier)) {
            emitKey(key.keysym, tracked.testFlag(key.modifier));
        }
    }
    previousModifiers_ = tracked;
}

void InteractionView::emitKey(std::uint32_t keysym, bool down)
{
    if (onKeyEvent) {
        onKeyEvent(keysym, down);
    }
}
