// rule_keywords - the keywords that append rules to the record's lists:
// ftrans, overwrite/nolog, hide-aka/present-aka, listen, zallow/zdeny,
// skip/skipmask, check-pkthdr, limit-rate, flag/exec, share and perl-var,
// with the small lookups and conversions the rules need.
//
// Every handler reports a bad line through config_error and returns 0;
// `skipmask` only warns that it is obsolete.  Rates and sizes are 64-bit,
// and a rate that does not fit the 32-bit rate fields is refused rather
// than wrapped into a different (possibly negative, percentage) value.
#include <cstdint>
#include <algorithm>
#include <climits>
#include <cstdio>
#include <cstring>
#include <string>

#include "config/config_record.h"
#include "config/keyword_table.h"
#include "net/port_text.h"
#include "tools/log.h"
#include "tools/text.h"
#include "tools/wildcard.h"

namespace {

// class_word_at - when word starts with a letter it must be a class word.
// Returns 1 and sets cls (or leaves it at "all"), 0 after reporting a bad word.
int class_word_at(char **argv, int argc, int &index, int &cls) {
    cls = address_class_all;
    if (index < argc && ascii_is_alpha(argv[index][0])) {
        cls = parse_address_class(argv[index]);
        if (cls == 0)
            return config_error("incorrect address type '%s'", argv[index]);
        ++index;
    }
    return 1;
}

// parse_aka - an address of a rule, parsed with the domains so far and completed.
int parse_aka(const char *text, fido_address &out) {
    return config_parse_address(text, out) && config_complete_address(out);
}

} // namespace

// parse_address_class - all, listed, unlisted, secure, unsecure; 0 otherwise.
int parse_address_class(std::string_view word) {
    if (ascii_iequal(word, "all")) return address_class_all;
    if (ascii_iequal(word, "listed")) return address_class_listed;
    if (ascii_iequal(word, "unlisted")) return address_class_unlisted;
    if (ascii_iequal(word, "secure")) return address_class_secure;
    if (ascii_iequal(word, "unsecure")) return address_class_unsecure;
    return 0;
}

// address_class_text - the word of a class value.
const char *address_class_text(int value) {
    switch (value) {
    case address_class_listed: return "listed";
    case address_class_unlisted: return "unlisted";
    case address_class_secure: return "secure";
    case address_class_unsecure: return "unsecure";
    case address_class_all: return "all";
    default: return "???";
    }
}

// parse_rate - "-", N, Nk, NM, N%; a bad text gives 0 and points *error at the rest.
int64_t parse_rate(const char *text, const char **error) {
    if (error != nullptr)
        *error = nullptr;
    if (std::strcmp(text, "-") == 0)
        return 0;
    const char *p = text;
    int64_t value = 0;
    bool too_big = false;
    while (ascii_is_digit(*p)) {
        value = value * 10 + (*p - '0');
        if (value > INT32_MAX) {
            too_big = true;
            value = INT32_MAX;
        }
        ++p;
    }
    int64_t unit = 1;
    bool percent = false;
    if (*p == 'k' || *p == 'K') { unit = 1024; ++p; }
    else if (*p == 'm' || *p == 'M') { unit = 1048576; ++p; }
    else if (*p == '%') { percent = true; ++p; }
    if (*p != '\0') {
        if (error != nullptr)
            *error = p;
        return 0;
    }
    value *= unit;
    if (too_big || value > INT32_MAX) {
        // A rate beyond the 32-bit fields would wrap into a different rate.
        if (error != nullptr)
            *error = text;
        return 0;
    }
    return percent ? -value : value;
}

// rate_text - the short form of a rate; each call gives its own text.
std::string rate_text(int64_t rate) {
    char buf[32];
    if (rate == 0)
        return "-";
    if (rate < 0)
        std::snprintf(buf, sizeof buf, "%lld%%", static_cast<long long>(-rate));
    else if (rate >= 1048576 && rate % 1048576 == 0)
        std::snprintf(buf, sizeof buf, "%lldM", static_cast<long long>(rate / 1048576));
    else if (rate >= 1024 && rate % 1024 == 0)
        std::snprintf(buf, sizeof buf, "%lldk", static_cast<long long>(rate / 1024));
    else
        std::snprintf(buf, sizeof buf, "%lld", static_cast<long long>(rate));
    return buf;
}

