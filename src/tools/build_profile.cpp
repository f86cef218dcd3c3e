// build_profile - holder of the profile installed by the program's main().
#include "tools/build_profile.h"

#include <cstdio>
#include <cstdlib>

namespace {
const build_profile *installed = nullptr;
}

// install_build_profile - remember the program's profile for its whole run.
void install_build_profile(const build_profile &profile) { installed = &profile; }

// current_profile - shared code asks here which program it runs in.
const build_profile &current_profile() {
    if (installed == nullptr) {
        // A program that forgot to install its profile is a build fault.
        std::fputs("narvo: no build profile installed\n", stderr);
        std::abort();
    }
    return *installed;
}
