// net_test_support - fixtures shared by the resolver, SRV and proxy tests:
// the program profile, a captured log file, temp directories, real
// service programs started as children, and a target server on loopback.
#pragma once

#include "net/addr_info.h"
#include "support/argv_of.h"
#include "support/file_text.h"
#include "support/temp_dir.h"
#include "support/test_profile.h"
#include "tools/log.h"

#include <algorithm>
#include <arpa/inet.h>
#include <atomic>
#include <csignal>
#include <fcntl.h>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <memory>
#include <netdb.h>
#include <gtest/gtest.h>
#include <netinet/in.h>
#include <poll.h>
#include <resolv.h>
#include <spawn.h>
#include <sstream>
#include <string>
#include <sys/socket.h>
#include <sys/wait.h>
#include <thread>
#include <unistd.h>
#include <vector>

extern char **environ;

// install_net_profile - narvo's resolver facts, or narvo-single's.
inline void install_net_profile(bool single = false) {
    // The single-task resolver facts on narvo's text limits.
    static constexpr build_profile dos = profile_with(narvo_test_profile, [](build_profile &p) {
        p.has_srv_lookup = false;
        p.single_task = true;
        p.ipv6 = true;
    });
    install_build_profile(single ? dos : narvo_test_profile);
}

// log_capture - every line up to level 10 goes to a file of its own.
class log_capture {
public:
    log_capture() : file_(dir_.path() / "narvo.log") { set_log_settings(10, -100, file_.string(), nullptr); }
    ~log_capture() { set_log_settings(1, -100, "", nullptr); }
    std::string text() const { return read_file(file_); }
    bool has(const std::string &fragment) const { return text().find(fragment) != std::string::npos; }

private:
    temp_dir dir_{"narvo-net-"};
    std::filesystem::path file_;
};

// dotted - the IPv4 address of a result node as text.
inline std::string dotted(const net_addrinfo *ai) {
    char text[INET_ADDRSTRLEN];
    inet_ntop(AF_INET, &reinterpret_cast<const sockaddr_in *>(ai->ai_addr)->sin_addr, text, sizeof text);
    return text;
}

// port_of - the port of an IPv4 result node.
inline unsigned port_of(const net_addrinfo *ai) {
    return ntohs(reinterpret_cast<const sockaddr_in *>(ai->ai_addr)->sin_port);
}

// loopback_address - 127.0.0.1:port as a socket address.
inline sockaddr_in loopback_address(int port = 0) {
    sockaddr_in sin{};
    sin.sin_family = AF_INET;
    sin.sin_port = htons(static_cast<uint16_t>(port));
    sin.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    return sin;
}

// bind_loopback - bind the socket to 127.0.0.1 on a port the system picks; that port.
inline int bind_loopback(int fd) {
    sockaddr_in sin = loopback_address();
    bind(fd, reinterpret_cast<sockaddr *>(&sin), sizeof sin);
    socklen_t len = sizeof sin;
    getsockname(fd, reinterpret_cast<sockaddr *>(&sin), &len);
    return ntohs(sin.sin_port);
}

// free_port - a loopback port no one listens on right now.
inline int free_port(int type = SOCK_STREAM) {
    int fd = socket(AF_INET, type, 0);
    int port = bind_loopback(fd);
    close(fd);
    return port;
}

// connect_loopback - a connected TCP socket to 127.0.0.1:port, or -1.
inline int connect_loopback(int port) {
    int fd = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    sockaddr_in sin = loopback_address(port);
    if (connect(fd, reinterpret_cast<sockaddr *>(&sin), sizeof sin) != 0) {
        close(fd);
        return -1;
    }
    return fd;
}

// wait_for_tcp - until something accepts on the port (readiness, not timing).
inline bool wait_for_tcp(int port) {
    for (int i = 0; i < 400; ++i) {
        int fd = connect_loopback(port);
        if (fd >= 0) {
            close(fd);
            return true;
        }
        usleep(25000);
    }
    return false;
}

// program_found - the service program is installed.
inline bool program_found(const std::string &path) { return access(path.c_str(), X_OK) == 0; }

// child_process - a real service program, stopped when the test ends.
class child_process {
public:
    explicit child_process(const std::vector<std::string> &argv) {
        argv_of args(argv);
        // The services' own chatter would bury the test output.
        posix_spawn_file_actions_t actions;
        posix_spawn_file_actions_init(&actions);
        posix_spawn_file_actions_addopen(&actions, 1, "/dev/null", O_WRONLY, 0);
        posix_spawn_file_actions_addopen(&actions, 2, "/dev/null", O_WRONLY, 0);
        if (posix_spawn(&pid_, args.argv()[0], &actions, nullptr, args.argv(), environ) != 0)
            pid_ = -1;
        posix_spawn_file_actions_destroy(&actions);
    }
    ~child_process() {
        // A child already reaped by running() is gone: its pid may be someone else's now.
        if (pid_ > 0 && !ended_) {
            kill(pid_, SIGTERM);
            // tinyproxy can miss a SIGTERM that arrives while it waits for
            // connections; a stuck service must not hang the whole suite.
            int status = 0;
            for (int i = 0; i < 400 && waitpid(pid_, &status, WNOHANG) == 0; ++i)
                usleep(25000);
            if (waitpid(pid_, &status, WNOHANG) == 0) {
                kill(pid_, SIGKILL);
                waitpid(pid_, &status, 0);
            }
        }
    }
    child_process(const child_process &) = delete;
    child_process &operator=(const child_process &) = delete;
    pid_t pid() const { return pid_; }
    bool running() const {
        int status = 0;
        if (pid_ <= 0 || ended_)
            return false;
        if (waitpid(pid_, &status, WNOHANG) == 0)
            return true;
        ended_ = true;
        return false;
    }

private:
    pid_t pid_ = -1;
    mutable bool ended_ = false;
};

