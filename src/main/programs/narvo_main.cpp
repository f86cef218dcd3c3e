// narvo - the multi-process daemon: a child per call and per answered session,
// with the Perl layer unless the build leaves it out.
#include "tools/build_profile.h"

#ifndef NARVO_PROFILE_PERL
#define NARVO_PROFILE_PERL 1
#endif

namespace {
constexpr build_profile narvo_profile{
    .option_string = "CchmP:pqrsvd-:?nia:f:",
    .usage_line = "usage: narvo [-Ccipqrsvmh] [-P node] config [socket]",
    .os_tag = "/Linux",
#if NARVO_PROFILE_PERL
    .compilation_flags =
        "Compilation flags: gcc, zlib, bzlib2, perl, https, ntlm, amiga_4d_outbound, bwlim.",
#else
    .compilation_flags = "Compilation flags: gcc, zlib, bzlib2, https, ntlm, amiga_4d_outbound, bwlim.",
#endif
    .facilities = "Facilities: fts5004 rfc2553emu",
    .has_perl = NARVO_PROFILE_PERL != 0,
    .has_aso = true,
    .has_inetd = true,
    .has_srv_lookup = true,
    .single_task = false,
    .ipv6 = false,
    .wide_sizes_in_log = true,
    .max_host_len = 255,
};
} // namespace

int main(int argc, char **argv) {
    install_build_profile(narvo_profile);
    return narvo_main(argc, argv);
}
