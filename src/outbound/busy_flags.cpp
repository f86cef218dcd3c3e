// busy_flags - the ".bsy" and ".csy" flag files of the addresses this
// process is talking to or calling.
//
// A flag is created exclusively (holding our pid) and kept open from its
// creation while held, so the list knows which file it made.  Before a
// flag is removed, the file at its path is compared (device and inode)
// with the one held open: when another process has meanwhile removed our
// flag as stale and made its own, the path names a different file, and
// that flag is left alone.  Directory removal with `deletedirs` never
// reaches a domain's outbound directory itself.  Each entry keeps the
// path it created, so a release or refresh acts on that file even when an
// upper-case tree or a twin of another case sits beside it.  A flag in any
// such twin holds the address too, since a session's scan reads the mail
// of every twin: it is tested before a claim and again after ours exists,
// so that a twin flag made meanwhile by another mailer makes us back off.
// A claim that finds a flag in its way applies `kill-old-bsy` to it as the
// outbound scan does, and a flag that cannot be made for another reason
// is reported at level 1 once per session: an unwritable outbound must
// not pass for a busy node.
// While flags are held, every long wait of the process
// refreshes them (keep_alive).  Failures are logged; see busy_flags.h for
// the results.
#include "outbound/busy_flags.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <list>

#include "config/config_record.h"
#include "ftn/domain.h"
#include "ftn/outbound_names.h"
#include "ftn/outbound_on_disk.h"
#include "tools/file_helpers.h"
#include "tools/keep_alive.h"
#include "tools/log.h"
#include "tools/text.h"
#include "tools/text_tools.h"

