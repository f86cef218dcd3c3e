// proxy_connect - client side of HTTP CONNECT, SOCKS4 and SOCKS5.
//
// Offers proxy_connect and proxy_connect_with.  The exchange runs on the
// caller's connected socket: first the HTTP proxy (basic or NTLM
// authorisation) when `proxy` is set, then the SOCKS server (directly, or
// through the HTTP tunnel) when `socks` is set.  Replies are read one byte
// at a time, each byte waited for up to `timeout` seconds, so no byte of
// the tunnel that follows is consumed.  Every failure is logged here and
// returns 1 with errno EACCES (a SOCKS5 port that does not resolve leaves
// errno as it was).  Passwords never appear in a log line.
#include "net/proxy_connect.h"

#include "config/config_record.h"
#include "net/base64.h"
#include "net/ntlm.h"
#include "net/resolver.h"
#include "tools/log.h"
#include "tools/text.h"

#include <arpa/inet.h>
#include <cerrno>
#include <climits>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fcntl.h>
#include <netinet/in.h>
#include <poll.h>
#include <string>
#include <sys/socket.h>
#include <unistd.h>

namespace {

// One byte of the buffer size stays free in the request limit, which also caps the stored proxy
// and SOCKS texts. The reply limit is one lower still, 1022 against 1023.
constexpr std::size_t request_max = proxy_buffer_size - 1;
constexpr std::size_t reply_max = proxy_buffer_size - 2;
constexpr const char *socks_default_port = "1080";

// Poll failures and receive failures stay apart because read_byte logs them at different levels (4
// and 2); closed means recv returned 0, an orderly end of stream.
enum class wait_result { ok, timeout, poll_error, closed, read_error };

// Log texts of one kind of server for the per-byte reads.
struct read_texts {
    // The poll_error and read_error texts are passed to log_msg as the format itself, so each must
    // hold exactly one %s for the strerror text. The timeout and closed texts are printed through
    // "%s" and take no argument.
    const char *timeout;
    const char *poll_error;
    const char *closed;
    const char *read_error;
    // When set, a receive error logs the closed text as a second line after the error line.
    bool read_error_also_closed;
};

constexpr read_texts http_texts{"proxy timeout...", "proxy error: %s", "Connection closed by proxy...",
                                "Proxy error: %s", false};
constexpr read_texts socks_texts{"socks timeout...", "socks error: %s", "connection closed by socks server...",
                                 "socks error: %s", true};

// before_slash - the text up to its first '/'.
std::string_view before_slash(std::string_view text) { return text.substr(0, text.find('/')); }

// after_slash - what follows the first '/', and whether there was one.
std::string_view after_slash(std::string_view text, bool &has) {
    // For "gw:1080/bob/pw" the result is "bob/pw". For "gw:1080/" the result is empty but `has` is
    // true; socks_exchange depends on that difference, since a bare trailing slash selects SOCKS5
    // without a login.
    std::size_t slash = text.find('/');
    has = slash != std::string_view::npos;
    return has ? text.substr(slash + 1) : std::string_view{};
}

// numeric_port - the port number of a service text (a name or a number).
bool numeric_port(const std::string &port_text, unsigned &port, int &code) {
    net_addrinfo hints = tcp_hints(AF_INET, AI_PASSIVE);
    net_addrinfo *raw = nullptr;
    code = getaddrinfo_v4(nullptr, port_text.c_str(), &hints, &raw);
    addrinfo_list list(raw);
    // A zero code with an empty list also counts as failure, so the address below is never read
    // through a null entry.
    if (code != 0 || !list)
        return false;
    // The port sits in network byte order inside a family-specific structure, so the family
    // decides the cast before ntohs.
    if (list->ai_addr->sa_family == AF_INET6)
        port = ntohs(reinterpret_cast<const sockaddr_in6 *>(list->ai_addr)->sin6_port);
    else
        port = ntohs(reinterpret_cast<const sockaddr_in *>(list->ai_addr)->sin_port);
    return true;
}

// request_for_log - the request with the values of authorisation lines cut.
std::string request_for_log(const std::string &request) {
    // Works line by line and keeps the scheme word: "Proxy-Authorization: basic Ym9iOnB3" is
    // logged as "Proxy-Authorization: basic". The match is case-sensitive and fits the spelling
    // http_exchange writes; a header added there under another name would be logged with its
    // value.
    std::string out;
    std::size_t pos = 0;
    static constexpr std::string_view header = "Proxy-Authorization: ";
    while (pos < request.size()) {
        std::size_t eol = request.find('\n', pos);
        std::size_t end = eol == std::string::npos ? request.size() : eol + 1;
        std::string_view line(request.data() + pos, end - pos);
        if (line.substr(0, header.size()) == header) {
            // The search starts behind the header name, so it finds the space after the scheme and
            // not the one after the colon.
            std::size_t scheme_end = line.find(' ', header.size());
            out.append(line.substr(0, scheme_end == std::string_view::npos ? line.size() : scheme_end));
            out.append("\r\n");
        } else {
            out.append(line);
        }
        pos = end;
    }
    return out;
}

// ends_header_block - the reply read so far ends with an empty line.
bool ends_header_block(const std::string &reply) {
    // Called after each byte, so only the tail needs testing. Bare line feeds are accepted as well
    // as CRLF pairs, and the length tests keep the offsets from going below zero on short replies.
    std::size_t n = reply.size();
    return (n >= 4 && reply.compare(n - 4, 4, "\r\n\r\n") == 0) || (n >= 2 && reply.compare(n - 2, 2, "\n\n") == 0);
}

// Holds one exchange on a borrowed descriptor: it never closes sock_, though reconnect may put a
// new connection behind the same number. The HTTP step and the SOCKS step share that descriptor
// and the byte-wise readers, so each step must consume its reply exactly before the next one
// sends. host_ and port_ are copies, while proxy_, socks_ and settings_ refer to the caller's
// data, which must outlive the object.
class tunnel {
public:
    tunnel(int sock, std::string_view host, std::string_view port, const proxy_settings &settings,
           std::string_view proxy, std::string_view socks)
        : sock_(sock), host_(host), port_(port), settings_(settings), proxy_(proxy.substr(0, request_max)),
          socks_(socks.substr(0, request_max)) {
        // The peer address is taken while the connection is still up, because a socket whose far
        // side has gone may no longer report it. A zero length records that it is unknown and
        // makes reconnect fail at once.
        peer_len_ = sizeof peer_;
        if (getpeername(sock_, reinterpret_cast<sockaddr *>(&peer_), &peer_len_) != 0)
            peer_len_ = 0;
    }

