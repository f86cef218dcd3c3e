// file_text - whole-file reads and writes for tests that check what code
// under test left on disk or feed it a prepared file.
#pragma once

#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>

// read_file - the whole file as bytes ("" when it is missing).
inline std::string read_file(const std::filesystem::path &p)
{
    std::ifstream in(p, std::ios::binary);
    std::ostringstream s;
    s << in.rdbuf();
    return s.str();
}

// write_file - replace a file's contents with exactly these bytes.
inline void write_file(const std::filesystem::path &p, const std::string &text)
{
    std::ofstream out(p, std::ios::binary | std::ios::trunc);
    out << text;
}
