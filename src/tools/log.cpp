// log - the one logger: formats a line, lets the installed log hook see it,
// drops it on a nolog match, shows it on the console and appends it to the
// file.
//
// Each file line is one write() to a descriptor opened for appending, so
// lines of the daemon's processes never mix.  The descriptor stays open
// while the path still names the same file; at most once a second the
// path is looked up again, and a rotated or removed log file is opened
// (created) anew by the next line after that.  A fatal (level-0) line ends
// the process with status 1 after it was handled.
#include "tools/log.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <string>

#include "tools/process_identity.h"
#include "tools/time_helpers.h"

namespace {

struct log_settings {
    int file_level = 1;
    int console_level = 1;
    std::string log_file;                        // empty: NARVO_LOG names the file
    const std::list<mask_entry> *nolog = nullptr;
    bool first_line = true;                      // no file line written yet by this process
};

log_settings settings;
log_nolog_matcher nolog_matcher = nullptr;
log_hook hook;
bool exiting = false; // a fatal line is running the exit handlers

constexpr const char *month_names[12] = {"Jan", "Feb", "Mar", "Apr", "May", "Jun",
                                         "Jul", "Aug", "Sep", "Oct", "Nov", "Dec"};
constexpr int open_attempts = 10;
// Room for the head of a file line: a line end, mark, date, time and pid.
constexpr std::size_t line_head_max = 64;

// level_char - the mark in front of a line: "!?+-" for levels 0-3.
char level_char(int level)
{
    switch (level) {
    case 0: return '!';
    case 1: return '?';
    case 2: return '+';
    case 3: return '-';
    default: return ' ';
    }
}

// write_all - write the whole buffer, retrying after signals and short writes.
void write_all(int fd, const char *data, std::size_t length)
{
    while (length > 0) {
        ssize_t n = ::write(fd, data, length);
        if (n < 0) {
            if (errno == EINTR)
                continue;
            return;
        }
        data += n;
        length -= static_cast<std::size_t>(n);
    }
}

// log_file_name - the configured name, else NARVO_LOG, else none.
std::string_view log_file_name()
{
    if (!settings.log_file.empty())
        return settings.log_file;
    const char *env = std::getenv("NARVO_LOG");
    return env ? std::string_view(env) : std::string_view();
}

// local_time_of - the local broken-down time of when.  The last one is
// kept: the lines of one second share it, and a manager's line per
// connection then writes nothing the time functions own.
const std::tm &local_time_of(std::time_t when)
{
    static std::time_t last = -1;
    static std::tm last_tm{};
    if (when != last) {
        copy_localtime(when, last_tm);
        last = when;
    }
    return last_tm;
}

// write_console - the console form of a line on standard error.
void write_console(int level, char mark, const std::tm &now, const char *text)
{
    // The blanks and carriage return wipe a status line off a terminal; in
    // a journal or a redirected file they would only litter every line.
    const char *wipe = ::isatty(STDERR_FILENO) ? "                              \r" : "";
    std::fprintf(stderr, "%s%c %02d:%02d [%u] %s%s", wipe, mark, now.tm_hour, now.tm_min,
                 static_cast<unsigned>(own_pid), text, level >= 0 ? "\n" : "");
    std::fflush(stderr);
}

// line_is_taken - some destination (console, file, the log hook) takes a
// line of this level; when none does, the line need not be formatted.
bool line_is_taken(int level)
{
    if (level == 0 || (hook.takes_lines != nullptr && hook.takes_lines()))
        return true;
    if (level <= settings.console_level && !opt_inetd)
        return true;
    return level <= settings.file_level && !log_file_name().empty();
}

// The log file stays open between lines.  Once a second at most its path
// is looked up again and compared with the open descriptor: when the path
// names another file (rotated away, removed) or none, the old descriptor
// is closed and the path opened afresh, so rotation works as it did when
// every line opened the file.  A new name is opened at once.  Looking up
// the path before every line cost a stat per line; a session's few lines
// made it a good share of the system calls of a short session.
struct open_log_file {
    int fd = -1;
    std::string name;          // the path fd was opened from, or last failed to open
    std::time_t looked_at = 0; // the second of the last look at the path
    bool failure_reported = false;

    // close - forget the open file.
    void close()
    {
        if (fd >= 0)
            ::close(fd);
        fd = -1;
    }

    // still_names - the path names the file the descriptor holds.  The
    // descriptor itself is asked, not what it was at open: a number that
    // came to hold something else must not pass for the log.
    bool still_names(const std::string &path) const
    {
        struct stat held {};
        struct stat named {};
        return ::fstat(fd, &held) == 0 && ::stat(path.c_str(), &named) == 0 &&
               held.st_dev == named.st_dev && held.st_ino == named.st_ino;
    }

    // reopen - close and open path for appending; the descriptor or -1 (errno set).
    int reopen(const std::string &path)
    {
        close();
        if (path != name)
            failure_reported = false; // another file, another complaint
        name = path;
        int opened = -1;
        for (int attempt = 0; attempt < open_attempts && opened < 0; ++attempt)
            opened = ::open(path.c_str(), O_WRONLY | O_APPEND | O_CREAT | O_CLOEXEC, 0666);
        if (opened >= 0 && opened <= STDERR_FILENO) {
            // Whoever sets up the standard descriptors later (a session puts
            // the null device on 0 and 1) would silently take the log away.
            int moved = ::fcntl(opened, F_DUPFD_CLOEXEC, STDERR_FILENO + 1);
            int error = errno;
            ::close(opened);
            opened = moved;
            errno = error;
        }
        fd = opened;
        if (fd >= 0)
            failure_reported = false;
        return fd;
    }

