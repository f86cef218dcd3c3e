// keyword_table - the configuration vocabulary: one row per keyword with its
// handler, the config_work field it fills and its two parameters.
//
// The order of the rows is also the order of the dump.  Rows that a
// program does not have (the perl-* rows without the Perl layer, `aso` in
// narvo-single) are left out, and the limits that differ between programs
// come from the build profile.
#include <string_view>
#include <vector>

#include "config/config_record.h"
#include "config/keyword_table.h"
#include "ftn/ftn_keywords.h"
#include "tools/build_profile.h"
#include "tools/text.h"

namespace {

// Passed only as an upper limit. The number and interval handlers still compare against it, so
// such a row keeps its lower limit: rescan-delay starts at 1 and refuses 0.
constexpr int any = keyword_no_bound;
using R = config_record;

// Rows present only with the Perl layer, and only with 4D outbound names.
enum class needs { always, perl, aso };

// Pairs a row with the condition for keeping it. The condition stays out of keyword_row, so
// handlers and lookups see only rows that have already been filtered.
struct table_entry {
    keyword_row row;
    // An entry that names no condition falls back to always, which is why most rows below give
    // only the row itself.
    needs need = needs::always;
};

// text_row - kw_text with an inline bound in bytes, or 'f' / 'd'.
constexpr keyword_row text_row(const char *kw, std::string R::*field, int kind, int bytes = 0) {
    // For kind 0 the handler keeps bytes - 1 characters and silently drops the rest, so 120 stores
    // at most 119. For 'f' and 'd' bytes stays 0, because those branches cut at config_path_max
    // instead.
    return {kw, kw_text, nullptr, field, kind, bytes};
}
// The default limits of 0 and 0 suit handlers that never read them, such as kw_flag and the word
// lists. A kw_integer or kw_interval row must give its own limits, or it would accept nothing but
// 0.
constexpr keyword_row int_row(const char *kw, keyword_handler h, int R::*field, int lo = 0,
                              int hi = 0) {
    return {kw, h, field, nullptr, lo, hi};
}
// Both field pointers are null, so the handler must find its target in config_work by itself and
// must not go through the row's field. p1 tells apart keywords that share a handler, as with skip
// (0) and skipmask (1).
constexpr keyword_row list_row(const char *kw, keyword_handler h, int p1 = 0) {
    return {kw, h, nullptr, nullptr, p1, 0};
}

// all_rows - every row of the fullest program, in table order.
std::vector<table_entry> all_rows() {
    const build_profile &p = current_profile();
    // The extra 1 on these three sizes balances the handlers, which keep param2 - 1 characters. A
    // port_text_max of 80 gives 81 here, and kw_port then cuts at 80 again.
    const int proxy_bytes = static_cast<int>(p.proxy_text_max) + 1;
    const int root_bytes = static_cast<int>(p.root_domain_max) + 1;
    const int port_bytes = static_cast<int>(p.port_text_max) + 1;
    // Rows written out in full need a text field with a handler other than kw_text, which text_row
    // always sets. Interval limits are in seconds: tzoff takes "12h" (12 * 3600 = 43200) but
    // refuses "12h1s" (43201).
    return {
        {list_row("include", kw_include)},
        {{"passwords", kw_passwords, nullptr, &R::passwords, 'f', 0}},
        {{"log", kw_log, nullptr, &R::log, 'f', 0}},
        {int_row("loglevel", kw_log_level, &R::loglevel, 0, any)},
        {int_row("conlog", kw_log_level, &R::conlog, 0, any)},
        {text_row("binlog", &R::binlog, 'f')},
        {text_row("fdinhist", &R::fdinhist, 'f')},
        {text_row("fdouthist", &R::fdouthist, 'f')},
        {int_row("tzoff", kw_interval, &R::tzoff, -43200, 43200)},
        {list_row("domain", kw_domain)},
        {list_row("address", kw_address)},
        {text_row("sysname", &R::sysname, 0, 120)},
        {text_row("bindaddr", &R::bindaddr, 0, 42)},
        {list_row("listen", kw_listen)},
        {text_row("sysop", &R::sysop, 0, 120)},
        {text_row("location", &R::location, 0, 120)},
        {text_row("nodeinfo", &R::nodeinfo, 0, 120)},
        {{"iport", kw_port, nullptr, &R::iport, 0, port_bytes}},
        {{"oport", kw_port, nullptr, &R::oport, 0, port_bytes}},
        {int_row("rescan-delay", kw_interval, &R::rescan_delay, 1, any)},
        {int_row("call-delay", kw_interval, &R::call_delay, 1, any)},
        {int_row("timeout", kw_interval, &R::timeout, 1, any)},
        {int_row("oblksize", kw_integer, &R::oblksize, 128, 32767)},
        {int_row("maxservers", kw_integer, &R::maxservers, 0, any)},
        {int_row("maxclients", kw_integer, &R::maxclients, 0, any)},
        {text_row("inbound", &R::inbound, 'd')},
        {text_row("inbound-nonsecure", &R::inbound_nonsecure, 'd')},
        {text_row("temp-inbound", &R::temp_inbound, 'd')},
        {list_row("node", kw_node, 0)},
        {list_row("defnode", kw_node, 1)},
        {int_row("kill-dup-partial-files", kw_flag, &R::kill_dup_partial_files)},
        {int_row("kill-old-partial-files", kw_interval, &R::kill_old_partial_files, 1, any)},
        {int_row("kill-old-bsy", kw_interval, &R::kill_old_bsy, 1, any)},
        {int_row("percents", kw_flag, &R::percents)},
        {int_row("minfree", kw_integer, &R::minfree, 0, any)},
        {int_row("minfree-nonsecure", kw_integer, &R::minfree_nonsecure, 0, any)},
        {list_row("flag", kw_flag_exec, 'f')},
        {list_row("exec", kw_flag_exec, 'e')},
        {int_row("printq", kw_flag, &R::printq)},
        {int_row("try", kw_integer, &R::tries, 0, 65535)},
        {int_row("hold", kw_interval, &R::hold, 0, any)},
        {int_row("hold-skipped", kw_interval, &R::hold_skipped, 0, any)},
        {int_row("backresolv", kw_flag, &R::backresolv)},
        {text_row("pid-file", &R::pid_file, 'f')},
        {int_row("remove-try-files", kw_flag, &R::remove_try_files)},
        {text_row("proxy", &R::proxy, 0, proxy_bytes)},
        {text_row("socks", &R::socks, 0, proxy_bytes)},
        {list_row("ftrans", kw_ftrans)},
        {int_row("send-if-pwd", kw_flag, &R::send_if_pwd)},
        {text_row("root-domain", &R::root_domain, 0, root_bytes)},
        {int_row("prescan", kw_flag, &R::prescan)},
        {int_row("connect-timeout", kw_interval, &R::connect_timeout, 0, any)},
        {text_row("filebox", &R::filebox, 'd')},
        {text_row("brakebox", &R::brakebox, 'd')},
        {int_row("deletebox", kw_flag, &R::deletebox)},
        {list_row("skip", kw_skip, 0)},
        {list_row("skipmask", kw_skip, 1)},
        {int_row("inboundcase", kw_inbound_case, &R::inboundcase)},
        {int_row("deletedirs", kw_flag, &R::deletedirs)},
        {list_row("overwrite", kw_mask_list)},
        {int_row("dont-send-empty", kw_dont_send_empty, &R::dont_send_empty)},
        {int_row("rename-style", kw_rename_style, &R::rename_style)},
        {list_row("share", kw_share)},
        {list_row("check-pkthdr", kw_check_pkthdr)},
        {int_row("aso", kw_flag, &R::aso), needs::aso},
        {text_row("perl-hooks", &R::perl_hooks, 'f'), needs::perl},
        {text_row("perl-dll", &R::perl_dll, 'f'), needs::perl},
        {int_row("perl-strict", kw_flag, &R::perl_strict), needs::perl},
        {list_row("perl-var", kw_perl_var), needs::perl},
        {list_row("nolog", kw_mask_list, 1)},
        {list_row("hide-aka", kw_aka_rule, aka_rule_hide)},
        {list_row("present-aka", kw_aka_rule, aka_rule_present)},
        {int_row("zlevel", kw_integer, &R::zlevel, 0, 9)},
        {int_row("zminsize", kw_integer, &R::zminsize, 0, any)},
        {list_row("zallow", kw_compression_rule, compression_allow)},
        {list_row("zdeny", kw_compression_rule, compression_deny)},
        {list_row("limit-rate", kw_limit_rate)},
    };
}

// The rows together with the profile they were filtered for. A null profile means nothing has been
// built yet, so the first call always builds.
struct built_table {
    const build_profile *profile = nullptr;
    std::vector<keyword_row> rows;
};

// Spans and row pointers handed out below point into these rows, so they stay valid only until a
// different profile causes a rebuild.
built_table table;

} // namespace

