// poll_file - empty file lists that ask for a call.
//
// A poll is created exclusively, so two processes asking at once make one
// file.  Whoever made it, the caller only needs to know that the poll is
// there afterwards, so an existing file (also one that appeared while we
// were creating ours) counts as success.
#include "outbound/poll_file.h"

#include <sys/stat.h>

#include <cerrno>
#include <cstring>
#include <string_view>

#include "config/config_record.h"
#include "ftn/outbound_names.h"
#include "ftn/outbound_on_disk.h"
#include "tools/file_helpers.h"
#include "tools/log.h"
#include "tools/text.h"

// poll_extension - the list extension for a flavour; "flo" unless one of "icdfhICDFH".
std::string poll_extension(int flavour)
{
    constexpr std::string_view poll_flavours = "icdfhICDFH";
    char letter = 'f';
    if (flavour > 0 && flavour < 256 &&
        poll_flavours.find(static_cast<char>(flavour)) != std::string_view::npos)
        letter = ascii_lower(static_cast<char>(flavour));
    std::string ext = ".flo";
    ext[1] = letter;
    return ext;
}

// create_poll_file - make the poll of address unless it exists; 1 when it exists afterwards.
int create_poll_file(const fido_address &address, int flavour, config_record *config)
{
    std::string ext = poll_extension(flavour);
    std::string base = outbound_base_on_disk(address, &config->domains, config->aso != 0);
    if (base.empty()) {
        log_msg(1, "%s: unknown domain", address.domain);
        return 0;
    }
    make_dirs_for_file(base);
    // A list of that flavour written by another program in upper case is the poll already.
    std::string path = outbound_file_on_disk(base, ext);
    if (path.size() > built_path_max) {
        log_msg(1, "cannot create %s: %s", path.c_str(), std::strerror(ENAMETOOLONG));
        return 0;
    }
    struct stat st {};
    if (::stat(path.c_str(), &st) == 0)
        return 1;
    if (create_flag_file(path))
        return 1;
    if (errno == EEXIST)
        return 1;
    log_msg(1, "cannot create %s: %s", path.c_str(), std::strerror(errno));
    return 0;
}
