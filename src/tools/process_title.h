// process_title - the process title of the daemon's roles.
//
// The platforms these builds run on keep no settable title, so both calls
// do nothing; callers name their role anyway ("client manager", "call to
// %s", ...) so that a port with titles needs no change at the call sites.
#pragma once

#include <cstdint>

// process_title_init - prepare title changes; does nothing here.
void process_title_init(int argc, char **argv, char **envp, std::uint32_t tag);
// process_title_set - set the title; does nothing here.
void process_title_set(const char *format, ...) __attribute__((format(printf, 1, 2)));
