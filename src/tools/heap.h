// heap - allocation wrappers that never return null.
//
// Offers the wrappers behind every heap block the program frees with
// `heap_free`.  A failed allocation is fatal (level-0 log line), so callers
// never test for null.  New blocks are filled with 0xEE so that code that
// reads memory it never wrote shows up at once.
#pragma once

#include <cstddef>
#include <string_view>

// heap_alloc - a new block of size bytes, every byte 0xEE; fatal on failure.
void *heap_alloc(std::size_t size);
// heap_realloc - resize block (null: allocate); a grown tail is not filled; fatal on failure.
void *heap_realloc(void *block, std::size_t size);
// heap_strdup - a terminated heap copy of text.
char *heap_strdup(std::string_view text);
// heap_append - grow the heap text *text (not null) by tail; stores and returns the new text.
char *heap_append(char **text, std::string_view tail);
// heap_free - free a block from these wrappers; null is ignored.
void heap_free(void *block);
