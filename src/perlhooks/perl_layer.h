// perl_layer - the pieces of the Perl layer that its own files share.
//
// The hook table, the error reports, the exports of the configuration and
// of a session, and one evaluation helper.  Nothing here needs the Perl
// headers, so the layer's tests can include it; the daemon itself calls
// only the entry points of perl_hooks.h.
#pragma once

#include <array>
#include <optional>
#include <string>
#include <string_view>

#include "perlhooks/perl_hooks.h"

struct outbound_entry;

// Hook numbers: row of perl_hook_names, bit of perl_hooks_mask.
enum perl_hook : int {
    hook_on_start = 0,
    hook_on_exit,
    hook_on_call,
    hook_on_error,
    hook_on_handshake,
    hook_after_handshake,
    hook_after_session,
    hook_before_recv,
    hook_after_recv,
    hook_before_send,
    hook_after_sent,
    hook_on_log,
    hook_on_send,
    hook_on_recv,
    hook_setup_rlimit,
    hook_need_reload,
    hook_config_loaded,
    hook_count
};

// perl_hook_names - the seventeen sub names, then a null entry.
extern const std::array<const char *, hook_count + 1> perl_hook_names;

// perl_register_log_hook - install on_log as the logger's hook; it asks the
// current configuration each time, so one registration serves every
// interpreter the process builds.
void perl_register_log_hook();

// perl_log_error_lines - log each line of a Perl error text as "Perl error: %s" (level 1).
void perl_log_error_lines(const char *text);

// perl_log_hook_error - report $@ after a failed call of the hook in that row.
void perl_log_hook_error(int row);

// perl_set_addr_array - fill main's array with address texts and make it read-only.
void perl_set_addr_array(std::string_view name, int count, const fido_address *addresses);

// perl_setup - export the configuration into the interpreter's variables.
void perl_setup(config_record *config, void *interp);

// perl_setup_session - export the session's variables up to that level.
void perl_setup_session(session_state *session, int level);

// perl_setup_queue - replace @queue by the entries of an outbound queue (null: empty).
void perl_setup_queue(session_state *session, outbound_entry *queue);

// perl_refresh_queue - a new outbound queue built from @queue; frees the old one.
outbound_entry *perl_refresh_queue(session_state *session, outbound_entry *old_queue);

// perl_eval_text - evaluate Perl code in the configuration's interpreter in scalar
// context; the string value of the result, or nothing when it is undefined or
// the code died.  Used by the layer's tests to look into the interpreter.
std::optional<std::string> perl_eval_text(config_record *config, std::string_view code);
