// client_manager_loop - the single-task client manager: scan the outbound,
// take the best node, run its call to the end right here, wait when
// nobody is left to call, and check for a reload after every turn.
//
// A call runs inside the loop, so calls never overlap and the count of
// running calls is back to its old value when `branch` returns (the call
// body lowers it).  The loop ends after the current call or wait once a
// stop signal set exit_flag, and with -p when the queue is empty; either
// way it logs "downing clientmgr..." and ends the process with status 0,
// or 1 with -p when any of its calls failed.
// A failed start of a call is logged ("cannot branch out") and retried
// after a second.
#include "daemon/platform.h"

#include <cstdlib>
#include <ctime>

#include "config/config_record.h"
#include "daemon/client_manager.h"
#include "daemon/process_model.h"
#include "ftn/fido_address.h"
#include "ftn/node_table.h"
#include "outbound/busy_flags.h"
#include "outbound/node_choice.h"
#include "tools/log.h"
#include "tools/process_flags.h"
#include "tools/process_switches.h"
#include "tools/process_title.h"

namespace {

enum class turn_end { go_on, leave };

// run_call - the call of a taken node, now; a node found busy is skipped.
void run_call(node_record *node, config_record *config)
{
    if (!bsy_is_free(node->addr, 'b', config) || !bsy_is_free(node->addr, 'c', config)) {
        log_msg(4, "%s busy, skipping", fido_address_text(node->addr).c_str());
        return;
    }
    ++n_calls;
    config_acquire(config);   // the call body lets go of it
    call_args args{node, config};
    if (branch(call_child, &args, sizeof args) < 0) {
        config_release(config, 0);
        --n_calls;
        log_msg(1, "cannot branch out");
        idle_sleep(1);
        return;
    }
    log_msg(5, "started client #%i, id=%i", n_calls, 0);
}

// after_turn - the end of a turn that ran a call or waited for one to finish.
turn_end after_turn()
{
    if (exit_flag)
        return turn_end::leave;
    if (!opt_poll_once)
        reload_config_if_changed();
    return turn_end::go_on;
}

// wait_for_work - the wait when nobody is left to call.
turn_end wait_for_work(config_record *config)
{
    long remaining = config->rescan_delay;
    std::time_t start = std::time(nullptr);
    for (;;) {
        if (exit_flag)
            return turn_end::leave;
        if (opt_poll_once && n_calls <= 0 && find_node_to_call(config) == nullptr) {
            log_msg(4, "the queue is empty, quitting...");
            return turn_end::leave;
        }
        idle_sleep(remaining > 0 ? static_cast<unsigned>(remaining) : 0);
        std::time_t now = std::time(nullptr);
        if (now > start)
            remaining -= static_cast<long>(now - start);
        if (remaining < 1 || exit_flag)
            break;
        start = now;
    }
    if (opt_poll_once)
        return exit_flag ? turn_end::leave : turn_end::go_on;
    config->queue_scanned = 0;
    return after_turn();
}

// client_turn - one turn: a call, a wait for work, or the call-delay pause.
turn_end client_turn(config_record *config)
{
    client_scan_outbound(config);
    if (n_calls < config->maxclients) {
        node_record *node = take_node_to_call(config);
        if (node == nullptr)
            return wait_for_work(config);
        run_call(node, config);
        return after_turn();
    }
    // Only with maxclients 0: a call has always ended when branch returns.
    idle_sleep(config->call_delay > 0 ? static_cast<unsigned>(config->call_delay) : 0);
    return after_turn();
}

} // namespace

// clientmgr - the client manager; ends the process (status 0, or 1 after a failed call of -p).
void clientmgr(void *)
{
    config_record *config = config_acquire_current();
    process_title_set("client manager");
    log_msg(4, "clientmgr started");
    for (;;) {
        if (config != current_config) {
            config_release(config, 0);
            config = config_acquire_current();
        }
        if (client_turn(config) == turn_end::leave)
            break;
    }
    report_stop_signal();
    log_msg(5, "downing clientmgr...");
    config_release(config, 0);
    std::exit(client_manager_status());
}
