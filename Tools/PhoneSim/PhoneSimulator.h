#pragma once

#include "FrameLog.h"
#include "H264StreamEncoder.h"
#include "InputLog.h"
#include "NativeStreamServer.h"
#include "PhoneScreen.h"
#include "RfbScreenServer.h"

#include <QElapsedTimer>
#include <QObject>
#include <QTimer>

#include <cstdint>
#include <memory>

// The simulated phone: one screen served two ways at once, the native stream and VNC.
// Draws a new picture at the frame rate while someone watches the native stream, and
// otherwise whenever the screen changed (or its clock turned) while someone watches over
// VNC. Applies every input from either server to the screen and logs it. Main thread.
class PhoneSimulator : public QObject {
public:
    struct Options {
        QSize size { 1170, 2532 };
        int framesPerSecond = 60;
        int keyFrameInterval = 120;
        QString password;
        int nativePort = 38917;
        int rfbPort = 5901;
        QString inputLogPath;
        bool latencyMark = false;
        int rotateEveryMs = 0; // 0: never
        bool churn = false; // a full-screen change every frame
        QString frameLogPath; // one line of stamps per picture
        QString statsPath; // rewritten twice a second: pictures made, VNC updates sent
        QString copyFilePath; // Control+C copies this file's text; without it, the typed text
        NativeStreamServer::Fault nativeFault = NativeStreamServer::Fault::none;
        RfbScreenServer::Faults rfbFaults;
    };

    explicit PhoneSimulator(Options options, QObject* parent = nullptr);

    // Starts both servers; false (with a message on standard error) when one cannot listen.
    bool start();

    quint16 nativePort() const { return native_.port(); }
    int rfbPort() const { return rfb_->port(); }
    std::uint32_t frameNumber() const { return frameNumber_; }

private:
    void tick();
    void applyControl(const QJsonObject& control);
    void applyPointer(int x, int y, int mask);
    void applyKey(std::uint32_t keysym, bool down, const QString& route);
    // Control+C: the phone's clipboard changes, and VNC viewers are told.
    void copy();
    void writeStats();

    const Options options_;
    PhoneScreen screen_;
    H264StreamEncoder encoder_;
    NativeStreamServer native_;
    std::unique_ptr<RfbScreenServer> rfb_;
    InputLog inputLog_;
    FrameLog frameLog_;
    QTimer frameTimer_;
    QTimer statsTimer_;
    QElapsedTimer sinceRotation_;
    std::uint32_t frameNumber_ = 0;
    int lastSecondShown_ = -1;
    int rfbButtons_ = 0; // the viewer's button mask last seen
    bool controlDown_ = false;
};
