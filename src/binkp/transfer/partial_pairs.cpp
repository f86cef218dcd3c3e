// partial_pairs - the ".hr"/".dt" pairs of the temp inbound.
//
// A pair is only ever used for an address whose busy flag this session
// holds; the ".hr" is created exclusively, so two sessions never share a
// name.  The search never creates for callers that only look (removal,
// finishing), and a freshly created pair starts with an empty ".dt" even
// when a stray data file of that name was left behind.  The ".hr" line is
// split on white space only: wire names hold no blanks, and a '"' in one
// must not start a quoted word when the line is read back.
//
// An offer must not cost more as the temp inbound fills, so it never reads
// the whole directory: the session scans it once (its index, pair_index.h)
// and a new pair is named after a hash of its wire name, which lets every
// session find the pairs that others create later by trying those few
// names.  Pairs under other names (drawn when all of those are taken, or
// left by an older build) are found through the scan.  Old pairs of other
// names are removed by that scan and by the cleaning after a good session.
//
// Busy flags can go stale under a stalled session; the data file's lock
// (data_file_lock.h) is what keeps a second session from writing, cutting
// or removing a pair that a live process still writes.
//
// A pair is of the security of the session that made it, and only a
// session of the same security resumes or completes it: anyone may log in
// as an address without a password and leave data under a name that the
// node's secure session will offer later.  The ".hr" line names the
// address the pair belongs to; a secure session writes the first of its
// addresses that has a password, an unsecure one the first that has none,
// so the configured passwords tell a pair's security without another word
// on the line.  A secure session removes an unsecure pair of the file it is
// offered and receives it anew; an unsecure session never touches a secure
// pair, and receives into a pair of its own beside it.
//
// A pair whose data file holds its declared size is a file this side may
// already have confirmed (ND mode confirms before the move): it never ages,
// and neither a duplicate rule nor the cleaning removes it.
#include "binkp/transfer/partial_pairs.h"

#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cinttypes>
#include <cstring>
#include <ctime>
#include <algorithm>
#include <limits>
#include <optional>
#include <vector>

#include "binkp/transfer/data_file_lock.h"
#include "config/config_record.h"
#include "daemon/platform.h"
#include "ftn/node_table.h"
#include "tools/file_helpers.h"
#include "tools/log.h"
#include "tools/text.h"
#include "tools/time_helpers.h"

namespace {

// Name drawing gives up after this many existing names in a row.
constexpr int max_name_draws = 10000;

// with_extension - path with the text after its last '.' replaced by ext.
std::string with_extension(std::string_view path, std::string_view ext)
{
    std::size_t dot = path.rfind('.');
    std::string out(dot == std::string_view::npos ? path : path.substr(0, dot));
    out += '.';
    out += ext;
    return out;
}

// read_hr_line - the first line of an open ".hr" (at most hr_line_max), or none when empty.
std::optional<std::string> read_hr_line(std::FILE *f)
{
    std::vector<char> buf(hr_line_max + 2);
    if (std::fgets(buf.data(), static_cast<int>(buf.size()), f) == nullptr)
        return std::nullopt;
    std::string line(buf.data());
    while (!line.empty() && (line.back() == '\n' || line.back() == '\r'))
        line.pop_back();
    return line;
}

// orphan_hr - an empty ".hr" past the grace time.
bool orphan_hr(const std::string &hr)
{
    struct stat st{};
    if (::stat(hr.c_str(), &st) != 0 || st.st_size != 0)
        return false;
    // Signed: a file time ahead of the clock is young, never an orphan.
    long long age = static_cast<long long>(std::time(nullptr)) - static_cast<long long>(st.st_mtime);
    return age > orphan_hr_grace_seconds;
}

// address_has_password - the node record of a has a session or an outgoing password.
bool address_has_password(const fido_address &a, config_record *config)
{
    const node_record *rec = node_table_get(a, config);
    if (rec == nullptr)
        return false;
    if (rec->pwd != "-")
        return true;
    auto out = rec->outgoing_password();
    return out && *out != "-";
}

// session_secure - pairs made by the session count as secure ones.
bool session_secure(const session_state &s)
{
    return s.security == security_secure;
}

// data_is_whole - the data file of the ".hr" path holds size bytes.
bool data_is_whole(std::string_view hr, uint64_t size)
{
    struct stat st{};
    std::string dt = with_extension(hr, "dt");
    return ::stat(dt.c_str(), &st) == 0 && static_cast<uint64_t>(st.st_size) == size;
}

// pair_owner - the address a new pair of the session is written for: its
// first address whose password matches the session's security.
const fido_address *pair_owner(const session_state &s, config_record *config)
{
    bool secure = session_secure(s);
    for (const fido_address &a : s.usable_remote_akas()) {
        if (address_has_password(a, config) == secure)
            return &a;
    }
    // Only a node whose session and outgoing passwords disagree about
    // having one gets here; its pairs are told apart by that address.
    return s.first_remote_aka();
}

} // namespace

