/*
 * Builds the panel's row of control buttons and dividers and paints its capsule background. Each
 * button with an action forwards its click to that action on the session. The "more" button opens
 * the MoreMenu instead. fitWithin gives every button the same width so the row fits a given width;
 * ChromeLayer's layout calls it before reading the panel's size hint.
 */
#include "UI/Chrome/ControlPanel.h"

#include "UI/Chrome/ControlButton.h"
#include "UI/Chrome/MoreMenu.h"
#include "UI/Widgets/Style.h"

#include <QHBoxLayout>
#include <QPainter>

#include <algorithm>

ControlPanel::ControlPanel(VitrelSession& session, QWidget* parent)
    : QWidget(parent)
    , session_(&session)
    , menu_(new MoreMenu(session, this))
{
    setAttribute(Qt::WA_TranslucentBackground);
    setSizePolicy(QSizePolicy::Fixed, QSizePolicy::Fixed);
    auto* row = new QHBoxLayout(this);
    row->setContentsMargins(8, 4, 8, 4);
    row->setSpacing(2);
    // The layout fixes the panel at its contents' size, so buttons narrowed by fitWithin shrink
    // the panel itself.
    row->setSizeConstraint(QLayout::SetFixedSize);

    addButton(QStringLiteral("back"), QStringLiteral("返回"), [](VitrelSession& s) { s.sendBackGesture(); });
    addButton(QStringLiteral("home"), QStringLiteral("主屏幕"),
        [](VitrelSession& s) { s.sendKeyPress(VitrelSession::kHomeKey); });
    addButton(QStringLiteral("app-switcher"), QStringLiteral("后台"),
        [](VitrelSession& s) { s.sendKeyPress(VitrelSession::kAppSwitcherKey); });
    addDivider();
    addButton(QStringLiteral("seek-backward"), QStringLiteral("快退（在画面上模拟向左拖动进度）"),
        [](VitrelSession& s) { s.sendSeekGesture(false); });
    addButton(QStringLiteral("play-pause"), QStringLiteral("播放 / 暂停"),
        [](VitrelSession& s) { s.sendKeyPress(VitrelSession::kPlayPauseKey); });
    addButton(QStringLiteral("seek-forward"), QStringLiteral("快进（在画面上模拟向右拖动进度）"),
        [](VitrelSession& s) { s.sendSeekGesture(true); });
    addDivider();
    // The menu opens under its button as a click's whole effect: no arrow, no other action.
    more_ = addButton(QStringLiteral("more"), QStringLiteral("更多"), nullptr);
    more_->setMenu(menu_);
    more_->setPopupMode(QToolButton::InstantPopup);
    // The menu held the pointer: the button heard no leave, and repaints with the pointer elsewhere.
    connect(menu_, &QMenu::aboutToHide, more_, qOverload<>(&QWidget::update));
}

ControlButton* ControlPanel::addButton(
    const QString& symbol, const QString& tip, std::function<void(VitrelSession&)> action)
{
    auto* button = new ControlButton(symbol, tip, this);
    layout()->addWidget(button);
    buttons_.append(button);
    // A button without an action gets no click handler; "more" relies on its menu instead.
    if (action) {
        connect(button, &QToolButton::clicked, this, [this, action = std::move(action)] {
            if (session_) {
                action(*session_);
            }
        });
    }
    return button;
}

void ControlPanel::addDivider()
{
    auto* divider = new QWidget(this);
    // 9 × 18 points. The line itself is drawn by paintEvent, not by this widget.
    divider->setFixedSize(1 + 2 * 4, 18); // the line with 4 points of space on each side
    divider->setAttribute(Qt::WA_TransparentForMouseEvents);
    divider->setObjectName(QStringLiteral("divider"));
    layout()->addWidget(divider);
}

void ControlPanel::fitWithin(int width)
{
    // Worked example with this row: margins 8 + 8, spacing 2 × 8 gaps, and two 9-point dividers
    // give others = 50. A width of 376 then gives (376 − 50) / 7 = 46 per button, which is clamped
    // down to 36.
    int others = 0; // everything but the buttons: margins, spacing, dividers
    const QMargins margins = layout()->contentsMargins();
    others += margins.left() + margins.right();
    others += layout()->spacing() * (layout()->count() - 1);
    for (const QWidget* divider : findChildren<QWidget*>(QStringLiteral("divider"))) {
        others += divider->width();
    }
    // The max with 1 avoids dividing by zero when there are no buttons. Narrow widths never go
    // below kNarrowestButton, so the row may then overflow.
    const int each = std::clamp((width - others) / int(std::max<qsizetype>(buttons_.size(), 1)),
        kNarrowestButton, ControlButton::kSize.width());
    for (ControlButton* button : std::as_const(buttons_)) {
        button->setFixedWidth(each);
    }
    // Activates the layout now, so the new widths take effect before the caller reads sizeHint.
    layout()->activate();
}

void ControlPanel::paintEvent(QPaintEvent*)
{
    QPainter painter(this);
    Style::paintCapsule(painter, QRectF(rect()), palette(), 0.12);
    QColor line = palette().color(QPalette::WindowText);
    line.setAlphaF(0.25);
    // Each divider's line is one point wide, at the divider's horizontal centre and over its full
    // height, painted by the panel over the capsule.
    for (const QWidget* divider : findChildren<QWidget*>(QStringLiteral("divider"))) {
        const QRect at = divider->geometry();
        painter.fillRect(QRect(at.center().x(), at.top(), 1, at.height()), line);
    }
}
