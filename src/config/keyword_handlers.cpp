// keyword_handlers - the handlers shared by many rows of the keyword table:
// texts, file names, directories, integers, intervals, flags, ports, the
// log rows and the three word lists.
//
// Each stores into the config_work field its row names and reports a bad
// word through config_error (returning 0).  Numbers that do not fit an
// int are out of bounds and fail with the row's usual bound message;
// nothing ever wraps into range.
#include <sys/stat.h>

#include <climits>
#include <cstring>
#include <optional>
#include <string>

#include "config/config_record.h"
#include "config/keyword_table.h"
#include "net/port_text.h"
#include "tools/log.h"
#include "tools/text.h"

namespace {

// int_field - the row's integer field in config_work.
int &int_field(const keyword_row *row) { return config_work.*(row->int_field); }

// text_field - the row's text field in config_work.
std::string &text_field(const keyword_row *row) { return config_work.*(row->text_field); }

// bounded - the first max characters of word.
std::string bounded(const char *word, std::size_t max) {
    std::string s(word);
    if (s.size() > max)
        s.resize(max);
    return s;
}

// store_file_name - the 'f' kind: a file name may not end in a separator.
int store_file_name(const keyword_row *row, const char *word) {
    std::string s = bounded(word, config_path_max);
    if (!s.empty() && (s.back() == '/' || s.back() == '\\'))
        return config_error("unexpected `%c' at the end of filename", s.back());
    text_field(row) = std::move(s);
    return 1;
}

// store_directory - the 'd' kind.  A value of separators only ("/") becomes
// empty and so fails as an incorrect directory, like any missing one.
int store_directory(const keyword_row *row, const char *word) {
    std::string s = bounded(word, config_path_max);
    cut_trailing_separators(s);
    struct stat st {};
    if (s.empty() || ::stat(s.c_str(), &st) != 0 || !S_ISDIR(st.st_mode))
        return config_error("%s: incorrect directory", s.c_str());
    text_field(row) = std::move(s);
    return 1;
}

// store_integer - the integer kind; false when the row has already failed.
int store_integer(const keyword_row *row, const char *word) {
    const char *p = word;
    bool negative = false;
    if (*p == '-') {
        negative = true;
        ++p;
    }
    long long value = 0;
    bool overflow = false;
    for (const char *q = p; *q; ++q) {
        if (!ascii_is_digit(*q))
            return config_error_number(word);
        if (!overflow) {
            value = value * 10 + (*q - '0');
            if (value > static_cast<long long>(INT_MAX) + 1)
                overflow = true;
        }
    }
    if (negative)
        value = -value;
    if (overflow || value < INT_MIN || value > INT_MAX)
        return config_error("%s: incorrect value", word);
    if (value < row->param1 || value > row->param2)
        return config_error("%i: incorrect value", static_cast<int>(value));
    int_field(row) = static_cast<int>(value);
    return 1;
}

// store_word_choice - one of a fixed list of words, any ASCII case.
int store_word_choice(const keyword_row *row, int argc, char **argv,
                      std::initializer_list<const char *> words) {
    if (!config_require_args(1, argc))
        return 0;
    int value = 0;
    for (const char *w : words) {
        if (ascii_iequal(argv[0], w)) {
            int_field(row) = value;
            return 1;
        }
        ++value;
    }
    return config_syntax_error(row);
}

} // namespace

// parse_interval - numbers with units w d h m s; a trailing number is seconds.
bool parse_interval(std::string_view word, long long &seconds) {
    // Far beyond any int: keeps the sums exact while telling overflow apart.
    constexpr long long ceiling = 1LL << 40;
    std::size_t i = 0;
    bool negative = false;
    if (i < word.size() && word[i] == '-') {
        negative = true;
        ++i;
    }
    long long total = 0;
    while (i < word.size()) {
        if (!ascii_is_digit(word[i]))
            return false;
        long long number = 0;
        while (i < word.size() && ascii_is_digit(word[i])) {
            number = number * 10 + (word[i] - '0');
            if (number > ceiling)
                number = ceiling;
            ++i;
        }
        long long unit = 1;
        if (i < word.size()) {
            switch (ascii_lower(word[i])) {
            case 'w': unit = 604800; break;
            case 'd': unit = 86400; break;
            case 'h': unit = 3600; break;
            case 'm': unit = 60; break;
            case 's': unit = 1; break;
            default: return false;
            }
            ++i;
        }
        total += number * unit;
        if (total > ceiling)
            total = ceiling;
    }
    seconds = negative ? -total : total;
    return true;
}

