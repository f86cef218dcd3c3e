// handshake - banner, addresses, passwords, options and completion of a
// binkp session, for the calling and the answering side.
//
// The order of the remote's commands is enforced: one M_ADR, before any
// M_PWD (answering side) or M_OK (calling side); anything else ends the
// session with M_ERR and grants nothing.  Once `password` has been
// emptied by a conflict or a "!" node, no M_PWD text is accepted, plain
// or digest, and no further password-protected address is taken.  A node
// that requires CRAM-MD5 never gets its password in plain text.  Neither
// passwords nor digests are logged; remote text is escaped before it is.
#include "binkp/handshake/handshake.h"

#include <algorithm>
#include <cstdarg>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <initializer_list>

#include "binkp/wire/frame_queue.h"
#include "config/config_record.h"
#include "config/host_list.h"
#include "ftn/domain.h"
#include "ftn/node_table.h"
#include "net/addr_info.h"
#include "net/resolver.h"
#include "outbound/busy_flags.h"
#include "outbound/failure_classes.h"
#include "outbound/outbound_queue.h"
#include "outbound/outbound_scan.h"
#include "outbound/queue_order.h"
#include "perlhooks/perl_hooks.h"
#include "tools/log.h"
#include "tools/process_switches.h"
#include "tools/text.h"
#include "tools/text_tools.h"
#include "tools/time_helpers.h"
#include "tools/word.h"

