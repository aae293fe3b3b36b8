#include "Video/FFmpegLog.h"

#include "Log/VitrelLog.h"

#include <QString>

#include <atomic>
#include <chrono>
#include <cstdarg>
#include <mutex>

extern "C" {
#include <libavutil/log.h>
}

namespace FFmpegLog {

namespace {

constexpr int kLinesPerSecond = 3;

std::atomic<std::int64_t> currentSecond { -1 };
std::atomic<int> linesThisSecond { 0 };

void toLog(void* object, int level, const char* format, va_list arguments)
{
    if (level > AV_LOG_WARNING) {
        return;
    }
    const std::int64_t second = std::chrono::duration_cast<std::chrono::seconds>(
        std::chrono::steady_clock::now().time_since_epoch())
                                    .count();
    if (currentSecond.exchange(second) != second) {
        linesThisSecond = 0;
    }
    if (linesThisSecond.fetch_add(1) >= kLinesPerSecond) {
        return;
    }
    char line[512];
    int printPrefix = 1;
    av_log_format_line2(object, level, format, arguments, line, sizeof line, &printPrefix);
    VitrelLog::write(QStringLiteral("FFmpeg：") + QString::fromUtf8(line).trimmed());
}

} // namespace

void routeToLog()
{
    static std::once_flag once;
    std::call_once(once, [] { av_log_set_callback(toLog); });
}

} // namespace FFmpegLog