    // run - the whole exchange; true when the tunnel is open.
    bool run() {
        // The order matters: once the HTTP proxy has accepted CONNECT, the same descriptor leads
        // to the SOCKS server, and socks_exchange talks through it as if connected directly.
        if (!proxy_.empty()) {
            if (!http_exchange())
                return false;
            return socks_.empty() || socks_exchange();
        }
        return socks_.empty() || socks_exchange();
    }

    // True only after socks5 failed to resolve the port; proxy_connect_with then restores the
    // earlier errno instead of setting EACCES.
    bool keep_errno() const { return keep_errno_; }

private:
    int sock_;
    std::string host_;
    std::string port_;
    const proxy_settings &settings_;
    std::string_view proxy_;
    std::string_view socks_;
    sockaddr_storage peer_{};
    socklen_t peer_len_ = 0;
    bool keep_errno_ = false;

    // wait_ms - the configured wait in milliseconds for poll (-1: no limit).
    int wait_ms() const {
        // Zero or a negative setting means waiting without limit. Large values are capped before
        // multiplying: 2147482 seconds still gives 2147482000 ms, while 2147483 and above become
        // INT_MAX, so the product cannot overflow int.
        if (settings_.timeout_seconds <= 0)
            return -1;
        if (settings_.timeout_seconds >= INT_MAX / 1000)
            return INT_MAX;
        return static_cast<int>(settings_.timeout_seconds * 1000);
    }

