// nonblocking - switching a session's handles to non-blocking mode.
//
// A failure is logged ("fcntl: ...") and the handle stays blocking.
#pragma once

// set_nonblocking - set O_NONBLOCK on the handle.
void set_nonblocking(int fd);
