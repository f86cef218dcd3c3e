// process_model_pending - stand-in for the forking process model until it
// is built: no child is started and no stop signal is caught yet.
#include "daemon/platform.h"

#include "tools/log.h"

// branch - not built yet: reports it and fails, so callers take their failure path.
pid_t branch(void (*)(void *), const void *, std::size_t)
{
    log_msg(1, "branch: the process model is not built yet");
    return -1;
}

// clientmgr - not built yet: reports it and returns.
void clientmgr(void *)
{
    log_msg(1, "clientmgr: the client manager is not built yet");
}

// set_signal_handlers - not built yet; start-up goes on with default signal actions.
int set_signal_handlers()
{
    log_msg(5, "set_signal_handlers: stop-signal handling is not built yet");
    return 1;
}
