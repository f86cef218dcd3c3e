// perl_embed - the Perl embedding interface as the layer's own files use it.
//
// Only the files of this folder include this header: it pulls in the Perl
// library's headers, whose many short macro names must not reach the rest
// of the daemon.  Include it after every other header of a file, since the
// Perl headers redefine names that C++ standard headers also use.
//
// It offers small helpers over package variables of main: set a scalar to a
// number or a text and mark it read-only (or leave it writable), fetch
// containers emptied, read a value back as text or integer.  None of them
// fail; a missing value reads as undefined.
#pragma once

#include <initializer_list>
#include <optional>
#include <string>
#include <string_view>

// The library's headers trip C++20 warnings of their own (volatile parameters).
#pragma GCC diagnostic push
#pragma GCC diagnostic ignored "-Wvolatile"
#include <EXTERN.h>
#include <perl.h>
#include <XSUB.h>
#pragma GCC diagnostic pop

// The Perl headers define short names that collide with ordinary C++ code.
#undef do_open
#undef do_close
#undef list
#undef ref

struct config_record;

// perl_interp_of - the configuration's interpreter, or null.
PerlInterpreter *perl_interp_of(const config_record *config);

// perl_enter - make the interpreter the current Perl context of this process.
void perl_enter(PerlInterpreter *interp);

// perl_register_xsubs - the parser's start-up callback: registers the C subs.
void perl_register_xsubs(pTHX);

// perl_log_sv_error - log the string value of a scalar, one "Perl error" line per line.
void perl_log_sv_error(SV *sv);

// perl_scalar_rw - the scalar of main with that name (created), read-only mark removed.
SV *perl_scalar_rw(std::string_view name);

// perl_set_iv - set a scalar of main to an integer; read_only puts the mark back.
void perl_set_iv(std::string_view name, IV value, bool read_only);

// perl_set_pv - set a scalar of main to a text (undefined when absent).
void perl_set_pv(std::string_view name, std::optional<std::string_view> value, bool read_only);

// perl_new_ro_iv - a new read-only integer value for a container.
SV *perl_new_ro_iv(IV value);

// perl_new_ro_pv - a new read-only text value (undefined when absent).
SV *perl_new_ro_pv(std::optional<std::string_view> value);

// perl_new_ro_char - a one-character read-only text, empty for the character 0.
SV *perl_new_ro_char(char c);

// perl_fresh_hash - the hash of main with that name (created), emptied.
HV *perl_fresh_hash(std::string_view name);

// perl_fresh_array - the array of main with that name (created), its mark removed, emptied.
AV *perl_fresh_array(std::string_view name);

// perl_hv_store - store a value under a key of a hash (the hash owns the value).
void perl_hv_store(HV *hv, std::string_view key, SV *value);

// perl_sv_text - the string value of a defined scalar, else nothing.
std::optional<std::string> perl_sv_text(SV *sv);

// perl_scalar_text - the string value of main's scalar with that name when it exists and is defined.
std::optional<std::string> perl_scalar_text(std::string_view name);

// perl_hv_fetch - the value under a key of a hash, or null when missing.
SV *perl_hv_fetch(HV *hv, std::string_view key);

// What one hook call gave back: taken before the call's temporaries are freed.
struct hook_outcome {
    bool died = false;                // $@ was true after the call; already reported
    bool defined = false;             // the sub's value was defined
    IV integer = 0;                   // its integer conversion (when defined)
    std::optional<std::string> text;  // its string value when true in Perl's sense
};

// perl_hook_enabled - the configuration has an interpreter and the script defines that hook.
bool perl_hook_enabled(const config_record *config, int row);

// hook_scope - one Perl scope around a whole hook call: exports, call and
// read-back.  $_ and $@ are localised in it, so that a hook reached from
// inside a running sub (on_log through Log, warn or die; on_send through
// msg_send) cannot overwrite what that sub's loop variable is aliased to,
// nor clear the error of its own eval.  Make the interpreter current first.
class hook_scope {
public:
    hook_scope();
    ~hook_scope();
    hook_scope(const hook_scope &) = delete;
    hook_scope &operator=(const hook_scope &) = delete;

    // localise_if_nested - localise these scalars of main too when the hook
    // runs inside another hook's sub, whose variables of the same names must
    // come back unchanged.
    void localise_if_nested(std::initializer_list<std::string_view> names);

private:
    bool nested_;
};

// perl_call_hook - call the hook's sub with no arguments under eval; reports a die.
// An exit in the sub is logged with the hook's name and its status and then
// ends the process (inside on_exit, which runs while the process ends, it
// only ends the hook).
hook_outcome perl_call_hook(int row, bool scalar_context);

// perl_eval_catching_exit - eval_pv of the code; an exit in it is logged as
// the load's ("Perl script %s called exit(%d) while loading") and ends the process.
SV *perl_eval_catching_exit(const char *code, std::string_view script_path);
