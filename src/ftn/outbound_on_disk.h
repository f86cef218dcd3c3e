// outbound_on_disk - an address's outbound names as they exist on disk.
//
// Tossers on other systems write upper-case trees (OUTBOUND.003,
// 139C0066.PNT, 00010001.CLO).  The names this program builds are lower
// case; where the lower-case name is absent, these helpers find the
// directory or file that another program made under another case, so
// that the daemon serves that tree, honours its flags and never makes a
// lower-case twin beside it.  The domain's own path is taken as
// configured.  When nothing matches, the built name is returned unchanged
// (callers create it).  Nothing here logs or creates anything.
#pragma once

#include <string>
#include <string_view>
#include <vector>

#include "ftn/fido_address.h"

struct domain_list;

// outbound_moment - while one lives, the lookups below read each directory
// once: the names asked at one moment (a flag's path and its twins in other
// letter cases, say) share one listing.  A caller that changes a directory
// in between, or waits, ends its moment first; moments may nest, the
// outermost serves.
class outbound_moment {
public:
    outbound_moment();
    ~outbound_moment();
    outbound_moment(const outbound_moment &) = delete;
    outbound_moment &operator=(const outbound_moment &) = delete;

private:
    bool outermost_;
};

// outbound_base_on_disk - outbound_base_path of a, its directories below the domain's
// path replaced by those that exist under another case; "" for an unknown domain.
std::string outbound_base_on_disk(const fido_address &a, const domain_list *domains, bool aso);

// outbound_file_on_disk - base + ext, or the file of that name under another case
// when only such a file exists in base's directory.
std::string outbound_file_on_disk(std::string_view base, std::string_view ext);

// outbound_path_on_disk - outbound_file_on_disk of a's base on disk and ext; "" for an
// unknown domain.
std::string outbound_path_on_disk(const fido_address &a, std::string_view ext,
                                  const domain_list *domains, bool aso);

// outbound_dirs_on_disk - every existing directory whose path equals that of a's outbound
// files without regard to case below the domain's path (twins of two cases included, as
// the full scan reads them all), exact names first; the built directory alone when none
// exists, nothing for an unknown domain.
std::vector<std::string> outbound_dirs_on_disk(const fido_address &a, const domain_list *domains,
                                               bool aso);

// outbound_files_on_disk - every existing file named like a's base + ext, in any letter
// case, in every directory of outbound_dirs_on_disk (the directories the session's scan
// reads), in that order; nothing for an unknown domain.
std::vector<std::string> outbound_files_on_disk(const fido_address &a, std::string_view ext,
                                                const domain_list *domains, bool aso);
