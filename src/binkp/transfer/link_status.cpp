// link_status - the ".stc" link status file of an address.
//
// The file is written whole and checked on close, and its directory is
// made when missing, so a caller can trust a result of 1.
#include "binkp/transfer/link_status.h"

#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <string>

#include "config/config_record.h"
#include "ftn/outbound_on_disk.h"
#include "tools/file_helpers.h"
#include "tools/log.h"

// ND_set_status - write or clear the ".stc" file of the address.
int ND_set_status(std::string_view status, const fido_address &address, session_state &s,
                  config_record *config)
{
    std::string text(status);
    if (address.zone == -1) {
        log_msg(8, "ND_set_status: unknown address for '%s'", text.c_str());
        return 0;
    }
    std::string path = outbound_path_on_disk(address, ".stc", &config->domains, config->aso != 0);
    if (path.empty())
        return 0;
    if (text.empty()) {
        if (::unlink(path.c_str()) == 0) {
            log_msg(5, "Clean link status for %u:%u/%u.%u", address.zone, address.net,
                    address.node, address.point);
            return 1;
        }
        if (errno == ENOENT)
            return 1;
        log_msg(1, "Can't unlink %s: %s!", path.c_str(), std::strerror(errno));
        return 0;
    }
    log_msg(5, "Set link status for %u:%u/%u.%u to '%s'", address.zone, address.net,
            address.node, address.point, text.c_str());
    // A point or zone directory may not exist yet when the status is the first file in it.
    make_dirs_for_file(path);
    std::FILE *f = std::fopen(path.c_str(), "we");
    if (f == nullptr) {
        log_msg(1, "Can't write to %s: %s", path.c_str(), std::strerror(errno));
        return 0;
    }
    bool ok = std::fwrite(text.data(), 1, text.size(), f) == text.size();
    int err = errno;
    if (std::fclose(f) != 0) {
        err = errno;
        ok = false;
    }
    if (!ok) {
        log_msg(1, "Can't write to %s: %s", path.c_str(), std::strerror(err));
        return 0;
    }
    return 1;
}