    // descriptor_for - a descriptor for appending to path at second now; -1
    // when it cannot be opened (errno set when this call tried it).
    int descriptor_for(std::string_view path, std::time_t now)
    {
        bool same_name = path == name;
        if (same_name && now == looked_at)
            return fd;
        looked_at = now;
        if (same_name && fd >= 0 && still_names(name))
            return fd;
        return reopen(std::string(path));
    }
};

open_log_file log_file;

// write_file - append the file form of a line; a file that cannot be
// opened is reported on stderr once, and again only after it was open.
// The text lies at text[0..length) with line_head_max bytes of room before
// it and one after it, where the head and the line end are put.
void write_file(std::string_view name, char mark, std::time_t when, const std::tm &now,
                char *text, std::size_t length)
{
    int fd = log_file.descriptor_for(name, when);
    if (fd < 0) {
        if (!log_file.failure_reported) {
            std::fprintf(stderr, "Cannot open %s: %s!\n", std::string(name).c_str(),
                         std::strerror(errno));
            std::fflush(stderr);
            log_file.failure_reported = true;
        }
        return;
    }
    char head[line_head_max + 1];
    int n = std::snprintf(head, sizeof head, "%s%c %02d %s %02d:%02d:%02d [%u] ",
                          settings.first_line ? "\n" : "", mark, now.tm_mday,
                          month_names[(now.tm_mon % 12 + 12) % 12], now.tm_hour, now.tm_min,
                          now.tm_sec, static_cast<unsigned>(own_pid));
    std::size_t head_length = n < 0 ? 0 : std::min(static_cast<std::size_t>(n), line_head_max);
    char *line = text - head_length;
    std::memcpy(line, head, head_length);
    text[length] = '\n';
    write_all(fd, line, head_length + length + 1);
    settings.first_line = false;
}

// exit_after_fatal - end the process after a fatal line; a fatal line
// logged by an exit handler must not call exit() again.
[[noreturn]] void exit_after_fatal()
{
    if (exiting)
        std::_Exit(1);
    exiting = true;
    std::exit(1);
}

} // namespace

// log_msg - format and route one line.
void log_msg(int level, const char *format, ...)
{
    va_list args;
    va_start(args, format);
    log_v(level, format, args);
    va_end(args);
}

// log_fatal_exit_running - a fatal line is ending the process (its exit handlers run).
bool log_fatal_exit_running()
{
    return exiting;
}

// log_fatal - a fatal line that ends the process whatever the hook did.
void log_fatal(const char *format, ...)
{
    va_list args;
    va_start(args, format);
    log_v(0, format, args);
    va_end(args);
    exit_after_fatal();
}

// log_v - format, hook, filter and route one line; exit for level 0.
void log_v(int level, const char *format, va_list args)
{
    // Trace levels run per block in a session: formatting them (time stamp
    // included) only to throw them away was a large share of its cost.
    if (!line_is_taken(level))
        return;
    int saved_errno = errno;
    // One buffer holds the whole file line: room for its head, the text,
    // the line end.  A line costs no heap memory: the server manager logs
    // one for every connection, and every page it writes between two forks
    // is copied once more.
    char line[line_head_max + log_buffer_size + 1];
    char *buffer = line + line_head_max;
    int n = std::vsnprintf(buffer, log_buffer_size, format, args);
    if (n < 0)
        buffer[0] = '\0';
    std::size_t length = std::strlen(buffer);

    bool keep = true;
    if (hook.filter != nullptr) {
        std::string text(buffer, length);
        keep = hook.filter(text, level) != 0;
        length = std::min(text.size(), log_line_max);
        std::memcpy(buffer, text.data(), length);
        buffer[length] = '\0';
    }
    if (keep && settings.nolog != nullptr && nolog_matcher != nullptr &&
        nolog_matcher(std::string_view(buffer, length), *settings.nolog))
        keep = false;

    if (keep) {
        char mark = level_char(level);
        std::time_t when = std::time(nullptr);
        const std::tm &now = local_time_of(when);

        bool shown = false;
        if (level <= settings.console_level && !opt_inetd) {
            write_console(level, mark, now, buffer);
            shown = true;
        }
        if (!(shown && level < 0)) {
            std::string_view name = log_file_name();
            if (!name.empty() && level <= settings.file_level)
                write_file(name, mark, when, now, buffer, length);
        }
    }
    if (level == 0)
        exit_after_fatal();
    errno = saved_errno;
}

// set_log_settings - replace the routing of later lines.
void set_log_settings(int file_level, int console_level, std::string_view log_file,
                      const std::list<mask_entry> *nolog)
{
    settings.file_level = file_level;
    settings.console_level = console_level;
    settings.log_file.assign(log_file);
    settings.nolog = nolog;
}

// apply_early_log_settings - follow the `log`, `loglevel`, `conlog` lines of the first load.
void apply_early_log_settings(const config_record *current, int file_level, int console_level,
                              std::string_view log_file)
{
    if (current != nullptr)
        return;
    set_log_settings(file_level, console_level, log_file, nullptr);
}

// set_log_nolog_matcher - install the lookup used for nolog lists.
void set_log_nolog_matcher(log_nolog_matcher matcher) { nolog_matcher = matcher; }

// set_log_hook - install the taker of lines above the logger.
void set_log_hook(log_hook installed) { hook = installed; }

// current_log_settings - the routing now in force.
log_settings_view current_log_settings()
{
    return {settings.file_level, settings.console_level, settings.log_file, settings.nolog};
}
