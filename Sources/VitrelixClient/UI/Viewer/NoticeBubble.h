#pragma once

#include <QTimer>
#include <QWidget>

class QGraphicsOpacityEffect;
class QLabel;
class QPropertyAnimation;

// A short notice over the picture ("已保存截图：…"), centred above the control panel's band,
// that fades by itself after a few seconds; a newer notice replaces it. Never takes the
// keyboard. A notice about saved files names them without their folder and, clicked, opens
// that folder in the file manager (it waits while the pointer is on it); any other notice
// lets the pointer through to the picture. GUI thread.
class NoticeBubble : public QWidget {
public:
    static constexpr int kShownMs = 3000;
    static constexpr int kFadeMs = 300;
    static constexpr int kBottom = 104; // above the control panel

    explicit NoticeBubble(QWidget* parent);

    // Shows `text` (red for a failure) and starts its time.
    void showNotice(const QString& text, bool failure = false);
    // Shows `prefix` followed by the files' names, and opens their folder when clicked.
    void showSaved(const QString& prefix, const QStringList& files);
    QString text() const;
    // The folder a click opens; empty when the notice is not about saved files.
    const QString& folder() const { return folder_; }

    // Over `picture` (the parent's coordinates): centred, kBottom above its lower edge.
    void place(const QRect& picture);

protected:
    void paintEvent(QPaintEvent* event) override;
    void mouseReleaseEvent(QMouseEvent* event) override;
    void enterEvent(QEnterEvent* event) override;
    void leaveEvent(QEvent* event) override;

private:
    void present(const QString& text, bool failure);

    QLabel* label_;
    QString folder_;
    QRect picture_;
    QGraphicsOpacityEffect* fade_;
    QPropertyAnimation* animation_;
    QTimer timer_;
};
