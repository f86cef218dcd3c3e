// system_services - free space of a file system and the plain pause of the
// forking program.
//
// get_free_space_kb answers UINT32_MAX when the file system cannot tell,
// so that a free-space check never refuses a file for want of an answer.
#include "daemon/platform.h"

#include <sys/statvfs.h>

#include <cerrno>
#include <cstdint>
#include <ctime>
#include <limits>
#include <string>

#include "tools/log.h"

// get_free_space_kb - kilobytes available to us under path (clamped to 32 bits).
std::uint32_t get_free_space_kb(std::string_view path)
{
    struct statvfs info {};
    std::string name(path.empty() ? std::string_view(".") : path);
    if (::statvfs(name.c_str(), &info) != 0) {
        log_msg(1, "DosQueryFSInfo error: return code = %u", static_cast<unsigned>(errno));
        return std::numeric_limits<std::uint32_t>::max();
    }
    unsigned long long kb = static_cast<unsigned long long>(info.f_bavail) *
                            static_cast<unsigned long long>(info.f_frsize) / 1024u;
    if (kb >= std::numeric_limits<std::uint32_t>::max())
        return std::numeric_limits<std::uint32_t>::max() - 1;
    return static_cast<std::uint32_t>(kb);
}

// idle_sleep - sleep the whole time; a signal does not shorten it.
void idle_sleep(unsigned seconds)
{
    timespec left{static_cast<time_t>(seconds), 0};
    while (::nanosleep(&left, &left) != 0 && errno == EINTR) {
    }
}
