// inetd_session - the `-i` road of start-up: one answering session on the
// handles the process inherited, then exit.
//
// Standard input and output are pointed at the null device before the
// session runs, so nothing but the log is written.  It never returns.
#pragma once

struct config_record;

// run_inetd_session - serve one session on inetd_handles (or stdin/stdout) and exit with 0.
[[noreturn]] void run_inetd_session(config_record *config);
