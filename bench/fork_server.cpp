// fork_server - baselines for answered sessions: a server that forks a child
// per connection.
//
//     bench_fork_server PORT             the child closes the connection and exits
//     bench_fork_server_narvo PORT binkp the child answers one empty binkp session
//
// The first is the floor of any fork-per-connection server.  The second is
// the practical ceiling of a fork-per-session mailer: the program is linked
// from narvo's own objects and shared libraries (so its parent maps and
// relocates what narvo's does, and a fork copies as much), and its child
// answers the empty session that daemon_bench.py's callers make: banner and
// address, M_OK once the password came, M_EOB, then it hangs up.  Neither
// logs, scans or claims anything.  Both listen on 127.0.0.1:PORT until killed;
// daemon_bench.py sets narvo's empty sessions per second against them.
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <signal.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <string_view>

#ifdef NARVO_FOOTPRINT
#include "tools/build_profile.h"
#endif

namespace {

constexpr int m_nul = 0, m_adr = 1, m_pwd = 2, m_ok = 4, m_eob = 5;

// put_frame - one command frame (header with the command bit, command byte, text).
void put_frame(std::string &out, int cmd, std::string_view text)
{
    std::size_t n = text.size() + 1;
    out += static_cast<char>(0x80 | (n >> 8));
    out += static_cast<char>(n & 0xff);
    out += static_cast<char>(cmd);
    out += text;
}

// write_all - the whole buffer, or false.
bool write_all(int fd, const std::string &bytes)
{
    std::size_t done = 0;
    while (done < bytes.size()) {
        ssize_t n = ::write(fd, bytes.data() + done, bytes.size() - done);
        if (n <= 0)
            return false;
        done += static_cast<std::size_t>(n);
    }
    return true;
}

// read_until_cmd - read frames until one carries command cmd; false at the end or an error.
bool read_until_cmd(int fd, int cmd, std::string &buf)
{
    for (;;) {
        while (buf.size() >= 2) {
            std::size_t head = (static_cast<uint8_t>(buf[0]) << 8) | static_cast<uint8_t>(buf[1]);
            std::size_t n = head & 0x7fff;
            if (buf.size() < 2 + n)
                break;
            bool found = (head & 0x8000) != 0 && n > 0 && static_cast<uint8_t>(buf[2]) == cmd;
            buf.erase(0, 2 + n);
            if (found)
                return true;
        }
        char chunk[4096];
        ssize_t got = ::read(fd, chunk, sizeof chunk);
        if (got <= 0)
            return false;
        buf.append(chunk, static_cast<std::size_t>(got));
    }
}

// answer_empty_session - the answering side of a session with nothing to send.
void answer_empty_session(int fd)
{
    std::string out;
    put_frame(out, m_nul, "OPT CRAM-MD5-0123456789abcdef0123456789abcdef");
    put_frame(out, m_nul, "SYS bench");
    put_frame(out, m_nul, "ZYZ bench");
    put_frame(out, m_nul, "LOC bench");
    put_frame(out, m_nul, "NDL 115200,TCP,BINKP");
    put_frame(out, m_nul, "TIME Thu, 1 Jan 2026 00:00:00 +0000");
    put_frame(out, m_nul, "VER bench/1.0 binkp/1.1");
    put_frame(out, m_adr, "2:5020/2@fidonet");
    std::string in;
    if (!write_all(fd, out) || !read_until_cmd(fd, m_pwd, in))
        return;
    out.clear();
    put_frame(out, m_nul, "OPT EXTCMD GZ BZ2");
    put_frame(out, m_ok, "non-secure");
    put_frame(out, m_eob, "");
    if (write_all(fd, out))
        read_until_cmd(fd, m_eob, in);
}

} // namespace

int main(int argc, char **argv)
{
#ifdef NARVO_FOOTPRINT
    // Never called: the reference links in everything narvo's main reaches.
    static int (*volatile keep)(int, char **) = narvo_main;
    (void)keep;
#endif
    if (argc < 2)
        return 2;
    bool binkp = argc > 2 && std::strcmp(argv[2], "binkp") == 0;
    ::signal(SIGCHLD, SIG_IGN); // children are reaped by the kernel
    ::signal(SIGPIPE, SIG_IGN);
    int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    int one = 1;
    ::setsockopt(fd, SOL_SOCKET, SO_REUSEADDR, &one, sizeof one);
    sockaddr_in addr{};
    addr.sin_family = AF_INET;
    addr.sin_port = htons(static_cast<uint16_t>(std::atoi(argv[1])));
    addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    if (::bind(fd, reinterpret_cast<sockaddr *>(&addr), sizeof addr) != 0 ||
        ::listen(fd, SOMAXCONN) != 0) {
        std::perror("fork_server");
        return 1;
    }
    std::printf("listening\n");
    std::fflush(stdout);
    for (;;) {
        int conn = ::accept(fd, nullptr, nullptr);
        if (conn < 0)
            continue;
        pid_t pid = ::fork();
        if (pid == 0 && !binkp) {
            ::close(conn);
            ::_exit(0);
        }
        if (pid == 0) {
            ::close(fd);
            ::setsockopt(conn, IPPROTO_TCP, TCP_NODELAY, &one, sizeof one);
            answer_empty_session(conn);
            ::close(conn);
            std::exit(0);
        }
        ::close(conn);
    }
}
