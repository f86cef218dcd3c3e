// outbound_on_disk - finding an outbound directory or file without regard to case.
//
// The exact (built) name always wins; a directory is listed only when the
// exact name is absent, and among several names that differ in case only
// the first in byte order is taken, so every process of the daemon picks
// the same one.
#include "ftn/outbound_on_disk.h"

#include <sys/stat.h>

#include <cerrno>
#include <utility>
#include <vector>

#include "ftn/domain.h"
#include "ftn/outbound_names.h"
#include "tools/file_helpers.h"
#include "tools/text.h"

namespace {

// The listings of the moment in force: directory, whether it could be
// read, and its names.  A moment asks about a few
// directories only.
struct moment_listing {
    std::string dir;
    bool ok = false;
    std::vector<std::string> names;
};
std::vector<moment_listing> moment_listings;
bool moment_open = false;

// listing_of - the names of dir, or null when it cannot be read: the
// moment's listing when one is in force, else a fresh one kept in own.
const std::vector<std::string> *listing_of(const std::string &dir, std::vector<std::string> &own)
{
    if (!moment_open)
        return list_directory(dir, own) ? &own : nullptr;
    for (const moment_listing &l : moment_listings)
        if (l.dir == dir)
            return l.ok ? &l.names : nullptr;
    moment_listing l;
    l.dir = dir;
    l.ok = list_directory(dir, l.names);
    moment_listings.push_back(std::move(l));
    return moment_listings.back().ok ? &moment_listings.back().names : nullptr;
}

// The file tests of the moment: path, whether something is there, whether it is a directory.
struct moment_test {
    std::string path;
    bool present = false;
    bool directory = false;
};
std::vector<moment_test> moment_tests;

// test_of - stat of path (links followed), remembered for the moment when one is in force.
moment_test test_of(const std::string &path)
{
    if (moment_open)
        for (const moment_test &t : moment_tests)
            if (t.path == path)
                return t;
    struct stat st{};
    moment_test t;
    t.path = path;
    t.present = ::stat(path.c_str(), &st) == 0;
    t.directory = t.present && S_ISDIR(st.st_mode);
    if (moment_open)
        moment_tests.push_back(t);
    return t;
}

// exists - something is at path (links followed).
bool exists(const std::string &path)
{
    return test_of(path).present;
}

// directory_at - a directory is at path (links followed).
bool directory_at(const std::string &path)
{
    return test_of(path).directory;
}

// entry_on_disk - dir/name, or dir/<name in another case> when only that exists.
std::string entry_on_disk(const std::string &dir, std::string_view name, bool want_directory)
{
    std::string exact = path_join(dir, name);
    if (exists(exact))
        return exact;
    std::vector<std::string> own;
    const std::vector<std::string> *names = listing_of(dir, own);
    if (names == nullptr)
        return exact;
    for (const std::string &n : *names) {
        if (!ascii_iequal(n, name))
            continue;
        std::string found = path_join(dir, n);
        if (!want_directory || directory_at(found))
            return found;
    }
    return exact;
}

// directory_components - the directory names of a's built base below its domain's path;
// false when the base cannot be split so (unknown domain, a cut path).
bool directory_components(const fido_address &a, const domain_list *domains, bool aso,
                          std::string &root, std::vector<std::string> &parts, std::string &last)
{
    std::string base = outbound_base_path(a, domains, aso);
    const domain_entry *d = domain_base_entry(find_domain(a.domain_text(), domains));
    if (base.empty() || d == nullptr)
        return false;
    std::string prefix = path_join(d->path, "");
    if (base.size() <= prefix.size() || base.compare(0, prefix.size(), prefix) != 0)
        return false;
    root = d->path;
    std::string_view rest = std::string_view(base).substr(prefix.size());
    for (std::size_t slash = rest.find('/'); slash != std::string_view::npos;
         slash = rest.find('/')) {
        parts.emplace_back(rest.substr(0, slash));
        rest.remove_prefix(slash + 1);
    }
    last.assign(rest);
    return true;
}

// directories_named - dir/name when it is a directory, then the directories of dir whose
// names differ from name in case only, in byte order.
std::vector<std::string> directories_named(const std::string &dir, std::string_view name)
{
    std::vector<std::string> found;
    std::string exact = path_join(dir, name);
    if (directory_at(exact))
        found.push_back(exact);
    std::vector<std::string> own;
    if (const std::vector<std::string> *names = listing_of(dir, own))
        for (const std::string &n : *names)
            if (n != name && ascii_iequal(n, name) && directory_at(path_join(dir, n)))
                found.push_back(path_join(dir, n));
    return found;
}

} // namespace

