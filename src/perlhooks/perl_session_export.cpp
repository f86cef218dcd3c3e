// perl_session_export - the running session and its queue as variables of the script.
//
// perl_setup_session shows the session in three cumulative levels: 1 the
// connection ($call, $start, $host, ...), 2 what the handshake settled
// ($secure, the remote's texts, traffic, %opt, @he, @me, compression and
// rates), 3 the counters.  Levels 1 and 2 are exported once per session (a
// snapshot), level 3 every time.  perl_setup_queue shows the outbound queue
// as @queue, an array of hash references with read-only values, and
// perl_refresh_queue turns the script's @queue back into a new outbound
// queue in the script's order.  Nothing here fails: elements of @queue that
// are no usable entries are left out without a message.
#include <algorithm>
#include <span>
#include <string>

#include "binkp/session_state.h"
#include "config/config_record.h"
#include "ftn/fido_address.h"
#include "outbound/outbound_queue.h"
#include "outbound/queue_order.h"
#include "perlhooks/perl_layer.h"
#include "tools/log.h"

#include "perlhooks/perl_embed.h"

namespace {

// maybe_text - an optional text as an optional view.
std::optional<std::string_view> maybe_text(const std::optional<std::string> &s) {
    return s ? std::optional<std::string_view>(std::string_view(*s)) : std::nullopt;
}

// export_level1 - the connection: who called, when, and the two ends' addresses.
void export_level1(const session_state &s) {
    perl_set_iv("call", s.node ? 1 : 0, true);
    perl_set_iv("start", static_cast<IV>(s.start), true);
    perl_set_pv("host", maybe_text(s.host), true);
    perl_set_pv("ip", maybe_text(s.ip), true);
    perl_set_pv("our_ip", maybe_text(s.our_ip), true);
    perl_set_iv("our_port", s.our_port, true);
}

// export_level2 - what the handshake settled.
void export_level2(const session_state &s) {
    perl_set_iv("secure", s.secure == secure_from_security ? s.security : s.secure, true);
    perl_set_pv("sysname", std::string_view(s.sysname), true);
    perl_set_pv("sysop", std::string_view(s.sysop), true);
    perl_set_pv("location", std::string_view(s.location), true);

    SV *traf_mail = get_sv("main::traf_mail", 0);
    if (!traf_mail || !SvOK(traf_mail)) {
        uint64_t mail = 0, files = 0;
        if (s.queue && !is_flavour_only(s.queue))
            queue_totals(s.queue, mail, files);
        perl_set_iv("traf_mail", static_cast<IV>(mail), true);
        perl_set_iv("traf_file", static_cast<IV>(files), true);
    }

    HV *opt = perl_fresh_hash("opt");
    perl_hv_store(opt, "ND", perl_new_ro_iv(s.nd_flags));
    perl_hv_store(opt, "NR", perl_new_ro_iv(s.nr_flags));
    perl_hv_store(opt, "MD", perl_new_ro_iv(s.md5));
    perl_hv_store(opt, "crypt", perl_new_ro_iv(s.crypt));
    perl_hv_store(opt, "GZ", perl_new_ro_iv(s.z_remote));

    std::span<const fido_address> he = s.usable_remote_akas();
    perl_set_addr_array("he", static_cast<int>(he.size()), he.data());
    if (s.own_aka_count() > 0)
        perl_set_addr_array("me", s.own_aka_count(), s.own_akas->data());
    else
        perl_set_addr_array("me", static_cast<int>(s.config->akas.size()), s.config->akas.data());

    perl_set_iv("z_send", s.z_send, true);
    perl_set_iv("z_recv", s.z_recv, true);
    if (s.send_limit.rate != 0)
        perl_set_iv("bw_send", s.send_limit.rate, true);
    if (s.recv_limit.rate != 0)
        perl_set_iv("bw_recv", s.recv_limit.rate, true);
}

// export_level3 - the session's counters.
void export_level3(const session_state &s) {
    perl_set_iv("bytes_rcvd", static_cast<IV>(s.bytes_rcvd), true);
    perl_set_iv("bytes_sent", static_cast<IV>(s.bytes_sent), true);
    perl_set_iv("files_rcvd", s.files_rcvd, true);
    perl_set_iv("files_sent", s.files_sent, true);
}

// hash_iv - the integer of a key when present and defined, else 0.
IV hash_iv(HV *hv, std::string_view key) {
    SV *sv = perl_hv_fetch(hv, key);
    return sv && SvOK(sv) ? SvIV(sv) : 0;
}

// hash_char - the first character of a key when present and defined (0 for ""), else fallback.
char hash_char(HV *hv, std::string_view key, char fallback) {
    std::optional<std::string> t = perl_sv_text(perl_hv_fetch(hv, key));
    if (!t)
        return fallback;
    return t->empty() ? 0 : (*t)[0];
}

// entry_from_hash - a new queue entry from one element of @queue, or null when it has no file.
outbound_entry *entry_from_hash(const session_state &s, HV *hv) {
    std::optional<std::string> file = perl_sv_text(perl_hv_fetch(hv, "file"));
    if (!file || file->empty())
        return nullptr;
    auto *entry = new outbound_entry;
    entry->addr = empty_fido_address();
    entry->file = file->substr(0, outbound_path_max);
    entry->size = static_cast<uint64_t>(hash_iv(hv, "size"));
    entry->time = static_cast<std::time_t>(hash_iv(hv, "time"));
    entry->sent = static_cast<int>(hash_iv(hv, "sent"));
    entry->flvr = hash_char(hv, "flvr", 'f');
    entry->action = hash_char(hv, "action", 0);
    entry->type = hash_char(hv, "type", 0);

    const config_record *config = s.config;
    std::optional<std::string> addr = perl_sv_text(perl_hv_fetch(hv, "addr"));
    fido_address parsed;
    if (addr && parse_fido_address(std::string_view(*addr), parsed, &config->domains)) {
        complete_fido_address(parsed, config->akas, &config->domains);
        entry->addr = parsed;
    } else if (!s.remote_akas.empty()) {
        entry->addr = s.remote_akas.front();
    }
    return entry;
}

} // namespace

