#pragma once

#include <QStringList>
#include <QWidget>

// A segmented control: a row of segments with text, exactly one of them chosen. A click
// chooses a segment; with the keyboard focus, Left and Right move the choice. Segments
// share the width equally. GUI thread.
class SegmentedControl : public QWidget {
    Q_OBJECT

public:
    explicit SegmentedControl(QStringList titles, QWidget* parent = nullptr);

    int count() const { return int(titles_.size()); }
    int currentIndex() const { return current_; }
    // Shows `index` as chosen; does not emit activated().
    void setCurrentIndex(int index);
    // Where segment `index` lies, in this widget's coordinates.
    QRect segmentRect(int index) const;

    QSize sizeHint() const override;
    QSize minimumSizeHint() const override;

signals:
    // The user chose a segment (also when it was already chosen).
    void activated(int index);

protected:
    void paintEvent(QPaintEvent* event) override;
    void mousePressEvent(QMouseEvent* event) override;
    void mouseReleaseEvent(QMouseEvent* event) override;
    void keyPressEvent(QKeyEvent* event) override;

private:
    int segmentAt(QPoint point) const;
    void choose(int index);

    const QStringList titles_;
    int current_ = 0;
    int pressed_ = -1;
};
