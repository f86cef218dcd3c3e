// perl_session_hooks - the hooks a binkp session calls, from the handshake
// to the end of the session, for every file and every command frame.
//
// Each entry point puts the moment's data into package variables, calls
// the script's sub under eval and reads back what the script may change:
// the addresses we present and the session password (on_handshake), the
// outbound queue (after_handshake, after_recv, before_send), a received
// file's final path, a sent file's wire name and after-send action, a
// file's rate limit.  The session handle that msg_send needs is published
// in "__state_<pid>" from on_handshake to after_session.  A sub that dies
// is reported and the session goes on with the hook's error result.
#include <cstring>
#include <span>
#include <string>

#include "binkp/handshake/handshake.h"
#include "binkp/session_state.h"
#include "config/config_record.h"
#include "ftn/fido_address.h"
#include "outbound/outbound_queue.h"
#include "outbound/outbound_scan.h"
#include "outbound/queue_order.h"
#include "perlhooks/perl_layer.h"
#include "tools/log.h"
#include "tools/process_identity.h"
#include "tools/text.h"

#include "perlhooks/perl_embed.h"

namespace {

// Longest final path and wire name the script may set.
constexpr std::size_t final_path_max = 259;
constexpr std::size_t wire_name_max = 254;

// state_var_name - "__state_<pid>", where msg_send finds this process's session.
std::string state_var_name() {
    return "__state_" + std::to_string(static_cast<unsigned>(own_pid));
}

// session_hook_enabled - the session's configuration has an interpreter and that hook.
bool session_hook_enabled(const session_state *session, int row) {
    return session && perl_hook_enabled(session->config, row);
}

// any_hook_defined - the session's configuration has an interpreter and the script any hook.
bool any_hook_defined(const session_state *session) {
    return perl_interp_of(session->config) && session->config->perl_hooks_mask != 0;
}

// enter_session_hook - make the interpreter current and write the entry trace.
void enter_session_hook(const session_state *session, const char *name, int level) {
    PerlInterpreter *interp = perl_interp_of(session->config);
    perl_enter(interp);
    log_msg(level, "%s(), perl=%p", name, static_cast<void *>(interp));
}

// export_level2_and_queue - the common first step of the file and queue hooks.
void export_level2_and_queue(session_state *session) {
    if (session->perl_vars_level < 2)
        perl_setup_session(session, 2);
    perl_setup_queue(session, session->queue);
}

// set_transfer_vars - $name, $size, $time of a file record (read-only); the name optionally writable.
void set_transfer_vars(const transfer_record &file, bool name_writable) {
    perl_set_pv("name", std::string_view(file.netname), !name_writable);
    perl_set_iv("size", static_cast<IV>(file.size), true);
    perl_set_iv("time", static_cast<IV>(file.mtime), true);
}

// set_traffic_once - $traf_mail and $traf_file from the queue unless an earlier hook set them.
void set_traffic_once(session_state *session) {
    SV *traf_mail = get_sv("main::traf_mail", 0);
    if (traf_mail && SvOK(traf_mail))
        return;
    uint64_t mail = 0, files = 0;
    if (session->queue && !is_flavour_only(session->queue))
        queue_totals(session->queue, mail, files);
    perl_set_iv("traf_mail", static_cast<IV>(mail), true);
    perl_set_iv("traf_file", static_cast<IV>(files), true);
}

// read_back_me - @me after on_handshake becomes the addresses we present.
void read_back_me(session_state *session) {
    AV *me = get_av("main::me", 0);
    if (!me)
        return;
    const config_record *config = session->config;
    SSize_t n = av_len(me) + 1;
    int appended = 0;
    if (n > 0) {
        std::vector<fido_address> akas;
        for (SSize_t i = 0; i < n; ++i) {
            SV **slot = av_fetch(me, i, 0);
            std::optional<std::string> text = slot ? perl_sv_text(*slot) : std::nullopt;
            fido_address a;
            if (!text || !parse_fido_address(std::string_view(*text), a, &config->domains))
                continue;
            complete_fido_address(a, config->akas, &config->domains);
            akas.push_back(a);
        }
        appended = static_cast<int>(akas.size());
        session->own_akas = std::move(akas);
    }
    if (appended == 0)
        log_msg(2, "Perl on_handshake(): @me contains no valid addresses");
}

// read_back_password - $passwd after on_handshake becomes the session password.
void read_back_password(session_state *session) {
    std::optional<std::string> text = perl_scalar_text("passwd");
    if (!text)
        return;
    if (text->empty())
        session->password.assign(1, '-');  // not = "-": GCC 12 warns falsely (-Wrestrict)
    else
        bounded_assign(session->password, *text, session_password_max);
}

} // namespace