// mask_list_find - the first matching mask, any ASCII case.
const std::string *mask_list_find(std::string_view text, const linked_list<mask_entry> &list) {
    for (const mask_entry &e : list)
        if (wildcard_match(e.mask, text, true))
            return &e.mask;
    return nullptr;
}

// compression_rule_find - the first matching mask decides, of either kind.
const compression_rule *compression_rule_find(int kind, std::string_view name,
                                              const linked_list<compression_rule> &rules) {
    for (const compression_rule &r : rules)
        if (wildcard_match(r.mask, name, true))
            return r.kind == kind ? &r : nullptr;
    return nullptr;
}

// kw_ftrans - from to.
int kw_ftrans(const keyword_row *row, int argc, char **argv) {
    if (!config_require_args(2, argc))
        return 0;
    config_work.ftrans.push_back(ftrans_pair{argv[0], argv[1]});
    return 1;
}

// kw_mask_list - overwrite (param1 0) or nolog (param1 1) masks.
int kw_mask_list(const keyword_row *row, int argc, char **argv) {
    if (argc < 1)
        return config_syntax_error(row);
    linked_list<mask_entry> &list = row->param1 == 1 ? config_work.nolog : config_work.overwrite;
    for (int i = 0; i < argc; ++i)
        list.push_back(mask_entry{argv[i]});
    return 1;
}

// kw_aka_rule - hide-aka / present-aka aka [!]mask.
int kw_aka_rule(const keyword_row *row, int argc, char **argv) {
    if (!config_require_args(2, argc))
        return 0;
    aka_rule r;
    if (!parse_aka(argv[0], r.aka))
        return 0;
    r.kind = row->param1;
    const char *mask = argv[1];
    if (mask[0] == '!') {
        r.kind |= aka_rule_negated;
        ++mask;
    }
    r.mask = mask;
    config_work.aka_rules.push_back(std::move(r));
    return 1;
}

// kw_listen - address[:port], "[v6]:port" or "*"; the port is checked but kept as written.
int kw_listen(const keyword_row *row, int argc, char **argv) {
    if (argc < 1)
        return config_syntax_error(row);
    for (int i = 0; i < argc; ++i) {
        std::string_view w(argv[i]);
        std::string addr(w.substr(0, listen_addr_max));
        std::string port;
        if (!w.empty() && w[0] == '[') {
            std::size_t close = w.find("]:");
            if (close != std::string_view::npos) {
                port = std::string(w.substr(close + 2, listen_port_max));
                addr = std::string(w.substr(0, std::min(close + 1, listen_addr_max)));
            }
        } else {
            std::size_t colon = w.find(':');
            if (colon != std::string_view::npos) {
                port = std::string(w.substr(colon + 1, listen_port_max));
                addr = std::string(w.substr(0, std::min(colon, listen_addr_max)));
            }
        }
        if (!validate_port_text(port))
            return config_error("%s: bad port number", port.c_str());
        if (addr == "*")
            addr.clear();
        config_work.listen.push_back(listen_entry{std::move(addr), std::move(port)});
    }
    return 1;
}

// kw_compression_rule - zallow (param1 0) / zdeny (param1 1) masks.
int kw_compression_rule(const keyword_row *row, int argc, char **argv) {
    if (argc < 1)
        return config_error("at least one mask expected");
    for (int i = 0; i < argc; ++i)
        config_work.compression.push_back(compression_rule{argv[i], row->param1});
    return 1;
}

