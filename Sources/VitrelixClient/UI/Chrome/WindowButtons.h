#pragma once

#include <QWidget>

#include <array>
#include <optional>

// The window's own close, minimise and zoom buttons, for a window without a title bar: three
// small round buttons side by side that show their symbols while the pointer is over them.
// Zoom switches between the maximised and the normal window. Grey while the window is not
// active, as long as the pointer is elsewhere. GUI thread.
class WindowButtons : public QWidget {
public:
    enum class Button { close, minimise, zoom };

    explicit WindowButtons(QWidget* parent = nullptr);

    // Where each button lies, in this widget's coordinates.
    QRect buttonRect(Button button) const;

    QSize sizeHint() const override;

protected:
    void paintEvent(QPaintEvent* event) override;
    void mousePressEvent(QMouseEvent* event) override;
    void mouseReleaseEvent(QMouseEvent* event) override;
    void mouseMoveEvent(QMouseEvent* event) override;
    void leaveEvent(QEvent* event) override;
    void changeEvent(QEvent* event) override;
    bool event(QEvent* event) override;

private:
    std::optional<Button> buttonAt(QPoint point) const;
    void trigger(Button button);

    bool hovered_ = false;
    std::optional<Button> pressed_;
};