namespace {

constexpr std::string_view word_separators = " \t\r\n";

// split_list - the words of a text separated by blanks, tabs, CR and LF.
std::vector<std::string_view> split_list(std::string_view text)
{
    std::vector<std::string_view> out;
    std::size_t i = 0;
    while (i < text.size()) {
        i = text.find_first_not_of(word_separators, i);
        if (i == std::string_view::npos)
            break;
        std::size_t end = text.find_first_of(word_separators, i);
        if (end == std::string_view::npos)
            end = text.size();
        out.push_back(text.substr(i, end - i));
        i = end;
    }
    return out;
}

// nul_log - log one line about the remote's M_NUL frames within the
// session's share: a remote may stream them without end, before the
// handshake as after it, and past the share they are still read and their
// options acted upon, only no longer logged.
void nul_log(session_state &s, int level, const char *format, ...)
    __attribute__((format(printf, 3, 4)));
void nul_log(session_state &s, int level, const char *format, ...)
{
    va_list ap;
    va_start(ap, format);
    vlog_within(s.nul_log, nul_notice, level, format, ap);
    va_end(ap);
}

// safe - remote text made printable for a log line.
std::string safe(std::string_view text)
{
    return escape_text(text, escape_control);
}

// session_password_of - a record's outgoing password as a session password: at most 40 characters.
// The answering side keeps no more than that of the same text, so the caller presents (plain
// or as a digest) and keys CRYPT with the same 40 characters it compares the AKAs' records with.
std::string session_password_of(std::string_view p)
{
    return std::string(p.substr(0, session_password_max));
}

// outgoing_password - the called node's outgoing password, "-" when none.
std::string outgoing_password(const session_state &s)
{
    if (s.node == nullptr)
        return "-";
    auto p = s.node->outgoing_password();
    return p ? session_password_of(*p) : std::string("-");
}

// withheld_aka - a password-protected address whose mail this call may not carry.
// A remote can present any address it likes; on a call that proved no password (or
// whose password the remote did not accept) mail of an address that has one would
// go to whoever answered.  The called node's own mail is what the call was for.
bool withheld_aka(const session_state &s, const fido_address &a, config_record *config)
{
    if (!s.calling() || a == s.node->addr)
        return false;
    const node_record *rec = node_table_get(a, config);
    if (rec == nullptr)
        return false;
    auto own = rec->outgoing_password();
    if (!own || *own == "-")
        return false;
    std::string presented = outgoing_password(s);
    if (presented == "-" || presented != session_password_of(*own))
        return true;
    return s.security != security_undecided &&
           (s.security != security_secure || s.secure == secure_remote_nonsecure);
}

// option_word - one word of an OPT line and whether this side sends it.
struct option_word {
    bool sent;
    const char *word;
};

// option_words - text, then each word that is sent, in order, after a blank.
std::string option_words(std::string text, std::initializer_list<option_word> words)
{
    for (const option_word &w : words)
        if (w.sent)
            text.append(" ").append(w.word);
    return text;
}

// option_line_calling - text2 of the calling side's OPT line.
std::string option_line_calling(const session_state &s)
{
    return option_words(" NDA EXTCMD", {
                                            {(s.nr_flags & nr_we_want) != 0, "NR"},
                                            {(s.nd_flags & nd_we_receive) != 0, "ND"},
                                            {(s.crypt & crypt_we_offer) != 0, "CRYPT"},
                                            {(s.z_offer & z_offer_gz) != 0, "GZ"},
                                            {(s.z_offer & z_offer_bz2) != 0, "BZ2"},
                                        });
}

// option_line_answering - text2 of the answering side's OPT line; NDA when
// only one side of the session asked for ND mode.
std::string option_line_answering(const session_state &s)
{
    bool one = ((s.nd_flags & nd_remote_asked) != 0) != ((s.nd_flags & nd_we_receive) != 0);
    return option_words(" EXTCMD", {
                                       {(s.nr_flags & nr_we_want) != 0, "NR"},
                                       {(s.nd_flags & nd_we_receive) != 0, "ND"},
                                       {one, "NDA"},
                                       {s.crypt == (crypt_we_offer | crypt_remote_asks), "CRYPT"},
                                       {(s.z_offer & z_offer_gz) != 0, "GZ"},
                                       {(s.z_offer & z_offer_bz2) != 0, "BZ2"},
                                   });
}

// starts_with - text begins with prefix.
bool starts_with(std::string_view text, std::string_view prefix)
{
    return text.substr(0, prefix.size()) == prefix;
}

// has_nr_bug - a VER text (after "VER ") of a version with the NR defect.
bool has_nr_bug(std::string_view v)
{
    for (std::string_view p : {"narvo/0.9/", "narvo/0.9.1/", "narvo/0.9.2/", "narvo/0.9.3/",
                               "narvo/0.9.4/"})
        if (starts_with(v, p))
            return true;
    return starts_with(v, "narvo/0.9.3") && v.size() >= 13 && ascii_is_alpha(v[11]) &&
           v[12] == '/';
}

// leading_number - the decimal number at the start of text (0 when none).
int leading_number(std::string_view text)
{
    long v = 0;
    std::size_t i = 0;
    while (i < text.size() && ascii_is_digit(text[i]) && v < 100000)
        v = v * 10 + (text[i++] - '0');
    return static_cast<int>(v);
}

// ip_verdict - what the IP checks of the remote's addresses found.
enum class ip_verdict { none, not_checked, matched, failed };
enum class ip_outcome { pass, drop, end };

// resolved_chain - the remote's own address, resolved from its text; null when unknown.
struct resolved_chain {
    net_addrinfo *list = nullptr;
    ~resolved_chain() { freeaddrinfo_v4(list); }
};

// ip_check - the -ip/-sip check of one address of the remote.
ip_outcome ip_check(session_state &s, const node_record &rec, const std::string &addr_text,
                    ip_verdict &verdict, config_record *config)
{
    if (s.calling() && (rec.has_pipe() || !config->proxy.empty() || !config->socks.empty())) {
        verdict = ip_verdict::not_checked;
        return ip_outcome::pass;
    }
    resolved_chain remote;
    const sockaddr *remote_addr = nullptr;
    std::string ip = s.ip.value_or("");
    {
        net_addrinfo hints{};
        hints.ai_socktype = SOCK_STREAM;
        int rc = getaddrinfo_v4(ip.c_str(), nullptr, &hints, &remote.list);
        if (rc != 0)
            log_msg(3, "%s, getaddrinfo error: %s (%d)", ip.c_str(), gai_error_text(rc), rc);
        else if (remote.list == nullptr)
            log_msg(3, "%s, getaddrinfo error (empty result)", ip.c_str());
        else
            remote_addr = remote.list->ai_addr;
    }
    bool matched = false;
    bool any_resolved = false;
    std::string hosts = rec.hosts.value_or("");
    for (int n = 1; !matched; ++n) {
        std::string host, port;
        int r = next_host_entry(n, host, port, hosts, rec.addr, config);
        if (r < 0)
            break;
        if (r == 0) {
            log_msg(1, "%s: %i: error parsing host list", hosts.c_str(), n);
            continue;
        }
        if (host == "-")
            continue;
        log_msg(5, "resolving `%s'...", host.c_str());
        resolved_chain chain;
        net_addrinfo hints{};
        hints.ai_socktype = SOCK_STREAM;
        int rc = getaddrinfo_v4(host.c_str(), nullptr, &hints, &chain.list);
        if (rc != 0) {
            log_msg(3, "%s, getaddrinfo error: %s (%d)", host.c_str(), gai_error_text(rc), rc);
            continue;
        }
        any_resolved = any_resolved || chain.list != nullptr;
        for (net_addrinfo *a = chain.list; a && remote_addr && !matched; a = a->ai_next)
            if (compare_sockaddr(a->ai_addr, remote_addr) == 0)
                matched = true;
    }
    if (matched) {
        verdict = ip_verdict::matched;
        return ip_outcome::pass;
    }
    if ((!any_resolved || remote_addr == nullptr) && rec.IP == 1)
        return ip_outcome::pass;
    bool unresolvable = remote_addr != nullptr && !any_resolved;
    if (s.calling() || rec.pwd == "-") {
        log_msg(2, unresolvable ? "Addr %s dropped - unresolvable IP"
                                : "Addr %s dropped - not from allowed IP",
                addr_text.c_str());
        if (verdict == ip_verdict::none)
            verdict = ip_verdict::failed;
        return ip_outcome::drop;
    }
    log_msg(1, unresolvable ? "addr: %s (unresolvable)" : "addr: %s (not from allowed remote address)",
            addr_text.c_str());
    queue_msg(s, M_ERR, "Bad source IP");
    return ip_outcome::end;
}

// rate_wishes - the smallest rates of the usable listed addresses.
struct rate_wishes {
    bool unlimited = false;
    uint32_t rate = 0;
    uint32_t percent = 0;

