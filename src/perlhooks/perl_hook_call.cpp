// perl_hook_call - the calling sequence every hook shares.
//
// A hook runs only when the configuration has an interpreter and the script
// defines its sub.  The sub gets no arguments: its data is set into package
// variables of main just before the call, the call runs under eval, and a
// sub that dies is reported at level 1 and answered with the hook's error
// result, so a script can never stop the daemon unnoticed.  An exit in the
// script would otherwise leave the process from deep inside Perl without a
// line in the log: it is caught here, logged with who called it and the
// status, and the process then ends with that status through exit(), so the
// exit handler still cleans up.
#include <cstdlib>
#include <string>

#include "config/config_record.h"
#include "perlhooks/perl_layer.h"
#include "tools/log.h"

#include "perlhooks/perl_embed.h"

namespace {

// Hook subs of this process that are running now (more than one while a
// hook runs inside another one's sub).
int hooks_running = 0;

// call_sub_catching_exit - call_pv under a jump frame of our own: an exit
// in the sub comes back here instead of ending the process inside Perl.
I32 call_sub_catching_exit(int row, I32 flags) {
    int ret;
    dJMPENV;
    JMPENV_PUSH(ret);
    if (ret == 0) {
        ++hooks_running;
        I32 count = call_pv(perl_hook_names[row], flags);
        --hooks_running;
        JMPENV_POP;
        return count;
    }
    JMPENV_POP;
    --hooks_running;
    int status = STATUS_EXIT;
    log_msg(1, "Perl %s called exit(%d)", perl_hook_names[row], status);
    // on_exit runs while the process is ending already: its exit ends only the hook.
    if (row == hook_on_exit)
        return 0;
    std::exit(status);
}

} // namespace

// perl_hook_enabled - the configuration has an interpreter and the script defines that hook.
bool perl_hook_enabled(const config_record *config, int row) {
    return perl_interp_of(config) && (config->perl_hooks_mask & (1 << row));
}

hook_scope::hook_scope() : nested_(hooks_running > 0) {
    ENTER;
    save_scalar(PL_defgv);
    save_scalar(PL_errgv);
}

hook_scope::~hook_scope() {
    LEAVE;
}

// localise_if_nested - localise these scalars of main too when a hook's sub is running.
void hook_scope::localise_if_nested(std::initializer_list<std::string_view> names) {
    if (!nested_)
        return;
    for (std::string_view name : names) {
        std::string full = "main::";
        full.append(name);
        save_scalar(gv_fetchpv(full.c_str(), GV_ADD, SVt_PV));
    }
}

// perl_call_hook - call the hook's sub with no arguments under eval; reports a die.
hook_outcome perl_call_hook(int row, bool scalar_context) {
    hook_outcome outcome;
    dSP;
    ENTER;
    SAVETMPS;
    PUSHMARK(SP);
    PUTBACK;
    I32 count = call_sub_catching_exit(row, (scalar_context ? G_SCALAR : G_VOID) | G_EVAL);
    SPAGAIN;
    if (scalar_context && count > 0) {
        SV *value = POPs;
        if (SvOK(value)) {
            outcome.defined = true;
            outcome.integer = SvIV(value);
        }
        if (SvTRUE(value))
            outcome.text = perl_sv_text(value);
    }
    PUTBACK;
    FREETMPS;
    LEAVE;
    if (SvTRUE(ERRSV)) {
        outcome.died = true;
        perl_log_hook_error(row);
    }
    return outcome;
}

// perl_eval_catching_exit - eval_pv of the code; an exit in it is logged as the load's.
SV *perl_eval_catching_exit(const char *code, std::string_view script_path) {
    int ret;
    dJMPENV;
    JMPENV_PUSH(ret);
    if (ret == 0) {
        SV *result = eval_pv(code, FALSE);
        JMPENV_POP;
        return result;
    }
    JMPENV_POP;
    int status = STATUS_EXIT;
    std::string path(script_path);
    log_msg(1, "Perl script %s called exit(%d) while loading", path.c_str(), status);
    std::exit(status);
}
