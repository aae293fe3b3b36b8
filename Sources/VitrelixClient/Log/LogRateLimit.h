#pragma once

#include <atomic>
#include <cstdint>

// At most so many lines a second from one noisy source (a library's messages); the rest are
// dropped. Callable from any thread.
class LogRateLimit {
public:
    explicit LogRateLimit(int linesPerSecond)
        : linesPerSecond_(linesPerSecond)
    {
    }

    // Whether a line may be written now.
    bool admits();

private:
    const int linesPerSecond_;
    std::atomic<std::int64_t> currentSecond_ { -1 };
    std::atomic<int> linesThisSecond_ { 0 };
};