    // wait_byte - one byte within the time-out.
    wait_result wait_byte(std::uint8_t &byte, int &err) {
        for (;;) {
            // The limit applies to each wait, not to the whole reply, and an interrupted poll
            // starts again with the full time. revents is not examined, because after a hang-up or
            // socket error poll also returns and the recv below reports the cause.
            pollfd pfd{sock_, POLLIN, 0};
            int rc = poll(&pfd, 1, wait_ms());
            if (rc < 0 && errno == EINTR)
                continue; // a child's exit signal is no reason to give up
            if (rc < 0) {
                err = errno;
                return wait_result::poll_error;
            }
            if (rc == 0)
                return wait_result::timeout;
            ssize_t n = recv(sock_, &byte, 1, 0);
            if (n == 1)
                return wait_result::ok;
            if (n == 0)
                return wait_result::closed;
            // EAGAIN can follow a successful poll on a non-blocking socket when the data is not
            // there after all; going back to poll waits again instead of failing.
            if (errno == EINTR || errno == EAGAIN)
                continue;
            err = errno;
            return wait_result::read_error;
        }
    }

    // read_byte - wait_byte with the failure logged in the given texts.
    bool read_byte(std::uint8_t &byte, const read_texts &texts) {
        int err = 0;
        switch (wait_byte(byte, err)) {
        case wait_result::ok:
            return true;
        case wait_result::timeout:
            log_msg(4, "%s", texts.timeout);
            return false;
        case wait_result::poll_error:
            log_msg(4, texts.poll_error, std::strerror(err));
            return false;
        case wait_result::closed:
            log_msg(2, "%s", texts.closed);
            return false;
        case wait_result::read_error:
            log_msg(2, texts.read_error, std::strerror(err));
            if (texts.read_error_also_closed)
                log_msg(2, "%s", texts.closed);
            return false;
        }
        // Reached only for a value outside the enumeration, since each case above returns.
        return false;
    }

    // send_all - the whole buffer, short sends resumed; errno on failure.
    bool send_all(const void *data, std::size_t len) {
        // MSG_NOSIGNAL turns a write to a closed connection into an EPIPE error instead of a
        // SIGPIPE that could end the process. The pointer and the remaining length move together,
        // so a short send continues at the first unsent byte.
        const auto *p = static_cast<const std::uint8_t *>(data);
        while (len > 0) {
            ssize_t n = send(sock_, p, len, MSG_NOSIGNAL);
            if (n < 0 && errno == EINTR)
                continue;
            if (n <= 0)
                return false;
            p += n;
            len -= static_cast<std::size_t>(n);
        }
        return true;
    }

    // reconnect - a fresh connection to the first hop on the same descriptor.
    bool reconnect() {
        if (peer_len_ == 0)
            return false;
        // The new socket starts non-blocking so that the connect can be bounded by the same wait
        // as the reads; a blocking connect would last as long as the kernel allows.
        int fd = socket(peer_.ss_family, SOCK_STREAM | SOCK_CLOEXEC | SOCK_NONBLOCK, 0);
        if (fd < 0)
            return false;
        bool ok = false;
        if (connect(fd, reinterpret_cast<sockaddr *>(&peer_), peer_len_) == 0) {
            ok = true;
        } else if (errno == EINPROGRESS) {
            pollfd pfd{fd, POLLOUT, 0};
            int rc;
            do
                rc = poll(&pfd, 1, wait_ms());
            while (rc < 0 && errno == EINTR);
            int soerr = 0;
            socklen_t len = sizeof soerr;
            // poll reports the socket writable after a failed connect too, so only SO_ERROR being
            // zero proves the connection. A time-out leaves rc at 0 and fails here.
            ok = rc > 0 && getsockopt(fd, SOL_SOCKET, SO_ERROR, &soerr, &len) == 0 && soerr == 0;
        }
        if (ok) {
            int flags = fcntl(fd, F_GETFL);
            // dup3 closes the old connection's descriptor and puts the new one under the same
            // number in one step, so the caller's `sock` stays valid. O_CLOEXEC is given again
            // because a duplicate does not inherit it, and O_NONBLOCK is cleared first because
            // that flag is shared by both descriptors.
            ok = flags >= 0 && fcntl(fd, F_SETFL, flags & ~O_NONBLOCK) == 0 && dup3(fd, sock_, O_CLOEXEC) >= 0;
        }
        // Closed on success as well, since sock_ then holds its own reference to the connection.
        close(fd);
        return ok;
    }

