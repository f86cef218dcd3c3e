// heap - allocation wrappers; running out of memory is fatal, never a null.
#include "tools/heap.h"

#include <cstdlib>
#include <cstring>

#include "tools/log.h"

// heap_alloc - a new block filled with 0xEE.
void *heap_alloc(std::size_t size)
{
    void *block = std::malloc(size == 0 ? 1 : size);
    if (block == nullptr) {
        log_fatal("Not enough memory (failed to allocate %lu byte(s))",
                static_cast<unsigned long>(size));
    }
    std::memset(block, 0xEE, size);
    return block;
}

// heap_realloc - resize a block; the grown tail is not filled.
void *heap_realloc(void *block, std::size_t size)
{
    void *moved = std::realloc(block, size == 0 ? 1 : size);
    if (moved == nullptr) {
        log_fatal("Not enough memory (failed to realloc %p to %lu byte(s))", block,
                static_cast<unsigned long>(size));
    }
    return moved;
}

// heap_strdup - a terminated copy of text.
char *heap_strdup(std::string_view text)
{
    char *copy = static_cast<char *>(heap_alloc(text.size() + 1));
    std::memcpy(copy, text.data(), text.size());
    copy[text.size()] = '\0';
    return copy;
}

// heap_append - grow a heap text by tail.
char *heap_append(char **text, std::string_view tail)
{
    std::size_t length = std::strlen(*text);
    char *grown = static_cast<char *>(heap_realloc(*text, length + tail.size() + 1));
    std::memcpy(grown + length, tail.data(), tail.size());
    grown[length + tail.size()] = '\0';
    *text = grown;
    return grown;
}

// heap_free - free a block; null is ignored.
void heap_free(void *block) { std::free(block); }
