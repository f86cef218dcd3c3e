// fork_server - the floor for answered sessions: a server that forks a
// child per connection, which closes it and exits at once.
//
//     bench_fork_server PORT       listens on 127.0.0.1:PORT until killed
//
// daemon_bench.py sets narvo's empty sessions per second against it.
#include <netinet/in.h>
#include <signal.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>

int main(int argc, char **argv)
{
    if (argc < 2)
        return 2;
    ::signal(SIGCHLD, SIG_IGN); // children are reaped by the kernel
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
        if (pid == 0) {
            ::close(conn);
            ::_exit(0);
        }
        ::close(conn);
    }
}
