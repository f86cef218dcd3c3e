// build_profile - what distinguishes the two programs built from one core.
//
// Both programs share every source folder except the platform seams.  The
// few facts that differ between them (switches accepted, texts printed,
// keyword rows present, limits, address families, process model) live in
// one profile record that each program's main() installs before anything
// else runs.  Shared code asks the profile instead of testing build macros.
#pragma once

#include <cstddef>
#include <string_view>

struct build_profile {
    std::string_view option_string;     // getopt() option string
    std::string_view usage_line;        // first line of the usage text
    std::string_view os_tag;            // platform tag in version and BEGIN lines
    std::string_view compilation_flags; // "-vv" line 2
    std::string_view facilities;        // "-vv" line 3
    bool has_perl;                      // perl-* keyword rows and hook calls exist
    bool has_aso;                       // the 4D outbound keyword row exists
    bool has_inetd;                     // -i, -a, -f and the socket argument
    bool has_srv_lookup;                // DNS SRV records before address records
    bool single_task;                   // calls and sessions run inside the manager
    bool ipv6;                          // node options -6, -46, -64 and AAAA lookups
    bool wide_sizes_in_log;             // file sizes printed as 64-bit numbers
    std::size_t max_host_len;           // longest host name accepted in a host list
    std::size_t proxy_text_max = 294;   // `proxy` and `socks` texts (characters)
    std::size_t root_domain_max = 254;  // `root-domain` text
    std::size_t port_text_max = 80;     // `iport` and `oport` texts
    std::size_t dns_name_max = 254;     // host name made from an address ("*" entries)
    std::string_view program_name = "narvo"; // the program's own name in its usage text
};

// install_build_profile - make the profile current; main() calls it first.
void install_build_profile(const build_profile &profile);

// current_profile - the installed profile; fatal (abort) if none was installed.
const build_profile &current_profile();

// narvo_main - the daemon's start-up and run, shared by both programs (src/main).
int narvo_main(int argc, char **argv);