// kw_text - inline text (cut silently), file name ('f') or directory ('d').
int kw_text(const keyword_row *row, int argc, char **argv) {
    if (!config_require_args(1, argc))
        return 0;
    if (row->param1 == 'f')
        return store_file_name(row, argv[0]);
    if (row->param1 == 'd')
        return store_directory(row, argv[0]);
    text_field(row) = bounded(argv[0], static_cast<std::size_t>(row->param2 - 1));
    return 1;
}

// kw_integer - a decimal number within the row's bounds.
int kw_integer(const keyword_row *row, int argc, char **argv) {
    if (!config_require_args(1, argc))
        return 0;
    return store_integer(row, argv[0]);
}

// kw_interval - a time interval within the row's bounds.
int kw_interval(const keyword_row *row, int argc, char **argv) {
    if (!config_require_args(1, argc))
        return 0;
    long long seconds = 0;
    if (!parse_interval(argv[0], seconds))
        return config_error_interval(argv[0]);
    if (seconds < row->param1 || seconds > row->param2)
        return config_error("%s: incorrect value", argv[0]);
    int_field(row) = static_cast<int>(seconds);
    return 1;
}

// kw_flag - a keyword alone switches its setting on.
int kw_flag(const keyword_row *row, int argc, char **argv) {
    if (argc != 0)
        return config_syntax_error(row);
    int_field(row) = 1;
    return 1;
}

// kw_log - the log file; during the first load errors after it reach the file.
int kw_log(const keyword_row *row, int argc, char **argv) {
    if (!config_require_args(1, argc) || !store_file_name(row, argv[0]))
        return 0;
    apply_early_log_settings(current_config, config_work.loglevel, config_work.conlog, config_work.log);
    return 1;
}

// kw_log_level - loglevel and conlog.
int kw_log_level(const keyword_row *row, int argc, char **argv) {
    if (!kw_integer(row, argc, argv))
        return 0;
    apply_early_log_settings(current_config, config_work.loglevel, config_work.conlog, config_work.log);
    return 1;
}

// kw_port - a service name or port number, stored as the check returns it.
int kw_port(const keyword_row *row, int argc, char **argv) {
    if (!config_require_args(1, argc))
        return 0;
    std::optional<std::string> port = validate_port_text(argv[0]);
    if (!port)
        return config_error("%s: bad port number", argv[0]);
    text_field(row) = bounded(port->c_str(), static_cast<std::size_t>(row->param2 - 1));
    return 1;
}

// kw_passwords - the passwords file's name; the file is read after all lines.
int kw_passwords(const keyword_row *row, int argc, char **argv) {
    if (!config_require_args(1, argc))
        return 0;
    return store_file_name(row, argv[0]);
}

// kw_inbound_case - save, upper, lower or mixed.
int kw_inbound_case(const keyword_row *row, int argc, char **argv) {
    return store_word_choice(row, argc, argv, {"save", "upper", "lower", "mixed"});
}

// kw_dont_send_empty - no, arcmail or yes.
int kw_dont_send_empty(const keyword_row *row, int argc, char **argv) {
    return store_word_choice(row, argc, argv, {"no", "arcmail", "yes"});
}

// kw_rename_style - postfix or "extenstion" (the word the configuration files use).
int kw_rename_style(const keyword_row *row, int argc, char **argv) {
    return store_word_choice(row, argc, argv, {"postfix", "extenstion"});
}
