#pragma once

#include <QColor>
#include <QTimer>
#include <QWidget>

// An indeterminate progress indicator: a spinning ring of fading spokes, in one colour,
// turning only while it is visible. GUI thread.
class ProgressSpinner : public QWidget {
public:
    explicit ProgressSpinner(QColor color, QWidget* parent = nullptr);

    QSize sizeHint() const override { return QSize(28, 28); }

protected:
    void paintEvent(QPaintEvent* event) override;
    void showEvent(QShowEvent* event) override;
    void hideEvent(QHideEvent* event) override;

private:
    const QColor color_;
    QTimer timer_;
    int step_ = 0;
};
