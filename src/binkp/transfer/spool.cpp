// spool - a confirmed file taken off the spool.
//
// A file list is marked line by line ('~' over the first character of the
// line of a sent file), in place, and deleted once no unsent line is left;
// the list being walked by the session is marked through its own stream
// and left open where the walk stands.  The action of a confirmed file
// follows its mark: a file that cannot be deleted goes on the not-to-send
// list, so that the session never offers it again.
#include "binkp/transfer/spool.h"

#include <sys/stat.h>

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <string>

#include "binkp/transfer/list_file_lines.h"
#include "config/config_record.h"
#include "tools/file_helpers.h"
#include "tools/log.h"
#include "tools/text.h"

namespace {

// Longest list line compared with a path; longer lines match no path.
constexpr std::size_t spool_line_max = 259;

} // namespace

// opened_path - the mapped path of a list line, else the record's path.
std::string opened_path(const transfer_record &f, const config_record *config)
{
    if (f.flo.empty())
        return f.path;
    auto mapped = apply_path_mapping(f.path, config->ftrans);
    return mapped ? *mapped : f.path;
}

// remove_from_spool - mark, maybe delete the list, carry out the action.
int remove_from_spool(session_state &s, std::optional<std::string_view> flo,
                      std::optional<std::string_view> file, char action, config_record *config)
{
    std::string list = flo ? std::string(*flo) : std::string();
    std::string path = file ? std::string(*file) : std::string();
    if (file)
        log_msg(5, "removing from spool: %s", path.c_str());
    else if (!list.empty())
        log_msg(5, "removing flo: %s", list.c_str());
    else
        log_msg(1, "internal error in remove_from_spool!");
    std::optional<std::string> mapped;
    if (!list.empty()) {
        bool walked = s.flo_list.is_open() && s.flo_list.path == list;
        std::FILE *f = nullptr;
        long resume = 0;
        if (walked) {
            f = s.flo_list.stream;
            resume = std::ftell(f);
            std::fflush(f);
            std::rewind(f);
        } else {
            f = std::fopen(list.c_str(), "r+be");
            if (f == nullptr) {
                log_msg(5, "remove_from_spool: %s: %s", list.c_str(), std::strerror(errno));
                return 0;
            }
        }
        int unsent = 0;
        for (;;) {
            long start = std::ftell(f);
            std::string line;
            int c;
            bool any = false;
            while ((c = std::getc(f)) != EOF) {
                any = true;
                if (c == '\n')
                    break;
                if (line.size() <= spool_line_max)
                    line.push_back(static_cast<char>(c));
            }
            if (!any)
                break;
            long next = std::ftell(f);
            while (!line.empty() && ascii_is_space(line.back()))
                line.pop_back();
            if (line.empty())
                continue;
            bool hit = file && (line == path || ((line[0] == '^' || line[0] == '#') &&
                                                 std::string_view(line).substr(1) == path));
            if (hit) {
                if (std::fseek(f, start, SEEK_SET) != 0)
                    log_msg(1, "remove_from_spool: fseek(%s): %s", list.c_str(), std::strerror(errno));
                else if (std::fputc('~', f) == EOF)
                    log_msg(1, "remove_from_spool: fputc(%s): %s", list.c_str(), std::strerror(errno));
                std::fflush(f);
                if (std::fseek(f, next, SEEK_SET) != 0)
                    log_msg(1, "remove_from_spool: fgets(%s): %s", list.c_str(), std::strerror(errno));
                if (!mapped) {
                    mapped = apply_path_mapping(path, config->ftrans);
                    if (mapped && *mapped != path)
                        log_msg(5, "%s mapped to %s", path.c_str(), mapped->c_str());
                    if (!mapped)
                        mapped = path;
                }
                continue;
            }
            if (line[0] != '~')
                unsent++;
        }
        if (walked) {
            std::fseek(f, resume, SEEK_SET);
            std::fflush(f);
        } else {
            std::fclose(f);
            if (unsent == 0)
                remove_file(list);
        }
    }
    if (file)
        apply_after_send_action(s, mapped ? *mapped : path, action);
    return 1;
}

// apply_after_send_action - delete, truncate or keep for the kill list.
int apply_after_send_action(session_state &s, std::string_view path, char action)
{
    switch (action) {
    case 'd':
        if (remove_file(path) != 0) {
            std::string p(path);
            if (::chmod(p.c_str(), 0600) == 0 && remove_file(path) != 0) {
                log_msg(5, "adding file `%s' to not-to-send list", p.c_str());
                s.not_to_send.push_back(p);
            }
        }
        break;
    case 't':
        truncate_file(path);
        break;
    case 's':
        kill_list_add(s.kill_list, path, 's');
        break;
    default:
        break;
    }
    return 1;
}
