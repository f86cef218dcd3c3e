// free_space - the free space the inbound's check asks for.
//
// The file system that holds the path answers (statvfs); a path names no
// drive on this system, so the one it lives on is the one measured.  When
// the system cannot tell, the error is logged and the largest value is
// returned, so that the caller's check lets the transfer go on.
#include "daemon/platform.h"
#include "dos/single_task.h"

#include <sys/statvfs.h>

#include <cerrno>
#include <cstdint>
#include <limits>
#include <string>

#include "tools/log.h"

namespace {

constexpr std::uint32_t unknown_kb = std::numeric_limits<std::uint32_t>::max();

} // namespace

// free_kb_from_blocks - whole kilobytes in the available blocks, without overflow.
std::uint32_t free_kb_from_blocks(std::uint64_t available, std::uint64_t bytes_per_block)
{
    if (bytes_per_block == 0)
        return 0;
    // Blocks smaller than a kilobyte are counted in groups; the integer
    // divisions keep the result at or below the real free space.
    unsigned __int128 kb;
    if (bytes_per_block >= 1024)
        kb = static_cast<unsigned __int128>(available) * (bytes_per_block / 1024);
    else
        kb = available / (1024 / bytes_per_block);
    // The largest value means "unknown"; a real answer stays below it.
    if (kb >= unknown_kb)
        return unknown_kb - 1;
    return static_cast<std::uint32_t>(kb);
}

// get_free_space_kb - kilobytes free to us on the file system of path.
std::uint32_t get_free_space_kb(std::string_view path)
{
    std::string name(path.empty() ? std::string_view(".") : path);
    struct statvfs info {};
    if (::statvfs(name.c_str(), &info) != 0) {
        log_msg(1, "_dos_gwtdiskfree error: return code = %u", static_cast<unsigned>(errno));
        return unknown_kb;
    }
    return free_kb_from_blocks(info.f_bavail, info.f_frsize);
}