// tmp_inbound_dir - the directory of the pairs.
std::string tmp_inbound_dir(const session_state &s, const config_record *config)
{
    return config->temp_inbound.empty() ? s.inbound : config->temp_inbound;
}

// is_pair_name - "%08x.hr" in either case, nothing after.
bool is_pair_name(std::string_view name)
{
    if (name.size() != 11)
        return false;
    for (std::size_t i = 0; i < 8; ++i)
        if (!ascii_is_xdigit(name[i]))
            return false;
    return str_case_compare(name.substr(8), ".hr") == 0;
}

// old_tmp_check - the age rule of a pair; complete data files never age.
int old_tmp_check(std::string &path, std::string_view name, int64_t size,
                  const config_record *config)
{
    if (config->kill_old_partial_files == 0)
        return 0;
    struct stat hr{};
    if (::stat(path.c_str(), &hr) != 0)
        return 0;
    std::string dt = with_extension(path, "dt");
    struct stat dst{};
    bool have_dt = ::stat(dt.c_str(), &dst) == 0;
    if (have_dt && static_cast<int64_t>(dst.st_size) == size)
        return 0;
    std::time_t when = have_dt ? dst.st_mtime : hr.st_mtime;
    uint64_t age = static_cast<uint64_t>(std::time(nullptr)) - static_cast<uint64_t>(when);
    if (age > static_cast<uint64_t>(static_cast<unsigned>(config->kill_old_partial_files))) {
        log_msg(4, "found old .dt/.hr files for %s", std::string(name).c_str());
        path = dt;
        return 1;
    }
    return 0;
}

// remove_tmp_pair - both files of the pair, the data first; a pair in use stays.
int remove_tmp_pair(std::string_view path)
{
    std::string dt = with_extension(path, "dt");
    if (data_file_locked_elsewhere(dt)) {
        log_msg(5, "%s is being written by another process, kept", dt.c_str());
        return -1;
    }
    struct stat st{};
    if (::lstat(dt.c_str(), &st) == 0)
        remove_file(dt);
    return remove_file(with_extension(path, "hr"));
}

// create_tmp_files - the derived names first, then drawn ones, until one is created exclusively.
int create_tmp_files(std::string &path, const transfer_record &record,
                     const fido_address *remote, std::string_view dir)
{
    std::string base(dir);
    base += '/';
    int fd = -1;
    for (int draw = 0; draw < pair_name_candidates + max_name_draws; ++draw) {
        if (draw < pair_name_candidates) {
            path = base + pair_base_name(record.netname, draw) + ".hr";
        } else {
            char name[16];
            std::snprintf(name, sizeof name, "%08lx.hr",
                          static_cast<unsigned long>(random_tag()));
            path = base + name;
        }
        fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0666);
        if (fd >= 0)
            break;
        if (errno != EEXIST) {
            log_msg(1, "%s: %s", path.c_str(), std::strerror(errno));
            return 0;
        }
    }
    if (fd < 0) {
        log_msg(1, "%s: %s", path.c_str(), std::strerror(EEXIST));
        return 0;
    }
    std::FILE *f = ::fdopen(fd, "w");
    if (f == nullptr) {
        int err = errno;
        ::close(fd);
        log_msg(1, "%s: %s", path.c_str(), std::strerror(err));
        remove_file(path);
        return 0;
    }
    std::string addr = remote ? fido_address_text(*remote) : std::string("0:0/0.0@unknown");
    int written = std::fprintf(f, "%s %" PRIu64 " %lld %s\n", record.netname.c_str(),
                               record.size, static_cast<long long>(record.mtime), addr.c_str());
    int err = errno;
    bool ok = written > 0;
    if (std::fclose(f) != 0) {
        err = errno;
        ok = false;
    }
    if (!ok) {
        log_msg(1, "%s: %s", path.c_str(), std::strerror(err));
        remove_file(path);
        return 0;
    }
    return 1;
}

