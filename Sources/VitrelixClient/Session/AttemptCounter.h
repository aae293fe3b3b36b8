#pragma once

#include <cstdint>

// Numbers the attempts of one route (a connection, a tunnel's port wait, a capture card's
// opening). Whatever an attempt leaves behind to run later (a callback, a timer, a result
// from another thread) carries the token of its attempt and is dropped once that attempt is
// no longer current: a newer attempt began, or the route was stopped. The one rule for
// stale results, everywhere. Owner's thread (the GUI thread) only.
class AttemptCounter {
public:
    using Token = std::uint64_t;

    // Starts a new attempt; every earlier token becomes stale.
    Token begin() { return ++current_; }
    // Ends the current attempt without starting another (the route stopped).
    void abandon() { ++current_; }
    bool isCurrent(Token token) const { return token == current_; }

private:
    Token current_ = 0;
};