    // take - fold one node rate (0 unlimited, negative percent, positive cps) in.
    void take(int32_t r)
    {
        if (r == 0) {
            unlimited = true;
        } else if (r < 0) {
            uint32_t p = static_cast<uint32_t>(-static_cast<int64_t>(r));
            percent = percent == 0 ? p : std::min(percent, p);
        } else {
            uint32_t c = static_cast<uint32_t>(r);
            rate = rate == 0 ? c : std::min(rate, c);
        }
    }
};

// apply_session_rate - settle one direction's session rate and log it.
void apply_session_rate(rate_limiter &lim, const rate_wishes &w, const node_record *def,
                        bool sending, const char *what)
{
    if (w.unlimited) {
        lim.session_rate = 0;
        lim.session_percent = 0;
    } else {
        lim.session_rate = w.rate;
        lim.session_percent = w.percent;
        if (w.rate == 0 && w.percent == 0 && def != nullptr) {
            int32_t r = sending ? def->send_rate : def->recv_rate;
            if (r >= 0)
                lim.session_rate = static_cast<uint32_t>(r);
            else
                lim.session_percent = static_cast<uint32_t>(-static_cast<int64_t>(r));
        }
    }
    if (lim.session_rate != 0 || lim.session_percent != 0)
        log_msg(7, "Session %s rate limit is %s cps or %d%%", what,
                rate_text(lim.session_rate).c_str(), static_cast<int>(lim.session_percent));
}

// order_fault - end the session for a command that came out of order.
int order_fault(session_state &s, const char *log_text, const char *remote_text)
{
    log_msg(1, "%s", log_text);
    queue_msg(s, M_ERR, remote_text);
    return 0;
}

} // namespace

// banner_time_text - the local time as sent in the TIME line.
std::string banner_time_text(std::time_t now, long tzoff)
{
    static const char *const days[] = {"Sun", "Mon", "Tue", "Wed", "Thu", "Fri", "Sat"};
    static const char *const months[] = {"Jan", "Feb", "Mar", "Apr", "May", "Jun",
                                         "Jul", "Aug", "Sep", "Oct", "Nov", "Dec"};
    std::tm tm{};
    copy_localtime(now, tm);
    long off = utc_offset_minutes(now, tzoff);
    char sign = off < 0 ? '-' : '+';
    long a = off < 0 ? -off : off;
    char buf[60];
    std::snprintf(buf, sizeof buf, "%s, %2d %s %d %02d:%02d:%02d %c%02ld%02ld",
                  days[tm.tm_wday % 7], tm.tm_mday, months[tm.tm_mon % 12], tm.tm_year + 1900,
                  tm.tm_hour, tm.tm_min, tm.tm_sec, sign, a / 60, a % 60);
    return buf;
}

// send_banner - challenge (answering), the M_NUL lines, then M_ADR and options.
int send_banner(session_state &s, config_record *config)
{
    if (!s.calling() && !opt_no_md5) {
        s.challenge = cram_challenge();
        if (s.challenge)
            queue_msg(s, M_NUL, "OPT ", cram_format(s.challenge->bytes));
    }
    s.md5 = 0;
    queue_msg(s, M_NUL, "SYS ", config->sysname);
    queue_msg(s, M_NUL, "ZYZ ", config->sysop);
    queue_msg(s, M_NUL, "LOC ", config->location);
    queue_msg(s, M_NUL, "NDL ", config->nodeinfo);
    queue_msg(s, M_NUL, "TIME ", banner_time_text(std::time(nullptr), config->tzoff));
    queue_msgf(s, M_NUL, "VER narvo/1.1a-115%s binkp/1.1", os_tag());
    if (s.calling()) {
        if (auto abort = perl_on_handshake(&s); abort && !abort->empty()) {
            log_msg(1, "aborted by Perl on_handshake(): %s", abort->c_str());
            queue_msg(s, M_ERR, *abort);
            return 0;
        }
        send_ADR(s, config);
        queue_msg(s, M_NUL, "OPT", option_line_calling(s));
    } else if (!s.defer_adr) {
        send_ADR(s, config);
    }
    return 1;
}

