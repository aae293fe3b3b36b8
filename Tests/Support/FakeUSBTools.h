#pragma once

#include "USB/USBMuxBridge.h"

#include <QByteArray>
#include <QStringList>
#include <QTemporaryDir>

#include <chrono>

// Stand-ins for libimobiledevice's idevice_id and iproxy (there is no phone here), in a
// temporary folder. idevice_id prints what setDevices() gave it. iproxy records its
// arguments and forwards its local port with socat to the port setTarget() named for its
// device port; with no target it just stays running. Like the real one, its command line
// ends in "iproxy [-u ID] LOCAL DEVICE" (it does not exec socat), and it stops its socat
// when terminated.
class FakeUSBTools {
public:
    FakeUSBTools();
    ~FakeUSBTools();

    USBToolLocations locations() const { return USBToolLocations::inFolder(folder_.path()); }
    QString iproxyPath() const { return folder_.filePath(QStringLiteral("iproxy")); }

    void setDevices(const QByteArray& output);
    void setTarget(int devicePort, int targetPort);
    // iproxy waits this long before it forwards (a tunnel that is slow to come up).
    void setStartDelay(std::chrono::milliseconds delay);
    // iproxy ignores termination requests (a misbehaving child).
    void setIgnoreTermination(bool ignore);
    // iproxy writes this to its standard error when it starts.
    void setErrorOutput(const QByteArray& text);

    // The argument lists iproxy was started with, in order.
    QList<QStringList> iproxyCalls() const;
    // Process ids of the fake iproxy processes running now.
    QList<qint64> runningIProxies() const;

private:
    QTemporaryDir folder_;
};
