// input_backlog - bytes read from the remote ahead of the block being assembled.
#include "binkp/wire/input_backlog.h"

#include <sys/socket.h>
#include <unistd.h>

#include "binkp/wire/frames.h"

ssize_t input_backlog::fill(int handle, bool pipe_mode, std::size_t max)
{
    // A session starts with a small buffer and takes the large one only
    // once a read has filled the small one: a remote that sends in bulk.
    // One that only talks (an empty session) never maps a megabyte.
    if (data_.empty())
        data_.allocate(first_read_size);
    else if (data_.size() < bulk_read_size && end_ == data_.size() && max > data_.size())
        data_.allocate(bulk_read_size);
    pos_ = end_ = 0;
    if (max > data_.size())
        max = data_.size();
    ssize_t got = pipe_mode ? ::read(handle, data_.data(), max) : ::recv(handle, data_.data(), max, 0);
    if (got > 0)
        end_ = static_cast<std::size_t>(got);
    return got;
}
