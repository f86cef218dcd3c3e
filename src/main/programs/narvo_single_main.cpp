// narvo-single - the single-task daemon: one session at a time inside the
// manager, no Perl layer, IPv4 and IPv6 through the system resolver.
#include "tools/build_profile.h"

namespace {
constexpr build_profile single_profile{
    .option_string = "CchmP:pqrsvd-:?n",
    .usage_line = "usage: narvo-single [-Ccpqrsvmh] [-P node] config",
    .os_tag = "/Linux",
    .compilation_flags = "Compilation flags: gcc, zlib, bzlib2, https, ntlm, bwlim, af_force.",
    .facilities = "Facilities: ipv6",
    .has_perl = false,
    .has_aso = false,
    .has_inetd = false,
    .has_srv_lookup = false,
    .single_task = true,
    .ipv6 = true,
    .wide_sizes_in_log = true,
    .max_host_len = 255,
    .proxy_text_max = 1064,
    .root_domain_max = 1024,
    .port_text_max = 32,
    .dns_name_max = 1024,
    .program_name = "narvo-single",
};
} // namespace

int main(int argc, char **argv) {
    install_build_profile(single_profile);
    return narvo_main(argc, argv);
}
