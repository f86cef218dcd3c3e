// process_flags - storage of the stop request and the server count (see process_flags.h).
#include "tools/process_flags.h"

volatile std::sig_atomic_t exit_flag = 0;
int n_servers = 0;