    // reopen_tunnel - reconnect and, through an HTTP proxy, ask it again.
    bool reopen_tunnel() {
        if (!reconnect())
            return false;
        // The new connection ends at the first hop. With an HTTP proxy in front, the CONNECT and
        // any authorisation must be repeated before the SOCKS server can be reached.
        return proxy_.empty() || http_exchange();
    }

    // read_http_reply - the HTTP reply up to its empty line (or 1022 bytes).
    bool read_http_reply(std::string &reply) {
        reply.clear();
        // The length test bounds a reply that never sends an empty line; the loop then ends with
        // what was read, and the caller judges it by its status line.
        while (reply.size() < reply_max && !ends_header_block(reply)) {
            std::uint8_t b;
            if (!read_byte(b, http_texts))
                return false;
            reply.push_back(static_cast<char>(b));
        }
        return true;
    }

    // send_request - send, then trace it without authorisation values.
    bool send_request(const std::string &request) {
        if (!send_all(request.data(), request.size())) {
            log_msg(4, "Send to proxy error: %s", std::strerror(errno));
            return false;
        }
        log_msg(10, "sent proxy sockfd %d request: %s", sock_, request_for_log(request).c_str());
        return true;
    }

    // http_target - host:port of the CONNECT line, the port always numeric.
    bool http_target(std::string &target) {
        std::string host;
        std::string port;
        // With a SOCKS server configured, the tunnel must end there and not at the final host,
        // which is named later in the SOCKS request. "gw:1081/bob/pw" gives "gw:1081" and plain
        // "gw" gives "gw:1080".
        if (!socks_.empty()) {
            std::string_view server = before_slash(socks_);
            std::size_t colon = server.rfind(':');
            host = std::string(server.substr(0, colon));
            port = colon == std::string_view::npos ? std::string(socks_default_port) : std::string(server.substr(colon + 1));
        } else {
            host = host_;
            port = port_;
        }
        unsigned number = 0;
        int code = 0;
        if (!numeric_port(port, number, code)) {
            log_msg(2, "getaddrinfo failed: %s (%d)", gai_error_text(code), code);
            return false;
        }
        target = host + ":" + std::to_string(number);
        return true;
    }

    // append_bounded - add a part to a request when it still fits.
    static void append_bounded(std::string &request, std::string_view part) {
        // A part is added whole or left out, so a header line is never cut in the middle. At 1000
        // bytes, a part of 23 still fits and one of 24 does not.
        if (request.size() + part.size() <= request_max)
            request.append(part);
    }

