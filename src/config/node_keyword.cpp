// node_keyword - the `node` and `defnode` keywords and the host lists they give.
//
// Offers `kw_node` (address, host list, passwords, flavour, boxes and the
// per-node options, merged into the node table) and `next_host_entry`,
// the reader of one host-list entry used by calls, the handshake and the
// `defnode` template.  Line failures are reported through config_error and
// end the load; option problems and host entries whose port is no port
// number only warn.  Words that may hold a password
// are never echoed: a bad option or flavour word is named by its position.
#include <sys/socket.h>

#include <cstring>
#include <optional>
#include <string>
#include <string_view>
#include <utility>

#include "config/config_record.h"
#include "config/host_list.h"
#include "config/keyword_table.h"
#include "ftn/fido_address.h"
#include "ftn/node_table.h"
#include "net/port_text.h"
#include "tools/build_profile.h"
#include "tools/text.h"
#include "tools/word.h"

namespace {

constexpr int positional_max = 6;
constexpr std::string_view flavour_letters = "IiCcDdOoFfHh";

// given - a positional word that is present and not "-".
char *given(char *word) {
    return (word != nullptr && std::strcmp(word, "-") != 0) ? word : nullptr;
}

// parse_bw - "-bw send[/recv]": a bad part warns and counts as no limit.
void parse_bw(char *word, node_settings &s) {
    char *slash = std::strchr(word, '/');
    if (slash != nullptr)
        *slash = '\0';
    const char *error = nullptr;
    int64_t rate = parse_rate(word, &error);
    if (error != nullptr) {
        config_error("syntax error near `%s'", error);
        rate = 0;
    }
    s.send_rate = s.recv_rate = static_cast<int32_t>(rate);
    if (slash != nullptr) {
        rate = parse_rate(slash + 1, &error);
        if (error != nullptr) {
            config_error("syntax error near `%s'", error);
            rate = 0;
        }
        s.recv_rate = static_cast<int32_t>(rate);
    }
}

// family_option - -4 / -6 / -46 / -64; false for an option this program does not have.
bool family_option(std::string_view opt, node_settings &s, int &order) {
    const bool v6 = current_profile().ipv6;
    if (opt == "-4") {
        if (s.family != -1)
            config_error("`-4' may only be used once and mutually exclusive with `-6'");
        else
            s.family = AF_INET;
        return true;
    }
    if (opt == "-6") {
        if (!v6)
            config_error("IPv6 not supported in your version of NarvO");
        else if (s.family != -1)
            config_error("`-6' may only be used once and mutually exclusive with `-4'");
        else
            s.family = AF_INET6;
        return true;
    }
    if (!v6)
        return false;
    if (opt == "-46" || opt == "-64") {
        if (order != 0)
            config_error(opt == "-46" ? "`-46' may only be used once and mutually exclusive with `-64'"
                                      : "`-64' may only be used once and mutually exclusive with `-46'");
        else
            order = opt == "-46" ? 4 : 6;
        return true;
    }
    return false;
}

// split_host_entry - host and port parts of one entry ("host", "host:port", "[v6host]:port").
std::pair<std::string_view, std::optional<std::string_view>> split_host_entry(std::string_view e) {
    std::string_view h = e;
    std::optional<std::string_view> p;
    if (!e.empty() && e[0] == '[' && e.find(']') != std::string_view::npos) {
        std::size_t close = e.find(']');
        h = e.substr(1, close - 1);
        std::size_t colon = e.find(':', close);
        if (colon != std::string_view::npos)
            p = e.substr(colon + 1);
    } else {
        std::size_t colon = e.find(':');
        if (colon != std::string_view::npos) {
            h = e.substr(0, colon);
            p = e.substr(colon + 1);
        }
    }
    return {h, p};
}

// name_bad_host_ports - warn at load of each host entry whose port is no port number.
void name_bad_host_ports(std::string_view hosts) {
    // Such an entry is never called (the call skips it), so the sysop
    // should hear of it when the line is read, not at the first call.
    for (int n = 1;; ++n) {
        std::optional<std::string> entry = extract_word(hosts, n, 0, ",;", "");
        if (!entry)
            return;
        std::optional<std::string_view> port = split_host_entry(*entry).second;
        if (port && bad_port_number(*port))
            config_error("%s: incorrect port, the host entry is skipped", entry->c_str());
    }
}

} // namespace

