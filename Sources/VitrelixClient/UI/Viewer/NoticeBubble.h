#pragma once

#include <QTimer>
#include <QWidget>

class QGraphicsOpacityEffect;
class QLabel;
class QPropertyAnimation;

// A short notice over the picture ("已保存截图：…"), centred above the control panel's band,
// that fades by itself after a few seconds; a newer notice replaces it. Takes neither the pointer nor the
// keyboard. GUI thread.
class NoticeBubble : public QWidget {
public:
    static constexpr int kShownMs = 3000;
    static constexpr int kFadeMs = 300;
    static constexpr int kBottom = 104; // above the control panel

    explicit NoticeBubble(QWidget* parent);

    // Shows `text` (red for a failure) and starts its time.
    void showNotice(const QString& text, bool failure = false);
    QString text() const;

    // Over `picture` (the parent's coordinates): centred, kBottom above its lower edge.
    void place(const QRect& picture);

protected:
    void paintEvent(QPaintEvent* event) override;

private:
    QLabel* label_;
    QRect picture_;
    QGraphicsOpacityEffect* fade_;
    QPropertyAnimation* animation_;
    QTimer timer_;
};
