// startup - the daemon's entry: command line, configuration, the checks
// and polls, then one of the process roles.
//
// Roles after start-up: one answering session on inherited handles (-i),
// the client manager alone (client only), or the server manager in the
// main process with the client manager forked beside it.  Every start-up
// failure is a fatal log line (exit status 1); the version text and the
// dump exit with 0, the usage text with 1, and -n with 0 after a
// configuration that loaded and the polls asked for, 1 when a poll could
// not be made.
#include "main/startup.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <list>
#include <string>

#include "binkp/session/session_loop.h"
#include "config/config_dump.h"
#include "config/config_record.h"
#include "daemon/platform.h"
#include "daemon/server_manager.h"
#include "ftn/fido_address.h"
#include "ftn/node_table.h"
#include "main/children.h"
#include "outbound/busy_flags.h"
#include "perlhooks/perl_hooks.h"
#include "tools/build_profile.h"
#include "tools/log.h"
#include "tools/pid_file.h"
#include "tools/process_switches.h"
#include "tools/process_title.h"
#include "tools/text_tools.h"
#include "tools/time_helpers.h"

extern char **environ;

namespace {

// Room for the quoted command line of the BEGIN line.
constexpr std::size_t begin_args_size = 128;

// nolog_matches - the logger's view of a configuration's nolog masks.
bool nolog_matches(std::string_view text, const std::list<mask_entry> &nolog)
{
    return mask_list_find(text, nolog) != nullptr;
}

// open_standard_descriptors - put the null device on whichever of 0, 1
// and 2 is closed.
void open_standard_descriptors()
{
    // A supervisor may start us with some of them closed.  Whatever we open
    // next (the log, a configuration file, the pid file, the script) would
    // take the free number, and the -i session, which puts the null device
    // on 0 and 1, or a command started with its own 0, 1 and 2, would
    // silently replace it.  The null device stays inheritable: it stands in
    // for the standard descriptors.
    for (;;) {
        int fd = ::open("/dev/null", O_RDWR);
        if (fd < 0)
            return;
        if (fd > STDERR_FILENO) {
            ::close(fd);
            return;
        }
    }
}

// ignore_signal - SIG_IGN through sigaction; 1 or 0.
int ignore_signal(int signal_number)
{
    struct sigaction action {};
    action.sa_handler = SIG_IGN;
    sigemptyset(&action.sa_mask);
    return ::sigaction(signal_number, &action, nullptr) == 0 ? 1 : 0;
}

// start_perl - load the configured hook script and run its start hooks.
void start_perl(config_record *config)
{
    if (!current_profile().has_perl || config->perl_hooks.empty())
        return;
    if (perl_init(config->perl_hooks, config)) {
        perl_on_start(config);
        perl_config_loaded(config);
    } else if (config->perl_strict) {
        log_fatal("error parsing Perl script %s", config->perl_hooks.c_str());
    }
}

// make_polls - the -P polls, in command-line order; false when any could not be made.
bool make_polls(config_record *config)
{
    bool all_made = true;
    for (const std::string &address : poll_list)
        if (!request_poll(address, config))
            all_made = false;
    poll_list.clear();
    return all_made;
}

// take_pid_file - our pid file, or the end of a start that finds a running daemon.
void take_pid_file(const std::string &path)
{
    // A second start must leave the running daemon's file alone: replacing
    // it would hide that daemon from its stop script, and once its own id
    // is reused the script would signal an unrelated program.
    pid_claim_result claim = claim_pid_file(path);
    if (claim.state == pid_claim::running)
        log_fatal("pid_file %s: narvo already running as pid %lu", path.c_str(), claim.holder);
}

// is_socket - whether fd is a socket.
bool is_socket(int fd)
{
    struct stat st {};
    return ::fstat(fd, &st) == 0 && S_ISSOCK(st.st_mode);
}

// silence_socket_stderr - point a standard error that is a socket at the null device.
void silence_socket_stderr()
{
    // Under inetd standard error is often the connection itself: nothing the
    // logger ("Cannot open ...") or a command writes there may enter the
    // binkp stream.
    if (!is_socket(2))
        return;
    int null_fd = ::open("/dev/null", O_WRONLY | O_CLOEXEC);
    if (null_fd < 0)
        return;
    ::dup2(null_fd, 2);
    if (null_fd > 2)
        ::close(null_fd);
}

// serve_inherited_session - the -i session on the inherited handles; never returns.
[[noreturn]] void serve_inherited_session(config_record *config)
{
    fido_address node_address = empty_fido_address();
    const fido_address *protected_aka = nullptr;
    if (opt_inetd_node != nullptr) {
        if (parse_fido_address(*opt_inetd_node, node_address, &config->domains) &&
            complete_fido_address(node_address, config->akas, &config->domains)) {
            log_msg(3, "Session with %s", fido_address_text(node_address).c_str());
            protected_aka = &node_address;
        } else {
            log_msg(1, "`%s' cannot be parsed as a Fido-style address", opt_inetd_node->c_str());
        }
    }
    if (opt_remote_addr == nullptr) {
        if (const char *ssh = std::getenv("SSH_CONNECTION")) {
            std::string client(ssh);
            client = client.substr(0, client.find(' '));
            set_opt_remote_addr(client);
        }
    }
    if (inetd_handles[0] == -1)
        inetd_handles[0] = ::fcntl(0, F_DUPFD_CLOEXEC, 3);
    if (inetd_handles[1] == -1)
        inetd_handles[1] = ::fcntl(1, F_DUPFD_CLOEXEC, 3);

    int null_fd = ::open("/dev/null", O_RDWR | O_CLOEXEC);
    if (null_fd >= 0) {
        ::dup2(null_fd, 0);
        ::dup2(null_fd, 1);
        if (null_fd > 2)
            ::close(null_fd);
    }
    run_session(inetd_handles[0], inetd_handles[1], nullptr, protected_aka, nullptr, nullptr,
                opt_remote_addr ? opt_remote_addr->c_str() : nullptr, config);
    ::close(inetd_handles[1]);
    std::exit(0);
}

} // namespace

