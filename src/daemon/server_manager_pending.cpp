// server_manager_pending - stand-in for the server manager until it is built.
#include "tools/log.h"

void servmgr();

// servmgr - not built yet: reports it and returns, so main ends with status 0.
void servmgr()
{
    log_msg(1, "servmgr: the server manager is not built yet");
}
