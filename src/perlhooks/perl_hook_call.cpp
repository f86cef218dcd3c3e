// perl_hook_call - the calling sequence every hook shares.
//
// A hook runs only when the configuration has an interpreter and the script
// defines its sub.  The sub gets no arguments: its data is set into package
// variables of main just before the call, the call runs under eval, and a
// sub that dies is reported at level 1 and answered with the hook's error
// result, so a script can never stop the daemon.
#include "config/config_record.h"
#include "perlhooks/perl_layer.h"

#include "perlhooks/perl_embed.h"

// perl_hook_enabled - the configuration has an interpreter and the script defines that hook.
bool perl_hook_enabled(const config_record *config, int row) {
    return perl_interp_of(config) && (config->perl_hooks_mask & (1 << row));
}

// perl_call_hook - call the hook's sub with no arguments under eval; reports a die.
hook_outcome perl_call_hook(int row, bool scalar_context) {
    hook_outcome outcome;
    dSP;
    ENTER;
    SAVETMPS;
    PUSHMARK(SP);
    PUTBACK;
    int count = call_pv(perl_hook_names[row], (scalar_context ? G_SCALAR : G_VOID) | G_EVAL);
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
