/*
 * Places the window buttons and then the header bar at the left, with a stretch taking the
 * remaining width. A mask made of the two widgets' rectangles limits the row's input to them. The
 * event filter rebuilds the mask whenever either widget moves or resizes, and resizeEvent rebuilds
 * it after refitting. fitControls hides the window buttons when they leave the bar less than its
 * smallest width, and hands the bar whatever room is left.
 */
#include "UI/Chrome/HeaderRow.h"

#include "UI/Chrome/HeaderBar.h"
#include "UI/Chrome/WindowButtons.h"

#include <QEvent>
#include <QHBoxLayout>

HeaderRow::HeaderRow(VitrelSession& session, bool demo, QWidget* parent)
    : QWidget(parent)
    , buttons_(new WindowButtons(this))
    , bar_(new HeaderBar(session, demo, this))
{
    setSizePolicy(QSizePolicy::Preferred, QSizePolicy::Fixed);
    auto* row = new QHBoxLayout(this);
    row->setContentsMargins(8, 7, 8, 0);
    row->setSpacing(0);
    row->addWidget(buttons_, 0, Qt::AlignVCenter);
    row->addWidget(bar_, 0, Qt::AlignVCenter);
    row->addStretch(1);
    bar_->installEventFilter(this);
    buttons_->installEventFilter(this);
}

void HeaderRow::limitInputToControls()
{
    // Points outside the mask are not part of this widget, so presses there go to the widget
    // beneath the row.
    setMask(QRegion(bar_->geometry()) + QRegion(buttons_->geometry()));
}

bool HeaderRow::eventFilter(QObject* watched, QEvent* event)
{
    if ((watched == bar_ || watched == buttons_)
        && (event->type() == QEvent::Move || event->type() == QEvent::Resize)) {
        limitInputToControls();
    }
    // Returning false lets the watched widgets still handle their own move and resize events.
    return false;
}

void HeaderRow::fitControls()
{
    const QMargins margins = layout()->contentsMargins();
    const int room = width() - margins.left() - margins.right();
    // For example, with room 120, buttons 78 wide and a bar whose smallest width is 60, 42 is less
    // than 60: the buttons hide and the bar gets all 120.
    const bool buttonsFit = room - buttons_->width() >= bar_->smallestWidth();
    buttons_->setVisible(buttonsFit);
    bar_->fitWithin(buttonsFit ? room - buttons_->width() : room);
}

void HeaderRow::resizeEvent(QResizeEvent* event)
{
    fitControls();
    limitInputToControls();
    QWidget::resizeEvent(event);
}