    // http_exchange - CONNECT, with one NTLM round when the proxy asks for it.
    bool http_exchange() {
        bool has_credentials = false;
        std::string_view credentials = after_slash(proxy_, has_credentials);
        log_msg(4, "connected to proxy %s", std::string(before_slash(proxy_)).c_str());

        // The number of slashes picks the scheme: "bob/pw" has one and uses basic, "bob/pw/ws/dom"
        // has three and uses NTLM. Without a slash after the proxy address no authorisation is
        // sent at all.
        std::size_t slashes = 0;
        for (char c : credentials)
            slashes += c == '/';
        bool ntlm = has_credentials && slashes >= 2;
        std::string basic;
        if (has_credentials && !ntlm && !credentials.empty()) {
            std::string pair(credentials);
            std::size_t slash = pair.find('/');
            // Basic authorisation expects user:password, so only the first slash becomes a colon
            // before the pair is encoded.
            if (slash != std::string::npos)
                pair[slash] = ':';
            basic = base64_encode_text(pair);
        }

        std::string target;
        if (!http_target(target))
            return false;
        // NTLM authorises a connection rather than a single request, so both of its requests must
        // travel on the same one; hence HTTP/1.1 and the keep-alive line. The other cases need one
        // request and use HTTP/1.0.
        std::string request = "CONNECT " + target + " HTTP/1." + (ntlm ? "1" : "0") + "\r\n";
        if (!basic.empty()) {
            append_bounded(request, "Proxy-Authorization: basic " + basic + "\r\n");
        } else if (ntlm) {
            append_bounded(request, "Connection: keep-alive\r\n");
            char negotiate[proxy_buffer_size];
            if (ntlm_negotiate_msg(credentials, negotiate, sizeof negotiate) == 0)
                append_bounded(request, std::string("Proxy-Authorization: NTLM ") + negotiate + "\r\n");
        }
        append_bounded(request, "\r\n");
        if (!send_request(request))
            return false;

        std::string reply;
        if (!read_http_reply(reply))
            return false;

        if (ntlm) {
            // Leaving out the first letter lets one search match "Authenticate" and
            // "authenticate"; the letter is then checked, with `at > 0` guarding the index. The
            // trailing space demands a challenge after the scheme, so a bare "NTLM" offer falls
            // through to the status check.
            std::size_t at = reply.find("uthenticate: NTLM ");
            if (at != std::string::npos && at > 0 && (reply[at - 1] == 'a' || reply[at - 1] == 'A')) {
                std::string challenge = reply.substr(at + std::strlen("uthenticate: NTLM "));
                challenge = challenge.substr(0, challenge.find_first_of("\r\n"));
                // The refusal's body is still waiting in the socket. Left there, its bytes would
                // be taken for the start of the reply to the second request.
                skip_body(reply);
                std::string second = "CONNECT " + target + " HTTP/1.1\r\nProxy-Authorization: NTLM ";
                // Reserves four bytes for the closing CRLF pair, and the buffer gets one more for
                // the terminator. With a 12-character target the prefix is 57 bytes, so room is
                // 1023 - 57 - 4 = 962 and the buffer 963.
                std::size_t room = request_max > second.size() + 4 ? request_max - second.size() - 4 : 0;
                std::string message(room + 1, '\0');
                int rc = ntlm_authenticate_msg(credentials, challenge, message.data(), message.size());
                // -2 blames the proxy's challenge, so it gets its own message; other non-zero
                // codes are logged with the credentials text minus its password.
                if (rc == -2) {
                    log_msg(2, "Invalid NTLM challenge from proxy");
                    return false;
                }
                if (rc != 0) {
                    log_msg(2, "Invalid username/password/host/domain string (%s) %d",
                            ntlm_credentials_for_log(credentials).c_str(), rc);
                    return false;
                }
                // Appending through c_str stops at the terminator, so the unused zero bytes of the
                // buffer stay out of the request.
                second += message.c_str();
                second += "\r\n\r\n";
                if (!send_request(second))
                    return false;
                if (!read_http_reply(reply))
                    return false;
            }
        }

        // After an NTLM round `reply` holds the second answer, because read_http_reply clears it
        // first. The spaces around 200 tie the match to a separate word: "HTTP/1.0 200 OK" passes,
        // "HTTP/1.1 407 Denied" is logged and refused.
        std::string first_line = reply.substr(0, reply.find('\n'));
        if (!first_line.empty() && first_line.back() == '\r')
            first_line.pop_back();
        if (first_line.find(" 200 ") == std::string::npos) {
            log_msg(2, "Connection rejected by proxy (%s)", first_line.c_str());
            return false;
        }
        return true;
    }