// keyword_table - the rows of the running program, built once per installed profile.
std::span<const keyword_row> keyword_table() {
    const build_profile &p = current_profile();
    // Profiles are compared by address, not by content. Changing values inside the same profile
    // object after the first call does not rebuild the rows.
    if (table.profile != &p) {
        // Without this a rebuild would append to the old rows, and the lookup would keep finding
        // the earlier profile's limits first.
        table.rows.clear();
        for (const table_entry &e : all_rows()) {
            // A dropped row makes its keyword unknown: find_keyword_row returns null for it, just
            // as for a misspelt word.
            if (e.need == needs::perl && !p.has_perl)
                continue;
            if (e.need == needs::aso && !p.has_aso)
                continue;
            table.rows.push_back(e.row);
        }
        // The blank row marks the end and is part of the returned span, so a caller that walks the
        // span must stop at a null keyword.
        table.rows.push_back(keyword_row{});
        // Set last, so if building throws, the next call for this profile starts again instead of
        // using a partial table.
        table.profile = &p;
    }
    return table.rows;
}

// find_keyword_row - case-insensitive exact match, first row from the top.
const keyword_row *find_keyword_row(std::string_view word) {
    for (const keyword_row &row : keyword_table()) {
        // This test must come before the comparison, which would otherwise build a string_view
        // from a null pointer.
        if (row.keyword == nullptr)
            break;
        // Lengths must match too, so "skip" never selects skipmask, while "SKIP" does find skip.
        if (ascii_iequal(row.keyword, word))
            return &row;
    }
    return nullptr;
}