namespace {

// pair_line - the four words of a ".hr" line, with the address's place
// among the remote's addresses (remote_aka_slots when it is not one) and,
// for one of them, whether the pair was made by a secure session.
struct pair_line {
    std::string name;
    uint64_t size = 0;
    long long mtime = 0;
    std::string addr_text;
    bool parsed = false;
    int pos = 0;
    bool secure = false;
};

// read_pair - the line of a ".hr"; none when it cannot be read, is empty or
// garbage (such a pair is removed when old).  A missing file is silent when
// quiet_missing is set: a derived name that nobody took.
std::optional<pair_line> read_pair(const std::string &hr, std::string_view entry,
                                   const session_state &s, config_record *config,
                                   bool quiet_missing)
{
    std::FILE *f = std::fopen(hr.c_str(), "re");
    if (f == nullptr) {
        if (!(quiet_missing && errno == ENOENT))
            log_msg(1, "find_tmp_name: %s: %s", std::string(entry).c_str(), std::strerror(errno));
        return std::nullopt;
    }
    std::optional<std::string> line = read_hr_line(f);
    std::fclose(f);
    std::string check = hr;
    if (!line) {
        // An empty ".hr" describes no file and no address: a session
        // killed between creating and filling it.  Past the grace time
        // nobody can still be writing it.
        if (orphan_hr(hr) || old_tmp_check(check, "unknown", -1, config)) {
            log_msg(5, "old empty partial file %s is removed", std::string(entry).c_str());
            remove_tmp_pair(hr);
        }
        return std::nullopt;
    }
    std::vector<std::string_view> words = blank_separated_words(*line);
    if (words.size() < 4) {
        if (old_tmp_check(check, "unknown", -1, config)) {
            log_msg(5, "old partial file %s with garbage is removed", std::string(entry).c_str());
            remove_tmp_pair(hr);
        }
        return std::nullopt;
    }
    pair_line p;
    p.name.assign(words[0]);
    p.size = std::strtoull(std::string(words[1]).c_str(), nullptr, 10);
    p.mtime = std::strtoll(std::string(words[2]).c_str(), nullptr, 10);
    p.addr_text.assign(words[3]);
    fido_address addr;
    p.parsed = parse_fido_address(words[3], addr, &config->domains) == 1;
    p.pos = s.remote_aka_slots();
    if (p.parsed) {
        for (int i = 0; i < s.remote_aka_slots(); ++i) {
            if (compare_fido_address(addr, s.remote_akas[static_cast<std::size_t>(i)]) == 0) {
                p.pos = i;
                break;
            }
        }
    }
    // Only the session's own addresses are looked up: the node table would
    // take in a record for every stranger's address otherwise.
    if (p.parsed && p.pos < s.remote_aka_slots())
        p.secure = address_has_password(addr, config);
    return p;
}

// may_remove - the session may remove a pair of one of its addresses: an
// unsecure session never removes a secure session's data.
bool may_remove(const session_state &s, const pair_line &p)
{
    return session_secure(s) || !p.secure;
}

// remove_if_old - the age rule of a pair that describes another file; true when removed.
bool remove_if_old(const std::string &hr, const pair_line &p, const config_record *config)
{
    std::string check = hr;
    if (!old_tmp_check(check, p.name, static_cast<int64_t>(p.size), config))
        return false;
    log_msg(5, "old partial file %s removed", p.name.c_str());
    remove_tmp_pair(hr);
    return true;
}

// What one pair of the offered name means for the offer.
enum class pair_match { other, found, busy };

// judge_pair - the pair of the record, the pair of a busy address, or
// another (a duplicate of this session's addresses is removed on the way,
// and so is the same file left by an unsecure session when this one is
// secure); offer tells the lookup of an offer from the later ones.
pair_match judge_pair(const std::string &hr, const pair_line &p, const transfer_record &record,
                      session_state &s, const config_record *config, bool offer)
{
    if (!p.parsed || p.name != record.netname) {
        remove_if_old(hr, p, config);
        return pair_match::other;
    }
    bool same = p.size == record.size &&
                (p.mtime & ~1LL) == (static_cast<long long>(record.mtime) & ~1LL);
    if (same && p.pos < s.remote_aka_slots()) {
        if (p.pos >= s.remote_aka_count) {
            log_msg(2, "Skip partial file %s: aka %s busy", p.name.c_str(), p.addr_text.c_str());
            return pair_match::busy;
        }
        if (p.secure == session_secure(s))
            return pair_match::found;
        if (session_secure(s)) {
            // Whoever logged in without a password may have written it.
            log_msg(2, "partial file %s of an unsecure session is not resumed here", p.name.c_str());
            if (remove_tmp_pair(hr) == 0)
                s.pairs.forget(hr);
        } else if (offer) {
            // With the offer's lines: an unsecure remote may offer it again without end.
            s.recv_lines.note(2, "partial file %s of a secure session is left alone, received anew",
                              p.name.c_str());
        }
        return pair_match::other;
    }
    // Only this session's own addresses: a pair of an address that another
    // session holds may be the one that session is writing.  A whole one may
    // be a file this side has confirmed already.
    if (config->kill_dup_partial_files && p.pos < s.remote_aka_count && may_remove(s, p) &&
        !data_is_whole(hr, p.size)) {
        log_msg(5, "dup partial file %s removed", p.name.c_str());
        remove_tmp_pair(hr);
    }
    return pair_match::other;
}

// each_pair - every readable pair of dir, in directory order, handed to
// visit(hr, pair) once opened() has run; false (logged) when dir cannot be read.
template <class Opened, class Visit>
bool each_pair(const std::string &dir, session_state &s, config_record *config, Opened opened,
               Visit visit)
{
    DIR *d = ::opendir(dir.c_str());
    if (d == nullptr) {
        log_msg(1, "cannot opendir %s: %s", dir.c_str(), std::strerror(errno));
        return false;
    }
    opened();
    while (struct dirent *ent = ::readdir(d)) {
        std::string entry(ent->d_name);
        if (!is_pair_name(entry))
            continue;
        std::string hr = dir + "/" + entry;
        if (std::optional<pair_line> p = read_pair(hr, entry, s, config, false))
            visit(hr, *p);
    }
    ::closedir(d);
    return true;
}

// scan_pairs - read every pair of dir once: old and broken pairs of other
// names go, the rest fill the session's index; false when dir cannot be read.
bool scan_pairs(const std::string &dir, const transfer_record &record, session_state &s,
                config_record *config)
{
    return each_pair(
        dir, s, config, [&] { s.pairs.start(dir); },
        [&](const std::string &hr, const pair_line &p) {
            // Pairs of the offered name are judged by the lookup itself.
            if ((!p.parsed || p.name != record.netname) && remove_if_old(hr, p, config))
                return;
            s.pairs.note(p.name, hr);
        });
}

// clean_pairs - the cleaning pass: this session's pairs and old ones go;
// whole pairs stay, and so do a secure session's when this one is not.
void clean_pairs(const std::string &dir, session_state &s, config_record *config)
{
    each_pair(dir, s, config, [] {}, [&](const std::string &hr, const pair_line &p) {
        if (p.parsed && p.pos < s.remote_aka_count && !s.inbound_refused && !s.inbound_short &&
            may_remove(s, p) && !data_is_whole(hr, p.size)) {
            log_msg(5, "partial file %s removed", p.name.c_str());
            remove_tmp_pair(hr);
            return;
        }
        // Whole data files never age (old_tmp_check).
        remove_if_old(hr, p, config);
    });
    s.pairs.reset();
}

} // namespace