    // skip_body - read and drop the body announced by Content-Length.
    void skip_body(const std::string &reply) {
        std::size_t at = reply.find("Content-Length: ");
        if (at == std::string::npos)
            return;
        // Text that is not a number gives 0, and then nothing is read.
        long length = std::strtol(reply.c_str() + at + std::strlen("Content-Length: "), nullptr, 10);
        for (long i = 0; i < length; ++i) {
            std::uint8_t b;
            int err = 0;
            // Uses wait_byte rather than read_byte, so a failure here is not logged; the send or
            // read that follows meets the broken connection and reports it.
            if (wait_byte(b, err) != wait_result::ok)
                return;
        }
    }

    // read_socks - exactly n reply bytes into buf.
    bool read_socks(std::uint8_t *buf, std::size_t n, std::size_t &got) {
        for (got = 0; got < n; ++got)
            if (!read_byte(buf[got], socks_texts))
                return false;
        return true;
    }

    // socks_exchange - SOCKS5 when the text has a credentials part, else SOCKS4.
    bool socks_exchange() {
        bool has_credentials = false;
        std::string_view credentials = after_slash(socks_, has_credentials);
        log_msg(4, "connected to socks%c %s", has_credentials ? '5' : '4', std::string(before_slash(socks_)).c_str());
        return has_credentials ? socks5(credentials) : socks4();
    }

