// startup - the command line, the version and usage texts, and the child
// bookkeeping both managers share.
//
// Offers the command-line parser, the usage and version texts, the
// SIGHUP/SIGCHLD handler and the reaping of finished children.  The entry
// itself, `narvo_main`, is declared in tools/build_profile.h for the two
// programs' main().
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
// reap_children - collect finished children without waiting; *running (if
// not null) drops by one for each child that is not the client manager.
void reap_children(int *running);
// on_hup_or_child - the SIGHUP/SIGCHLD handler: counts, forwards SIGHUP.
void on_hup_or_child(int signal_number);
// install_hup_or_child - make on_hup_or_child the handler of signal_number; 1 or 0.
int install_hup_or_child(int signal_number);
