// page_buffer - byte buffers that start at a page boundary.
//
// Offers `page_bytes`, the session's wire buffers and a transfer stream's
// own buffer: a copy loop runs markedly faster from a page-aligned block
// than from where malloc places large ones (16 bytes into a page), and
// these buffers carry every byte of a transfer.
#pragma once

#include <cstddef>
#include <cstdint>
#include <memory>

class page_bytes {
public:
    uint8_t *data() { return data_.get(); }
    const uint8_t *data() const { return data_.get(); }
    std::size_t size() const { return size_; }
    bool empty() const { return size_ == 0; }
    uint8_t &operator[](std::size_t i) { return data_[i]; }
    const uint8_t &operator[](std::size_t i) const { return data_[i]; }

    // assign - n bytes of value, in fresh memory; an allocation failure
    // throws std::bad_alloc as a vector's would.
    void assign(std::size_t n, uint8_t value);
    // allocate - n bytes of fresh memory left as they are: a buffer that is
    // always written before it is read need not touch every page first.
    void allocate(std::size_t n);
    // clear - give the memory back.
    void clear()
    {
        data_.reset();
        size_ = 0;
    }

private:
    struct free_memory {
        void operator()(uint8_t *p) const;
    };
    std::unique_ptr<uint8_t[], free_memory> data_;
    std::size_t size_ = 0;
};
