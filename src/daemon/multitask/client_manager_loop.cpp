// client_manager_loop - the forking program's client manager: one cycle
// after another, each call in a child, a reload check after every turn.
//
// It ends after "downing clientmgr..." (only -p gets there), with status 1
// when any of its calls failed and 0 otherwise, or through the fatal line
// of a stop signal, which the server manager sends it when that ends.
#include "daemon/platform.h"

#include <unistd.h>

#include <csignal>
#include <cstdlib>

#include "config/config_record.h"
#include "daemon/client_manager.h"
#include "daemon/process_model.h"
#include "daemon/signal_wait.h"
#include "main/children.h"
#include "tools/log.h"
#include "tools/process_flags.h"
#include "tools/process_switches.h"
#include "tools/process_title.h"

// clientmgr - the client manager; never returns.
void clientmgr(void *)
{
    clientmgr_pid = 0;
    clientmgr_self_pid = ::getpid();
    install_hup_or_child(SIGCHLD);
    block_wait_signals();
    config_record *config = config_acquire_current();
    process_title_set("client manager");
    log_msg(4, "clientmgr started");
    for (;;) {
        report_stop_signal();
        if (config != current_config) {
            config_release(config, 0);
            config = config_acquire_current();
        }
        int rc = client_cycle(config);
        report_stop_signal();
        if (rc != 0 || exit_flag)
            break;
        if (!opt_poll_once)
            reload_config_if_changed();
    }
    log_msg(5, "downing clientmgr...");
    config_release(config, 0);
    std::exit(client_manager_status());
}