// perl_on_handshake - before the addresses are exchanged; a text aborts the session.
std::optional<std::string> perl_on_handshake(session_state *session) {
    if (!session || !perl_interp_of(session->config))
        return std::nullopt;
    if (any_hook_defined(session)) {
        perl_enter(perl_interp_of(session->config));
        const session_state *handle = session;
        SV *state = perl_scalar_rw(state_var_name());
        sv_setpvn(state, reinterpret_cast<const char *>(&handle), sizeof(handle));
        SvREADONLY_on(state);
    }
    if (!session_hook_enabled(session, hook_on_handshake))
        return std::nullopt;
    enter_session_hook(session, "perl_on_handshake", 7);
    hook_scope scope;

    if (AV *me = get_av("main::me", 0)) {
        SvREADONLY_off(reinterpret_cast<SV *>(me));
        av_undef(me);
    }
    config_record *config = session->config;
    AV *he = perl_fresh_array("he");
    if (session->node) {
        std::string addr = fido_address_text(session->node->addr, false);
        av_push(he, newSVpvn(addr.data(), addr.size()));
        // The called node's queue as it is now, whatever the session held before.
        if (session->queue && !is_flavour_only(session->queue))
            queue_free(session->queue, config);
        const std::array<fido_address, 1> target = {session->node->addr};
        session->queue = queue_scan_addresses(nullptr, target, 1, config);
    } else {
        std::span<const fido_address> usable = session->usable_remote_akas();
        for (const fido_address &a : usable) {
            std::string addr = fido_address_text(a, false);
            av_push(he, newSVpvn(addr.data(), addr.size()));
        }
        if (!session->queue && !sending_forbidden(*session, config) && !session->files_skipped)
            session->queue = queue_scan_addresses(nullptr, usable, 0, config);
    }
    set_traffic_once(session);
    perl_setup_session(session, 1);

    hook_outcome outcome = perl_call_hook(hook_on_handshake, true);
    std::optional<std::string> result;
    if (!outcome.died) {
        if (outcome.text) {
            result = outcome.text;
        } else {
            read_back_me(session);
            read_back_password(session);
        }
    }
    log_msg(7, "perl_on_handshake() end");
    return result;
}

// perl_after_handshake - at the end of the handshake; a text aborts the session.
std::optional<std::string> perl_after_handshake(session_state *session) {
    if (!session_hook_enabled(session, hook_after_handshake))
        return std::nullopt;
    enter_session_hook(session, "perl_after_handshake", 7);
    hook_scope scope;
    export_level2_and_queue(session);
    hook_outcome outcome = perl_call_hook(hook_after_handshake, true);
    std::optional<std::string> result;
    if (!outcome.died) {
        session->queue = perl_refresh_queue(session, session->queue);
        result = outcome.text;
    }
    log_msg(7, "perl_after_handshake() end");
    return result;
}

// perl_after_session - the session record is being released; status 0 is a good session.
void perl_after_session(session_state *session, int status) {
    if (!session || !perl_interp_of(session->config))
        return;
    if (any_hook_defined(session)) {
        perl_enter(perl_interp_of(session->config));
        if (SV *state = get_sv(("main::" + state_var_name()).c_str(), 0)) {
            SvREADONLY_off(state);
            sv_setsv(state, &PL_sv_undef);
        }
    }
    if (!session_hook_enabled(session, hook_after_session))
        return;
    enter_session_hook(session, "perl_after_session", 7);
    hook_scope scope;
    perl_setup_session(session, 3);
    perl_set_iv("rc", status == 0 ? 1 : 0, true);
    perl_call_hook(hook_after_session, false);
    log_msg(7, "perl_after_session() end");
}

// perl_before_recv - for each M_FILE: 0 accept, 2 skip destructively, other positive values skip.
int perl_before_recv(session_state *session, long long offset) {
    if (!session_hook_enabled(session, hook_before_recv))
        return 0;
    enter_session_hook(session, "perl_before_recv", 7);
    hook_scope scope;
    export_level2_and_queue(session);
    set_transfer_vars(session->recv_file, false);
    perl_set_iv("offs", static_cast<IV>(offset), true);
    hook_outcome outcome = perl_call_hook(hook_before_recv, true);
    int result = !outcome.died && outcome.defined ? static_cast<int>(outcome.integer) : 0;
    log_msg(7, "perl_before_recv() end");
    return result;
}

// perl_after_recv - a file is complete: 0 move it to final_name, other values drop it.
int perl_after_recv(session_state *session, transfer_record *file, std::string_view temp_name,
                    std::string &final_name) {
    if (!session_hook_enabled(session, hook_after_recv))
        return 0;
    enter_session_hook(session, "perl_after_recv", 7);
    hook_scope scope;
    export_level2_and_queue(session);
    set_transfer_vars(*file, false);
    perl_set_pv("tmpfile",
                temp_name.empty() ? std::nullopt : std::optional<std::string_view>(temp_name),
                true);
    perl_set_pv("file", std::string_view(final_name), false);
    hook_outcome outcome = perl_call_hook(hook_after_recv, true);
    int result = 0;
    if (!outcome.died) {
        result = outcome.defined ? static_cast<int>(outcome.integer) : 0;
        session->queue = perl_refresh_queue(session, session->queue);
        if (result == 1) {
            std::optional<std::string> path = perl_scalar_text("file");
            if (!path) {
                result = 2;
            } else if (path->empty()) {
                final_name.clear();
                result = 2;
            } else {
                final_name = path->substr(0, final_path_max);
                result = 0;
            }
        }
    }
    log_msg(7, "perl_after_recv() end");
    return result;
}

