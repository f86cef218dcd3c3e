// inbound_names - safe local names, duplicate candidates, the "already
// have" test and the non-replacing move.
//
// The move uses renameat2 with RENAME_NOREPLACE and falls back to link +
// unlink where the file system cannot do that; both refuse an existing
// target, so a received file never replaces one.  The temp inbound must
// lie on the same file system as the inbound (a move across file systems
// fails and the data stays in the temp inbound).
#include "binkp/transfer/inbound_names.h"

#include <fcntl.h>
#include <linux/fs.h>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <unistd.h>

#include <array>
#include <cerrno>
#include <climits>
#include <cstdio>
#include <cstring>

#include "config/config_record.h"
#include "ftn/node_table.h"
#include "tools/log.h"
#include "tools/text.h"
#include "tools/text_tools.h"
#include "tools/wildcard.h"

namespace {

constexpr std::string_view digits_36 = "0123456789abcdefghijklmnopqrstuvwxyz";
constexpr std::string_view digits_16 = "0123456789abcdef";
constexpr int postfix_last = 10001;

// is_boundary - a character a carry may not run into.
bool is_boundary(char c)
{
    return c == '.' || c == '/' || c == '\\';
}

// count_up - style 1 and 2 counting from the last counted character leftwards; false at the end.
bool count_up(std::string &path, dup_cursor &c, std::size_t last, std::string_view digits)
{
    std::size_t i = last;
    for (;;) {
        if (i < c.counted) {
            // A carry into a character not counted yet: it joins the count as '0'.
            path[i] = '0';
            c.counted = i;
            return true;
        }
        std::size_t at = digits.find(ascii_lower(path[i]));
        if (at == std::string_view::npos)
            at = 0;
        if (at + 1 < digits.size()) {
            path[i] = digits[at + 1];
            return true;
        }
        path[i] = '0';
        if (i == 0 || i <= c.name_start || is_boundary(path[i - 1]))
            return false;
        --i;
    }
}

// is_style2_name - packets, tic files, arcmail and requests.
bool is_style2_name(std::string_view name)
{
    return is_packet_name(name) || is_tic_name(name) || is_arcmail_name(name) ||
           is_request_name(name);
}

} // namespace

// safe_local_name - decode, make safe as a whole, apply the case.
std::string safe_local_name(std::string_view netname, int name_case)
{
    std::string name = unescape_text(netname);
    apply_file_name_case(name, name_case);
    for (char &c : name)
        if (ascii_is_cntrl(c) || c == '/' || c == '\\' || c == ':' || c == '\0')
            c = '_';
    if (name.empty())
        name = "unnamed";
    else if (name == "." || name == "..")
        name.assign(name.size(), '_');
    return name;
}

// name_limit - pathconf's answer, the system's NAME_MAX when it has none.
std::size_t name_limit(const std::string &dir)
{
    long limit = ::pathconf(dir.c_str(), _PC_NAME_MAX);
    return limit > 0 ? static_cast<std::size_t>(limit) : static_cast<std::size_t>(NAME_MAX);
}

namespace {

// shorten_base - cut over bytes off the end of the name's base (before its
// last '.', or off the end when it has none); false, unchanged, when the
// base is not longer than that.
bool shorten_base(std::string &path, std::size_t name_start, std::size_t over)
{
    std::size_t dot = path.rfind('.');
    std::size_t base_end = dot != std::string::npos && dot > name_start ? dot : path.size();
    if (base_end - name_start <= over)
        return false;
    path.erase(base_end - over, over);
    return true;
}

} // namespace

// fit_name_limit - the extension (after the name's last '.') survives when the limit allows.
void fit_name_limit(std::string &path, std::size_t name_start, std::size_t limit)
{
    if (limit == 0 || path.size() <= name_start || path.size() - name_start <= limit)
        return;
    if (!shorten_base(path, name_start, path.size() - name_start - limit))
        path.resize(name_start + limit);
}

// inbound_candidate - the first candidate of a received name.
std::string inbound_candidate(std::string_view dir, std::string_view netname, int name_case,
                              std::size_t &name_start)
{
    std::string path(dir);
    path += '/';
    name_start = path.size();
    path += safe_local_name(netname, name_case);
    fit_name_limit(path, name_start, name_limit(std::string(dir)));
    return path;
}