// target_server - the node behind the proxy: greets every connection with
// a line naming the port it was reached on, so a test sees where the
// tunnel really ends.
class target_server {
public:
    explicit target_server(const char *address = "127.0.0.1", int port = 0) {
        fd_ = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
        int one = 1;
        setsockopt(fd_, SOL_SOCKET, SO_REUSEADDR, &one, sizeof one);
        sockaddr_in sin{};
        sin.sin_family = AF_INET;
        inet_pton(AF_INET, address, &sin.sin_addr);
        sin.sin_port = htons(static_cast<uint16_t>(port));
        bind(fd_, reinterpret_cast<sockaddr *>(&sin), sizeof sin);
        socklen_t len = sizeof sin;
        getsockname(fd_, reinterpret_cast<sockaddr *>(&sin), &len);
        port_ = ntohs(sin.sin_port);
        listen(fd_, 16);
        thread_ = std::thread([this] { serve(); });
    }
    ~target_server() {
        stop_ = true;
        shutdown(fd_, SHUT_RDWR);
        thread_.join();
        for (auto &t : conns_)
            t.join();
        close(fd_);
    }
    int port() const { return port_; }
    std::string greeting() const { return "NARVO-TARGET " + std::to_string(port_) + "\n"; }

private:
    void serve() {
        while (!stop_) {
            int c = accept(fd_, nullptr, nullptr);
            if (c < 0)
                return;
            conns_.emplace_back([this, c] { greet(c); });
        }
    }
    // greet - send the greeting, then read until the peer is done, so the
    // close never resets a connection whose request is still unread.
    void greet(int c) {
        std::string g = greeting();
        send(c, g.data(), g.size(), MSG_NOSIGNAL);
        shutdown(c, SHUT_WR);
        timeval tv{20, 0};
        setsockopt(c, SOL_SOCKET, SO_RCVTIMEO, &tv, sizeof tv);
        char buf[512];
        while (recv(c, buf, sizeof buf, 0) > 0) {
        }
        close(c);
    }
    std::vector<std::thread> conns_;
    int fd_ = -1;
    int port_ = 0;
    std::atomic<bool> stop_{false};
    std::thread thread_;
};

// read_line - one line from a socket (up to '\n' or the end).
inline std::string read_line(int fd) {
    std::string line;
    char c;
    while (line.size() < 200) {
        pollfd pfd{fd, POLLIN, 0};
        if (poll(&pfd, 1, 20000) <= 0)
            break;
        if (recv(fd, &c, 1, 0) != 1)
            break;
        line.push_back(c);
        if (c == '\n')
            break;
    }
    return line;
}

// point_resolver_at - this process's resolver asks 127.0.0.1:port only
// (res_search and host-by-name lookups both use this state); res_init()
// alone brings the system's settings back.
inline void point_resolver_at(int port) {
    res_init();
    _res.nscount = 1;
    _res.nsaddr_list[0].sin_family = AF_INET;
    _res.nsaddr_list[0].sin_port = htons(static_cast<uint16_t>(port));
    _res.nsaddr_list[0].sin_addr.s_addr = htonl(INADDR_LOOPBACK);
}

// free_dns_port - a loopback port free for UDP and for TCP alike: dnsmasq
// takes both, and a port free only for UDP may be some other test's
// listener on TCP.
inline int free_dns_port() {
    for (int i = 0; i < 50; ++i) {
        int udp = socket(AF_INET, SOCK_DGRAM, 0);
        int candidate = bind_loopback(udp);
        int tcp = socket(AF_INET, SOCK_STREAM, 0);
        sockaddr_in sin = loopback_address(candidate);
        bool both = bind(tcp, reinterpret_cast<sockaddr *>(&sin), sizeof sin) == 0;
        close(tcp);
        close(udp);
        if (both)
            return candidate;
    }
    return free_port(SOCK_DGRAM);
}

// start_name_server - dnsmasq with argv (whose "--port=" word is filled in
// here) serving probe_name, and this process's resolver pointed at it; null
// when it never answered.  The port is free when chosen, but any process's
// next lookup may take it as its own source port before dnsmasq binds it:
// a server that ended at once is started again on another port.
inline std::unique_ptr<child_process> start_name_server(std::vector<std::string> argv,
                                                        const char *probe_name, int *port_out = nullptr) {
    auto port_word = std::find(argv.begin(), argv.end(), std::string("--port="));
    for (int attempt = 0; attempt < 5; ++attempt) {
        int port = free_dns_port();
        *port_word = "--port=" + std::to_string(port);
        auto server = std::make_unique<child_process>(argv);
        point_resolver_at(port);
        for (int i = 0; i < 400 && server->running() && gethostbyname(probe_name) == nullptr; ++i)
            usleep(25000);
        if (server->running()) {
            if (port_out != nullptr)
                *port_out = port;
            return server;
        }
    }
    return nullptr;
}