// outbound_moment - the outermost moment owns the listings.
outbound_moment::outbound_moment() : outermost_(!moment_open)
{
    moment_open = true;
}

// ~outbound_moment - the moment's listings are forgotten with it.
outbound_moment::~outbound_moment()
{
    if (!outermost_)
        return;
    moment_listings.clear();
    moment_tests.clear();
    moment_open = false;
}

// outbound_dirs_on_disk - all case variants of the address's outbound directory.
std::vector<std::string> outbound_dirs_on_disk(const fido_address &a, const domain_list *domains,
                                               bool aso)
{
    std::string root, last;
    std::vector<std::string> parts;
    if (!directory_components(a, domains, aso, root, parts, last)) {
        std::string base = outbound_base_path(a, domains, aso);
        if (base.empty())
            return {};
        std::size_t slash = base.find_last_of('/');
        return {slash == std::string::npos ? std::string(".") : base.substr(0, slash)};
    }
    std::vector<std::string> dirs{root};
    std::string built = root;
    for (const std::string &part : parts) {
        built = path_join(built, part);
        std::vector<std::string> next;
        for (const std::string &d : dirs)
            for (std::string &found : directories_named(d, part))
                next.push_back(std::move(found));
        dirs = std::move(next);
    }
    if (dirs.empty())
        dirs.push_back(built);
    return dirs;
}

// outbound_base_on_disk - the built base with each directory below the domain path found on disk.
std::string outbound_base_on_disk(const fido_address &a, const domain_list *domains, bool aso)
{
    std::string base = outbound_base_path(a, domains, aso);
    std::string dir, last;
    std::vector<std::string> parts;
    if (!directory_components(a, domains, aso, dir, parts, last))
        return base;
    for (const std::string &part : parts)
        dir = entry_on_disk(dir, part, true);
    std::string out = path_join(dir, last);
    // A found name differs from the built one in case only, never in length.
    return out.size() == base.size() ? out : base;
}

// outbound_file_on_disk - the file base + ext in any letter case.
std::string outbound_file_on_disk(std::string_view base, std::string_view ext)
{
    std::string path(base);
    path += ext;
    std::size_t slash = path.find_last_of('/');
    if (slash == std::string::npos)
        return path;
    std::string dir = path.substr(0, slash);
    return entry_on_disk(dir.empty() ? std::string("/") : dir,
                         std::string_view(path).substr(slash + 1), false);
}

// outbound_path_on_disk - one outbound file of an address, as it exists on disk.
std::string outbound_path_on_disk(const fido_address &a, std::string_view ext,
                                  const domain_list *domains, bool aso)
{
    std::string base = outbound_base_on_disk(a, domains, aso);
    return base.empty() ? base : outbound_file_on_disk(base, ext);
}

// outbound_files_on_disk - one file name of an address in every twin directory, any case.
std::vector<std::string> outbound_files_on_disk(const fido_address &a, std::string_view ext,
                                                const domain_list *domains, bool aso)
{
    std::string base = outbound_base_path(a, domains, aso);
    if (base.empty())
        return {};
    std::size_t slash = base.find_last_of('/');
    std::string name = slash == std::string::npos ? base : base.substr(slash + 1);
    name += ext;
    std::vector<std::string> found;
    for (const std::string &dir : outbound_dirs_on_disk(a, domains, aso)) {
        std::vector<std::string> own;
        const std::vector<std::string> *names = listing_of(dir, own);
        if (names == nullptr)
            continue;
        for (const std::string &n : *names)
            if (ascii_iequal(n, name))
                found.push_back(path_join(dir, n));
    }
    return found;
}
