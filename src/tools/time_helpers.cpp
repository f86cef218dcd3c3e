// time_helpers - random tag and reentrant time conversions.
#include "tools/time_helpers.h"

#include <cstdlib>

namespace {
bool seeded = false; // per process; children inherit it with the generator state
}

// random_tag - time plus the next random number, seeding once per process.
std::uint32_t random_tag()
{
    std::time_t now = std::time(nullptr);
    if (!seeded) {
        std::srand(static_cast<unsigned>(now));
        seeded = true;
    }
    return static_cast<std::uint32_t>(static_cast<std::uint64_t>(now) +
                                      static_cast<std::uint64_t>(std::rand()));
}

// copy_localtime - local broken-down time into the caller's record.
std::tm &copy_localtime(std::time_t t, std::tm &out)
{
    localtime_r(&t, &out);
    return out;
}

// copy_gmtime - UTC broken-down time into the caller's record.
std::tm &copy_gmtime(std::time_t t, std::tm &out)
{
    gmtime_r(&t, &out);
    return out;
}
