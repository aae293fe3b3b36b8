#include "UI/App/VitrelixWindow.h"

#include "UI/Picture/OpenGLSupport.h"
#include "UI/Window/WindowAspectLock.h"
#include "UI/Window/WindowResizeEdges.h"
#include "UI/Window/WindowStaysOnTop.h"

#include <QOpenGLWidget>
#include <QShortcut>
#include <QVBoxLayout>

#include <algorithm>

VitrelixWindow::VitrelixWindow(
    VitrelSession& session, PasswordStore passwords, ContentView::Options options, QWidget* parent)
    : QWidget(parent, Qt::Window | Qt::FramelessWindowHint)
    , content_(new ContentView(session, std::move(passwords), options, this))
{
    setWindowTitle(options.demo ? QStringLiteral("Vitrelix（演示）") : QStringLiteral("Vitrelix"));
    setMinimumSize(kMinimumSize);
    resize(kDefaultSize);
    auto* layout = new QVBoxLayout(this);
    layout->setContentsMargins(0, 0, 0, 0);
    layout->setSizeConstraint(QLayout::SetNoConstraint);
    layout->addWidget(content_);

    if (OpenGLSupport::available()) {
        // The pictures are drawn with OpenGL. A window that gets its first OpenGL child once
        // it is on screen is made anew by Qt: it disappears for a moment and the window
        // manager places it again. A hidden OpenGL child from the start avoids that.
        auto* primer = new QOpenGLWidget(this);
        primer->setFixedSize(0, 0);
        primer->hide();
    }
    WindowStaysOnTop::applyRemembered(this);
    winId(); // the native window exists from here on: the edges watch it
    edges_ = new WindowResizeEdges(this);

#if defined(Q_OS_MACOS)
    auto* newWindow = new QShortcut(QKeySequence::New, this);
    connect(newWindow, &QShortcut::activated, this, &VitrelixWindow::newWindowRequested);
#else
    auto* newWindow = new QShortcut(QKeySequence(Qt::CTRL | Qt::ALT | Qt::Key_N), this);
    connect(newWindow, &QShortcut::activated, this, &VitrelixWindow::newWindowRequested);
    plainNewWindow_ = new QShortcut(QKeySequence(Qt::CTRL | Qt::Key_N), this);
    connect(plainNewWindow_, &QShortcut::activated, this, &VitrelixWindow::newWindowRequested);
    plainNewWindow_->setEnabled(!content_->showsConnectedView());
    connect(content_, &ContentView::rootSwitched, plainNewWindow_,
        [this](bool connected) { plainNewWindow_->setEnabled(!connected); });
#endif
}

QSize VitrelixWindow::fittingSize(QSize available)
{
    const QSize room(available.width() - WindowAspectLock::kScreenMargin.width(),
        available.height() - WindowAspectLock::kScreenMargin.height());
    if (room.width() >= kDefaultSize.width() && room.height() >= kDefaultSize.height()) {
        return kDefaultSize;
    }
    return kDefaultSize.scaled(room, Qt::KeepAspectRatio).expandedTo(kMinimumSize);
}

void VitrelixWindow::placeWithin(const QRect& area, QPoint wanted)
{
    resize(fittingSize(area.size()));
    const int x = std::clamp(wanted.x(), area.left(), std::max(area.left(), area.right() + 1 - width()));
    const int y = std::clamp(wanted.y(), area.top(), std::max(area.top(), area.bottom() + 1 - height()));
    move(x, y);
}

bool VitrelixWindow::acceptsPlainNewWindowKey() const
{
    return plainNewWindow_ && plainNewWindow_->isEnabled();
}