// send_ADR - our addresses after the hide-aka and present-aka rules.
void send_ADR(session_state &s, config_record *config)
{
    log_msg(7, "send_ADR(): got %d remote addresses", s.remote_aka_count);
    if (!s.own_akas)
        s.own_akas = config->akas;
    std::vector<fido_address> tested;
    if (s.calling())
        tested.push_back(s.node->addr);
    else
        tested.assign(s.usable_remote_akas().begin(), s.usable_remote_akas().end());
    for (const aka_rule &r : config->aka_rules) {
        bool match = address_list_matches(r.mask, tested) == 0;
        bool negated = (r.kind & aka_rule_negated) != 0;
        if (match == negated)
            continue;
        std::vector<fido_address> &own = *s.own_akas;
        if ((r.kind & ~aka_rule_negated) == aka_rule_hide) {
            for (auto it = own.begin(); it != own.end();) {
                if (*it == r.aka) {
                    log_msg(3, "hiding aka %s", fido_address_text(*it).c_str());
                    it = own.erase(it);
                } else {
                    ++it;
                }
            }
        } else if (std::find(own.begin(), own.end(), r.aka) == own.end()) {
            log_msg(3, "presenting aka %s", fido_address_text(r.aka).c_str());
            own.push_back(r.aka);
        }
    }
    std::string text;
    for (const fido_address &a : *s.own_akas) {
        text += ' ';
        text += fido_address_text(a);
    }
    queue_msg(s, M_ADR, text);
}

// add_shared_akas - blank our own shared addresses, collect those a member brings.
std::optional<std::string> add_shared_akas(std::string &text, config_record *config)
{
    std::string added;
    // Blanking a word keeps every position, so the views of the later words stay valid.
    for (std::string_view view : split_list(text)) {
        std::size_t i = static_cast<std::size_t>(view.data() - text.data());
        std::size_t end = i + view.size();
        std::string word(view);
        fido_address a;
        if (parse_fido_address(std::string_view(word), a, &config->domains) && a.zone >= 0 &&
            a.net >= 0 && a.node >= 0 && a.point >= 0 && !a.domain_text().empty()) {
            for (const share_entry &e : config->share) {
                if (a == e.shared) {
                    log_msg(1, "shared aka `%s' used by node %s", safe(word).c_str(),
                            safe(text).c_str());
                    std::fill(text.begin() + static_cast<long>(i),
                              text.begin() + static_cast<long>(end), ' ');
                    break;
                }
                for (const share_member &m : e.members) {
                    if (a == m.aka) {
                        added += ' ';
                        added += fido_address_text(e.shared);
                        log_msg(2, "shared aka %s is added", fido_address_text(e.shared).c_str());
                        break;
                    }
                }
            }
        }
    }
    if (added.empty())
        return std::nullopt;
    return added;
}

// handle_msg_nul - the remote's informational lines and options.
int handle_msg_nul(session_state &s, std::string_view args, config_record *config)
{
    std::string text = safe(args);
    nul_log(s, 5, "rcvd msg NUL %s", text.c_str());
    nul_log(s, 3, "%s", text.c_str());
    std::string_view t = text;
    if (starts_with(t, "VER ")) {
        std::size_t b = t.find("binkp/");
        if (b != std::string_view::npos) {
            std::size_t dot = t.find('.', b + 6);
            if (dot != std::string_view::npos) {
                s.remote_major = leading_number(t.substr(b + 6));
                s.remote_minor = leading_number(t.substr(dot + 1));
                nul_log(s, 6, "remote uses binkp v.%i.%i", s.remote_major, s.remote_minor);
            }
        }
        if (has_nr_bug(t.substr(4))) {
            s.remote_nr_bug = 1;
            nul_log(s, 5, "remote has NR bug, use workaround");
        }
    } else if (starts_with(t, "TRF ")) {
        auto w = split_list(t.substr(4));
        if (w.size() >= 2)
            nul_log(s, 2, "Remote has %sb of mail and %sb of files for us",
                    std::string(w[0]).c_str(), std::string(w[1]).c_str());
    } else if (starts_with(t, "OPT ")) {
        // The modes are settled with the handshake; an option line repeated
        // later must not switch them (a late CRYPT would stop the cipher in
        // the middle of the stream).
        bool settled = s.security != security_undecided;
        for (std::string_view w : split_list(t.substr(4))) {
            if (settled && (w == "NR" || w == "ND" || w == "NDA" || w == "CRYPT")) {
                nul_log(s, 2, "Remote requests %s mode after the handshake, ignored",
                        std::string(w).c_str());
            } else if (w == "NR") {
                s.nr_flags |= nr_we_send;
                nul_log(s, 2, "Remote requests NR mode");
            } else if (w == "ND") {
                s.nd_flags |= nd_remote_asked;
                nul_log(s, 2, "Remote requests ND mode");
            } else if (w == "NDA") {
                s.nd_flags |= nd_remote_nda;
                nul_log(s, 2, "Remote supports asymmetric ND mode");
            } else if (w == "CRYPT") {
                s.crypt |= crypt_remote_asks;
                nul_log(s, 2, "Remote requests CRYPT mode");
            } else if (starts_with(w, "CRAM-")) {
                if (s.calling() && !opt_no_md5 && s.node->MD != -1) {
                    nul_log(s, 2, "Remote requests MD mode");
                    s.challenge = cram_challenge(w);
                }
            } else if (w == "GZ") {
                nul_log(s, 2, "Remote supports GZ mode");
                s.z_remote |= z_offer_gz;
            } else if (w == "BZ2") {
                nul_log(s, 2, "Remote supports BZ2 mode");
                s.z_remote |= z_offer_bz2;
            } else if (w == "EXTCMD") {
                s.remote_extcmd = 1;
                nul_log(s, 2, "Remote supports EXTCMD mode");
            }
        }
    } else if (starts_with(t, "SYS ")) {
        bounded_assign(s.sysname, t.substr(4), remote_text_max);
    } else if (starts_with(t, "ZYZ ")) {
        bounded_assign(s.sysop, t.substr(4), remote_text_max);
    } else if (starts_with(t, "LOC ")) {
        bounded_assign(s.location, t.substr(4), remote_text_max);
    } else if (starts_with(t, "FREQ")) {
        s.freqs++;
        nul_log(s, 2, "Remote claims to have a FREQ for us");
    }
    return 1;
}

