// process_identity - who this process is, for every log line.
//
// Offers `own_pid` (set by start-up and again by every forked child right
// after the fork) and `opt_inetd` (set by the command line for an `-i`
// session, which writes nothing to the console).  They live with the
// logger because every line needs them; the other process-wide switches
// are in tools/process_switches.h.
#pragma once

#include <sys/types.h>

// Process id printed in every log line.
extern pid_t own_pid;
// Non-zero while the process serves one session on inherited handles.
extern int opt_inetd;