// perl_before_send - before a file is offered: 0 send it (under $name), other values do not.
int perl_before_send(session_state *session) {
    if (!session_hook_enabled(session, hook_before_send))
        return 0;
    enter_session_hook(session, "perl_before_send", 7);
    hook_scope scope;
    export_level2_and_queue(session);
    transfer_record &file = session->send_file;
    perl_set_pv("file", std::string_view(file.path), true);
    set_transfer_vars(file, true);
    hook_outcome outcome = perl_call_hook(hook_before_send, true);
    int result = 0;
    if (!outcome.died) {
        result = outcome.defined ? static_cast<int>(outcome.integer) : 0;
        session->queue = perl_refresh_queue(session, session->queue);
        if (result == 0) {
            std::optional<std::string> name = perl_scalar_text("name");
            if (name)
                bounded_assign(file.netname, *name, wire_name_max);
            else
                result = 1;
        }
    }
    log_msg(7, "perl_before_send() end");
    return result;
}

// perl_after_sent - the remote confirmed a sent file; the script may change its after-send action.
int perl_after_sent(session_state *session, int index) {
    if (!session_hook_enabled(session, hook_after_sent))
        return 0;
    if (index < 0 || index >= session->sent_count())
        return 0;
    enter_session_hook(session, "perl_after_sent", 7);
    hook_scope scope;
    export_level2_and_queue(session);
    transfer_record &file = session->sent_files[static_cast<std::size_t>(index)];
    perl_set_pv("file", std::string_view(file.path), true);
    set_transfer_vars(file, false);
    perl_set_iv("start", static_cast<IV>(file.start), true);
    char action = file.action;
    perl_set_pv("action", action ? std::string_view(&action, 1) : std::string_view(), false);
    hook_outcome outcome = perl_call_hook(hook_after_sent, true);
    int result = !outcome.died && outcome.defined ? static_cast<int>(outcome.integer) : 0;
    if (!outcome.died && result != 0) {
        std::optional<std::string> text = perl_scalar_text("action");
        if (text)
            file.action = text->empty() ? 0 : (*text)[0];
    }
    log_msg(7, "perl_after_sent() end");
    return result;
}

// perl_on_send - each command frame before it is built; it is always queued unchanged.
int perl_on_send(session_state *session, int &command, std::string &text1, std::string &text2) {
    if (!session_hook_enabled(session, hook_on_send))
        return 1;
    enter_session_hook(session, "perl_on_send", 9);
    hook_scope scope;
    // msg_send from a running sub reaches this hook: that sub may use these names too.
    scope.localise_if_nested({"type", "s1", "s2"});
    perl_set_iv("type", command, true);
    perl_set_pv("s1", std::string_view(text1), true);
    perl_set_pv("s2", std::string_view(text2), true);
    perl_call_hook(hook_on_send, true);
    log_msg(9, "perl_on_send() end");
    return 1;
}

// perl_on_recv - each command block received, before it is dispatched.
int perl_on_recv(session_state *session, const unsigned char *block, std::size_t length) {
    if (!session_hook_enabled(session, hook_on_recv))
        return 1;
    enter_session_hook(session, "perl_on_recv", 9);
    hook_scope scope;
    perl_set_pv("s", std::string_view(reinterpret_cast<const char *>(block), length), true);
    perl_call_hook(hook_on_recv, true);
    log_msg(9, "perl_on_recv() end");
    return 1;
}

// perl_setup_rlimit - the script may change the rate limit (cps, 0 unlimited) of a file.
int perl_setup_rlimit(session_state *session, long &limit, std::string_view file_name) {
    if (!session_hook_enabled(session, hook_setup_rlimit))
        return 1;
    PerlInterpreter *interp = perl_interp_of(session->config);
    perl_enter(interp);
    log_msg(9, "perl_set_rlimit(), perl=%p", static_cast<void *>(interp));
    hook_scope scope;
    export_level2_and_queue(session);
    perl_set_pv("file",
                file_name.empty() ? std::nullopt : std::optional<std::string_view>(file_name),
                true);
    perl_set_iv("rlimit", limit, false);
    hook_outcome outcome = perl_call_hook(hook_setup_rlimit, true);
    int result = 1;
    if (!outcome.died) {
        std::optional<std::string> file = perl_scalar_text("file");
        if (!file || file->empty()) {
            result = 0;
        } else if (SV *rlimit = get_sv("main::rlimit", 0)) {
            limit = static_cast<long>(SvIV(rlimit));
            result = 1;
        }
    }
    log_msg(9, "perl_setup_rlimit() end");
    return result;
}