namespace {

// Longest flag path the program builds.
constexpr std::size_t bsy_path_max = 260;

struct bsy_entry {
    fido_address addr;  // the empty template marks a free entry
    int kind = 0;       // 'b' or 'c'
    int handle = -1;    // the flag, open since this process created it
    std::string path;   // the file this process created
};

std::list<bsy_entry> bsy_list;
std::time_t bsy_last_touch = 0;
std::time_t bsy_touch_every = bsy_refresh_interval;
// A flag of this session could not be created and the sysop has been told.
bool bsy_fault_told = false;

// entry_is_free - the entry holds no flag.
bool entry_is_free(const bsy_entry &e)
{
    return e.addr == empty_fido_address();
}

// use_interval_of - take the refresh interval of config's kill-old-bsy for this process.
void use_interval_of(const config_record *config)
{
    bsy_touch_every = bsy_refresh_every(config->kill_old_bsy);
    set_keep_alive_slice(bsy_touch_every);
}

// refresh_at - touch the held flags when bsy_touch_every seconds have passed.
void refresh_at(std::time_t now)
{
    if (static_cast<unsigned long>(now - bsy_last_touch) <=
        static_cast<unsigned long>(bsy_touch_every))
        return;
    for (const bsy_entry &e : bsy_list) {
        if (entry_is_free(e) || e.path.empty())
            continue;
        if (touch(e.path, now) == 0)
            log_msg(6, "touched %s", e.path.c_str());
        else
            log_msg(1, "touch %s: %s", e.path.c_str(), std::strerror(errno));
    }
    bsy_last_touch = now;
}

// normalised_kind - 'c' stays 'c', anything else means ".bsy".
int normalised_kind(int kind)
{
    return kind == 'c' ? 'c' : 'b';
}

// is_domain_root - dir is the outbound directory of some domain, in any letter case
// (the directory on disk may be the upper-case OUTBOUND of another program).
bool is_domain_root(std::string_view dir, const config_record *config)
{
    for (const auto &d : config->domains.entries) {
        const domain_entry *base = domain_base_entry(d.get());
        if (base != nullptr && ascii_iequal(domain_outbound_root(*base), dir))
            return true;
    }
    return false;
}

// remove_dir_quietly - rmdir that fails silently on a non-empty directory, never on a root.
void remove_dir_quietly(std::string_view dir, const config_record *config)
{
    if (dir.empty() || is_domain_root(dir, config))
        return;
    ::rmdir(std::string(dir).c_str());
}

// parent_of - path cut at its last separator, or "" when it has none.
std::string parent_of(std::string_view path)
{
    std::size_t sep = last_path_separator(path);
    return sep == std::string_view::npos ? std::string() : std::string(path.substr(0, sep));
}

// same_file - a and b are one file (device and inode).
bool same_file(const struct stat &a, const struct stat &b)
{
    return a.st_dev == b.st_dev && a.st_ino == b.st_ino;
}

// flag_of_the_tree - a flag of address and kind in one of the twin directories the session's
// scan reads, other than the file at own (our own path, which the caller tests itself);
// "" when there is none.
std::string flag_of_the_tree(const fido_address &address, int kind, const config_record *config,
                             const std::string &own)
{
    struct stat own_st{};
    bool own_exists = ::stat(own.c_str(), &own_st) == 0;
    for (const std::string &found :
         outbound_files_on_disk(address, kind == 'c' ? ".csy" : ".bsy", &config->domains,
                                config->aso != 0)) {
        struct stat st{};
        if (found == own || ::stat(found.c_str(), &st) != 0)
            continue;
        if (!own_exists || !same_file(st, own_st))
            return found;
    }
    return std::string();
}

// extension_of - the path's extension with its dot, as it stands ("" when none).
std::string extension_of(const std::string &path)
{
    std::size_t dot = path.find_last_of('.');
    std::size_t sep = last_path_separator(path);
    if (dot == std::string::npos || (sep != std::string::npos && dot < sep))
        return std::string();
    return path.substr(dot);
}

// remove_stale_flag - bsy_remove_if_stale, with the "found old" line for address (when
// given) once the flag is judged old; 1 when the flag judged old is gone from path.
int remove_stale_flag(const std::string &path, std::time_t max_age, std::time_t now,
                      const fido_address *address)
{
    // The flag is judged through an open handle, so that the file removed is the one
    // judged, not a live flag that replaced it meanwhile; one we may not read (another
    // user's) is judged by its name.
    int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC | O_NOFOLLOW);
    if (fd < 0 && errno == ENOENT)
        return 0;
    struct stat judged{};
    bool known = fd >= 0 ? ::fstat(fd, &judged) == 0 : ::lstat(path.c_str(), &judged) == 0;
    int gone = 0;
    if (known && bsy_is_stale(judged.st_mtime, now, max_age) && !bsy_is_held(path)) {
        if (address != nullptr)
            log_msg(2, "found old %s file for %s", extension_of(path).c_str(),
                    fido_address_text(*address).c_str());
        struct stat now_at_path{};
        if (::lstat(path.c_str(), &now_at_path) != 0)
            gone = errno == ENOENT ? 1 : 0;
        else if (same_file(now_at_path, judged) && now_at_path.st_mtime == judged.st_mtime)
            gone = remove_file(path) == 0 ? 1 : 0;
    }
    if (fd >= 0)
        ::close(fd);
    return gone;
}

// tell_create_fault - a flag that cannot be created although none is in the way: the
// outbound is not writable, and the sysop must learn it, once per session; the remote
// still hears "busy".
void tell_create_fault(const std::string &path, int err)
{
    if (bsy_fault_told)
        return;
    bsy_fault_told = true;
    log_msg(1, "cannot create busy flag %s: %s", path.c_str(), std::strerror(err));
}

// close_and_remove - close the held handle and remove the flag when it is still ours.
void close_and_remove(bsy_entry &e, const std::string &path)
{
    bool ours = true;
    if (e.handle >= 0) {
        struct stat held{}, now{};
        if (::fstat(e.handle, &held) == 0 && ::stat(path.c_str(), &now) == 0 &&
            !same_file(held, now)) {
            ours = false;
            log_msg(2, "%s is not our flag any more, left in place", path.c_str());
        }
        if (::close(e.handle) != 0)
            log_msg(2, "Can't close %s (handle %d): %s!", path.c_str(), e.handle,
                    std::strerror(errno));
        e.handle = -1;
    }
    if (ours)
        remove_file(path);
}

} // namespace

// bsy_list_init - start-up hook; no lock exists.
void bsy_list_init() {}