// handle_msg_err - the remote gives up with an error.
int handle_msg_err(session_state &s, std::string_view args, config_record *config)
{
    std::string text = safe(args);
    log_msg(1, "rerror: %s", text.c_str());
    record_call_failure(s, text, BAD_MERR, config);
    return 0;
}

// handle_msg_bsy - the remote is busy.
int handle_msg_bsy(session_state &s, std::string_view args, config_record *config)
{
    std::string text = safe(args);
    log_msg(1, "got M_BSY: %s", text.c_str());
    record_call_failure(s, text, BAD_MBSY, config);
    return 0;
}

// handle_msg_adr - check, claim and match the remote's addresses.
int handle_msg_adr(session_state &s, std::string_view args, config_record *config)
{
    if (s.adr_rcvd)
        return order_fault(s, "Double M_ADR from remote, session dropped", "Double M_ADR");
    s.adr_rcvd = 1;
    std::string text(args.substr(0, args.find('\0')));
    if (!config->share.empty()) {
        if (auto added = add_shared_akas(text, config))
            text += *added;
    }
    std::vector<std::string_view> words = split_list(text);
    if (words.empty()) {
        log_msg(1, "all akas was removed as shared");
        return 0;
    }
    if (s.calling())
        bounded_assign(s.password, outgoing_password(s), session_password_max);

    ip_verdict verdict = ip_verdict::none;
    bool called_found = false;
    rate_wishes send_w, recv_w;
    int nr_open = 0, nd_open = 0, nr_prot = 0, nd_prot = 0;

    for (std::string_view word : words) {
        fido_address a;
        if (!parse_fido_address(word, a, &config->domains) || a.zone < 0 || a.net < 0 ||
            a.node < 0 || a.point < 0) {
            queue_msg(s, M_ERR, "Bad address");
            log_msg(1, "remote passed bad address: `%s'", safe(text).c_str());
            return 0;
        }
        if (a.domain_text().empty())
            a.set_domain(domain_for_zone(a.zone, config->akas, &config->domains));
        std::string at = fido_address_text(a);
        // The same address given twice (with and without its domain, say) is one
        // address: claiming it again would find this session's own flag busy.
        if (std::any_of(s.remote_akas.begin(), s.remote_akas.end(),
                        [&](const fido_address &b) { return compare_fido_address(a, b) == 0; })) {
            log_msg(2, "addr: %s (given twice)", at.c_str());
            continue;
        }
        node_record *rec = node_table_get(a, config);

        if (rec != nullptr && rec->IP != 0) {
            ip_outcome o = ip_check(s, *rec, at, verdict, config);
            if (o == ip_outcome::end)
                return 0;
            if (o == ip_outcome::drop)
                continue;
        } else if (rec != nullptr) {
            verdict = ip_verdict::not_checked;
        }
        if (rec != nullptr)
            s.listed |= rec->listed;

        if (rec != nullptr) {
            std::optional<std::string> recpw;
            if (s.calling()) {
                if (auto p = rec->outgoing_password())
                    recpw = session_password_of(*p);
            } else {
                recpw = rec->pwd;
            }
            if (recpw && *recpw != "-") {
                bool protected_node = s.protected_aka != nullptr && a == *s.protected_aka;
                if (s.password.empty()) {
                    // Once the session password is gone, no protected address is taken
                    // without its own password check.
                    log_msg(2, "inconsistent pwd settings for this node, aka %s dropped",
                            at.c_str());
                    continue;
                }
                if (*recpw == "!" && !protected_node) {
                    log_msg(1, "Password authentication disabled for node %s", at.c_str());
                    s.password.clear();
                    continue;
                }
                int md = rec->MD == 1 ? 1 : 0;
                if (s.password == "-" || s.password == "!") {
                    bounded_assign(s.password, *recpw, session_password_max);
                    s.md5 |= md;
                } else if (s.password == *recpw || *recpw == "!") {
                    s.md5 |= md;
                } else if (s.calling()) {
                    log_msg(2, "inconsistent pwd settings for this node, aka %s dropped",
                            at.c_str());
                    continue;
                } else {
                    log_msg(2, "addr: %s", at.c_str());
                    log_msg(1, "inconsistent pwd settings for this node");
                    s.password.clear();
                    continue;
                }
            }
        }

        if (bsy_claim(a, 'b', config)) {
            log_msg(2, "addr: %s", at.c_str());
            s.remote_akas.insert(s.remote_akas.begin() + s.remote_aka_count, a);
            s.remote_aka_count++;
            if (s.calling() && a == s.node->addr)
                called_found = true;
            if (rec != nullptr && rec->listed) {
                send_w.take(rec->send_rate);
                recv_w.take(rec->recv_rate);
            }
        } else {
            log_msg(2, "addr: %s (n/a or busy)", at.c_str());
            if (!s.calling() && rec != nullptr && rec->pwd != "-") {
                log_msg(1, "Secure AKA %s busy, drop the session", at.c_str());
                queue_msgf(s, M_BSY, "Secure AKA %s busy", at.c_str());
                return 0;
            }
            s.remote_akas.push_back(a);
        }
        if (!s.calling() && rec != nullptr) {
            int nr = (rec->ND == 1 || rec->NR == 1) ? nr_we_want : 0;
            int nd = rec->ND == 1 ? nd_we_receive : 0;
            if (rec->pwd == "-") {
                nr_open |= nr;
                nd_open |= nd;
            } else {
                nr_prot |= nr;
                nd_prot |= nd;
            }
        }
    }

    if (s.remote_aka_count == 0) {
        log_msg(1, "no AKAs in common domains or all AKAs are busy");
        queue_msg(s, M_BSY, "No AKAs in common domains or all AKAs are busy");
        return 0;
    }
    if (s.calling() && !called_found) {
        log_msg(1, "called %s, but remote has no such AKA", fido_address_text(s.node->addr).c_str());
        record_call_failure(s, "Remote has no needed AKA", BAD_AKA, config);
        return 0;
    }
    if (verdict == ip_verdict::failed) {
        log_msg(1, "Remote IP check failed");
        queue_msg(s, M_ERR, "Bad remote IP");
        return 0;
    }
    if (verdict == ip_verdict::matched)
        log_msg(4, "Remote IP matched");
    else if (!s.calling())
        log_msg(5, "Remote IP not checked");

    if (!s.calling()) {
        if (auto abort = perl_on_handshake(&s); abort && !abort->empty()) {
            log_msg(1, "aborted by Perl on_handshake(): %s", abort->c_str());
            queue_msg(s, M_ERR, *abort);
            return 0;
        }
        if (s.defer_adr)
            send_ADR(s, config);
        if (s.password.empty() || s.password == "-") {
            s.nd_flags |= nd_open;
            s.nr_flags |= nr_open;
        } else {
            s.nd_flags |= nd_prot;
            s.nr_flags |= nr_prot;
        }
    }

    const node_record *def = config->have_defnode ? node_table_get(defnode_address(), config)
                                                  : nullptr;
    apply_session_rate(s.send_limit, send_w, def, true, "send");
    apply_session_rate(s.recv_limit, recv_w, def, false, "recv");

    if (!s.calling())
        return 1;

    send_traffic_nul(s, config);
    std::string pw = outgoing_password(s);
    if (pw == "-") {
        // "-" is how a caller says it has no password.  A digest keyed with
        // "-" says nothing more and is refused by answerers that have no
        // password for us; the session goes on unsecure either way.
        queue_msg(s, M_PWD, pw);
        return 1;
    }
    if (s.challenge) {
        auto digest = cram_digest(std::string_view(pw), s.challenge);
        if (!digest) {
            log_msg(2, "Unable to build MD5 digest");
            record_call_failure(s, "Unable to build MD5 digest", BAD_AUTH, config);
            return 0;
        }
        queue_msg(s, M_PWD, *digest);
        s.md5 = 1;
        return 1;
    }
    if (s.node->MD == 1) {
        // The node's password must never travel in plain text, -m or not.
        const char *why = opt_no_md5 ? "CRAM-MD5 is required by the node but disabled by -m"
                                     : "CRAM-MD5 is not supported by remote";
        log_msg(2, "%s", why);
        // The remote would otherwise see the connection drop with no reason given.
        queue_msg(s, M_ERR, "CRAM-MD5 required");
        record_call_failure(s, why, BAD_AUTH, config);
        return 0;
    }
    queue_msg(s, M_PWD, pw);
    return 1;
}