// narvo_main - start-up in its fixed order, then the process roles.
int narvo_main(int argc, char **argv)
{
    open_standard_descriptors();
    const build_profile &profile = current_profile();
    own_pid = ::getpid();
    set_log_nolog_matcher(nolog_matches);
    std::unique_ptr<string_vector> parse_copy = copy_string_vector(argc, argv);
    std::optional<std::string> config_name = parse_command_line(parse_copy->argc(), parse_copy->argv());
    ::tzset();
    if (opt_inetd)
        silence_socket_stderr();

    if (opt_poll_once && opt_server)
        log_fatal("-p and -s cannot be used together");
    if (!opt_client && !opt_server)
        opt_client = opt_server = 1;
    node_table_init();

    if (!config_name) {
        if (opt_verbose >= 1) {
            print_version(opt_verbose);
            std::exit(0);
        }
        if (argc <= 1)
            print_usage();
        log_fatal("%s: invalid command line: config name must be specified",
              std::string(file_name_part(argv[0])).c_str());
    }

    current_config = load_config(*config_name);
    if (current_config == nullptr)
        log_fatal("error in configuration, aborting");
    config_record *config = current_config;
    if (opt_dump) {
        dump_config(config);
        std::fflush(stdout);
        std::exit(0);
    }
    set_log_settings(config->loglevel, config->conlog, config->log, &config->nolog);

    char args_text[begin_args_size];
    join_args_quoted(args_text, sizeof args_text, argv + 1);
    log_msg(4, "BEGIN, narvo/1.1a-115%s%s", os_tag(), args_text);

    bsy_list_init();
    process_title_init(argc, argv, environ, random_tag());

    if (!set_signal_handlers())
        log_fatal("cannot install break handlers");
    // A write to a connection the peer closed must fail, not kill us.
    ignore_signal(SIGPIPE);

    start_perl(config);

    if (!profile.single_task)
        install_hup_or_child(SIGCHLD);

    bool polls_made = make_polls(config);

    // A check that passed is no failure: `narvo -n cfg && reload` must
    // reload.  A poll that could not be made is (it was logged above).
    if (opt_check_only) {
        log_msg(2, "Exit on option '-n'");
        std::exit(polls_made ? 0 : 1);
    }

    if (opt_inetd)
        serve_inherited_session(config);

    if (!profile.single_task)
        install_hup_or_child(SIGHUP);

    if (opt_client && !opt_server) {
        clientmgr(nullptr);
        std::exit(0);
    }

    servmgr_pid = own_pid;
    // The pid file comes before the client manager, so that a start that
    // finds a running daemon has placed no call.  The single-task branch
    // runs the client manager to the end of the process: there only the
    // server manager alone (-s) writes one.
    if (!config->pid_file.empty() && !(opt_client && profile.single_task))
        take_pid_file(config->pid_file);
    if (opt_client) {
        clientmgr_pid = branch(clientmgr, nullptr, 0);
        if (clientmgr_pid < 0)
            log_fatal("cannot branch out");
    }

    return servmgr();
}
