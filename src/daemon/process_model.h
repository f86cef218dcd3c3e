// process_model - the process-wide values of the daemon's process tree and
// the way every process ends.
//
// Offers the client manager's own id, the server manager's listening
// sockets, the stop-signal record, the exit handler and the report of a
// recorded stop signal.  A stop signal is only recorded by its handler
// (`on_exit_signal`); the process reports it in its normal flow with
// `report_stop_signal`, a fatal line that ends the process with status 1
// after the exit handler has cleaned up.  Nothing here fails: a failed
// kill, close or removal in the exit handler is ignored.
#pragma once

#include <sys/types.h>

#include <array>
#include <csignal>
#include <cstddef>

// The client manager's own id; 0 in processes that are not it nor forked from it.
extern pid_t clientmgr_self_pid;

// Most listening sockets the server manager opens.
constexpr int max_listen_sockets = 16;
// The server manager's listening sockets, in the order they were opened.
extern std::array<int, max_listen_sockets> listen_sockets;
extern int listen_socket_count;

// The exit status of a child made by branch: 0 unless the function it runs
// sets it (a call child sets 1 when its call failed).
extern int branch_status;
// Children of this process, or single-task runs of branch, that ended with
// another status than 0 or by a signal.  Read by the client manager of -p.
extern int failed_children;

// The stop signal received and not yet reported (0 when none).
extern volatile std::sig_atomic_t stop_signal;

// on_exit_signal - handler of SIGINT and SIGTERM: records the signal.
void on_exit_signal(int signal_number);

// copy_branch_block - a heap copy of the caller's block for a branched
// function, which frees it (null for an empty block); false after
// "malloc failed".
bool copy_branch_block(const void *block, std::size_t size, void *&copy);

// report_stop_signal - when a stop signal was recorded: its fatal line, then exit status 1.
void report_stop_signal();

// exitfunc - the exit handler of every process made by start-up or branch.
void exitfunc();

// close_server_sockets - close and forget every listening socket, with a line for each.
void close_server_sockets();

// forget_server_sockets - close every listening socket silently (children).
void forget_server_sockets();

// release_server_sockets - stop listening for every holder of the sockets, then
// close them silently (reloads: the ports can be bound again at once).
void release_server_sockets();
