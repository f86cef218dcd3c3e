// test_profile - the program profiles that unit tests install.
//
// Code under test asks current_profile() for the facts that tell the two
// programs apart.  The tests start from these records, the facts of narvo
// (with and without the Perl layer) and of narvo-single, with empty texts,
// and derive the variant a case needs with profile_with(), so that a fact
// added to build_profile is set in one place for every test program.
#pragma once

#include "tools/build_profile.h"

// profile_with - a copy of a profile with the changes one edit makes.
template <typename Edit>
constexpr build_profile profile_with(build_profile profile, Edit edit)
{
    edit(profile);
    return profile;
}

// narvo_test_profile - narvo's facts without the Perl layer; no texts.
inline constexpr build_profile narvo_test_profile{
    .option_string = "",
    .usage_line = "",
    .os_tag = "/Linux",
    .compilation_flags = "",
    .facilities = "",
    .has_perl = false,
    .has_aso = true,
    .has_inetd = true,
    .has_srv_lookup = true,
    .single_task = false,
    .ipv6 = false,
    .wide_sizes_in_log = true,
    .max_host_len = 255,
};

// narvo_perl_test_profile - narvo's facts with the Perl layer.
inline constexpr build_profile narvo_perl_test_profile =
    profile_with(narvo_test_profile, [](build_profile &p) { p.has_perl = true; });

// single_test_profile - narvo-single's facts and text limits; no texts.
inline constexpr build_profile single_test_profile =
    profile_with(narvo_test_profile, [](build_profile &p) {
        p.has_aso = false;
        p.has_inetd = false;
        p.has_srv_lookup = false;
        p.single_task = true;
        p.ipv6 = true;
        p.proxy_text_max = 1064;
        p.root_domain_max = 1024;
        p.port_text_max = 32;
        p.dns_name_max = 1024;
    });
