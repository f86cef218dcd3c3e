// perl_daemon_hooks - the hooks that belong to the daemon as a whole rather
// than to one session: on_start, on_exit, config_loaded, need_reload and
// the log hook with its re-entry guard and its registration with the
// logger.
//
// Each goes through the shared calling sequence (perl_hook_call), so a sub
// that dies is reported and answered with the hook's error result.
#include <string>

#include "config/config_record.h"
#include "perlhooks/perl_layer.h"
#include "tools/log.h"
#include "tools/process_identity.h"

#include "perlhooks/perl_embed.h"

namespace {

// process_var_name - a per-process variable name such as "__in_log_%u".
std::string process_var_name(const char *prefix) {
    return prefix + std::to_string(static_cast<unsigned>(own_pid));
}

// run_void_hook - the whole sequence for a hook that has no variables and no result.
void run_void_hook(config_record *config, int row, const char *enter, const char *leave,
                   bool scalar_context) {
    if (!perl_hook_enabled(config, row))
        return;
    perl_enter(perl_interp_of(config));
    hook_scope scope;
    log_msg(7, "%s", enter);
    perl_call_hook(row, scalar_context);
    log_msg(7, "%s", leave);
}

// log_hook_defined - the current configuration's script defines on_log, so
// every line must be formatted and shown to it, whatever its level.
bool log_hook_defined() {
    return current_config != nullptr && perl_hook_enabled(current_config, hook_on_log);
}

} // namespace

// perl_register_log_hook - let the logger hand its lines to on_log.
void perl_register_log_hook() { set_log_hook({log_hook_defined, perl_on_log}); }

// perl_on_start - the script's start-up hook, once after the script is loaded.
void perl_on_start(config_record *config) {
    run_void_hook(config, hook_on_start, "perl_on_start()", "perl_on_start() end", false);
}

// perl_on_exit - the script's exit hook, run just before its interpreter is destroyed.
void perl_on_exit(config_record *config) {
    run_void_hook(config, hook_on_exit, "perl_on_exit(), perl", "perl_on_exit() end", false);
}

// perl_config_loaded - tell the script that a configuration and its interpreter are in place.
void perl_config_loaded(config_record *config) {
    run_void_hook(config, hook_config_loaded, "perl_config_loaded()",
                  "perl_config_loaded() end", true);
}

// perl_need_reload - let the script overrule the reload check; 1 reload, 2 don't, else keep.
int perl_need_reload(config_record *config, tracked_file *tracked, int verdict) {
    if (!perl_hook_enabled(config, hook_need_reload))
        return 0;
    PerlInterpreter *interp = perl_interp_of(config);
    perl_enter(interp);
    log_msg(7, "perl_need_reload(), perl=%p", static_cast<void *>(interp));
    hook_scope scope;
    AV *list = perl_fresh_array("conflist");
    // The tracked files are the configuration's list, of which tracked is the head.
    (void)tracked;
    for (const tracked_file &file : config->tracked_files)
        av_push(list, perl_new_ro_pv(std::string_view(file.path)));
    log_msg(9, "perl_need_reload(): @conflist done");
    perl_set_iv("_", verdict, false);
    hook_outcome outcome = perl_call_hook(hook_need_reload, true);
    int result = 0;
    if (!outcome.died && outcome.defined)
        result = static_cast<int>(outcome.integer);
    log_msg(7, "perl_need_reload() end, returns %i", result);
    return result;
}

// perl_on_log - may rewrite the line (kept within the logger's 1024-byte bound) and its level; 0 drops it.
int perl_on_log(std::string &text, int &level) {
    config_record *config = config_acquire_current();
    if (!config)
        return 1;
    if (!perl_hook_enabled(config, hook_on_log)) {
        config_release(config, 0);
        return 1;
    }
    PerlInterpreter *interp = perl_interp_of(config);
    // A line logged while another interpreter is being built or torn down
    // must not leave this one current behind the caller's back.
    PerlInterpreter *previous = static_cast<PerlInterpreter *>(PERL_GET_CONTEXT);
    perl_enter(interp);

    // Every line logged while the sub runs (our traces, the script's Log
    // calls, error reports) is written as it is instead of looping back here.
    std::string guard_name = process_var_name("__in_log_");
    SV *guard = get_sv(("main::" + guard_name).c_str(), 0);
    if (guard && SvIV(guard) == 1) {
        perl_enter(previous);
        config_release(config, 0);
        return 1;
    }
    perl_set_iv(guard_name, 1, true);

    int result = 1;
    {
        // $_ may be aliased to an element of the caller's loop (a Log call
        // inside "for (@queue)"): the line goes into a $_ of this call only.
        hook_scope scope;
        scope.localise_if_nested({"lvl"});
        log_msg(9, "perl_on_log(), perl=%p", static_cast<void *>(interp));
        perl_set_iv("lvl", level, false);
        perl_set_pv("_", std::string_view(text), false);
        hook_outcome outcome = perl_call_hook(hook_on_log, true);
        if (!outcome.died && outcome.defined && outcome.integer != 0) {
            std::string line = perl_scalar_text("_").value_or(std::string());
            if (line.empty()) {
                result = 0;
            } else {
                if (line.size() > log_line_max)
                    line.resize(log_line_max);
                text = std::move(line);
                if (SV *lvl = get_sv("main::lvl", 0))
                    level = static_cast<int>(SvIV(lvl));
            }
        }
        log_msg(9, "perl_on_log() end");
    }
    perl_set_iv(guard_name, 0, false);
    perl_enter(previous);
    config_release(config, 0);
    return result;
}
