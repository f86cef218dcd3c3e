// handshake_deadline - the time by which a session must have finished its
// handshake (from the start of the session to M_OK or the first refusal).
//
// The idle time-out alone lets a remote that sends one byte now and then
// keep a session, and so a server slot, in the handshake for ever.  Offers
// a clock started with the session that bounds the waits of the session
// loop and tells when the handshake has run out of time.  Pure; no I/O.
#pragma once

#include <chrono>

class handshake_deadline {
public:
    // Starts now; a limit of 0 seconds or less means none.
    explicit handshake_deadline(long limit_seconds);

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
