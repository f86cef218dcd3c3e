// process_identity - storage of the process id and the `-i` mode flag that
// every log line consults.
#include "tools/process_identity.h"

pid_t own_pid = 0;
int opt_inetd = 0;
