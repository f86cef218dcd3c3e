// nonblocking - switching a session's handles to non-blocking mode.
//
// Offers set_nonblocking.  Both programs set the flag: the single-task
// build drains its connection at the end of a session too, and a
// blocking read there would wait until the peer hangs up.  A failure is
// logged and the handle stays as it was.
#include "binkp/wire/nonblocking.h"

#include <cerrno>
#include <cstring>
#include <fcntl.h>

#include "tools/log.h"

// set_nonblocking - add O_NONBLOCK to the handle's status flags.
void set_nonblocking(int fd)
{
    int flags = fcntl(fd, F_GETFL);
    if (flags >= 0 && (flags & O_NONBLOCK) != 0)
        return; // accepted that way by the server manager
    if (flags < 0 || fcntl(fd, F_SETFL, flags | O_NONBLOCK) < 0)
        log_msg(1, "fcntl: %s", std::strerror(errno));
}