// bsy_list_done - shut-down hook; no lock exists.
void bsy_list_done() {}

// bsy_refresh_every - the refresh interval that keeps flags younger than kill-old-bsy.
std::time_t bsy_refresh_every(int kill_old_bsy)
{
    if (kill_old_bsy <= 0)
        return bsy_refresh_interval;
    std::time_t quarter = kill_old_bsy / 4;
    return quarter < 1 ? 1 : (quarter > bsy_refresh_interval ? bsy_refresh_interval : quarter);
}

// bsy_flag_path - outbound base path plus ".bsy" or ".csy", as it exists on disk, bounded.
std::string bsy_flag_path(const fido_address &address, int kind, const config_record *config)
{
    // Another mailer's upper-case flag of the same address holds it just as ours does.
    std::string base = outbound_path_on_disk(address, normalised_kind(kind) == 'c' ? ".csy" : ".bsy",
                                             &config->domains, config->aso != 0);
    if (base.size() > bsy_path_max)
        base.resize(bsy_path_max);
    return base;
}

// bsy_claim - create the flag exclusively and remember it.
int bsy_claim(const fido_address &address, int kind, config_record *config)
{
    int k = normalised_kind(kind);
    std::string path, twin;
    {
        // The flag's path and its twins in other letter cases are one
        // question: each directory is read once for both.  Making the
        // missing directories after it cannot add a twin.
        outbound_moment moment;
        path = bsy_flag_path(address, kind, config);
        if (path.empty())
            return 0;
        twin = flag_of_the_tree(address, k, config, path);
    }
    if (make_dirs_for_file(path) != 0)
        log_msg(1, "mkpath('%s'): %s", path.c_str(), std::strerror(errno));
    // A flag left by a process that died would lock out for good a node that
    // only calls in (no scan of ours ever looks at its flags): one that the
    // scans take for stale goes here too, and the claim is made once more.
    // The flag stays open from its creation on: the handle that tells our
    // own flag from one made in its place later.
    int handle = -1;
    for (bool first = true;; first = false) {
        if (!first)
            twin = flag_of_the_tree(address, k, config, path);
        if (!twin.empty()) {
            if (first && bsy_kill_old(twin, address, config))
                continue;
            log_msg(5, "%s holds %s", twin.c_str(), fido_address_text(address).c_str());
            return 0;
        }
        handle = open_pid_file(path, 5);
        if (handle >= 0)
            break;
        int err = errno;
        if (err != EEXIST) {
            tell_create_fault(path, err);
            return 0;
        }
        if (!first || !bsy_kill_old(path, address, config))
            return 0;
    }
    bsy_entry *slot = nullptr;
    for (bsy_entry &e : bsy_list) {
        if (entry_is_free(e)) {
            slot = &e;
            break;
        }
    }
    if (slot == nullptr) {
        bsy_list.emplace_front();
        slot = &bsy_list.front();
    }
    slot->addr = address;
    slot->kind = k;
    slot->path = path;
    slot->handle = handle;
    // Another mailer may have claimed in a twin directory while ours was made.
    twin = flag_of_the_tree(address, k, config, path);
    if (!twin.empty()) {
        log_msg(5, "%s holds %s", twin.c_str(), fido_address_text(address).c_str());
        close_and_remove(*slot, path);
        slot->addr = empty_fido_address();
        slot->path.clear();
        return 0;
    }
    use_interval_of(config);
    set_keep_alive(bsy_refresh_held);
    return 1;
}

// bsy_new_session - the next flag that cannot be created is reported again.
void bsy_new_session()
{
    bsy_fault_told = false;
}

// bsy_is_free - the flag does not exist (its directories are made on the way).
int bsy_is_free(const fido_address &address, int kind, config_record *config)
{
    std::string path = bsy_flag_path(address, kind, config);
    if (path.empty())
        return 0;
    if (make_dirs_for_file(path) != 0)
        log_msg(1, "mkpath('%s'): %s", path.c_str(), std::strerror(errno));
    struct stat st{};
    if (::stat(path.c_str(), &st) == 0 || errno != ENOENT)
        return 0;
    return flag_of_the_tree(address, normalised_kind(kind), config, path).empty() ? 1 : 0;
}

