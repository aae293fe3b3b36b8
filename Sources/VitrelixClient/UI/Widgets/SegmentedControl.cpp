/*
 * Shows a row of titled segments that share the widget's width in integer slices. A left press
 * records the segment under the pointer, and a release on that same segment chooses it; Left and
 * Right do the same through choose(), which repaints and emits activated(). setCurrentIndex()
 * changes the choice without a signal. paintEvent draws the track, the chosen or pressed segment,
 * hairlines between unchosen neighbours, the titles and a focus ring.
 */
#include "UI/Widgets/SegmentedControl.h"

#include "UI/Widgets/Style.h"

#include <QKeyEvent>
#include <QMouseEvent>
#include <QPainter>
#include <QPainterPath>

#include <algorithm>

namespace {

constexpr int kHeight = 24;
constexpr qreal kRadius = 6;
constexpr int kSegmentPadding = 14; // each side of a title

} // namespace

SegmentedControl::SegmentedControl(QStringList titles, QWidget* parent)
    : QWidget(parent)
    , titles_(std::move(titles))
{
    setFocusPolicy(Qt::StrongFocus);
    setFont(Style::font(Style::TextStyle::body));
    setSizePolicy(QSizePolicy::Expanding, QSizePolicy::Fixed);
    setAttribute(Qt::WA_Hover);
}

void SegmentedControl::setCurrentIndex(int index)
{
    // Out-of-range indexes are ignored, so current_ stays a valid index while there are titles.
    if (index < 0 || index >= count() || index == current_) {
        return;
    }
    current_ = index;
    update();
}

QRect SegmentedControl::segmentRect(int index) const
{
    if (count() == 0) {
        return {};
    }
    // The edges come from integer division, so neighbouring segments share an edge with no gap: a
    // width of 100 with 3 segments gives 0–33, 33–66 and 66–100.
    const int left = width() * index / count();
    const int right = width() * (index + 1) / count();
    return QRect(left, 0, right - left, height());
}

QSize SegmentedControl::sizeHint() const
{
    const QFontMetrics metrics(font());
    int widest = 0;
    for (const QString& title : titles_) {
        widest = std::max(widest, metrics.horizontalAdvance(title));
    }
    // Each segment is given the widest title plus 14 px on each side. For titles 40 and 60 px
    // wide, that is (60 + 28) × 2 = 176. std::max(1, count()) keeps an empty control from asking
    // for zero width.
    return QSize((widest + 2 * kSegmentPadding) * std::max(1, count()), kHeight);
}

QSize SegmentedControl::minimumSizeHint() const
{
    return QSize(std::max(1, count()) * 24, kHeight);
}

int SegmentedControl::segmentAt(QPoint point) const
{
    for (int i = 0; i < count(); ++i) {
        if (segmentRect(i).contains(point)) {
            return i;
        }
    }
    // −1 means the point lies outside every segment.
    return -1;
}

void SegmentedControl::choose(int index)
{
    // Unlike setCurrentIndex(), this emits even when `index` is already the current one.
    if (index < 0 || index >= count()) {
        return;
    }
    current_ = index;
    update();
    emit activated(index);
}

void SegmentedControl::mousePressEvent(QMouseEvent* event)
{
    if (event->button() != Qt::LeftButton) {
        event->ignore();
        return;
    }
    pressed_ = segmentAt(event->position().toPoint());
    update();
}

void SegmentedControl::mouseReleaseEvent(QMouseEvent* event)
{
    if (event->button() != Qt::LeftButton) {
        event->ignore();
        return;
    }
    const int released = segmentAt(event->position().toPoint());
    // pressed_ is cleared before choosing so that the pressed shading goes. A press and a release
    // both outside give −1 == −1, and choose(−1) then returns without effect.
    const int pressed = std::exchange(pressed_, -1);
    update();
    if (released == pressed) {
        choose(released);
    }
}

void SegmentedControl::keyPressEvent(QKeyEvent* event)
{
    // In a right-to-left layout the keys are swapped: Left adds one to the index and Right
    // subtracts one.
    const int forward = layoutDirection() == Qt::RightToLeft ? -1 : 1;
    int step = 0;
    if (event->key() == Qt::Key_Left) {
        step = -forward;
    } else if (event->key() == Qt::Key_Right) {
        step = forward;
    } else {
        QWidget::keyPressEvent(event);
        return;
    }
    // Clamped at both ends, so Left on the first segment changes nothing and emits no signal.
    const int next = std::clamp(current_ + step, 0, count() - 1);
    if (next != current_) {
        choose(next);
    }
}

void SegmentedControl::paintEvent(QPaintEvent*)
{
    QPainter painter(this);
    painter.setRenderHint(QPainter::Antialiasing);
    const QPalette& colors = palette();
    const bool dark = Style::isDark(colors);
    // The half-pixel inset puts the 1 px outline on pixel centres, so it is drawn sharp.
    const QRectF frame = QRectF(rect()).adjusted(0.5, 0.5, -0.5, -0.5);

    QPainterPath track;
    track.addRoundedRect(frame, kRadius, kRadius);
    painter.fillPath(track, dark ? QColor(255, 255, 255, 28) : QColor(0, 0, 0, 18));
    painter.setPen(QPen(dark ? QColor(255, 255, 255, 40) : QColor(0, 0, 0, 30), 1));
    painter.drawPath(track);

    for (int i = 0; i < count(); ++i) {
        // The 2 px inset leaves a rim of the track visible around the highlight.
        const QRectF segment = QRectF(segmentRect(i)).adjusted(2, 2, -2, -2);
        if (i == current_) {
            QPainterPath chosen;
            chosen.addRoundedRect(segment, kRadius - 2, kRadius - 2);
            painter.fillPath(chosen, dark ? QColor(255, 255, 255, 70) : QColor(Qt::white));
            painter.setPen(QPen(QColor(0, 0, 0, dark ? 60 : 38), 0.5));
            painter.drawPath(chosen);
        } else if (i == pressed_) {
            QPainterPath down;
            down.addRoundedRect(segment, kRadius - 2, kRadius - 2);
            painter.fillPath(down, QColor(0, 0, 0, 30));
        }
        // A hairline between two segments neither of which is chosen.
        if (i > 0 && i != current_ && i - 1 != current_) {
            const qreal x = segmentRect(i).left();
            painter.setPen(QPen(Style::secondary(colors), 1));
            painter.drawLine(QPointF(x, 6), QPointF(x, height() - 6));
        }
        painter.setPen(
            colors.color(isEnabled() ? QPalette::Active : QPalette::Disabled, QPalette::WindowText));
        painter.drawText(segmentRect(i), Qt::AlignCenter | Qt::TextSingleLine, titles_.at(i));
    }

    if (hasFocus()) {
        QColor ring = colors.color(QPalette::Highlight);
        ring.setAlphaF(0.6);
        painter.setPen(QPen(ring, 2));
        painter.setBrush(Qt::NoBrush);
        painter.drawRoundedRect(QRectF(rect()).adjusted(1, 1, -1, -1), kRadius, kRadius);
    }
}
