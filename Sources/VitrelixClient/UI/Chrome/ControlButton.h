#pragma once

#include <QString>
#include <QToolButton>

// A button of the control panel: one symbol at size 15, medium weight, centred in a 36 × 30
// frame whose whole rectangle is clickable, borderless (a soft highlight under the pointer),
// the tip as its hover help. Never takes the keyboard focus: that stays with the phone.
// GUI thread.
class ControlButton : public QToolButton {
public:
    static constexpr QSize kSize { 36, 30 };
    static constexpr int kSymbolSize = 17; // a symbol at font size 15 is about this tall

    ControlButton(const QString& symbol, const QString& tip, QWidget* parent = nullptr);

    const QString& symbol() const { return symbol_; }

protected:
    void paintEvent(QPaintEvent* event) override;

private:
    const QString symbol_;
};
