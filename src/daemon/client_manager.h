// client_manager - deciding when to call which node, and the call itself.
//
// Offers the client manager's cycle (scan, take a node, start its call,
// wait), the body of a call child and the call: host entries in turn,
// through a pipe command, a proxy or directly, each connect bounded by
// `connect-timeout`, then a calling session.  The manager loop itself is
// a platform seam (`clientmgr`, daemon/platform.h).  Failures of a call
// are logged and recorded in the node's try file as they happen.
#pragma once

struct config_record;
struct node_record;

// Running call children of the client manager.
extern int n_calls;

// What the client manager hands a call child.
struct call_args {
    node_record *node;
    config_record *config;
};

// client_scan_outbound - the flavour scan of the outbound when this record has none yet.
void client_scan_outbound(config_record *config);

// client_cycle - one turn of the client manager: 0 to go on, -1 to end (-p only).
int client_cycle(config_record *config);

// client_manager_status - the exit status of a client manager that ends in
// order: with -p 1 when any of its calls failed, else 0.
int client_manager_status();

// call_child - body of a call child; arg is a malloc'ed call_args that it
// frees.  With -p a call that failed sets branch_status to 1.
void call_child(void *arg);

// How one call ended.
enum class call_outcome {
    not_placed,  // the Perl hook refused it
    failed,      // no connection, or a session that did not end well
    ended_well,  // a session that ended "OK"
};

// call_node - place one call and run its session.
call_outcome call_node(node_record *node, config_record *config);

// on_alarm_signal - SIGALRM handler: nothing, so that the alarm interrupts connect.
void on_alarm_signal(int signal_number);
