// rate_limiter - the per-direction limiter record of a binkp session.
//
// Offers only the record: one sits in every session for the outgoing and
// one for the incoming file data.  The frame layer adds every byte it
// writes or reads to `bytes`; the handshake sets the session rate and
// percent from the remote's node records.  Choosing a file's rate and
// deciding when a direction must pause is the rate-limit module's work.
#pragma once

#include <cstdint>

struct rate_limiter {
    uint32_t rate = 0;            // bytes per second for the current file; 0 = unlimited
    uint32_t session_rate = 0;    // bytes per second for the whole session; 0 = none
    uint32_t session_percent = 0; // percentage given instead of a rate; 0 = none
    int64_t last_sec = 0;         // last measurement (seconds of the clock); both 0 = not started
    int64_t last_usec = 0;
    uint32_t bytes = 0;           // bytes moved since the last measurement
    double avg_cps = 0;           // average over the window
    uint32_t window = 0;          // microseconds behind avg_cps, at most 10,000,000
};

// Longest window of the average, in microseconds.
constexpr uint32_t rate_window_max_usec = 10'000'000;
