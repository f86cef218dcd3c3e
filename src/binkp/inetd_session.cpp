// inetd_session - one answering session on inherited handles (`-i`).
//
// The node named with -f becomes the session's protected address; the
// remote's address comes from -a or, without it, from the first word of
// SSH_CONNECTION.  The handles are duplicated close-on-exec before the
// standard handles are pointed at the null device.
#include "binkp/inetd_session.h"

#include <fcntl.h>
#include <unistd.h>

#include <cstdlib>
#include <optional>
#include <string>

#include "binkp/session_loop.h"
#include "config/config_record.h"
#include "ftn/fido_address.h"
#include "main/process_switches.h"
#include "tools/log.h"
#include "tools/text.h"

// run_inetd_session - the steps of the `-i` session, in order.
void run_inetd_session(config_record *config)
{
    std::optional<fido_address> node;
    if (opt_inetd_node != nullptr) {
        fido_address a;
        if (parse_fido_address(std::string_view(*opt_inetd_node), a, &config->domains) &&
            complete_fido_address(a, config->akas, &config->domains)) {
            node = a;
            log_msg(3, "Session with %s", fido_address_text(a).c_str());
        } else {
            log_msg(1, "`%s' cannot be parsed as a Fido-style address",
                    escape_text(*opt_inetd_node, escape_control).c_str());
        }
    }
    static std::string ssh_client;
    if (opt_remote_addr == nullptr) {
        if (const char *ssh = std::getenv("SSH_CONNECTION")) {
            std::string v(ssh);
            ssh_client = v.substr(0, v.find(' '));
            opt_remote_addr = &ssh_client;
        }
    }
    if (inetd_handles[0] == -1)
        inetd_handles[0] = ::fcntl(0, F_DUPFD_CLOEXEC, 3);
    if (inetd_handles[1] == -1)
        inetd_handles[1] = ::fcntl(1, F_DUPFD_CLOEXEC, 3);
    int null_fd = ::open("/dev/null", O_RDWR | O_CLOEXEC);
    if (null_fd >= 0) {
        ::dup2(null_fd, 0);
        ::dup2(null_fd, 1);
        ::close(null_fd);
    }
    run_session(inetd_handles[0], inetd_handles[1], nullptr, node ? &*node : nullptr, nullptr,
                nullptr, opt_remote_addr ? opt_remote_addr->c_str() : nullptr, config);
    ::close(inetd_handles[1]);
    std::exit(0);
}