// kw_node - one `node` (param1 0) or `defnode` (param1 1) line.
int kw_node(const keyword_row *row, int argc, char **argv) {
    const bool is_defnode = row->param1 == 1;
    node_settings s;
    s.pipe = std::string(); // absent: clears an earlier pipe command
    int order = 0;
    char *pos[positional_max] = {};
    int npos = 0;
    if (is_defnode) {
        config_work.have_defnode = 1;
        npos = 1;
    }
    int flavour_index = 0;

    for (int i = 0; i < argc; ++i) {
        char *w = argv[i];
        if (w[0] == '-' && w[1] != '\0') {
            std::string opt(w);
            lowercase_in_place(opt);
            if (opt == "-md") s.MD = 1;
            else if (opt == "-nomd") s.MD = -1;
            else if (opt == "-nr") s.NR = 1;
            else if (opt == "-nd") s.NR = s.ND = 1;
            else if (opt == "-ip") s.IP = 1;
            else if (opt == "-sip") s.IP = 2;
            else if (opt == "-hc") s.HC = 1;
            else if (opt == "-nohc") s.HC = -1;
            else if (opt == "-noproxy") s.NP = 1;
            else if (opt == "-crypt") config_error("obsolete %s option ignored", w);
            else if (opt == "-bw") {
                if (i + 1 < argc)
                    parse_bw(argv[++i], s);
                else
                    config_error("`-bw' option requires parameter");
            } else if (opt == "-pipe") {
                if (i + 1 < argc) {
                    s.pipe = std::string(argv[++i]);
                } else {
                    config_error("`-pipe' option requires parameter");
                    s.pipe.reset();
                }
            } else if (!family_option(opt, s, order)) {
                // A word with a leading '-' is an option, never a password, so
                // naming it tells the sysop what to fix and reveals no secret.
                return config_error("%s: unknown option for `node' keyword", w);
            }
            continue;
        }
        if (npos >= positional_max)
            return config_error("too many argumets for `node' keyword");
        if (npos == 3)
            flavour_index = i + 1;
        pos[npos++] = w;
    }

    fido_address addr;
    if (is_defnode) {
        addr = defnode_address();
    } else {
        const char *text = given(pos[0]);
        if (text == nullptr)
            return config_error("missing node address");
        if (!config_parse_address(text, addr) || !config_complete_address(addr))
            return 0;
    }

    if (const char *hosts = given(pos[1])) {
        s.hosts = std::string(hosts);
        name_bad_host_ports(*s.hosts);
    }

    if (pos[2] != nullptr && pos[2][0] == '\0')
        return config_error("empty password");

    if (pos[3] != nullptr && std::strcmp(pos[3], "-") != 0) {
        if (pos[3][0] == '\0' || flavour_letters.find(pos[3][0]) == std::string_view::npos)
            return config_error("argument %d: incorrect flavour", flavour_index);
        s.flavour = pos[3][0];
    }

    for (int box = 4; box <= 5; ++box) {
        if (const char *dir = given(pos[box])) {
            std::string d(dir);
            cut_trailing_separators(d);
            (box == 4 ? s.obox : s.ibox) = std::move(d);
        }
    }

    if (char *pwd = given(pos[2])) {
        char *packet = nullptr;
        char *outgoing = nullptr;
        split_password_triplet(pwd, &packet, &outgoing);
        if (pwd[0] != '\0')
            s.pwd = std::string(pwd);
        if (packet != nullptr)
            s.pkt_pwd = std::string(packet);
        if (outgoing != nullptr)
            s.out_pwd = std::string(outgoing);
    }
    s.address_order = order;

    node_record *node = node_table_add(addr, s, &config_work);
    if (node != nullptr)
        node->listed = 1;
    return 1;
}

// next_host_entry - host and port of entry n of a host list.
int next_host_entry(int n, std::string &host, std::string &port, std::string_view hosts,
                    const fido_address &addr, const config_record *config) {
    std::optional<std::string> entry = extract_word(hosts, n, 0, ",;", "");
    if (!entry)
        return -1;
    const std::size_t host_max = current_profile().dns_name_max;
    auto [h, p] = split_host_entry(*entry);
    if (h == "*" && config != nullptr)
        host = fido_dns_name(addr, &config->domains, config->root_domain);
    else
        host = std::string(h);
    if (host.size() > host_max)
        host.resize(host_max);

    std::string text;
    if (!p) {
        text = config != nullptr ? config->oport : std::string();
    } else {
        std::optional<std::string> checked = validate_port_text(*p);
        if (!checked)
            return 0;
        text = *checked;
    }
    if (text.size() > host_entry_port_max)
        text.resize(host_entry_port_max);
    port = std::move(text);
    return 1;
}
