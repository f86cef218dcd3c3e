// config_reader - reads configuration files line by line into config_work.
//
// Offers the reader (`parse_config_file`) with `include`, the one error
// report of the configuration (`config_error` and its small helpers), the
// passwords file reader and the password-triplet splitter.  Every problem
// is reported with the file and line being read; the first failing line
// ends the load.  The reader state (file, line, include depth) is process
// wide, outside the record, and is reset at the start of every load.
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdarg>
#include <cstdio>
#include <cstring>
#include <memory>
#include <string>
#include <vector>

#include "config/config_record.h"
#include "config/keyword_table.h"
#include "ftn/fido_address.h"
#include "ftn/node_table.h"
#include "tools/log.h"
#include "tools/text.h"
#include "tools/word.h"

namespace {

struct reader_state {
    std::string file = "<command line>";
    int line = 0;
    int depth = 0;
};

reader_state reader;

struct file_closer {
    void operator()(std::FILE *f) const { std::fclose(f); }
};
using file_ptr = std::unique_ptr<std::FILE, file_closer>;

// open_config_file - open for reading, close-on-exec.  A directory opens on
// Linux but reads as an empty file, which would drop a passwords file or an
// include without a word: it is refused as the error it is.
file_ptr open_config_file(const char *path) {
    file_ptr f(std::fopen(path, "re"));
    struct stat st {};
    if (f && ::fstat(fileno(f.get()), &st) == 0 && S_ISDIR(st.st_mode)) {
        f.reset();
        errno = EISDIR;
    }
    return f;
}

// read_bounded_line - one line of at most config_line_max characters; a longer line
// leaves its rest for the next call.  False at the end of the file.
bool read_bounded_line(std::FILE *f, std::string &line) {
    line.clear();
    int c;
    while (line.size() < config_line_max && (c = std::getc(f)) != EOF) {
        line.push_back(static_cast<char>(c));
        if (c == '\n')
            break;
    }
    return !line.empty();
}

// split_config_line - the words of a line (at most config_max_words, keyword included);
// more_words tells that a further word was dropped.
std::vector<std::string> split_config_line(const std::string &line, bool &more_words) {
    std::vector<std::string> words;
    more_words = false;
    for (int n = 1;; ++n) {
        std::optional<std::string> w = extract_word(line, n, 3, " \t\n\r", " \t\n\r");
        if (!w)
            break;
        if (n > config_max_words) {
            more_words = true;
            break;
        }
        words.push_back(std::move(*w));
    }
    return words;
}

} // namespace

// reset_config_reader - each load starts at "<command line>", line 0, depth 0.
void reset_config_reader() { reader = reader_state{}; }

// config_reader_file - the name reports are made at.
const std::string &config_reader_file() { return reader.file; }

// config_reader_line - the line reports are made at.
int config_reader_line() { return reader.line; }

// config_error - location line on the console, then the message at level 1.
int config_error(const char *format, ...) {
    log_msg(-1, "%s: line %d: error in configuration files\n", reader.file.c_str(), reader.line);
    va_list ap;
    va_start(ap, format);
    log_v(1, format, ap);
    va_end(ap);
    return 0;
}

// config_error_number - a word that is not a decimal number.
int config_error_number(const char *word) { return config_error("%s: expecting a number", word); }

// config_error_interval - a word that is not a time interval.
int config_error_interval(const char *word) {
    return config_error("%s: expecting a time interval", word);
}

// config_require_text - a required text keyword must have a value.
int config_require_text(std::string_view text, const char *keyword) {
    if (!text.empty())
        return 1;
    return config_error("'%s' must be defined", keyword);
}

// config_require_args - the line must have exactly wanted words after its keyword.
int config_require_args(int wanted, int argc) {
    if (argc == wanted)
        return 1;
    return config_error("%d argument(s) required", wanted);
}

// config_syntax_error - the generic complaint, naming the row's keyword.
int config_syntax_error(const keyword_row *row) {
    return config_error("the syntax is incorrect for '%s'", row->keyword);
}

// cut_trailing_separators - strip trailing '/' and '\' in place.
void cut_trailing_separators(char *path) {
    if (path == nullptr)
        return;
    std::size_t n = std::strlen(path);
    while (n > 0 && (path[n - 1] == '/' || path[n - 1] == '\\'))
        path[--n] = '\0';
}

