// rate_limit - per-direction rate limits of file data.
//
// Offers the calls the session core makes: the choice of a file's rate
// and the check before each wait.  The limiter record is
// wire/rate_limiter.h; the frame layer counts the bytes into it.
#pragma once

#include <sys/time.h>

#include <string_view>

#include "binkp/session_state.h"

// setup_rate_limit - choose the rate of the file name for the limiter and start a measurement.
void setup_rate_limit(session_state &session, config_record *config, rate_limiter &limiter,
                      std::string_view file_name);

// check_rate_limit - 1 when the direction must pause (timeout may have been lowered), else 0.
int check_rate_limit(rate_limiter &limiter, timeval &timeout);
