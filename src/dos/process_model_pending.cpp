// process_model_pending - stand-in for the single-task process model until
// it is built.
#include "daemon/platform.h"

#include "tools/log.h"

#include <unistd.h>

#include <cstdint>

// branch - not built yet: reports it and fails, so callers take their failure path.
pid_t branch(void (*)(void *), const void *, std::size_t)
{
    log_msg(1, "branch: the single-task process model is not built yet");
    return -1;
}

// clientmgr - not built yet: reports it and returns.
void clientmgr(void *)
{
    log_msg(1, "clientmgr: the single-task client manager is not built yet");
}

// set_signal_handlers - not built yet; start-up goes on with default signal actions.
int set_signal_handlers()
{
    log_msg(5, "set_signal_handlers: stop-signal handling is not built yet");
    return 1;
}

// run_piped - the single-task program cannot start a command without waiting for it.
pid_t run_piped(std::string_view command, int *, int *, int *)
{
    log_msg(1, "Cannot execute '%.*s': %s", static_cast<int>(command.size()), command.data(),
            "Function not implemented");
    return -1;
}

// get_free_space_kb - not built yet: unknown, so a free-space check passes.
std::uint32_t get_free_space_kb(std::string_view)
{
    return UINT32_MAX;
}

// idle_sleep - not built yet: a plain sleep of the whole time.
void idle_sleep(unsigned seconds)
{
    ::sleep(seconds);
}