// pair_base_name - 8 hexadecimal digits of a hash of the wire name and the candidate number.
std::string pair_base_name(std::string_view netname, int candidate)
{
    // FNV-1a: fixed, so every process and every build derives the same names.
    uint32_t h = 2166136261u;
    auto mix = [&h](unsigned char c) {
        h ^= c;
        h *= 16777619u;
    };
    for (char c : netname)
        mix(static_cast<unsigned char>(c));
    mix(0);
    mix(static_cast<unsigned char>(candidate));
    char name[16];
    std::snprintf(name, sizeof name, "%08lx", static_cast<unsigned long>(h));
    return name;
}

// find_tmp_name - the session's index and the derived names of the offered
// name: the pair, a busy address's pair, or a new pair.
int find_tmp_name(std::string &path, const transfer_record *record, session_state &s,
                  config_record *config, bool create)
{
    std::string dir = tmp_inbound_dir(s, config);
    if (record == nullptr) {
        clean_pairs(dir, s, config);
        return tmp_none;
    }
    if (!s.pairs.built_for(dir) && !scan_pairs(dir, *record, s, config))
        return tmp_none;
    // The index holds what this session has seen; a pair that another
    // session created since then lies under one of the derived names.
    std::vector<std::string> candidates = s.pairs.paths_of(record->netname);
    for (int k = 0; k < pair_name_candidates; ++k) {
        std::string hr = dir + "/" + pair_base_name(record->netname, k) + ".hr";
        if (std::find(candidates.begin(), candidates.end(), hr) == candidates.end())
            candidates.push_back(std::move(hr));
    }
    for (const std::string &hr : candidates) {
        std::string entry = hr.substr(dir.size() + 1);
        std::optional<pair_line> p = read_pair(hr, entry, s, config, true);
        if (!p) {
            s.pairs.forget(hr);
            continue;
        }
        s.pairs.note(p->name, hr);
        switch (judge_pair(hr, *p, *record, s, config, create)) {
        case pair_match::found:
            path = with_extension(hr, "dt");
            return tmp_found;
        case pair_match::busy:
            return tmp_none;
        case pair_match::other:
            break;
        }
    }
    if (!create)
        return tmp_none;
    log_msg(5, "file not found, trying to create a tmpname");
    std::string hr;
    if (!create_tmp_files(hr, *record, pair_owner(s, config), dir))
        return tmp_none;
    s.pairs.note(record->netname, hr);
    path = with_extension(hr, "dt");
    return tmp_created;
}