// handle_msg_pwd - verify the caller's password (answering side).
int handle_msg_pwd(session_state &s, std::string_view args, config_record *config)
{
    if (s.calling()) {
        // Ignored, so an answerer may send it without end.
        log_within(s.unknown_log, unknown_notice, 1,
                   "unexpected password from the remote on outgoing call (ignored)");
        return 1;
    }
    if (!s.adr_rcvd)
        return order_fault(s, "M_PWD before M_ADR from remote, session dropped",
                           "M_PWD before M_ADR");
    if (s.security != security_undecided) {
        log_msg(2, "Double M_PWD from remote! Ignored.");
        queue_msg(s, M_NUL, "MSG Warning: double of password is received (M_PWD more one)!");
        return 0;
    }
    bool digest = args.size() >= 5 && strn_case_compare(args, "CRAM-", 5) == 0;
    bool no_password = s.password == "-";
    if (no_password && !digest) {
        s.security = security_nonsecure;
        send_traffic_nul(s, config);
        if (args != "-")
            log_msg(1, "unexpected password from the remote (ignored)");
    } else {
        bool accepted = false;
        if (s.md5 == 1 || (digest && s.challenge)) {
            if (!digest) {
                queue_msg(s, M_ERR, "You must support MD5");
                log_msg(1, "Caller does not support MD5");
                return 0;
            }
            s.md5 = 1;
            if (s.password.empty()) {
                accepted = false;
            } else if (s.password == "!") {
                accepted = true;
            } else if (auto mine = cram_digest(std::string_view(s.password), s.challenge)) {
                accepted = str_case_compare(*mine, args) == 0;
            } else {
                log_msg(2, "Unable to build Digest");
            }
        } else if (s.password.empty()) {
            accepted = false;
        } else if (s.password == "!") {
            accepted = true;
        } else {
            accepted = args == s.password;
        }
        if (accepted && !no_password) {
            s.security = security_secure;
            send_traffic_nul(s, config);
        } else if (accepted || no_password) {
            s.security = security_nonsecure;
            send_traffic_nul(s, config);
            if (!accepted) {
                log_msg(1, "unexpected password digest from the remote");
                s.secure = secure_we_nonsecure;
            }
        } else {
            queue_msg(s, M_ERR, "Bad password");
            log_msg(1, "incorrect password (%s) from the remote",
                    digest ? "CRAM-MD5 digest" : "plain text");
            return 0;
        }
    }
    if (s.security == security_secure && s.crypt == (crypt_we_offer | crypt_remote_asks)) {
        if (s.md5 == 0) {
            s.crypt = 0;
            log_msg(4, "Crypt allowed only with MD5 authorization");
        } else if (s.password == "!") {
            s.crypt = 0;
            log_msg(3, "Crypt allowed only with password authentication");
        }
    } else if (s.security != security_secure) {
        s.crypt = 0;
    }
    if ((s.nd_flags & nd_remote_asked) && !(s.nd_flags & nd_remote_nda))
        s.nd_flags |= nd_we_receive;
    if (!(s.nd_flags & nd_remote_asked) && !(s.nd_flags & nd_remote_nda))
        s.nd_flags &= ~nd_we_receive;
    if (s.remote_nr_bug && (s.nr_flags & nr_we_want)) {
        s.nr_flags |= nr_we_send;
        log_msg(5, "Turn on NR-mode with this link (remote has buggy NR)");
    }
    queue_msg(s, M_NUL, "OPT", option_line_answering(s));
    queue_msg(s, M_OK, s.security == security_secure ? "secure" : "non-secure");
    return complete_handshake(s, config);
}