// kw_skip - skip [class] [!]size|- mask...; skipmask (param1 1) mask...
int kw_skip(const keyword_row *row, int argc, char **argv) {
    if (row->param1 == 1) {
        log_msg(1, "%s: line %d: warning: option skipmask is obsolete, use skip instead",
                config_reader_file().c_str(), config_reader_line());
        if (argc < 1)
            return config_error("expecting at least one filemask");
        for (int i = 0; i < argc; ++i)
            config_work.skip.push_back(skip_rule{argv[i], address_class_all, 0, 1});
        return 1;
    }
    int i = 0;
    int cls = address_class_all;
    if (!class_word_at(argv, argc, i, cls))
        return 0;
    if (i >= argc)
        return config_error("expecting at least one filemask");
    const char *size_word = argv[i++];
    int destr = 0;
    if (size_word[0] == '!') {
        destr = 1;
        ++size_word;
    }
    int64_t size = 0;
    if (std::strcmp(size_word, "-") == 0) {
        size = -1;
    } else {
        if (!ascii_is_digit(size_word[0]))
            return config_error_number(size_word);
        // Sizes in kilobytes; capped far below any overflow of the byte count.
        constexpr int64_t kb_cap = INT64_MAX / 2048;
        for (const char *p = size_word; ascii_is_digit(*p); ++p) {
            size = size * 10 + (*p - '0');
            if (size > kb_cap)
                return config_error("%s: incorrect value", size_word);
        }
        size *= 1024;
    }
    if (i >= argc)
        return config_error("expecting at least one filemask");
    for (; i < argc; ++i)
        config_work.skip.push_back(skip_rule{argv[i], cls, size, destr});
    return 1;
}

// kw_check_pkthdr - [class] extension of packets that fail the header check.
int kw_check_pkthdr(const keyword_row *row, int argc, char **argv) {
    if (argc < 1)
        return config_syntax_error(row);
    int cls = parse_address_class(argv[0]);
    int wanted = 1;
    const char *ext = argv[0];
    if (cls != 0) {
        wanted = 2;
        ext = argc > 1 ? argv[1] : nullptr;
    } else {
        cls = address_class_all;
    }
    config_work.check_pkthdr_class = cls;
    if (!config_require_args(wanted, argc))
        return 0;
    if (ext[0] == '.')
        ++ext;
    config_work.check_pkthdr_ext = std::string(ext);
    return 1;
}

// kw_limit_rate - [class] rate mask...
int kw_limit_rate(const keyword_row *row, int argc, char **argv) {
    int i = 0;
    int cls = address_class_all;
    if (!class_word_at(argv, argc, i, cls))
        return 0;
    if (i >= argc)
        return config_error("expecting at least one filemask");
    const char *error = nullptr;
    int64_t rate = parse_rate(argv[i++], &error);
    if (error != nullptr)
        return config_error("syntax error near '%s'", error);
    if (i >= argc)
        return config_error("expecting at least one filemask");
    for (; i < argc; ++i)
        config_work.limit_rate.push_back(rate_rule{argv[i], cls, rate});
    return 1;
}

// kw_flag_exec - flag (param1 'f') path mask... / exec (param1 'e') command mask...
int kw_flag_exec(const keyword_row *row, int argc, char **argv) {
    if (argc < 2)
        return config_syntax_error(row);
    const char *what = argv[0];
    int imm = 0;
    if (what[0] == '!') {
        imm = 1;
        ++what;
    }
    for (int i = 1; i < argc; ++i) {
        flag_exec_rule r;
        if (row->param1 == 'f')
            r.flag = std::string(what);
        else
            r.cmd = std::string(what);
        r.mask = argv[i];
        r.imm = imm;
        config_work.flag_exec.push_back(std::move(r));
    }
    return 1;
}

// kw_share - shared-aka aka...: the shared AKA is also declared as a node.
int kw_share(const keyword_row *row, int argc, char **argv) {
    if (argc < 2)
        return config_syntax_error(row);
    share_entry entry;
    if (!parse_aka(argv[0], entry.shared))
        return 0;
    static const keyword_row node_row{"node", kw_node, nullptr, nullptr, 0, 0};
    std::string first(argv[0]);
    char *node_argv[] = {first.data(), nullptr};
    if (!kw_node(&node_row, 1, node_argv))
        return 0;
    for (int i = 1; i < argc; ++i) {
        share_member m;
        if (!parse_aka(argv[i], m.aka))
            return 0;
        entry.members.push_back(m);
    }
    config_work.share.push_back(std::move(entry));
    return 1;
}

// kw_perl_var - name value, handed to the script.
int kw_perl_var(const keyword_row *row, int argc, char **argv) {
    if (argc != 2)
        return config_syntax_error(row);
    config_work.perl_vars.push_back(perl_var_pair{argv[0], argv[1]});
    return 1;
}
