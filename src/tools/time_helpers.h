// time_helpers - per-process random tag and reentrant time conversions.
//
// Offers `random_tag` (seeded once per process) for temporary and network
// file names, and copies of the broken-down local and UTC times so that a
// caller can hold two at once.
#pragma once

#include <cstdint>
#include <ctime>

// random_tag - the current time plus the next random number (32 bits, for "%08x" names).
std::uint32_t random_tag();
// copy_localtime - local broken-down time of t into out; returns out.
std::tm &copy_localtime(std::time_t t, std::tm &out);
// copy_gmtime - UTC broken-down time of t into out; returns out.
std::tm &copy_gmtime(std::time_t t, std::tm &out);
