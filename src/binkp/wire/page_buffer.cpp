// page_buffer - byte buffers that start at a page boundary.
#include "binkp/wire/page_buffer.h"

#include <cstdlib>
#include <cstring>
#include <new>

namespace {
constexpr std::size_t page_size = 4096;
} // namespace

void page_bytes::free_memory::operator()(uint8_t *p) const
{
    std::free(p);
}

void page_bytes::allocate(std::size_t n)
{
    clear();
    if (n == 0)
        return;
    std::size_t rounded = (n + page_size - 1) / page_size * page_size;
    auto *p = static_cast<uint8_t *>(std::aligned_alloc(page_size, rounded));
    if (p == nullptr)
        throw std::bad_alloc();
    data_.reset(p);
    size_ = n;
}

void page_bytes::assign(std::size_t n, uint8_t value)
{
    allocate(n);
    if (n > 0)
        std::memset(data_.get(), value, n);
}
