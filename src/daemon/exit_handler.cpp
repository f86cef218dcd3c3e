// exit_handler - what every process of the tree does on its way out, and
// the report of a stop signal.
//
// The exit handler runs at every exit() of a process that start-up or
// branch made: it stops a recorded client manager, closes the listening
// sockets, removes the busy flags this process created, removes the pid
// file when this process is the server manager, and lets go of the
// configuration.  Other forks (a pipe command's child, a script's fork)
// inherit the registration and the copied flag list; the handler does
// nothing in them, so they can never delete their parent's flags.
#include "daemon/process_model.h"

#include <sys/socket.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstdlib>

#include "config/config_record.h"
#include "ftn/node_table.h"
#include "outbound/busy_flags.h"
#include "perlhooks/perl_hooks.h"
#include "tools/build_profile.h"
#include "tools/log.h"
#include "tools/pid_file.h"
#include "tools/process_flags.h"
#include "tools/process_switches.h"

pid_t clientmgr_self_pid = 0;
int branch_status = 0;
int failed_children = 0;
std::array<int, max_listen_sockets> listen_sockets{};
int listen_socket_count = 0;
volatile std::sig_atomic_t stop_signal = 0;

namespace {

bool stop_reported = false;
// 0 not yet run, 1 running, 2 done.
int exit_state = 0;

} // namespace

// on_exit_signal - record the stop signal and ask the loops to end.
void on_exit_signal(int signal_number)
{
    stop_signal = signal_number;
    // Sessions and calls test the flag at their next interrupted step and
    // end quietly; the managers report the signal as soon as a wait ends.
    exit_flag = 1;
}

// report_stop_signal - the fatal line of a recorded stop signal.
void report_stop_signal()
{
    int signal_number = stop_signal;
    if (signal_number == 0 || stop_reported)
        return;
    if (current_profile().single_task) {
        // The single-task program ends in order on exit_flag: the line is
        // all a stop signal writes there, once for each signal received.
        stop_signal = 0;
        log_msg(1, "got signal #%i.", signal_number);
        return;
    }
    stop_reported = true;
    if (clientmgr_pid != 0)
        log_msg(0, "got signal #%i. Killing %i and quitting...", signal_number,
                static_cast<int>(clientmgr_pid));
    else
        log_msg(0, "got signal #%i.", signal_number);
    std::exit(1); // the log hook lowered the fatal line's level
}

// close_server_sockets - close every listening socket with its log line.
void close_server_sockets()
{
    for (int i = 0; i < listen_socket_count; ++i) {
        log_msg(5, "Closing server socket # %i", listen_sockets[i]);
        ::close(listen_sockets[i]);
    }
    listen_socket_count = 0;
}

// release_server_sockets - end listening on every socket, then close it without a line.
void release_server_sockets()
{
    // A session child forked a moment ago may not have closed its copies
    // yet; while any copy listens, the port cannot be bound again.  Shutting
    // the socket down ends the listening state for every copy at once.
    for (int i = 0; i < listen_socket_count; ++i)
        ::shutdown(listen_sockets[i], SHUT_RDWR);
    forget_server_sockets();
}

// forget_server_sockets - close every listening socket without a line.
void forget_server_sockets()
{
    for (int i = 0; i < listen_socket_count; ++i)
        ::close(listen_sockets[i]);
    listen_socket_count = 0;
}

// exitfunc - clean up this process's share of the daemon's state.
void exitfunc()
{
    if (::getpid() != own_pid)
        return;
    if (exit_state == 1) {
        // A fatal line or a signal inside the handler itself.
        std::fflush(nullptr);
        ::_exit(1);
    }
    if (exit_state == 2)
        return; // registered more than once: the clean-up is done
    exit_state = 1;
    const bool single_task = current_profile().single_task;

    log_msg(7, "exitfunc()");
    if (!single_task && clientmgr_pid != 0) {
        pid_t target = clientmgr_pid;
        clientmgr_pid = 0;
        ::kill(target, SIGTERM);
    }
    if (!single_task)
        close_server_sockets();

    config_record *config = config_acquire_current();
    if (config != nullptr)
        bsy_remove_all(config);
    node_table_done();
    // The pid file this process claimed, under the path it was claimed with
    // (a reload may have named another).
    if (servmgr_pid == own_pid)
        release_pid_file();
    if (config != nullptr) {
        int exit_hook = 0;
        if (single_task || opt_inetd || servmgr_pid == own_pid ||
            (servmgr_pid == 0 && clientmgr_self_pid == own_pid))
            exit_hook = 1;
        // A fatal error (a failed fork of the client manager, for one) is no
        // orderly end for the script's exit hook; a stop signal is.
        if (log_fatal_exit_running() && !stop_reported)
            exit_hook = 0;
        // This release is never the last one (the record is still current,
        // a stopped manager still holds its cycle's reference), so the
        // script's interpreter is ended here, with its exit hook.
        if (exit_hook && config->perl_interp != nullptr)
            perl_done(config, 1);
        config_release(config, exit_hook);
    }
    // What a session child's script printed and did not flush yet.
    perl_flush_output();

    exit_state = 2;
    // The single-task program keeps the status it is ending with.
    if (single_task) {
        report_stop_signal();
        return;
    }
    // A stop signal that ended a session or start-up without reaching a
    // manager's check point: the process still ends as a stopped one.
    int signal_number = stop_signal;
    if (signal_number != 0 && !stop_reported) {
        stop_reported = true;
        log_msg(1, "got signal #%i.", signal_number);
        std::fflush(nullptr);
        ::_exit(1);
    }
}
