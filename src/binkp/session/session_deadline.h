// session_deadline - a time by which a session must have got somewhere.
//
// The idle time-out alone lets a remote that sends a byte now and then
// keep a session, and so a server slot, for ever.  The session loop keeps
// two of these clocks: one started with the session that the handshake
// must beat, and one that every step moving the session on starts afresh.
// Each bounds the waits of the loop and tells when it has run out.  Pure;
// no I/O.
#pragma once

#include <chrono>

class session_deadline {
public:
    // Starts now; a limit of 0 seconds or less means none.
    explicit session_deadline(long limit_seconds);

    // restart - the limit counts from now again.
    void restart();

    // bound_wait - wait_ms, or less so that a wait ends at the deadline.
    int bound_wait(int wait_ms) const;

    // passed - the deadline has come.
    bool passed() const;

    // limit_seconds - the limit it was started with.
    long limit_seconds() const { return limit_; }

private:
    long limit_;
    std::chrono::steady_clock::time_point end_;
};
