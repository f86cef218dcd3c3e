// command_line - the switches, the configuration name, the socket argument
// of `-i`, and the usage and version texts.
//
// The option parser may reorder the vector it is given, so start-up hands
// it a copy.  A rejected switch ends the process with status 1 after the
// parser's own complaint; an unknown "--word" and a bad socket argument are
// fatal log lines.
#include "main/startup.h"

#include <fcntl.h>
#include <getopt.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string_view>

#include "tools/build_profile.h"
#include "tools/log.h"
#include "tools/process_switches.h"
#include "tools/text.h"
#include "tools/text_tools.h"

namespace {

// program_name - the file name part of argv[0] for messages.
std::string program_name(char **argv)
{
    return std::string(file_name_part(argv && argv[0] ? argv[0] : "narvo"));
}

// import_socket - make an inherited socket number usable as a handle of our own.
void import_socket(const char *text)
{
    errno = 0;
    long number = std::strtol(text, nullptr, 10);
    if (number == 0 && !ascii_is_digit(text[0]))
        log_fatal("%s: bad socket number", text);
    bool in_range = errno != ERANGE && number >= 0 && number <= 0x7fffffff;
    int fd = in_range ? static_cast<int>(number) : -1;
    if (fd < 0 || ::fcntl(fd, F_GETFD) < 0)
        log_fatal("_impsockhandle: %s", std::strerror(fd < 0 ? EBADF : errno));
    // A handle of 3 or above survives the null-device redirection of 0 and 1.
    int own = ::fcntl(fd, F_DUPFD_CLOEXEC, 3);
    if (own < 0)
        log_fatal("_impsockhandle: %s", std::strerror(errno));
    // The inherited number stays open too: commands the session starts
    // must not inherit it, or a command left running holds the connection.
    ::fcntl(fd, F_SETFD, FD_CLOEXEC);
    inetd_handles[0] = inetd_handles[1] = own;
}

} // namespace

// parse_command_line - switches into the process-wide variables.
std::optional<std::string> parse_command_line(int argc, char **argv)
{
    const build_profile &profile = current_profile();
    // The parser keeps the character of its last complaint in optopt and
    // does not set it for a valid switch, so "-?" cannot be told from a
    // rejected switch by '?' alone.  Leaving '?' out of the option string
    // makes "-?" a rejected switch whose optopt is always '?'; the leading
    // ':' lets us word the parser's complaints ourselves.
    std::string options = ":";
    for (char c : profile.option_string)
        if (c != '?')
            options += c;
    optind = 0; // a full reset of the parser's state
    opterr = 0;
    for (;;) {
        int c = ::getopt(argc, argv, options.c_str());
        if (c == -1)
            break;
        switch (c) {
        case 'C': opt_check_changes = 1; break;
        case 'c': opt_client = 1; break;
        case 's': opt_server = 1; break;
        case 'p': opt_client = 1; opt_poll_once = 1; break;
        case 'q': opt_quiet = 1; break;
        case 'v': ++opt_verbose; break;
        case 'd': ++opt_dump; break;
        case 'm': opt_no_md5 = 1; opt_no_crypt = 1; break;
        case 'r': opt_no_crypt = 1; break;
        case 'n': opt_check_only = 1; break;
        case 'i': opt_inetd = 1; break;
        case 'a': set_opt_remote_addr(optarg); break;
        case 'f': set_opt_inetd_node(optarg); break;
        case 'P': poll_list.emplace_back(optarg); break;
        case 'h': print_usage();
        case '-':
            if (std::string_view(optarg) == "help")
                print_usage();
            log_fatal("%s: --%s: unknown command line switch", program_name(argv).c_str(), optarg);
        case '?':
            if (optopt == '?' && profile.option_string.find('?') != std::string_view::npos) {
                opt_check_only = 1; // "-?" asks for the same as -n
                break;
            }
            std::fprintf(stderr, "%s: invalid option -- '%c'\n", argv[0], optopt);
            std::exit(1);
        case ':':
            std::fprintf(stderr, "%s: option requires an argument -- '%c'\n", argv[0], optopt);
            std::exit(1);
        default:
            std::exit(1);
        }
    }
    if (optind >= argc)
        return std::nullopt;
    std::string config_name = argv[optind];
    int after = argc - optind - 1;
    if (after >= 1) {
        if (profile.has_inetd)
            import_socket(argv[argc - 1]);
        if (after > 1 || !profile.has_inetd)
            log_msg(1, "Extra parameters ignored");
    }
    return config_name;
}

// version_line - the program name, version, build time and platform.
std::string version_line()
{
    char line[160];
    std::snprintf(line, sizeof line, "Narvo 1.1a-115 (%s %s%s)", __DATE__, __TIME__, os_tag());
    return line;
}

// print_version - the version text of -v and -vv.
void print_version(int verbose)
{
    const build_profile &profile = current_profile();
    std::printf("%s\n", version_line().c_str());
    if (verbose >= 2)
        std::printf("%.*s\n%.*s\n", static_cast<int>(profile.compilation_flags.size()),
                    profile.compilation_flags.data(), static_cast<int>(profile.facilities.size()),
                    profile.facilities.data());
    std::fflush(stdout);
}

// print_usage - the usage text, then exit status 1.
void print_usage()
{
    const build_profile &profile = current_profile();
    // Each program lists only the switches it accepts, under its own name:
    // the single-task program has no -i, -f or -a.
    std::printf("%.*s\n", static_cast<int>(profile.usage_line.size()), profile.usage_line.data());
    std::fputs("  -C       reload on config change\n"
               "  -c       run client only\n",
               stdout);
    if (profile.has_inetd)
        std::fputs("  -i       run server on stdin/stdout pipe (by inetd or other)\n"
                   "  -f node  run server protected session with this node\n"
                   "  -a ip    assume remote address when running with '-i' switch\n",
                   stdout);
    std::fputs("  -P node  poll a node\n"
               "  -p       run client only, poll, quit\n"
               "  -q       be quiet\n"
               "  -r       disable crypt traffic\n"
               "  -s       run server only\n"
               "  -v       be verbose / dump version and quit\n"
               "  -vv      dump version with compilation flags and quit\n"
               "  -d       dump parsed config and exit\n"
               "  -m       disable CRAM-MD5 authorization\n"
               "  -n       don't run narvo-client and narvo-server (check config, make polls)\n"
               "  -h       print this help\n"
               "\n",
               stdout);
    const int name_size = static_cast<int>(profile.program_name.size());
    const char *name = profile.program_name.data();
    std::printf("  config   the configuration file; '%.*s -d config' shows how it was read\n"
                "\n"
                "%.*s carries FidoNet mail over binkp/1.1.  Logging goes to the file named\n"
                "by the 'log' keyword, or by the NARVO_LOG environment variable.\n",
                name_size, name, name_size, name);
    std::fflush(stdout);
    std::exit(1);
}