void cut_trailing_separators(std::string &path) {
    while (!path.empty() && (path.back() == '/' || path.back() == '\\'))
        path.pop_back();
}

// split_password_triplet - "session,packet,outgoing"; empty or missing parts give null.
void split_password_triplet(char *text, char **packet, char **outgoing) {
    *packet = nullptr;
    *outgoing = nullptr;
    if (text == nullptr)
        return;
    char *comma = std::strchr(text, ',');
    if (comma == nullptr)
        return;
    *comma = '\0';
    char *pkt = comma + 1;
    char *comma2 = std::strchr(pkt, ',');
    if (comma2 != nullptr) {
        *comma2 = '\0';
        char *out = comma2 + 1;
        if (*out != '\0')
            *outgoing = out;
    }
    if (*pkt != '\0')
        *packet = pkt;
}

// parse_config_file - read every line of path through the keyword table.
int parse_config_file(const char *path) {
    file_ptr f = open_config_file(path);
    if (!f)
        return config_error("cannot open %s: %s", path, std::strerror(errno));
    reader.file = path;
    reader.line = 0;
    config_track_file(path, fileno(f.get()));

    std::string line;
    while (read_bounded_line(f.get(), line)) {
        ++reader.line;
        bool more_words = false;
        std::vector<std::string> words = split_config_line(line, more_words);
        if (more_words)
            config_error("warning: more then %d words on line will be ignored", config_max_words);
        if (words.empty())
            continue;
        const keyword_row *row = find_keyword_row(words[0]);
        if (row == nullptr)
            return config_error("%s: unknown keyword", words[0].c_str());
        // Handlers may change their words in place (passwords, trailing separators).
        std::vector<char *> argv;
        for (std::size_t i = 1; i < words.size(); ++i)
            argv.push_back(words[i].data());
        argv.push_back(nullptr);
        if (!row->handler(row, static_cast<int>(words.size() - 1), argv.data()))
            return 0;
    }
    return 1;
}

// kw_include - read another file at this point; the main file and 8 nested levels.
int kw_include(const keyword_row *row, int argc, char **argv) {
    if (!config_require_args(1, argc))
        return 0;
    if (reader.depth >= config_max_include_depth)
        return config_error("too many nested include commands");
    ++reader.depth;
    std::string saved_file = reader.file;
    int saved_line = reader.line;
    int rc = parse_config_file(argv[0]);
    // A failure inside was reported at the inner file's line already.
    reader.file = std::move(saved_file);
    reader.line = saved_line;
    --reader.depth;
    return rc;
}

// load_password_file - each line "[password] address session[,packet[,outgoing]]".
int load_password_file(const char *path) {
    file_ptr f = open_config_file(path);
    if (!f)
        return config_error("unable to open password file (%s)", path);
    config_track_file(path, fileno(f.get()));

    std::string line;
    while (read_bounded_line(f.get(), line)) {
        std::vector<std::string> tokens;
        std::size_t pos = 0;
        while (pos < line.size()) {
            pos = line.find_first_not_of(" \t\r\n", pos);
            if (pos == std::string::npos)
                break;
            std::size_t end = line.find_first_of(" \t\r\n", pos);
            if (end == std::string::npos)
                end = line.size();
            tokens.push_back(line.substr(pos, end - pos));
            pos = end;
        }
        std::size_t first = 0;
        if (!tokens.empty() && ascii_iequal(tokens[0], "password"))
            first = 1;
        if (tokens.size() < first + 2)
            continue;
        fido_address addr;
        if (!parse_fido_address(std::string_view(tokens[first]), addr, &config_work.domains))
            continue;
        char *packet = nullptr;
        char *outgoing = nullptr;
        split_password_triplet(tokens[first + 1].data(), &packet, &outgoing);
        if (!config_complete_address(addr))
            return 0;
        node_settings settings;
        settings.pwd = std::string(tokens[first + 1].c_str());
        if (packet)
            settings.pkt_pwd = std::string(packet);
        if (outgoing)
            settings.out_pwd = std::string(outgoing);
        node_record *node = node_table_add(addr, settings, &config_work);
        if (node != nullptr && node->listed == 0)
            node->listed = 2;
    }
    return 1;
}
