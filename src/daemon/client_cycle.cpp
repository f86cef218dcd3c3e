// client_cycle - one turn of the client manager: keep the node flavours
// fresh, start a call when fewer than `maxclients` run, otherwise wait.
//
// Without -p the outbound is scanned again after every wait, at the
// latest `rescan-delay` seconds later and at once after a SIGHUP; with -p
// it is scanned once and the manager ends when no call runs and nobody is
// left to call.  A SIGHUP never ends the -p wait: that manager does not
// reload, so a counted SIGHUP would otherwise turn the wait into a spin.
#include "daemon/client_manager.h"

#include <cstdlib>
#include <ctime>

#include "config/config_record.h"
#include "daemon/platform.h"
#include "daemon/process_model.h"
#include "daemon/signal_wait.h"
#include "ftn/node_table.h"
#include "main/children.h"
#include "outbound/busy_flags.h"
#include "outbound/node_choice.h"
#include "outbound/outbound_queue.h"
#include "outbound/outbound_scan.h"
#include "tools/log.h"
#include "tools/process_flags.h"
#include "tools/process_switches.h"

int n_calls = 0;

namespace {

// reap_if_counted - collect finished calls when SIGCHLD was counted.
void reap_if_counted()
{
    if (chld_count != 0)
        reap_children(&n_calls);
}

// start_call - the call of a taken node in a child of its own.
void start_call(node_record *node, config_record *config)
{
    std::string address = fido_address_text(node->addr);
    if (!bsy_is_free(node->addr, 'b', config) || !bsy_is_free(node->addr, 'c', config)) {
        log_msg(4, "%s busy, skipping", address.c_str());
        return;
    }
    ++n_calls;
    config_acquire(config);
    call_args args{node, config};
    pid_t pid = branch(call_child, &args, sizeof args);
    if (pid < 0) {
        config_release(config, 0);
        --n_calls;
        log_msg(1, "cannot branch out");
        pause_seconds(1);
        return;
    }
    log_msg(5, "started client #%i, id=%i", n_calls, static_cast<int>(pid));
    // The child holds its own copy of the reference taken above.
    config_release(config, 0);
}

// wait_for_work - the wait when nobody is left to call; -1 when -p ends the manager.
int wait_for_work(config_record *config)
{
    if (!exit_flag) {
        long remaining = config->rescan_delay;
        std::time_t start = std::time(nullptr);
        while (opt_poll_once || hup_count == 0) {
            if (opt_poll_once)
                hup_count = 0;
            reap_if_counted();
            if (opt_poll_once && n_calls <= 0 && find_node_to_call(config) == nullptr) {
                log_msg(4, "the queue is empty, quitting...");
                return -1;
            }
            pause_seconds(remaining);
            report_stop_signal();
            std::time_t now = std::time(nullptr);
            if (now > start)
                remaining -= static_cast<long>(now - start);
            if (remaining < 1 || exit_flag)
                break;
            start = now;
        }
    }
    reap_if_counted();
    if (!opt_poll_once)
        config->queue_scanned = 0;
    return 0;
}

} // namespace

// client_scan_outbound - the flavour scan, once per record until the next wait.
void client_scan_outbound(config_record *config)
{
    if (config->queue_scanned)
        return;
    queue_free(queue_flavour_only(), config);
    if (config->printq)
        log_msg(-1, "scan\r");
    queue_scan_all(queue_flavour_only(), config);
    config->queue_scanned = 1;
    if (config->printq) {
        queue_print(stderr, config);
        log_msg(-1, "idle\r");
    }
}

// client_manager_status - 1 when -p made a call that failed.
int client_manager_status()
{
    // "narvo -p cfg && ..." must not go on as if the mail had left.
    return opt_poll_once && failed_children > 0 ? 1 : 0;
}

// client_cycle - scan when needed, then start a call or wait.
int client_cycle(config_record *config)
{
    client_scan_outbound(config);
    if (n_calls < config->maxclients) {
        node_record *node = take_node_to_call(config);
        if (node != nullptr) {
            start_call(node, config);
            return 0;
        }
        return wait_for_work(config);
    }
    reap_if_counted();
    pause_seconds(config->call_delay);
    report_stop_signal();
    reap_if_counted();
    return 0;
}
