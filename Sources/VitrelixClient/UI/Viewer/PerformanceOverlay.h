#pragma once

#include "Session/PipelineStatistics.h"
#include "Session/VitrelSession.h"

#include <QElapsedTimer>
#include <QPointer>
#include <QStringList>
#include <QTimer>
#include <QWidget>

#include <chrono>
#include <cstdint>
#include <deque>
#include <functional>
#include <optional>

// "性能信息": a small translucent panel in the picture's top-left corner with the route,
// the phone's picture size, pictures received and painted per second (over the last
// second), pictures dropped,
// and the native route's decode time and bit rate (VNC: its update rate). Reads counters
// the pipeline keeps anyway, twice a second and only while shown: hidden, it does no work
// at all. Never takes the pointer or the keyboard. GUI thread.
class PerformanceOverlay : public QWidget {
public:
    static constexpr int kRefreshMs = 500;
    static constexpr int kRateWindowMs = 1000;

    // What the canvas on screen counts: pictures painted, and on the native route what its
    // display layer decoded, dropped or skipped, and its median decode time.
    struct DisplayFigures {
        std::int64_t picturesPainted = 0;
        std::int64_t picturesDecoded = 0;
        std::int64_t picturesDropped = 0;
        std::optional<std::chrono::nanoseconds> medianDecodeTime;
    };

    PerformanceOverlay(
        VitrelSession& session, std::function<DisplayFigures()> display, QWidget* parent = nullptr);

    // The lines shown now (empty before the first refresh).
    const QStringList& lines() const { return lines_; }
    // Refreshes so far: none while hidden.
    std::int64_t refreshCount() const { return refreshCount_; }

    QSize sizeHint() const override;

protected:
    void showEvent(QShowEvent* event) override;
    void hideEvent(QHideEvent* event) override;
    void paintEvent(QPaintEvent* event) override;

private:
    struct Reading {
        PipelineStatistics session;
        DisplayFigures display;
        qint64 atMs = 0;
    };

    void refresh();
    Reading read() const;
    QStringList describe(const Reading& now, const Reading& before) const;

    QPointer<VitrelSession> session_;
    std::function<DisplayFigures()> display_;
    QTimer timer_;
    QElapsedTimer clock_;
    // The readings of about the last second, oldest first: rates are over that second.
    std::deque<Reading> history_;
    QStringList lines_;
    std::int64_t refreshCount_ = 0;
};
