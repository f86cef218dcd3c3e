// input_backlog - bytes read from the remote ahead of the block being assembled.
#include "binkp/input_backlog.h"

#include <sys/socket.h>
#include <unistd.h>

#include "binkp/session_state.h"

ssize_t input_backlog::fill(int handle, bool pipe_mode, std::size_t max)
{
    if (data_.empty())
        data_.allocate(bulk_read_size);
    pos_ = end_ = 0;
    if (max > bulk_read_size)
        max = bulk_read_size;
    ssize_t got = pipe_mode ? ::read(handle, data_.data(), max) : ::recv(handle, data_.data(), max, 0);
    if (got > 0)
        end_ = static_cast<std::size_t>(got);
    return got;
}
