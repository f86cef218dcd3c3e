// external_commands - running a command line through the shell and waiting
// for it (exec rules and delayed events).
//
// The piped start used by pipe transports is `run_piped` in
// daemon/platform.h.  Nothing here fails beyond the status it returns.
#pragma once

#include <string_view>

// run_command - "executing `%s'", the command through system(), "rc=%i";
// the raw system() status (exit 3 gives 768).
int run_command(std::string_view command);