// bsy_release - remove a flag this process holds; another's is left alone.
void bsy_release(const fido_address &address, int kind, config_record *config)
{
    if (outbound_base_path(address, &config->domains, config->aso != 0).empty())
        return;
    int k = normalised_kind(kind);
    for (bsy_entry &e : bsy_list) {
        if (entry_is_free(e) || e.kind != k || compare_fido_address(e.addr, address) != 0)
            continue;
        std::string path = e.path;
        close_and_remove(e, path);
        if (config->deletedirs) {
            std::string dir = path;
            if (address.point != 0) {
                dir = parent_of(dir);
                remove_dir_quietly(dir, config);
            }
            const domain_entry *d = find_domain(address.domain_text(), &config->domains);
            if (d != nullptr && address.zone != d->defzone) {
                dir = parent_of(dir);
                remove_dir_quietly(dir, config);
            }
        }
        e.addr = empty_fido_address();
        e.path.clear();
        return;
    }
}

// bsy_remove_all - release every held flag (the exit handler's call).
void bsy_remove_all(config_record *config)
{
    for (bsy_entry &e : bsy_list) {
        if (entry_is_free(e))
            continue;
        std::string path = config ? e.path : std::string();
        if (!path.empty()) {
            close_and_remove(e, path);
            if (config->deletedirs && e.addr.point != 0)
                remove_dir_quietly(parent_of(path), config);
        } else if (e.handle >= 0) {
            ::close(e.handle);
            e.handle = -1;
        }
        e.addr = empty_fido_address();
        e.path.clear();
    }
    log_msg(6, "bsy_remove_all: done");
    bsy_list_done();
}

// bsy_refresh_all - touch the held flags so that scans see them as live.
void bsy_refresh_all(config_record *config)
{
    bsy_refresh_all_at(config, std::time(nullptr));
}

// bsy_refresh_all_at - the refresh pass as of the given time.
void bsy_refresh_all_at(config_record *config, std::time_t now)
{
    use_interval_of(config);
    refresh_at(now);
}

// bsy_refresh_held - the refresh pass of a long wait, as of now.
void bsy_refresh_held()
{
    refresh_at(std::time(nullptr));
}

// bsy_remove_if_stale - remove an old flag, but never one that replaced it meanwhile.
int bsy_remove_if_stale(const std::string &path, std::time_t max_age, std::time_t now)
{
    return remove_stale_flag(path, max_age, now, nullptr);
}

// bsy_kill_old - kill-old-bsy for a flag found in the outbound, logged as found old.
int bsy_kill_old(const std::string &path, const fido_address &address,
                 const config_record *config)
{
    if (config->kill_old_bsy <= 0)
        return 0;
    return remove_stale_flag(path, config->kill_old_bsy, std::time(nullptr), &address);
}

// bsy_is_stale - older than max_age, a flag only a little ahead of the clock being new.
bool bsy_is_stale(std::time_t mtime, std::time_t now, std::time_t max_age)
{
    if (mtime > now && mtime - now <= bsy_future_slack)
        return false;
    // Far ahead: the time says nothing about the age, and the unsigned age
    // is huge, so such a flag goes rather than lock its node until the
    // clock has caught up.
    return static_cast<unsigned long>(now - mtime) > static_cast<unsigned long>(max_age);
}

// bsy_is_held - path is a flag this process holds (the very file, in whatever spelling).
bool bsy_is_held(const std::string &path)
{
    struct stat at_path{};
    if (::stat(path.c_str(), &at_path) != 0)
        return false;
    for (const bsy_entry &e : bsy_list) {
        if (entry_is_free(e))
            continue;
        struct stat held{};
        if (e.handle >= 0 ? ::fstat(e.handle, &held) == 0 && same_file(held, at_path)
                          : e.path == path)
            return true;
    }
    return false;
}

// bsy_held_count - flags held by this process.
int bsy_held_count()
{
    int n = 0;
    for (const bsy_entry &e : bsy_list)
        n += entry_is_free(e) ? 0 : 1;
    return n;
}
