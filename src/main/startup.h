// startup - the command line and the version and usage texts.
//
// Offers the command-line parser and the usage and version texts.  The
// entry itself, `narvo_main`, is declared in tools/build_profile.h for the
// two programs' main(); the child bookkeeping both managers share is
// main/children.h.
#pragma once

#include <optional>
#include <string>

// parse_command_line - set the switches from a (reorderable) copy of argv
// and take the socket argument of `-i`; returns the configuration name or
// nullopt.  A rejected switch ends the process with status 1.
std::optional<std::string> parse_command_line(int argc, char **argv);
// print_usage - the usage text on standard output, then exit status 1.
[[noreturn]] void print_usage();
// print_version - the version line, and with verbose >= 2 the two build lines, on standard output.
void print_version(int verbose);
// version_line - "Narvo 1.1a-115 (<build date> <build time><os_tag>)" without a line end.
std::string version_line();
