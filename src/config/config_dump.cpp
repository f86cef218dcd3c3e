// config_dump - prints a loaded configuration for `-d`, row by row of the
// keyword table, so an operator sees how every keyword was understood.
//
// Each row prints "%-24s " and its value in the form of its handler kind;
// list values put each element on a line of its own.  Secrets never
// appear: passwords show as "***", and the credentials part of the proxy
// and SOCKS texts as "/***".
#include <cinttypes>
#include <cstdio>
#include <string>

#include "config/config_dump.h"
#include "config/config_record.h"
#include "config/keyword_table.h"
#include "ftn/ftn_keywords.h"
#include "ftn/node_table.h"

namespace {

// interval_text - "1h30m", "-1s", "0s".
std::string interval_text(int stored) {
    std::string out;
    // Widened before the sign is flipped, because the most negative int has no positive
    // counterpart of its own type.
    long long v = stored;
    if (v < 0) {
        out += '-';
        v = -v;
    }
    // The units must stay in falling order, since each one takes its share of what the larger ones
    // left. Seconds have no entry and are handled after the loop.
    static const struct { long long size; char unit; } units[] = {
        {604800, 'w'}, {86400, 'd'}, {3600, 'h'}, {60, 'm'}};
    // For 5400 the week and day entries are passed over, the hour entry gives "1h" and leaves
    // 1800, and the minute entry gives "30m" and leaves 0.
    for (const auto &u : units) {
        if (v >= u.size) {
            out += std::to_string(v / u.size) + u.unit;
            v %= u.size;
        }
    }
    // A zero remainder is printed only when the whole value is zero, so 3600 gives "1h" and not
    // "1h0s", while 0 still gives "0s" instead of an empty text.
    if (v > 0 || stored == 0)
        out += std::to_string(v) + 's';
    return out;
}

// secret_free_host_text - proxy/socks text up to its first '/', the rest as "/***".
std::string secret_free_host_text(const std::string &text) {
    std::size_t slash = text.find('/');
    if (slash == std::string::npos)
        return text;
    return text.substr(0, slash) + "/***";
}

// word_of - the word of a small enumeration, "???" outside it.
const char *word_of(int value, std::initializer_list<const char *> words) {
    if (value < 0 || static_cast<std::size_t>(value) >= words.size())
        return "???";
    // The list lives only for the call, but its elements point to string literals, so the returned
    // pointer stays valid.
    return words.begin()[value];
}

// password_mark - "***" for a password that is set, "-" for none.
const char *password_mark(bool set) { return set ? "***" : "-"; }

// dump_row - the value of one row.
void dump_row(const keyword_row &row, const config_record &c, std::FILE *out) {
    const std::string_view kw(row.keyword);
    const keyword_handler h = row.handler;

    // Tested by name and ahead of the handler kinds: a plain text branch reached first would print
    // the part after the slash.
    if (kw == "proxy" || kw == "socks") {
        std::fprintf(out, "\"%s\"", secret_free_host_text(c.*(row.text_field)).c_str());
    } else if (h == kw_text || h == kw_log || h == kw_port) {
        std::fprintf(out, "\"%s\"", (c.*(row.text_field)).c_str());
    } else if (h == kw_integer || h == kw_log_level) {
        std::fprintf(out, "%d", c.*(row.int_field));
    } else if (h == kw_flag) {
        std::fputs(c.*(row.int_field) ? "[yes]" : "<not defined>", out);
    } else if (h == kw_interval) {
        std::fputs(interval_text(c.*(row.int_field)).c_str(), out);
    } else if (h == kw_include) {
        // The list holds whatever config_track_file recorded, in order of opening: the main file,
        // its includes and also the passwords file, if one was read.
        for (const tracked_file &t : c.tracked_files)
            std::fprintf(out, "\n    %s", t.path.c_str());
    } else if (h == kw_domain) {
        for (const auto &d : c.domains.entries) {
            if (d->is_alias())
                std::fprintf(out, "\n    %s alias-for %s", d->name.c_str(), d->alias_for->name.c_str());
            else
                std::fprintf(out, "\n    %s %s/%s %d", d->name.c_str(), d->path.c_str(),
                             d->dir.c_str(), static_cast<int>(d->defzone));
        }
    } else if (h == kw_address) {
        for (const fido_address &a : c.akas)
            std::fprintf(out, "\n    %s", fido_address_text(a).c_str());
    } else if (h == kw_node && row.param1 == 0) {
        // The cast only satisfies the walk's parameter type; dump_node takes the node as const and
        // changes nothing.
        node_table_walk([out](node_record *n) { return dump_node(n, out); },
                        const_cast<config_record *>(&c));
    } else if (h == kw_node) {
        std::fputs(c.have_defnode ? "[see 0:0/0@defnode]" : "<not defined>", out);
    } else if (h == kw_flag_exec) {
        for (const flag_exec_rule &r : c.flag_exec) {
            // Both kinds of rule share one list, so a rule is printed under this row only if it
            // holds the text that param1 selects.
            const std::optional<std::string> &what = row.param1 == 'f' ? r.flag : r.cmd;
            if (what)
                std::fprintf(out, "\n    %s\"%s\" on \"%s\"", r.imm ? "[Imm] " : "", what->c_str(),
                             r.mask.c_str());
        }
    } else if (h == kw_ftrans) {
        for (const ftrans_pair &p : c.ftrans)
            std::fprintf(out, "\n    \"%s\" => \"%s\"", p.from.c_str(), p.to.c_str());
    } else if (h == kw_inbound_case) {
        // The stored number is the position in this list, so the words must keep the order of the
        // values.
        std::fputs(word_of(c.inboundcase, {"save", "upper", "lower", "mixed"}), out);
    } else if (h == kw_rename_style) {
        std::fputs(word_of(c.rename_style, {"postfix", "extenstion"}), out);
    } else if (h == kw_skip) {
        for (const skip_rule &r : c.skip) {
            // Sizes are shown in whole kilobytes, rounded down: 2048 gives 2 and 1000 gives 0. A
            // negative size is passed through, as dividing -1 by 1024 would turn it into 0.
            const long long kb = r.size < 0 ? r.size : r.size / 1024;
            std::fprintf(out, "\n    %s %c%lld \"%s\"", address_class_text(r.type),
                         r.destr ? '!' : ' ', kb, r.mask.c_str());
        }
    } else if (h == kw_mask_list) {
        for (const mask_entry &m : row.param1 == 1 ? c.nolog : c.overwrite)
            std::fprintf(out, "\n    \"%s\"", m.mask.c_str());
    } else if (h == kw_aka_rule && row.param1 == aka_rule_hide) {
        // Hide and present rules sit in one list, which the other row prints whole and in stored
        // order.
        std::fputs("\n    [see present-aka]", out);
    } else if (h == kw_aka_rule) {
        // The negation bit is masked off to find the kind, then tested by itself to print the '!'.
        for (const aka_rule &r : c.aka_rules)
            std::fprintf(out, "\n    %s %s %c%s",
                         (r.kind & ~aka_rule_negated) == aka_rule_hide ? "hide-aka" : "present-aka",
                         fido_address_text(r.aka).c_str(), (r.kind & aka_rule_negated) ? '!' : ' ',
                         r.mask.c_str());
    } else if (h == kw_compression_rule && row.param1 == compression_deny) {
        std::fputs("\n    [see zallow]", out);
    } else if (h == kw_compression_rule) {
        // Allow and deny rules are listed together because the first match decides, so their
        // relative order matters to the operator.
        for (const compression_rule &r : c.compression)
            std::fprintf(out, "\n    %s %s", r.kind == compression_allow ? "zallow" : "zdeny",
                         r.mask.c_str());
    } else if (h == kw_limit_rate) {
        for (const rate_rule &r : c.limit_rate)
            std::fprintf(out, "\n    %s %s \"%s\"", address_class_text(r.type),
                         rate_text(r.rate).c_str(), r.mask.c_str());
    } else if (h == kw_check_pkthdr) {
        if (c.check_pkthdr_class == 0)
            std::fputs("<disabled>", out);
        else
            std::fprintf(out, "%s %s", address_class_text(c.check_pkthdr_class),
                         c.check_pkthdr_ext.value_or("").c_str());
    } else if (h == kw_share) {
        for (const share_entry &s : c.share) {
            std::fprintf(out, "\n    %s", fido_address_text(s.shared).c_str());
            for (const share_member &m : s.members)
                std::fprintf(out, " %s", fido_address_text(m.aka).c_str());
        }
    } else {
        // passwords, listen, dont-send-empty, perl-var: may hold secrets or have no text form.
        std::fputs("[this item cannot be displayed]", out);
    }
}

} // namespace

