// log_file - the lines the real logger wrote to a test's log file, read back.
//
// A file line is "<mark> <date and time> [<pid>] <text>"; the reader keeps
// the level mark and the text and passes over empty lines (each run starts
// with one) and anything without the "] " that ends the prefix.
#pragma once

#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

// logged_line - one line of the log file: its level mark and its text.
struct logged_line {
    char mark = 0;
    std::string text;
};

// read_log_lines - every prefixed line of the file, in order; none when it is missing.
inline std::vector<logged_line> read_log_lines(const std::filesystem::path &path)
{
    std::vector<logged_line> out;
    std::ifstream in(path);
    std::string line;
    while (std::getline(in, line)) {
        if (line.empty())
            continue;
        std::size_t text_at = line.find("] ");
        if (text_at == std::string::npos)
            continue;
        out.push_back(logged_line{line[0], line.substr(text_at + 2)});
    }
    return out;
}
