// pipe_text - reading what a child wrote to a pipe, for the tests of the
// pipe commands of both process models.
#pragma once

#include <unistd.h>

#include <cerrno>
#include <string>

namespace pipetext {

// read_all - everything from fd until end-of-file.
inline std::string read_all(int fd)
{
    std::string out;
    char buf[4096];
    for (;;) {
        ssize_t n = ::read(fd, buf, sizeof buf);
        if (n < 0 && errno == EINTR)
            continue;
        if (n <= 0)
            break;
        out.append(buf, static_cast<std::size_t>(n));
    }
    return out;
}

} // namespace pipetext