// dump_node - one node line: address, hosts, password marks, flavour, boxes, options, rates.
int dump_node(const node_record *n, std::FILE *out) {
    // Zero lets the walk go on to the next node.
    if (n == nullptr)
        return 0;
    // A stored "-" means no password, just like an empty text.
    const bool has_pwd = n->pwd != "-" && !n->pwd.empty();
    std::string pwd_col = password_mark(has_pwd);
    // The column grows to three marks once either the packet or the outgoing password differs from
    // the session one. A session password, an own packet password and an inherited outgoing one
    // give "***,***,***"; with no other password set apart, it is just "***".
    if (n->pkt_pwd.kind != derived_password::same_as_pwd ||
        n->out_pwd.kind != derived_password::same_as_pwd) {
        auto mark = [&](const derived_password &d) {
            // An inherited password shows the session mark, so it reads "-" when the node has no
            // session password.
            if (d.kind == derived_password::same_as_pwd)
                return password_mark(has_pwd);
            return password_mark(d.kind == derived_password::own);
        };
        pwd_col += std::string(",") + mark(n->pkt_pwd) + "," + mark(n->out_pwd);
    }
    const std::string addr = fido_address_text(n->addr);
    // The address is padded and also cut to 20 characters to keep the columns aligned. MD and HC
    // have three states: 1 and -1 print opposite options, and any other value prints nothing.
    std::fprintf(out, "\n    %-20.20s %s %s %c %s %s%s%s%s%s%s%s%s%s%s", addr.c_str(),
                 n->hosts ? n->hosts->c_str() : "-", pwd_col.c_str(), n->obox_flvr,
                 n->obox ? n->obox->c_str() : "-", n->ibox ? n->ibox->c_str() : "-",
                 n->NR == 1 ? " -nr" : "", n->ND == 1 ? " -nd" : "", n->MD == 1 ? " -md" : "",
                 n->MD == -1 ? " -nomd" : "", n->HC == 1 ? " -hc" : "", n->HC == -1 ? " -nohc" : "",
                 n->NP == 1 ? " -noproxy" : "", n->IP == 1 ? " -ip" : "", n->IP == 2 ? " -sip" : "");
    // Setting one direction is enough to print both, so the pair always reads as send/receive.
    if (n->send_rate != node_rate_unset || n->recv_rate != node_rate_unset)
        std::fprintf(out, " -bw %s/%s", rate_text(n->send_rate).c_str(),
                     rate_text(n->recv_rate).c_str());
    return 0;
}

// dump_config - every row of the keyword table in order.
void dump_config(const config_record *config, std::FILE *out) {
    if (config == nullptr)
        return;
    for (const keyword_row &row : keyword_table()) {
        // A row without a keyword ends the table; dump_row relies on this, as it builds a
        // string_view from the keyword.
        if (row.keyword == nullptr)
            break;
        std::fprintf(out, "%-24s ", row.keyword);
        dump_row(row, *config, out);
        // List values begin each element with a newline and end without one, so this closes single
        // values and lists alike.
        std::fputc('\n', out);
    }
}
