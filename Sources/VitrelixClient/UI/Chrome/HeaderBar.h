#pragma once

#include "Session/VitrelSession.h"

#include <QList>
#include <QPointer>
#include <QWidget>

class QLabel;
class QPushButton;
class WindowDraggable;

// The small floating bar with the product name, the short status and the button that ends
// the connection (or abandons an attempt): "Vitrelix" | "原生"/"VNC"/"未连接" ["断开"/"关闭"],
// on a translucent capsule with a faint white outline. Dragging the bar anywhere but on its
// button moves the window. In the demo a "演示" tag follows the name. Reads the session's
// route flags; the button calls disconnect(). GUI thread.
class HeaderBar : public QWidget {
public:
    HeaderBar(VitrelSession& session, bool demo, QWidget* parent = nullptr);

    QString statusText() const;
    QString buttonCaption() const;
    QPushButton* button() const { return button_; }

    // Keeps the bar within `width`: where the whole bar does not fit, the name goes first,
    // then the demo tag, the divider and the status; the button always stays.
    void fitWithin(int width);
    // The bar's width with only its button.
    int smallestWidth() const;

protected:
    void paintEvent(QPaintEvent* event) override;
    void resizeEvent(QResizeEvent* event) override;
    void changeEvent(QEvent* event) override;

private:
    void refresh();

    QPointer<VitrelSession> session_;
    WindowDraggable* dragArea_;
    QLabel* status_;
    QPushButton* button_;
    QList<QWidget*> droppable_; // in the order they give way
};