// dup_style_for - packets and their kind count before the extension; others by rename-style.
int dup_style_for(const std::string &path, std::size_t name_start, int rename_style,
                  dup_cursor &c, std::size_t name_max)
{
    c = dup_cursor{};
    c.name_start = name_start;
    c.name_max = name_max;
    std::string_view name = std::string_view(path).substr(name_start);
    std::size_t dot = path.rfind('.');
    bool counted_before_dot = is_style2_name(name) || rename_style == dup_style_packet;
    if (counted_before_dot && dot != std::string::npos && dot > name_start) {
        c.pos = dot;
        c.counted = dot;
        return dup_style_packet;
    }
    c.pos = path.size();
    c.counted = path.size();
    return rename_style == dup_style_extension ? dup_style_extension : dup_style_postfix;
}

// next_dup_name - one step of the style's count.
int next_dup_name(std::string &path, dup_cursor &c, int style)
{
    if (c.tried >= dup_candidates_max)
        return 0;
    ++c.tried;
    if (style == dup_style_postfix) {
        int n = 1;
        if (c.started) {
            n = std::atoi(path.c_str() + c.pos + 1) + 1;
            if (n > postfix_last)
                return 0;
        }
        c.started = true;
        path.resize(c.pos);
        std::string suffix(1, '.');
        suffix += std::to_string(n);
        // A name at the file system's limit still gets its number: the base
        // gives way, the extension stays ("long...name.txt.1").
        if (c.name_max != 0 && c.pos - c.name_start + suffix.size() > c.name_max) {
            std::size_t over = c.pos - c.name_start + suffix.size() - c.name_max;
            if (!shorten_base(path, c.name_start, over))
                return 0;
            c.pos -= over;
        }
        path += suffix;
        return 1;
    }
    std::string_view digits = style == dup_style_packet ? digits_16 : digits_36;
    std::size_t last = style == dup_style_packet ? c.pos : path.size();
    if (last == 0 || last <= c.name_start)
        return 0;
    --last;
    if (!c.started) {
        if (last < c.name_start || is_boundary(path[last]))
            return 0;
        c.started = true;
        path[last] = '0';
        c.counted = last;
        return 1;
    }
    return count_up(path, c, last, digits) ? 1 : 0;
}

// find_existing_inbound - walk the candidates while they exist.
int find_existing_inbound(std::string_view name, uint64_t size, std::time_t mtime,
                          std::string_view inbound, int rename_style, int name_case,
                          std::string &path)
{
    std::size_t name_start = 0;
    std::string candidate = inbound_candidate(inbound, name, name_case, name_start);
    dup_cursor c;
    int style = dup_style_for(candidate, name_start, rename_style, c,
                              name_limit(std::string(inbound)));
    for (;;) {
        struct stat st{};
        if (::stat(candidate.c_str(), &st) != 0)
            return 0;
        if (static_cast<uint64_t>(st.st_size) == size &&
            (static_cast<long long>(st.st_mtime) & ~1LL) == (static_cast<long long>(mtime) & ~1LL)) {
            path = candidate;
            return 1;
        }
        if (!next_dup_name(candidate, c, style))
            return 0;
    }
}

// replace_bad_extension - the old extension's length bounds the new one.
void replace_bad_extension(std::string &path, std::string_view bad, std::size_t name_start)
{
    std::size_t dot = path.rfind('.');
    if (dot == std::string::npos || dot <= name_start)
        return;
    std::size_t old_len = path.size() - dot - 1;
    path.resize(dot + 1);
    path += bad.substr(0, old_len);
}

// rename_no_replace - never over an existing file.
int rename_no_replace(const std::string &src, const std::string &dst)
{
    long rc = ::syscall(SYS_renameat2, AT_FDCWD, src.c_str(), AT_FDCWD, dst.c_str(),
                        RENAME_NOREPLACE);
    if (rc == 0)
        return 0;
    if (errno != EINVAL && errno != ENOSYS) {
        if (errno == ENOTEMPTY || errno == EISDIR)
            errno = EEXIST;
        return -1;
    }
    if (::link(src.c_str(), dst.c_str()) != 0)
        return -1;
    if (::unlink(src.c_str()) != 0) {
        int err = errno;
        ::unlink(dst.c_str());
        errno = err;
        return -1;
    }
    return 0;
}

// rename_error_is_clash - only a taken name makes another candidate worth a try.
bool rename_error_is_clash(int err)
{
    return err == EEXIST || err == ENOTEMPTY || err == EISDIR;
}

// rename_error_retryable - the errors after which another attempt may work.
bool rename_error_retryable(int err)
{
    switch (err) {
    case EEXIST:
    case ENOTEMPTY:
    case EISDIR:
    case EACCES:
    case EPERM:
    case EBUSY:
    case ETXTBSY:
    case EAGAIN:
        return true;
    default:
        return false;
    }
}
