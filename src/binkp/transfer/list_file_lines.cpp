// list_file_lines - reading file-attach list lines, ftrans mapping and
// matching a remote's quoted name, size and time against a file record.
//
// Offers read_flo_line, apply_path_mapping and compare_file_record.  A
// list line whose path is longer than the path limit is logged as an
// error and passed over without being marked, so the attachment stays in
// the list for the sysop instead of being split into bogus paths, marked
// sent and lost.  Lines written by DOS tools end in CR LF; the CR goes
// with the rest of the trailing white space.
#include "binkp/transfer/list_file_lines.h"

#include "binkp/transfer/transfer_record.h"
#include "tools/log.h"
#include "tools/text.h"

namespace {

// Bytes of one line kept while reading; anything longer is too long anyway.
constexpr std::size_t flo_line_keep = 4096;

// is_trailing_space - blank, tab, CR, LF, VT or FF.
bool is_trailing_space(char c)
{
    return c == ' ' || c == '\t' || c == '\r' || c == '\n' || c == '\v' || c == '\f';
}

} // namespace

// read_flo_line - next unsent line: skip empty and '~' lines, split off '#' or '^'.
std::optional<flo_line> read_flo_line(std::FILE *list, int *left_unsent)
{
    if (list == nullptr)
        return std::nullopt;
    for (;;) {
        long offset = std::ftell(list);
        std::string line;
        bool overflow = false, any = false;
        int c;
        while ((c = std::getc(list)) != EOF) {
            any = true;
            if (c == '\n')
                break;
            if (line.size() < flo_line_keep)
                line.push_back(static_cast<char>(c));
            else
                overflow = true;
        }
        if (!any)
            return std::nullopt;  // end of the list or a read error
        if (std::ferror(list))
            return std::nullopt;

        while (!line.empty() && is_trailing_space(line.back()))
            line.pop_back();
        // A line marked sent is skipped whatever its length.
        if (line.empty() || line[0] == '~')
            continue;

        flo_line out;
        out.offset = offset;
        std::string_view path = line;
        if (!path.empty() && path[0] == '#') {
            out.action = 't';
            path.remove_prefix(1);
        } else if (!path.empty() && path[0] == '^') {
            out.action = 'd';
            path.remove_prefix(1);
        }
        if (overflow || path.size() > flo_path_max) {
            log_msg(1, "file list line at offset %ld is longer than %zu characters, left unsent: %.40s...",
                    offset, flo_path_max, escape_text(line.substr(0, 40), escape_control).c_str());
            if (left_unsent != nullptr)
                ++*left_unsent;
            continue;
        }
        out.path.assign(path);
        return out;
    }
}

// apply_path_mapping - every ftrans pair applied in order, case-insensitively.
std::optional<std::string> apply_path_mapping(std::string_view path, const linked_list<ftrans_pair> &rules)
{
    if (rules.empty())
        return std::nullopt;
    std::string work(path.substr(0, flo_path_max));
    for (const ftrans_pair &pair : rules) {
        if (pair.from.empty())
            continue;
        work = replace_all_nocase(work, pair.from, pair.to);
        if (work.size() > flo_path_max)
            work.resize(flo_path_max);
    }
    return work;
}

// compare_file_record - name (escapes decoded, case-sensitive), then size, then time.
long compare_file_record(std::string_view record_netname, uint64_t record_size, time_t record_mtime,
                         std::string_view name, uint64_t size, time_t mtime)
{
    int c = unescape_text(record_netname).compare(unescape_text(name));
    if (c != 0)
        return c < 0 ? -1 : 1;
    if (record_size != size)
        return record_size > size ? 1 : -1;
    if (record_mtime != mtime)
        return record_mtime > mtime ? 1 : -1;
    return 0;
}

// compare_file_record - the same against a transfer record.
long compare_file_record(const transfer_record &record, std::string_view name, uint64_t size, time_t mtime)
{
    return compare_file_record(record.netname, record.size, record.mtime, name, size, mtime);
}