// handle_msg_ok - the remote accepted our password (calling side).
int handle_msg_ok(session_state &s, std::string_view args, config_record *config)
{
    if (!s.calling())
        return 0;
    if (!s.adr_rcvd)
        return order_fault(s, "M_OK before M_ADR from remote, session dropped",
                           "M_OK before M_ADR");
    if (s.security != security_undecided) {
        log_within(s.unknown_log, unknown_notice, 2, "Double M_OK from remote! Ignored.");
        return 1;
    }
    auto out = s.node->outgoing_password();
    s.security = (out && *out != "-") ? security_secure : security_nonsecure;
    for (std::string_view w : split_list(args)) {
        if (s.security == security_secure && w == "non-secure") {
            s.crypt = 0;
            log_msg(1, "Warning: remote set UNSECURE session");
            s.secure = secure_remote_nonsecure;
        }
    }
    if (s.nd_flags == nd_remote_asked || s.nd_flags == nd_we_receive)
        s.nd_flags = 0;
    return complete_handshake(s, config);
}

// sending_forbidden - send-if-pwd and an answered session that is not secure.
bool sending_forbidden(const session_state &s, const config_record *config)
{
    return config->send_if_pwd && s.security != security_secure && !s.calling();
}

// send_traffic_nul - build the queue for the remote and announce its totals.
void send_traffic_nul(session_state &s, config_record *config)
{
    if (sending_forbidden(s, config) || s.files_skipped || !config->prescan)
        return;
    if (s.queue != nullptr)
        queue_free(s.queue, config);
    s.queue = queue_scan_addresses(nullptr, sendable_akas(s, config, false), s.calling() ? 1 : 0,
                                   config);
    uint64_t mail = 0, files = 0;
    queue_totals(s.queue, mail, files);
    queue_msgf(s, M_NUL, "TRF %llu %llu", static_cast<unsigned long long>(mail),
               static_cast<unsigned long long>(files));
    if (s.remote_version() <= 100) {
        int n = queue_count_requests(s.queue);
        for (int i = 0; i < n; ++i)
            queue_msg(s, M_NUL, "FREQ");
    }
}

