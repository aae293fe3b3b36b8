/*
 * Draws a ring of twelve spokes whose opacity fades behind a leading spoke. A timer advances the
 * leading spoke and repaints, and it runs only between a show and a hide event, so a hidden
 * spinner costs nothing.
 */
#include "UI/Widgets/ProgressSpinner.h"

#include <QPainter>

namespace {

constexpr int kSpokes = 12;

} // namespace

ProgressSpinner::ProgressSpinner(QColor color, QWidget* parent)
    : QWidget(parent)
    , color_(color)
{
    // Mouse events pass through to the widget underneath, and the size stays fixed at the 28 × 28
    // hint.
    setAttribute(Qt::WA_TransparentForMouseEvents);
    setSizePolicy(QSizePolicy::Fixed, QSizePolicy::Fixed);
    setFixedSize(sizeHint());
    // At 80 ms per step, a full turn of 12 spokes takes 960 ms.
    timer_.setInterval(80);
    connect(&timer_, &QTimer::timeout, this, [this] {
        step_ = (step_ + 1) % kSpokes;
        update();
    });
}

void ProgressSpinner::showEvent(QShowEvent*)
{
    timer_.start();
}

void ProgressSpinner::hideEvent(QHideEvent*)
{
    timer_.stop();
}

void ProgressSpinner::paintEvent(QPaintEvent*)
{
    QPainter painter(this);
    painter.setRenderHint(QPainter::Antialiasing);
    painter.translate(width() / 2.0, height() / 2.0);
    const qreal outer = std::min(width(), height()) / 2.0 - 1;
    for (int i = 0; i < kSpokes; ++i) {
        QColor spoke = color_;
        // The newest spoke is solid; the ones behind it fade.
        const int age = (step_ - i + kSpokes) % kSpokes;
        // For example, with step_ 3 and spoke 1 the age is 2, so alpha is 1 − 2/12 ≈ 0.83; at age
        // 11 it would be 0.083, so it is raised to the 0.15 floor.
        spoke.setAlphaF(std::max(0.15, 1.0 - age / double(kSpokes)));
        painter.setPen(QPen(spoke, outer * 0.16, Qt::SolidLine, Qt::RoundCap));
        painter.save();
        painter.rotate(i * 360.0 / kSpokes);
        painter.drawLine(QPointF(0, -outer * 0.5), QPointF(0, -outer));
        painter.restore();
    }
}
