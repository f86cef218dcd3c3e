// outbound_on_disk - finding an outbound directory or file without regard to case.
//
// The exact (built) name always wins; a directory is listed only when the
// exact name is absent, and among several names that differ in case only
// the first in byte order is taken, so every process of the daemon picks
// the same one.
#include "ftn/outbound_on_disk.h"

#include <sys/stat.h>

#include <vector>

#include "ftn/domain.h"
#include "ftn/outbound_names.h"
#include "tools/file_helpers.h"
#include "tools/text.h"

namespace {

// exists - something is at path (links followed).
bool exists(const std::string &path)
{
    struct stat st{};
    return ::stat(path.c_str(), &st) == 0;
}

// entry_on_disk - dir/name, or dir/<name in another case> when only that exists.
std::string entry_on_disk(const std::string &dir, std::string_view name, bool want_directory)
{
    std::string exact = path_join(dir, name);
    if (exists(exact))
        return exact;
    std::vector<std::string> names;
    if (!list_directory(dir, names))
        return exact;
    for (const std::string &n : names) {
        if (!ascii_iequal(n, name))
            continue;
        std::string found = path_join(dir, n);
        if (!want_directory || is_directory(found))
            return found;
    }
    return exact;
}

} // namespace

// outbound_base_on_disk - the built base with each directory below the domain path found on disk.
std::string outbound_base_on_disk(const fido_address &a, const domain_list *domains, bool aso)
{
    std::string base = outbound_base_path(a, domains, aso);
    const domain_entry *d = domain_base_entry(find_domain(a.domain_text(), domains));
    if (base.empty() || d == nullptr)
        return base;
    std::string prefix = path_join(d->path, "");
    if (base.size() <= prefix.size() || base.compare(0, prefix.size(), prefix) != 0)
        return base;
    std::string dir = d->path;
    std::string_view rest = std::string_view(base).substr(prefix.size());
    for (std::size_t slash = rest.find('/'); slash != std::string_view::npos;
         slash = rest.find('/')) {
        dir = entry_on_disk(dir, rest.substr(0, slash), true);
        rest.remove_prefix(slash + 1);
    }
    std::string out = path_join(dir, rest);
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