// free_space_kb - the platform's free space under path, widened; UINT64_MAX when unknown.
uint64_t free_space_kb(std::string_view path)
{
    // Each program measures free space its own way (the single-task build
    // has its own service), so the platform seam answers.
    std::uint32_t kb = get_free_space_kb(path.empty() ? std::string_view(".") : path);
    if (kb == std::numeric_limits<std::uint32_t>::max())
        return std::numeric_limits<uint64_t>::max();
    return kb;
}

namespace {

// empty_file - the open file holds no bytes (false when that cannot be told).
bool empty_file(int fd)
{
    struct stat st{};
    return ::fstat(fd, &st) == 0 && st.st_size == 0;
}

// discard_new_pair - remove a pair this offer created and is refusing: a
// refused offer leaves nothing behind.  Called while the data file, when
// open, is still locked by the caller.
void discard_new_pair(const std::string &dt, session_state &s)
{
    struct stat st{};
    if (::lstat(dt.c_str(), &st) == 0)
        remove_file(dt);
    std::string hr = with_extension(dt, "hr");
    remove_file(hr);
    s.pairs.forget(hr);
}

// free_space_refusal - the reserve and the data still to come against the
// free space; true (noted with the offer's lines) when the file does not fit.
bool free_space_refusal(session_state &s, const config_record *config,
                        const std::string &path, uint64_t length)
{
    // A file that cannot fit is refused whatever the reserve: taking it
    // only fails the session at the full disk, and every file queued
    // behind it with it.  The reserve (negative: none) comes on top.
    int reserve = s.security == security_secure ? config->minfree : config->minfree_nonsecure;
    uint64_t free_kb = free_space_kb(s.inbound);
    std::string where = s.inbound;
    if (!config->temp_inbound.empty() &&
        path.compare(0, config->temp_inbound.size(), config->temp_inbound) == 0) {
        uint64_t tmp_kb = free_space_kb(config->temp_inbound);
        if (tmp_kb < free_kb) {
            free_kb = tmp_kb;
            where = config->temp_inbound;
        }
    }
    uint64_t rest = s.recv_file.size - length;
    uint64_t need = rest / 1024 + (rest % 1024 != 0 ? 1 : 0) +
                    static_cast<uint64_t>(reserve > 0 ? reserve : 0);
    if (free_kb >= need)
        return false;
    // Refused before any data: a remote may offer it again without end.
    s.recv_lines.note(1, "no enough free space in %s (%" PRIu64 "K, req-d %" PRIu64 "K)",
                      where.c_str(), free_kb, need);
    return true;
}

} // namespace

