#pragma once

#include "Platform/LatestValueSlot.h"
#include "Platform/WorkerThread.h"

#include <QImage>
#include <QObject>

#include <cstdint>
#include <functional>

// Makes pictures at the size shown on a thread of its own ("local.vitrelix.scale"), so that
// where the CPU draws the pictures, scaling or converting a full-size one costs the GUI
// thread nothing but drawing the result. The newest request wins: one still waiting is
// replaced by a newer one. Results come back on the GUI thread through onScaled, newest
// only (a result overtaken before the GUI thread took it is dropped), never after the
// scaler is gone.
// Threads: construction, request(), onScaled and destruction on the GUI thread; the work
// runs on the scaler's thread (the worker's queue holds the waiting request) and must not
// touch GUI objects; results cross in a LatestValueSlot.
class PictureScaler : public QObject {
public:
    using Work = std::function<QImage()>;

    explicit PictureScaler(QObject* parent = nullptr);
    ~PictureScaler() override; // waits for the picture being made, drops the waiting one

    // Runs `work` soon; its picture reaches onScaled with this ticket and tag.
    void request(std::uint64_t ticket, std::uint64_t tag, Work work);

    std::function<void(std::uint64_t ticket, const QImage& picture, std::uint64_t tag)> onScaled;

private:
    struct Scaled {
        std::uint64_t ticket;
        std::uint64_t tag;
        QImage picture;
    };

    LatestValueSlot<Scaled> results_;
    WorkerThread worker_; // last: joined before the slot goes
};
