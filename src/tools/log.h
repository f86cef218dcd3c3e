// log - the one logger of the program: console and log-file lines.
//
// Offers `log_msg`/`log_v` (one printf-style line at a numeric level), the
// settings that route lines (`set_log_settings`, `apply_early_log_settings`)
// and the wiring of the `nolog` matcher.  A line may go to the console
// (standard error) and to the log file, each with its own threshold.  A
// level-0 line is fatal: once handled, the process exits with status 1
// (through exit(), so the exit handler runs), even when the line was
// dropped, not shown or not written.  Only an installed log hook (the
// script's on_log, which the layer above registers) can change a fatal
// line's level, so `log_msg` may return after level 0; callers that cannot
// continue end the process themselves after it.  Nothing here reports
// failure to its caller; a log file that cannot be opened costs one raw
// "Cannot open %s: %s!" line on standard error, and another only after
// opening has worked again in between.
//
// Levels: 0 fatal, 1 error, 2 notable, 3 session, 4 info, 5 detail,
// 6-10 traces; -1 console status line (no line end, never in the file when
// shown on the console).
#pragma once

#include <cstdarg>
#include <cstddef>
#include <list>
#include <string>
#include <string_view>

struct config_record;
struct mask_entry;

// Size of the formatting buffer; text beyond log_line_max characters is cut.
constexpr std::size_t log_buffer_size = 1024;
constexpr std::size_t log_line_max = log_buffer_size - 1;

// log_msg - format and route one line; exits with status 1 for level 0.
void log_msg(int level, const char *format, ...) __attribute__((format(printf, 2, 3)));

// log_fatal - a level-0 line for a caller that cannot go on: the process
// ends (status 1) even when the log hook lowered the line's level.
[[noreturn]] void log_fatal(const char *format, ...) __attribute__((format(printf, 1, 2)));

// log_fatal_exit_running - a fatal line is ending the process (its exit handlers run).
bool log_fatal_exit_running();

// log_v - log_msg with a prepared argument list.
void log_v(int level, const char *format, va_list args) __attribute__((format(printf, 2, 0)));

// set_log_settings - replace file level, console level, log file name and
// nolog list (a configuration's `nolog` list, or null).  The list is only
// referenced: whoever frees the record must first install other settings.
void set_log_settings(int file_level, int console_level, std::string_view log_file,
                      const std::list<mask_entry> *nolog);

// apply_early_log_settings - while current is null (the first load), route
// lines by the values just read from the configuration being parsed, with no
// nolog list.  During a reload (current not null) it does nothing.
void apply_early_log_settings(const config_record *current, int file_level, int console_level,
                              std::string_view log_file);

// log_nolog_matcher - true when text matches an entry of the nolog list.
using log_nolog_matcher = bool (*)(std::string_view text, const std::list<mask_entry> &nolog);

// set_log_nolog_matcher - install the nolog matcher (start-up wires the
// configuration's mask lookup); without one, nolog lists drop nothing.
void set_log_nolog_matcher(log_nolog_matcher matcher);

// log_hook - a taker of lines above the logger.  takes_lines tells whether
// it would see a line now: then every line is formatted, whatever its
// level.  filter sees each line before the nolog list and the destinations;
// it may rewrite the text (cut to log_line_max afterwards) and the level,
// and returns 0 to drop the line.  Either may be null.
struct log_hook {
    bool (*takes_lines)() = nullptr;
    int (*filter)(std::string &text, int &level) = nullptr;
};

// set_log_hook - install hook for this process and the children it forks;
// an empty hook removes it.
void set_log_hook(log_hook hook);

// log_settings_view - the logger's current routing, for tests and the dump.
struct log_settings_view {
    int file_level;
    int console_level;
    std::string_view log_file;
    const std::list<mask_entry> *nolog;
};
log_settings_view current_log_settings();
