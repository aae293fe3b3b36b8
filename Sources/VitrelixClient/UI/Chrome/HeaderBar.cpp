/*
 * Builds the header capsule as a fixed-size row of labels and a divider that ignore the mouse,
 * laid over a drag area, so the disconnect button is the row's only widget that takes presses.
 * refresh asks ConnectionStatus about the session and sets the status text, its colour and the
 * button's caption. It runs at construction, on the session's two route signals and on palette
 * changes. fitWithin shows every optional part, then hides them in droppable_ order until the
 * layout's size hint fits. smallestWidth gives the width of the bar with only its button, and
 * resizeEvent keeps the drag area covering the whole bar.
 */
#include "UI/Chrome/HeaderBar.h"

#include "Session/VitrelSession.h"
#include "UI/Chrome/ConnectionStatus.h"
#include "UI/Widgets/Style.h"
#include "UI/Window/WindowDraggable.h"

#include <QEvent>
#include <QHBoxLayout>
#include <QLabel>
#include <QPainter>
#include <QPushButton>

namespace {

// Text and lines on the bar let presses through to the drag area below them.
template <typename W> W* passThrough(W* widget)
{
    // With this attribute Qt delivers the press to the widget underneath, which here is the drag
    // area lowered behind the row.
    widget->setAttribute(Qt::WA_TransparentForMouseEvents);
    return widget;
}

QWidget* divider(QWidget* parent)
{
    auto* line = passThrough(new QWidget(parent));
    // A fixed 1×13 size keeps the layout from stretching the line.
    line->setFixedSize(1, 13);
    line->setAutoFillBackground(true);
    QPalette colors = line->palette();
    QColor stroke = colors.color(QPalette::WindowText);
    // The line is the palette's text colour at a quarter opacity, painted as the background fill
    // enabled above.
    stroke.setAlphaF(0.25);
    colors.setColor(QPalette::Window, stroke);
    line->setPalette(colors);
    return line;
}

} // namespace

HeaderBar::HeaderBar(VitrelSession& session, bool demo, QWidget* parent)
    : QWidget(parent)
    , session_(&session)
    , dragArea_(new WindowDraggable(this))
{
    setAttribute(Qt::WA_TranslucentBackground);
    setSizePolicy(QSizePolicy::Fixed, QSizePolicy::Fixed);
    // Lowered beneath its siblings, so the labels and the button stay on top and only presses that
    // pass through them reach the drag area.
    dragArea_->lower();

    auto* row = new QHBoxLayout(this);
    row->setContentsMargins(10, 5, 10, 5);
    row->setSpacing(8);
    // SetFixedSize makes the bar's own size follow the layout's size hint, so hiding parts in
    // fitWithin shrinks the bar itself.
    row->setSizeConstraint(QLayout::SetFixedSize);

    auto* name = passThrough(new QLabel(QStringLiteral("Vitrelix"), this));
    name->setFont(Style::font(Style::TextStyle::subheadline, QFont::Medium));
    row->addWidget(name);
    // droppable_ collects the name, the demo tag if present, the divider and the status, in that
    // order, which is the order fitWithin hides them.
    droppable_.append(name);
    if (demo) {
        auto* tag = passThrough(new QLabel(QStringLiteral("演示"), this));
        tag->setObjectName(QStringLiteral("demoTag"));
        tag->setFont(Style::font(Style::TextStyle::caption, QFont::DemiBold));
        tag->setStyleSheet(QStringLiteral(
            "QLabel#demoTag { color: white; background: #E8780C; border-radius: 4px; padding: 0px 4px; }"));
        row->addWidget(tag);
        droppable_.append(tag);
    }
    QWidget* line = divider(this);
    row->addWidget(line);
    droppable_.append(line);
    status_ = passThrough(new QLabel(this));
    status_->setFont(Style::font(Style::TextStyle::caption));
    row->addWidget(status_);
    droppable_.append(status_);
    button_ = new QPushButton(this);
    button_->setFont(Style::font(Style::TextStyle::miniControl));
    button_->setFixedHeight(16);
    button_->setFocusPolicy(Qt::NoFocus);
    button_->setAutoDefault(false);
    row->addWidget(button_);

    // session_ is a QPointer, so a click after the session is gone does nothing.
    connect(button_, &QPushButton::clicked, this, [this] {
        if (session_) {
            session_->disconnect();
        }
    });
    connect(&session, &VitrelSession::isVNCActiveChanged, this, &HeaderBar::refresh);
    connect(&session, &VitrelSession::isNativeActiveChanged, this, &HeaderBar::refresh);
    refresh();
}

QString HeaderBar::statusText() const
{
    return status_->text();
}

QString HeaderBar::buttonCaption() const
{
    return button_->text();
}

void HeaderBar::refresh()
{
    if (!session_) {
        return;
    }
    // The connected state picks both the status colour and whether the button reads as disconnect
    // or close.
    const bool connected = ConnectionStatus::isConnected(*session_);
    status_->setText(ConnectionStatus::shortStatus(*session_));
    QPalette colors = status_->palette();
    colors.setColor(QPalette::WindowText, connected ? Style::green(palette()) : Style::secondary(palette()));
    status_->setPalette(colors);
    button_->setText(connected ? QStringLiteral("断开") : QStringLiteral("关闭"));
    // A mini button: as wide as its caption needs (the style would make it 80 wide).
    button_->setFixedWidth(button_->fontMetrics().horizontalAdvance(button_->text()) + 16);
}

void HeaderBar::fitWithin(int width)
{
    // Everything is shown first so that a wider width brings back parts hidden by an earlier,
    // narrower call.
    for (QWidget* part : std::as_const(droppable_)) {
        part->setVisible(true);
    }
    layout()->invalidate();
    for (QWidget* part : std::as_const(droppable_)) {
        // The check comes before each hide, so nothing is hidden once the bar fits. When even the
        // status has gone and it still does not fit, the bar stays wider than width.
        if (layout()->sizeHint().width() <= width) {
            break;
        }
        part->setVisible(false);
        layout()->invalidate();
    }
    // activate applies the new size hint at once, so the bar has its new width before the caller
    // measures it.
    layout()->activate();
}

int HeaderBar::smallestWidth() const
{
    const QMargins margins = layout()->contentsMargins();
    // This relies on the fixed width that refresh gives the button. A 40-pixel button with
    // 10-pixel margins gives 60.
    return margins.left() + button_->width() + margins.right();
}

void HeaderBar::paintEvent(QPaintEvent*)
{
    QPainter painter(this);
    // The capsule fills the whole rectangle. The widget is translucent, so the rest of the bar is
    // not painted.
    Style::paintCapsule(painter, QRectF(rect()), palette(), 0.14);
}

void HeaderBar::resizeEvent(QResizeEvent* event)
{
    // The drag area is sized by hand because it is not part of the row layout.
    dragArea_->setGeometry(rect());
    QWidget::resizeEvent(event);
}

void HeaderBar::changeEvent(QEvent* event)
{
    // The status colour comes from palette(), so a palette change means choosing it again.
    if (event->type() == QEvent::PaletteChange) {
        refresh();
    }
    QWidget::changeEvent(event);
}