    // socks5 - greeting, optional user/password, CONNECT (RFC 1928, 1929).
    bool socks5(std::string_view credentials) {
        unsigned port = 0;
        int code = 0;
        // The port is resolved before anything is sent, so a bad port text costs no traffic. This
        // is the one failure that asks for errno to be kept.
        if (!numeric_port(port_, port, code)) {
            log_msg(2, "getaddrinfo failed: %s (%d)", gai_error_text(code), code);
            keep_errno_ = true;
            return false;
        }
        std::size_t slash = credentials.find('/');
        // Layout is version, number of methods, then the methods. Empty credentials send 5 1 0,
        // offering only no authorisation; "bob/pw" sends 5 2 0 2, adding user/password and leaving
        // the choice to the server.
        std::uint8_t greeting[4] = {5, 1, 0, 0};
        std::size_t greeting_len = 3;
        if (!credentials.empty()) {
            greeting[1] = 2;
            greeting[3] = slash != std::string_view::npos ? 2 : 1;
            greeting_len = 4;
        }
        if (!send_all(greeting, greeting_len)) {
            log_msg(2, "socks error: %s", std::strerror(errno));
            return false;
        }
        std::uint8_t answer[2];
        std::size_t got = 0;
        if (!read_socks(answer, 2, got) || answer[1] > 2) {
            log_msg(1, "Auth. method not supported by socks5 server");
            return false;
        }
        log_msg(6, "Socks5, Auth=%d", answer[1]);
        if (answer[1] == 2) {
            // The user ends at the first slash and the password is all the rest, further slashes
            // included. Both are cut to 255 bytes because each length travels in one byte:
            // "bob/pw" becomes 1, 3, "bob", 2, "pw".
            std::string_view user = credentials.substr(0, slash);
            std::string_view password = slash != std::string_view::npos ? credentials.substr(slash + 1) : std::string_view{};
            user = user.substr(0, 255);
            password = password.substr(0, 255);
            std::string auth;
            auth.push_back(1);
            auth.push_back(static_cast<char>(user.size()));
            auth.append(user);
            auth.push_back(static_cast<char>(password.size()));
            auth.append(password);
            bool sent = send_all(auth.data(), auth.size());
            // Overwrites the password copy whether or not the send worked, and leaves errno
            // untouched for the log line below.
            std::fill(auth.begin(), auth.end(), '\0');
            if (!sent) {
                log_msg(2, "socks error: %s", std::strerror(errno));
                return false;
            }
            // Starts at zero because the log line prints both bytes even when the read failed
            // before filling them.
            std::uint8_t status[2] = {0, 0};
            if (!read_socks(status, 2, got) || status[1] != 0) {
                log_msg(1, "Authentication failed (socks5 returns %02X%02X)", status[0], status[1]);
                return false;
            }
        }

        // The braces build the string from a character list, which keeps the zero byte; a plain
        // literal would end at it.
        std::string request{'\x05', '\x01', '\x00'};
        in_addr addr{};
        // inet_aton also accepts short forms, so "10.1" is sent as 10.0.0.1. A name such as
        // "3d.example" passes the digit test, fails inet_aton and goes out as a name, which the
        // SOCKS server resolves itself.
        if (!host_.empty() && ascii_is_digit(host_[0]) && inet_aton(host_.c_str(), &addr)) {
            request.push_back(1);
            request.append(reinterpret_cast<const char *>(&addr.s_addr), 4);
        } else {
            // The name's length is sent in a single byte, so a longer name cannot be expressed.
            if (host_.size() > 255) {
                log_msg(2, "Host unreachable (socks5)");
                return false;
            }
            request.push_back(3);
            request.push_back(static_cast<char>(host_.size()));
            request.append(host_);
        }
        // High byte first: port 24554 is 0x5FEA and is sent as 5F EA.
        request.push_back(static_cast<char>((port >> 8) & 0xff));
        request.push_back(static_cast<char>(port & 0xff));
        if (!send_all(request.data(), request.size())) {
            log_msg(2, "socks error: %s", std::strerror(errno));
            return false;
        }

        std::uint8_t reply[proxy_buffer_size];
        // The reply's length depends on its address type, so six bytes are read first, enough to
        // hold the type and, for a name, its length byte. The total is then four header bytes, the
        // address and two port bytes: 10 for IPv4, 22 for IPv6, 7 plus the length for a name. The
        // largest is 262, within the buffer. Reading exactly this much leaves the tunnel's first
        // bytes in the socket.
        std::size_t need = 6;
        for (std::size_t n = 0; n < need; ++n) {
            if (!read_byte(reply[n], socks_texts))
                return false;
            if (n == 5) {
                if (reply[0] != 5) {
                    log_msg(2, "Bad reply from socks server");
                    return false;
                }
                switch (reply[3]) {
                case 1:
                    need = 10;
                    break;
                case 3:
                    need = 7 + static_cast<std::size_t>(reply[4]);
                    break;
                case 4:
                    need = 22;
                    break;
                default:
                    break;
                }
            }
        }
        // Indexed by reply code minus one, so the order must follow the protocol's codes: 5 picks
        // "Connection refused". The range test below has to change together with the table.
        static constexpr const char *refusals[] = {
            "general SOCKS5 server failure",  "connection not allowed by ruleset (socks5)",
            "Network unreachable (socks5)",   "Host unreachable (socks5)",
            "Connection refused (socks5)",    "TTL expired (socks5)",
            "Command not supported by socks5", "Address type not supported",
        };
        if (reply[1] == 0)
            return true;
        if (reply[1] >= 1 && reply[1] <= 8)
            log_msg(2, "%s", refusals[reply[1] - 1]);
        else
            log_msg(2, "Unknown reply (0x%02X) from socks5 server", reply[1]);
        return false;
    }

