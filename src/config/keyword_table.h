// keyword_table - the configuration vocabulary and the reader's helpers.
//
// Offers: `keyword_row`, the table of rows for the running program (77
// rows with the Perl layer, 73 without, 72 in narvo-single; its order is
// also the dump order), the reader (`parse_config_file`), the shared
// handlers of the row kinds, the helpers every handler reports through,
// and the passwords file reader.  Handlers are called as
// handler(row, argc, argv) with the words after the keyword and return 1
// when the line was taken, 0 when it failed (already reported).
#pragma once

#include <span>
#include <string>
#include <string_view>

struct config_record;
struct keyword_row;

using keyword_handler = int (*)(const keyword_row *row, int argc, char **argv);

// Largest bound: no limit.
constexpr int keyword_no_bound = 2147483647;
// Words of a line taken, keyword included.
constexpr int config_max_words = 64;
// Characters of a configuration line.
constexpr std::size_t config_line_max = 1024;
// Nested include files below the main file.
constexpr int config_max_include_depth = 8;

struct keyword_row {
    const char *keyword = nullptr;
    keyword_handler handler = nullptr;
    int config_record::*int_field = nullptr;          // integer, interval and flag rows
    std::string config_record::*text_field = nullptr; // text, file, directory, port rows
    int param1 = 0;
    int param2 = 0;
};

// keyword_table - the rows of the running program, ending with a row whose keyword is null.
std::span<const keyword_row> keyword_table();
// find_keyword_row - first row whose keyword equals word without regard to ASCII case.
const keyword_row *find_keyword_row(std::string_view word);

// parse_config_file - read one file into config_work; 1 when every line was taken.
int parse_config_file(const char *path);
// reset_config_reader - "<command line>", line 0, depth 0 (each load starts so).
void reset_config_reader();
// config_reader_file - the file name the reader reports at.
const std::string &config_reader_file();
// config_reader_line - the line number the reader reports at.
int config_reader_line();

// config_error_number - "%s: expecting a number"; returns 0.
int config_error_number(const char *word);
// config_error_interval - "%s: expecting a time interval"; returns 0.
int config_error_interval(const char *word);
// config_require_text - 1 when text is not empty, else "'%s' must be defined".
int config_require_text(std::string_view text, const char *keyword);
// config_require_args - 1 when argc equals wanted, else "%d argument(s) required".
int config_require_args(int wanted, int argc);
// config_syntax_error - "the syntax is incorrect for '%s'" with the row's keyword; returns 0.
int config_syntax_error(const keyword_row *row);
// cut_trailing_separators - remove every trailing '/' and '\' in place (null allowed).
void cut_trailing_separators(char *path);
void cut_trailing_separators(std::string &path);
// split_password_triplet - split "session,packet,outgoing" in place; missing/empty parts null.
void split_password_triplet(char *text, char **packet, char **outgoing);
// load_password_file - read the passwords file into the node table; 0 when it cannot be opened.
int load_password_file(const char *path);
// parse_interval - the interval grammar ("1h30m", "-1s", "90"); false when the word is not one.
// A value beyond the int range is reported through overflow (the row's bounds then fail it).
bool parse_interval(std::string_view word, long long &seconds);

// The shared handlers of the row kinds.
int kw_include(const keyword_row *row, int argc, char **argv);
int kw_text(const keyword_row *row, int argc, char **argv);
int kw_integer(const keyword_row *row, int argc, char **argv);
int kw_interval(const keyword_row *row, int argc, char **argv);
int kw_flag(const keyword_row *row, int argc, char **argv);
int kw_log(const keyword_row *row, int argc, char **argv);
int kw_log_level(const keyword_row *row, int argc, char **argv);
int kw_port(const keyword_row *row, int argc, char **argv);
int kw_passwords(const keyword_row *row, int argc, char **argv);
int kw_inbound_case(const keyword_row *row, int argc, char **argv);
int kw_dont_send_empty(const keyword_row *row, int argc, char **argv);
int kw_rename_style(const keyword_row *row, int argc, char **argv);

// The node keywords (node_keyword.cpp): param1 0 `node`, 1 `defnode`.
int kw_node(const keyword_row *row, int argc, char **argv);

// The rule keywords (rule_keywords.cpp).
int kw_ftrans(const keyword_row *row, int argc, char **argv);
int kw_mask_list(const keyword_row *row, int argc, char **argv);
int kw_aka_rule(const keyword_row *row, int argc, char **argv);
int kw_listen(const keyword_row *row, int argc, char **argv);
int kw_compression_rule(const keyword_row *row, int argc, char **argv);
int kw_skip(const keyword_row *row, int argc, char **argv);
int kw_check_pkthdr(const keyword_row *row, int argc, char **argv);
int kw_limit_rate(const keyword_row *row, int argc, char **argv);
int kw_flag_exec(const keyword_row *row, int argc, char **argv);
int kw_share(const keyword_row *row, int argc, char **argv);
int kw_perl_var(const keyword_row *row, int argc, char **argv);