// perl_setup_session - export the session's variables up to that level.
void perl_setup_session(session_state *session, int level) {
    PerlInterpreter *interp = perl_interp_of(session->config);
    if (!interp)
        return;
    perl_enter(interp);
    log_msg(9, "perl_setup_session(), perl context %p", static_cast<void *>(interp));
    if (level > 0 && session->perl_vars_level == 0) {
        export_level1(*session);
        session->perl_vars_level = 1;
    }
    if (level > 1 && session->perl_vars_level <= 1) {
        export_level2(*session);
        session->perl_vars_level = 2;
    }
    if (level > 2)
        export_level3(*session);
    log_msg(9, "perl_setup_session() end");
}

// perl_setup_queue - replace @queue by the entries of an outbound queue (null: empty).
void perl_setup_queue(session_state *session, outbound_entry *queue) {
    log_msg(9, "perl_setup_queue()");
    AV *av = perl_fresh_array("queue");
    if (is_flavour_only(queue))
        queue = nullptr;
    for (outbound_entry *e = queue; e; e = e->next) {
        HV *hv = newHV();
        perl_hv_store(hv, "file", perl_new_ro_pv(std::string_view(e->file)));
        perl_hv_store(hv, "size", perl_new_ro_iv(static_cast<IV>(e->size)));
        perl_hv_store(hv, "time", perl_new_ro_iv(static_cast<IV>(e->time)));
        perl_hv_store(hv, "sent", perl_new_ro_iv(e->sent));
        perl_hv_store(hv, "flvr", perl_new_ro_char(e->flvr));
        perl_hv_store(hv, "action", perl_new_ro_char(e->action));
        perl_hv_store(hv, "type", perl_new_ro_char(e->type));
        std::string addr = fido_address_text(e->addr, false);
        perl_hv_store(hv, "addr", perl_new_ro_pv(std::string_view(addr)));
        av_push(av, newRV_noinc(reinterpret_cast<SV *>(hv)));
    }
    (void)session;
    log_msg(9, "perl_setup_queue() end");
}

// perl_refresh_queue - a new outbound queue built from @queue; frees the old one.
outbound_entry *perl_refresh_queue(session_state *session, outbound_entry *old_queue) {
    log_msg(9, "perl_refresh_queue()");
    AV *av = get_av("main::queue", 0);
    if (!av) {
        log_msg(9, "perl_refresh_queue(): @queue undefined");
        return old_queue;
    }
    outbound_entry *head = nullptr;
    outbound_entry *tail = nullptr;
    SSize_t last = av_len(av);
    for (SSize_t i = 0; i <= last; ++i) {
        SV **slot = av_fetch(av, i, 0);
        if (!slot || !SvROK(*slot) || SvTYPE(SvRV(*slot)) != SVt_PVHV)
            continue;
        outbound_entry *entry = entry_from_hash(*session, reinterpret_cast<HV *>(SvRV(*slot)));
        if (!entry)
            continue;
        entry->prev = tail;
        if (tail)
            tail->next = entry;
        else
            head = entry;
        tail = entry;
    }
    if (!is_flavour_only(old_queue))
        queue_free(old_queue, session->config);
    log_msg(9, "perl_refresh_queue() end");
    return head;
}
