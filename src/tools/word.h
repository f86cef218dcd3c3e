// word - the word extractor behind configuration lines, protocol
// arguments, host lists and command lines.
//
// Offers `extract_word`: the n-th word of a line, by separator and skip
// sets, with double quotes, backslash escapes, '#' comments and %ENV%
// references as the flags ask.  A missing word is nullopt; nothing else
// fails and nothing is logged.
#pragma once

#include <optional>
#include <string>
#include <string_view>

// Flags of extract_word.
constexpr int word_expand_env = 1; // %NAME% inserts the environment value
constexpr int word_comments = 2;   // '#' at the start of a word ends the line
constexpr int word_no_escapes = 4; // '\' is an ordinary character

// Separator and skip set of configuration lines, commands and arguments.
inline constexpr std::string_view word_white_space = " \t\n\r";

// extract_word - the n-th word (from 1) of line, or nullopt.  An escape that
// gives a zero byte ends the returned text there.
std::optional<std::string> extract_word(std::string_view line, int n, int flags,
                                        std::string_view separators, std::string_view skip);
// extract_word - the same for a C text; a null line gives nullopt.
std::optional<std::string> extract_word(const char *line, int n, int flags,
                                        std::string_view separators, std::string_view skip);