// sendable_akas - the usable remote addresses whose mail this session may send.
std::vector<fido_address> sendable_akas(const session_state &s, config_record *config, bool log)
{
    std::vector<fido_address> out;
    for (const fido_address &a : s.usable_remote_akas()) {
        if (withheld_aka(s, a, config)) {
            if (log)
                log_msg(2, "aka %s has a password, not sent in this unsecure session",
                        fido_address_text(a).c_str());
            continue;
        }
        out.push_back(a);
    }
    return out;
}

// select_inbound_dir - where complete received files go.
std::string select_inbound_dir(const fido_address *first, int security, config_record *config)
{
    if (first != nullptr) {
        const node_record *rec = node_table_get(*first, config);
        if (rec != nullptr && rec->ibox && !rec->ibox->empty())
            return *rec->ibox;
    }
    return security == security_secure ? config->inbound : config->inbound_nonsecure;
}

// complete_handshake - inbound, queue, batch start, modes, CRYPT keys, hook.
int complete_handshake(session_state &s, config_record *config)
{
    s.inbound = select_inbound_dir(s.first_remote_aka(), s.security, config);
    if (!sending_forbidden(s, config) && !s.files_skipped) {
        std::vector<fido_address> to = sendable_akas(s, config, true);
        // The queue built at M_ADR trusted the password to be accepted; a remote
        // that answered "non-secure" gets none of the protected addresses' mail.
        if (s.queue != nullptr && s.secure == secure_remote_nonsecure &&
            to.size() < s.usable_remote_akas().size()) {
            queue_free(s.queue, config);
            s.queue = nullptr;
        }
        if (s.queue == nullptr)
            s.queue = queue_scan_addresses(nullptr, to, s.calling() ? 1 : 0, config);
        s.queue = queue_sort(s.queue, s.usable_remote_akas());
    }
    s.batch_msgs = 0;
    if (s.security == security_secure)
        log_msg(2, "pwd protected session (%s)", s.md5 == 1 ? "MD5" : "plain text");
    if (s.nd_flags & nd_remote_asked) {
        s.nr_flags |= nr_we_send;
        log_msg(3, "we are in ND mode");
    }
    if (s.nd_flags & nd_we_receive)
        log_msg(3, "remote is in ND mode");
    if (s.nr_flags == nr_we_send)
        log_msg(3, "we are in NR mode");
    if (s.security != security_secure) {
        s.crypt = 0;
    } else if (s.crypt == (crypt_we_offer | crypt_remote_asks)) {
        if (s.md5 == 0) {
            s.crypt = 0;
            log_msg(3, "Crypt allowed only with MD5 authentication");
        } else if (s.password == "!") {
            s.crypt = 0;
            log_msg(3, "Crypt allowed only with password authentication");
        } else {
            s.crypt = crypt_active;
            log_msg(3, "session in CRYPT mode");
            std::string key = s.calling() ? outgoing_password(s) : s.password;
            traffic_session_keys(s.calling(), key, s.out_keys, s.in_keys);
        }
    }
    if (s.crypt != crypt_active)
        s.crypt = 0;
    if (auto abort = perl_after_handshake(&s); abort && !abort->empty()) {
        log_msg(1, "aborted by Perl after_handshake(): %s", abort->c_str());
        queue_msg(s, M_ERR, *abort);
        return 0;
    }
    return 1;
}
