// failure_classes - why a call or session failed, as recorded in the try
// file and handed to the script's error hook.  The numbers are also the
// values of the script constants of the same names.
#pragma once

constexpr int BAD_CALL = 1;    // the call made no session
constexpr int BAD_MERR = 2;    // the remote sent M_ERR
constexpr int BAD_MBSY = 3;    // the remote sent M_BSY
constexpr int BAD_IO = 4;      // send/receive/write failed, connection lost, time-out
constexpr int BAD_TIMEOUT = 5; // for scripts only; a time-out is recorded as BAD_IO
constexpr int BAD_AKA = 6;     // the called address is not among the remote's
constexpr int BAD_AUTH = 7;    // CRAM-MD5 required but not offered, or no digest
