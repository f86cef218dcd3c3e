// process_switches - the process-wide switches set by the command line and
// the process roles recorded at start-up.
//
// Offers the variables every subsystem reads: the switches of the command
// line, the polls asked for with -P, the handles of an `-i` session, the
// pids of the two managers and the signal counters.  `own_pid` and
// `opt_inetd` live with the logger (tools/process_identity.h).
#pragma once

#include <sys/types.h>

#include <csignal>
#include <list>
#include <string>
#include <string_view>

#include "tools/process_identity.h"

extern int opt_check_changes; // -C: reload when a configuration file changes
extern int opt_client;        // run the client manager
extern int opt_server;        // run the server manager
extern int opt_poll_once;     // -p: scan once, quit when nothing is left
extern int opt_quiet;         // -q: quiet overrides at every load
extern int opt_verbose;       // each -v adds 1
extern int opt_dump;          // each -d adds 1
extern int opt_no_md5;        // -m: no CRAM-MD5
extern int opt_no_crypt;      // -r (and -m): no CRYPT offer
extern int opt_check_only;    // -n / -?: stop after the checks and polls
extern std::string *opt_remote_addr; // -a ip, or SSH_CONNECTION's first word; null when none
extern std::string *opt_inetd_node;  // -f node; null when none

// poll_list - the -P addresses in command-line order.
extern std::list<std::string> poll_list;

// inetd_handles - input and output of the `-i` session; both -1 until known.
extern int inetd_handles[2];

// clientmgr_pid - the forked client manager (0 when none).
extern pid_t clientmgr_pid;
// servmgr_pid - the process that owns the pid file (0 when none).
extern pid_t servmgr_pid;

// Signal counters, changed by on_hup_or_child and cleared by the main flow.
extern volatile std::sig_atomic_t hup_count;
extern volatile std::sig_atomic_t chld_count;

// set_opt_remote_addr / set_opt_inetd_node - store a copy (a repeated switch replaces it).
void set_opt_remote_addr(std::string_view text);
void set_opt_inetd_node(std::string_view text);

// reset_process_switches - every switch back to its start value (for tests).
void reset_process_switches();
