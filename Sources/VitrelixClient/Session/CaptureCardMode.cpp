#include "Session/CaptureCardMode.h"

#include "Capture/CaptureCrop.h"
#include "Capture/CaptureDeviceChoice.h"
#include "Log/VitrelLog.h"
#include "Platform/CameraPermission.h"
#include "Platform/MainThread.h"
#include "Settings/Preferences.h"

#include <QPointer>

CaptureCardMode::CaptureCardMode(Settings settings, std::function<QSizeF()> phoneSize, QObject* parent)
    : QObject(parent)
    , settings_(std::move(settings))
    , phoneSize_(std::move(phoneSize))
{
}

CaptureCardMode::~CaptureCardMode()
{
    stop();
}

void CaptureCardMode::enable()
{
    const AttemptCounter::Token attempt = attempts_.begin();
    requestCameraAccess(this, [this, attempt](bool granted) { finishEnabling(granted, attempt); });
}

void CaptureCardMode::finishEnabling(bool granted, AttemptCounter::Token attempt)
{
    if (!attempts_.isCurrent(attempt)) {
        return; // switched off, or disconnected, while permission was asked
    }
    if (!granted) {
        emit failed(
            QStringLiteral("读取采集卡需要相机权限：请在 系统设置 → 隐私与安全性 → 相机 中允许 Vitrelix。"));
        return;
    }
    const std::optional<CaptureDevice> device = preferredDevice();
    if (!device) {
#if defined(Q_OS_MACOS)
        emit failed(QStringLiteral(
            "未找到 HDMI 采集卡。请把采集卡插到 Mac 的 USB 口、iPhone 插到采集卡上，再点一次。"));
#else
        emit failed(QStringLiteral(
            "未找到 HDMI 采集卡。请把采集卡插到电脑的 USB 口、iPhone 插到采集卡上，再点一次。"));
#endif
        return;
    }
    VitrelLog::write(QStringLiteral("启用采集卡画面：") + device->localizedName);
    deviceInUse_ = device->identity;
    framesReceived_ = 0;
    firstFrameReceived_ = false;
    watchdog_.schedule(settings_.noSignalTimeout, [this] { checkSignal(); });

    // Opening the card blocks: a pool thread does it and hands the result back here (with
    // this object gone, the card is stopped and released with the result).
    const QPointer<CaptureCardMode> mode(this);
    auto onFrame = [mode, attempt](const QImage& frame) { // on the GUI thread
        if (mode && mode->attempts_.isCurrent(attempt)) {
            mode->ingestFrame(frame);
        }
    };
    MainThread::runInBackground(
        this, [device = *device, onFrame] { return CaptureCardSession::start(device, onFrame); },
        [this, attempt](
            CaptureCardSession::StartResult result) { applyStartResult(std::move(result), attempt); });
}

void CaptureCardMode::checkSignal()
{
    if (!card_ || firstFrameReceived_) {
        return; // a start still under way gets no second check
    }
    VitrelLog::write(QStringLiteral("采集卡 4 秒无信号，已回退 VNC 画面"));
    emit failed(QStringLiteral("采集卡没有收到 HDMI 信号：请确认 HDMI 公头插在采集卡的 HDMI IN 口、iPhone "
                               "的转接头已插好并解锁手机。"));
    disable();
}

void CaptureCardMode::applyStartResult(CaptureCardSession::StartResult result, AttemptCounter::Token attempt)
{
    if (!attempts_.isCurrent(attempt)) {
        // Switched off or disconnected while the card was opening: it is released unused.
        if (auto* card = std::get_if<std::unique_ptr<CaptureCardSession>>(&result); card && *card) {
            (*card)->stop();
        }
        return;
    }
    if (auto* error = std::get_if<CaptureCardError>(&result)) {
        VitrelLog::write(QStringLiteral("采集卡启动失败：") + error->localizedDescription());
        watchdog_.cancel();
        deviceInUse_.clear();
        emit failed(error->localizedDescription());
        return;
    }
    card_ = std::move(std::get<std::unique_ptr<CaptureCardSession>>(result));
    emit opened();
}

void CaptureCardMode::ingestFrame(const QImage& frame)
{
    if (!card_) {
        return; // a frame that was on its way when the card was switched off
    }
    ++framesReceived_;
    if (!firstFrameReceived_) {
        firstFrameReceived_ = true;
        watchdog_.cancel();
        emit signalArrived();
        VitrelLog::write(QStringLiteral("采集卡已出图：%1x%2").arg(frame.width()).arg(frame.height()));
    }
    const QRect crop = CaptureCrop::rect(frame.size(), phoneSize_());
    if (crop.isEmpty() || !frame.rect().contains(crop)) {
        return; // the picture stays as it was
    }
    // A view into the frame's pixels, which it keeps alive: no copy.
    auto* owner = new QImage(frame);
    const QImage cropped(
        owner->constBits() + qsizetype(crop.y()) * owner->bytesPerLine() + qsizetype(crop.x()) * 4,
        crop.width(), crop.height(), owner->bytesPerLine(), owner->format(),
        [](void* image) { delete static_cast<QImage*>(image); }, owner);
    emit picture(cropped);
}

void CaptureCardMode::stop()
{
    attempts_.abandon();
    watchdog_.cancel();
    deviceInUse_.clear();
    if (card_) {
        card_->stop();
        card_.reset();
    }
}

void CaptureCardMode::disable()
{
    stop();
    emit switchedOff();
    VitrelLog::write(QStringLiteral("关闭采集卡画面，恢复 VNC 画面"));
}

std::optional<CaptureDevice> CaptureCardMode::preferredDevice() const
{
    return CaptureDeviceChoice::pick(
        settings_.listDevices(), Preferences::textValue(kDeviceKey).value_or(QString()));
}

void CaptureCardMode::choose(const QString& identity)
{
    Preferences::setValue(kDeviceKey, identity);
    if (deviceInUse_.isEmpty() || deviceInUse_ == identity) {
        return;
    }
    disable();
    enable();
}
