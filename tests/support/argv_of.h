// argv_of - words kept as a mutable, null-terminated argument vector, for
// tests that call a parser, a keyword handler or a program the C way.
#pragma once

#include <string>
#include <vector>

struct argv_of {
    // argv_of - own the words and point the vector at them.
    explicit argv_of(std::vector<std::string> words) : items(std::move(words))
    {
        for (std::string &s : items)
            ptrs.push_back(s.data());
        ptrs.push_back(nullptr);
    }
    argv_of(const argv_of &) = delete;
    argv_of &operator=(const argv_of &) = delete;

    int argc() const { return static_cast<int>(items.size()); }
    char **argv() { return ptrs.data(); }

    std::vector<std::string> items;
    std::vector<char *> ptrs;
};
