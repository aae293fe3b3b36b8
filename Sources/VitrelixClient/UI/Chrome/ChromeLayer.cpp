/*
 * Floats a header row and a control panel over the picture and fades three parts of them, the
 * window buttons, the header bar and the panel, through one opacity effect each, all driven by a
 * single animation. setShown records the wanted state, stops taking the pointer at once when
 * hiding, and animates from the current opacity, so a fade reversed midway starts where the last
 * one stood. layOut places both children and masks the layer to their rectangles; it runs on the
 * layer's resizes and, through the event filter, on resizes or layout requests of the header and
 * panel.
 */
#include "UI/Chrome/ChromeLayer.h"

#include "UI/Chrome/ControlPanel.h"
#include "UI/Chrome/HeaderBar.h"
#include "UI/Chrome/HeaderRow.h"
#include "UI/Chrome/WindowButtons.h"

#include <QEvent>
#include <QGraphicsOpacityEffect>
#include <QVariantAnimation>

namespace {

// For example, a layer 400 wide gives the panel 376 to fit within, with its bottom 12 above the
// layer's.
constexpr int kPanelMargin = 12;

} // namespace

ChromeLayer::ChromeLayer(VitrelSession& session, bool demo, QWidget* parent)
    : QWidget(parent)
    , header_(new HeaderRow(session, demo, this))
    , panel_(new ControlPanel(session, this))
    , animation_(new QVariantAnimation(this))
{
    setAttribute(Qt::WA_TranslucentBackground);
    for (QWidget* part : { static_cast<QWidget*>(header_->windowButtons()),
             static_cast<QWidget*>(header_->bar()), static_cast<QWidget*>(panel_) }) {
        auto* fade = new QGraphicsOpacityEffect(part);
        part->setGraphicsEffect(fade);
        fades_.push_back(fade);
    }
    // Starts transparent and hidden, matching shown_ being false.
    setOpacity(0);
    animation_->setDuration(kFadeMs);
    animation_->setEasingCurve(QEasingCurve::InOutQuad);
    connect(animation_, &QVariantAnimation::valueChanged, this,
        [this](const QVariant& value) { setOpacity(value.toReal()); });
    // Checks shown_ when the fade ends, so a layer asked to show again meanwhile is not hidden.
    connect(animation_, &QVariantAnimation::finished, this, [this] {
        if (!shown_) {
            hide();
        }
    });
    header_->installEventFilter(this);
    panel_->installEventFilter(this);
    hide();
}

qreal ChromeLayer::opacity() const
{
    return opacity_;
}

void ChromeLayer::setOpacity(qreal opacity)
{
    opacity_ = opacity;
    for (QGraphicsOpacityEffect* fade : fades_) {
        fade->setOpacity(opacity);
    }
}

void ChromeLayer::setShown(bool shown, bool animated)
{
    shown_ = shown;
    // Leaving, the chrome stops taking the pointer at once; the fade is only a picture.
    setAttribute(Qt::WA_TransparentForMouseEvents, !shown);
    // Stops any running fade first, so its value changes cannot overwrite the opacity set below.
    animation_->stop();
    const qreal target = shown ? 1.0 : 0.0;
    // Shown and raised before fading, so a fade-in is visible above the picture.
    if (shown) {
        show();
        raise();
    }
    if (!animated) {
        setOpacity(target);
        setVisible(shown);
        return;
    }
    // Starts from the current opacity, not from 0 or 1, so a reversed fade does not jump.
    animation_->setStartValue(opacity_);
    animation_->setEndValue(target);
    animation_->start();
}

void ChromeLayer::layOut()
{
    header_->setGeometry(0, 0, width(), header_->sizeHint().height());
    // fitWithin comes first, so the size hint read next already reflects the narrowed buttons.
    panel_->fitWithin(width() - 2 * kPanelMargin);
    const QSize panel = panel_->sizeHint();
    panel_->setGeometry(
        QRect(QPoint((width() - panel.width()) / 2, height() - kPanelMargin - panel.height()), panel));
    // Between and around the bars the pointer goes through to the picture.
    QRegion takesInput = QRegion(header_->bar()->geometry().translated(header_->pos()))
        + QRegion(header_->windowButtons()->geometry().translated(header_->pos()))
        + QRegion(panel_->geometry());
    // The bar and the buttons have geometry relative to the header row, which is why they are
    // translated into the layer's coordinates before masking.
    setMask(takesInput);
}

void ChromeLayer::resizeEvent(QResizeEvent*)
{
    layOut();
}

bool ChromeLayer::eventFilter(QObject* watched, QEvent* event)
{
    if (event->type() == QEvent::LayoutRequest || event->type() == QEvent::Resize) {
        if (watched == header_ || watched == panel_) {
            layOut();
        }
    }
    // Returns false, so the header and panel still receive every event they watch.
    return false;
}