    // socks4 - one CONNECT per resolved IPv4 address until one is granted.
    bool socks4() {
        net_addrinfo hints = tcp_hints(AF_INET, AI_PASSIVE);
        net_addrinfo *raw = nullptr;
        // A SOCKS4 request carries only an IPv4 address, so the name is resolved here, unlike in
        // socks5 where the server can do it.
        int code = resolve_with_srv(host_.c_str(), port_.c_str(), &hints, &raw);
        addrinfo_list list(raw);
        if (code != 0) {
            log_msg(2, "getaddrinfo failed: %s (%d)", gai_error_text(code), code);
            return false;
        }
        bool first = true;
        for (const net_addrinfo *ai = list.get(); ai != nullptr; ai = ai->ai_next) {
            // Skipped entries leave `first` set, so the original connection is still used for the
            // first address really tried.
            if (ai->ai_family != AF_INET || is_any_address(ai->ai_addr))
                continue;
            const auto *sin = reinterpret_cast<const sockaddr_in *>(ai->ai_addr);
            char text[INET_ADDRSTRLEN];
            inet_ntop(AF_INET, &sin->sin_addr, text, sizeof text);
            unsigned port = ntohs(sin->sin_port);
            if (port_ == settings_.oport)
                log_msg(4, "trying %s...", text);
            else
                log_msg(4, "trying %s:%u...", text, port);
            // A SOCKS4 server closes the connection after a refusal, so
            // every further address needs a connection of its own.
            if (!first && !reopen_tunnel())
                return false;
            first = false;
            // Version 4, command 1, port with the high byte first, address copied as it is in
            // network order, then a zero byte ending an empty user field. Port 24554 gives 4 1 5F
            // EA before the address.
            std::uint8_t request[9] = {4, 1, static_cast<std::uint8_t>(port >> 8), static_cast<std::uint8_t>(port & 0xff)};
            std::memcpy(request + 4, &sin->sin_addr.s_addr, 4);
            request[8] = 0;
            if (!send_all(request, sizeof request)) {
                log_msg(2, "socks error: %s", std::strerror(errno));
                return false;
            }
            std::uint8_t reply[8];
            std::size_t got = 0;
            if (!read_socks(reply, sizeof reply, got))
                return false;
            // A reply's first byte is 0, not the protocol version 4. A wrong byte ends the whole
            // attempt, whereas a refusal code only moves on to the next address.
            if (reply[0] != 0) {
                log_msg(2, "Bad reply from socks server");
                return false;
            }
            if (reply[1] == 90)
                return true;
            log_msg(2, "connection rejected by socks4 server (%d)", reply[1]);
        }
        // Reached when each usable address was refused or the list held none.
        return false;
    }
};

} // namespace

// proxy_connect_with - run the exchange with explicit settings.
int proxy_connect_with(int sock, std::string_view host, std::string_view port, const proxy_settings &settings,
                       std::string_view proxy, std::string_view socks) {
    // With neither server configured the connection is already direct, so it is left untouched and
    // counts as success.
    if (proxy.empty() && socks.empty())
        return 0;
    tunnel t(sock, host, port, settings, proxy, socks);
    // Taken after the constructor, whose getpeername may itself change errno, and before the
    // exchange starts.
    int saved = errno;
    if (t.run())
        return 0;
    errno = t.keep_errno() ? saved : EACCES;
    return 1;
}

// proxy_connect - the configuration's time-out and default port.
int proxy_connect(int sock, std::string_view host, std::string_view port, const config_record &config,
                  std::string_view proxy, std::string_view socks) {
    // The local settings may be passed by reference because the tunnel object is gone before
    // proxy_connect_with returns.
    proxy_settings settings;
    settings.timeout_seconds = config.timeout;
    settings.oport = config.oport;
    return proxy_connect_with(sock, host, port, settings, proxy, socks);
}

// proxy_server_text - the server part of a proxy text, without credentials.
std::string proxy_server_text(std::string_view text) {
    return std::string(before_slash(text.substr(0, proxy_text_used)));
}

// proxy_server_port - what follows the first ':' of the server part.
std::optional<std::string> proxy_server_port(std::string_view server) {
    std::size_t colon = server.find(':');
    if (colon == std::string_view::npos)
        return std::nullopt;
    return std::string(server.substr(colon + 1));
}