// open_partial_file - open (or create) the data file, lock it and check the space still needed.
transfer_stream open_partial_file(session_state &s, config_record *config, partial_open *found_out)
{
    partial_open ignored;
    partial_open &out = found_out ? *found_out : ignored;
    out = partial_open{};
    std::string path;
    int found = find_tmp_name(path, &s.recv_file, s, config);
    if (found == tmp_none)
        return {};
    out.resumed = found == tmp_found;
    // A new pair starts empty: a stray ".dt" of the drawn name is not resume data.
    bool fresh = found == tmp_created;
    bool created = fresh;
    auto refuse = [&](transfer_stream *f, int fd) -> transfer_stream {
        if (created)
            discard_new_pair(path, s);
        if (f != nullptr)
            f->release();
        else if (fd >= 0)
            ::close(fd);
        return {};
    };
    for (;;) {
        // Opened without truncation: the lock decides first whether this
        // process may change the file at all.
        int fd = ::open(path.c_str(), O_RDWR | O_APPEND | O_CREAT | O_CLOEXEC, 0666);
        if (fd < 0) {
            log_msg(1, "%s: %s", path.c_str(), std::strerror(errno));
            return refuse(nullptr, -1);
        }
        if (!lock_data_file(fd)) {
            int err = errno;
            ::close(fd);
            if (err == EAGAIN || err == EACCES) {
                out.why = partial_refusal::busy;
                log_msg(2, "Skip partial file %s: being received in another session",
                        s.recv_file.netname.c_str());
                // Another process writes it: it is that process's pair now.
                created = false;
            } else {
                log_msg(1, "%s: lock: %s", path.c_str(), std::strerror(err));
            }
            return refuse(nullptr, -1);
        }
        // Only a stray data file that holds bytes is cut.  On ext4 a cut to
        // length 0, even of an empty file, marks the file as rewritten in
        // place, and its close then writes all of it out while the remote
        // waits for M_GOT.
        if (fresh && !empty_file(fd) && ::ftruncate(fd, 0) != 0) {
            log_msg(1, "%s: %s", path.c_str(), std::strerror(errno));
            return refuse(nullptr, fd);
        }
        transfer_stream f;
        f.adopt(fd);
        if (!f.seek_end()) {
            log_msg(1, "%s: %s", path.c_str(), std::strerror(errno));
            return refuse(&f, -1);
        }
        struct stat st{};
        if (::fstat(f.fd(), &st) != 0) {
            log_msg(1, "%s: fstat: %s", s.recv_file.netname.c_str(), std::strerror(errno));
            return f;
        }
        uint64_t length = static_cast<uint64_t>(st.st_size);
        if (length > s.recv_file.size) {
            log_msg(1, "Partial size %" PRIu64 " > %" PRIu64 " (file size), delete partial",
                    length, s.recv_file.size);
            // Cut under the lock, through the locked descriptor itself.
            int cut = ::ftruncate(f.fd(), 0);
            f.release();
            if (cut != 0 && remove_file_retry(path) != 0)
                return {};
            fresh = false;
            continue;
        }
        if (free_space_refusal(s, config, path, length)) {
            out.why = partial_refusal::space;
            return refuse(&f, -1);
        }
        return f;
    }
}

// remove_current_tmp - the pair of recv_file, looked up without creating one.
int remove_current_tmp(session_state &s, config_record *config)
{
    std::string path;
    if (find_tmp_name(path, &s.recv_file, s, config, false) != tmp_found) {
        log_msg(1, "missing tmp file for %s!", s.recv_file.netname.c_str());
        return 0;
    }
    remove_tmp_pair(path);
    // The session's index forgets it too: offers of ever new names, each
    // interrupted before its data, must not grow it.
    s.pairs.forget(with_extension(path, "hr"));
    return 1;
}

// clean_tmp_inbound - a search without a record.
void clean_tmp_inbound(session_state &s, config_record *config)
{
    std::string path;
    find_tmp_name(path, nullptr, s, config);
}

// whole_pairs - a directory pass over the session's usable addresses.
std::vector<whole_pair> whole_pairs(session_state &s, config_record *config)
{
    std::vector<whole_pair> found;
    std::string dir = tmp_inbound_dir(s, config);
    each_pair(dir, s, config, [] {}, [&](const std::string &hr, const pair_line &p) {
        if (!p.parsed || p.pos >= s.remote_aka_count || p.secure != session_secure(s) ||
            !data_is_whole(hr, p.size))
            return;
        whole_pair w;
        w.dt = with_extension(hr, "dt");
        w.file.netname = p.name;
        w.file.size = p.size;
        w.file.mtime = static_cast<std::time_t>(p.mtime);
        found.push_back(std::move(w));
    });
    return found;
}
