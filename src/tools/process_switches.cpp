// process_switches - storage of the process-wide switches.
//
// The command line (src/main) sets them; they are stored in the lowest
// library so that every program and every unit-test program links against
// one copy, whichever folders it uses.
#include "tools/process_switches.h"

int opt_check_changes = 0;
int opt_client = 0;
int opt_server = 0;
int opt_poll_once = 0;
int opt_quiet = 0;
int opt_verbose = 0;
int opt_dump = 0;
int opt_no_md5 = 0;
int opt_no_crypt = 0;
int opt_check_only = 0;
std::string *opt_remote_addr = nullptr;
std::string *opt_inetd_node = nullptr;
std::list<std::string> poll_list;
int inetd_handles[2] = {-1, -1};
pid_t clientmgr_pid = 0;
pid_t servmgr_pid = 0;
volatile std::sig_atomic_t hup_count = 0;
volatile std::sig_atomic_t chld_count = 0;

namespace {
std::string remote_addr_storage;
std::string inetd_node_storage;
} // namespace

// reset_process_switches - every switch back to its start value.
void reset_process_switches()
{
    opt_check_changes = opt_client = opt_server = opt_poll_once = opt_quiet = 0;
    opt_verbose = opt_dump = opt_no_md5 = opt_no_crypt = opt_check_only = opt_inetd = 0;
    opt_remote_addr = nullptr;
    opt_inetd_node = nullptr;
    poll_list.clear();
    inetd_handles[0] = inetd_handles[1] = -1;
    clientmgr_pid = servmgr_pid = 0;
    hup_count = 0;
    chld_count = 0;
}

// set_opt_remote_addr - keep a copy of the remote address text.
void set_opt_remote_addr(std::string_view text)
{
    remote_addr_storage.assign(text);
    opt_remote_addr = &remote_addr_storage;
}

// set_opt_inetd_node - keep a copy of the -f node text.
void set_opt_inetd_node(std::string_view text)
{
    inetd_node_storage.assign(text);
    opt_inetd_node = &inetd_node_storage;
}
