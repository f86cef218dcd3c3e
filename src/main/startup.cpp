// startup - the daemon's entry: command line, configuration, roles.
#include "tools/build_profile.h"

#include <cstdio>

// narvo_main - placeholder entry until start-up is built.
int narvo_main(int argc, char **argv) {
    std::printf("narvo: start-up not yet built\n");
    return 1;
}
