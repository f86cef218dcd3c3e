// perl_values - package variables of main as the hook layer sets and reads them.
//
// Every value the daemon hands to a script is either read-only (the script
// dies with Perl's own message when it assigns to it) or writable (the layer
// reads it back after the call).  Setting a read-only scalar again removes
// the mark first and puts it back afterwards.  Absent texts become undef.
// The helpers work on the current Perl context (perl_enter) and cannot fail.
#include <string>

#include "perlhooks/perl_embed.h"

namespace {

// main_name - the fully qualified name of a variable of package main.
std::string main_name(std::string_view name) {
    std::string full = "main::";
    full.append(name);
    return full;
}

} // namespace

// perl_enter - make the interpreter the current Perl context of this process.
void perl_enter(PerlInterpreter *interp) {
    if (interp)
        PERL_SET_CONTEXT(interp);
}

// perl_scalar_rw - the scalar of main with that name (created), read-only mark removed.
SV *perl_scalar_rw(std::string_view name) {
    SV *sv = get_sv(main_name(name).c_str(), GV_ADD);
    SvREADONLY_off(sv);
    return sv;
}

// perl_set_iv - set a scalar of main to an integer; read_only puts the mark back.
void perl_set_iv(std::string_view name, IV value, bool read_only) {
    SV *sv = perl_scalar_rw(name);
    sv_setiv(sv, value);
    if (read_only)
        SvREADONLY_on(sv);
}

// perl_set_pv - set a scalar of main to a text (undefined when absent).
void perl_set_pv(std::string_view name, std::optional<std::string_view> value, bool read_only) {
    SV *sv = perl_scalar_rw(name);
    if (value)
        sv_setpvn(sv, value->data(), value->size());
    else
        sv_setsv(sv, &PL_sv_undef);
    if (read_only)
        SvREADONLY_on(sv);
}

// perl_new_ro_iv - a new read-only integer value for a container.
SV *perl_new_ro_iv(IV value) {
    SV *sv = newSViv(value);
    SvREADONLY_on(sv);
    return sv;
}

// perl_new_ro_pv - a new read-only text value (undefined when absent).
SV *perl_new_ro_pv(std::optional<std::string_view> value) {
    SV *sv = value ? newSVpvn(value->data(), value->size()) : newSV(0);
    SvREADONLY_on(sv);
    return sv;
}

// perl_new_ro_char - a one-character read-only text, empty for the character 0.
SV *perl_new_ro_char(char c) {
    return perl_new_ro_pv(c ? std::string_view(&c, 1) : std::string_view());
}

// perl_fresh_hash - the hash of main with that name (created), emptied.
HV *perl_fresh_hash(std::string_view name) {
    HV *hv = get_hv(main_name(name).c_str(), GV_ADD);
    SvREADONLY_off(reinterpret_cast<SV *>(hv));
    hv_clear(hv);
    return hv;
}

// perl_fresh_array - the array of main with that name (created), its mark removed, emptied.
AV *perl_fresh_array(std::string_view name) {
    AV *av = get_av(main_name(name).c_str(), GV_ADD);
    SvREADONLY_off(reinterpret_cast<SV *>(av));
    av_clear(av);
    return av;
}

// perl_hv_store - store a value under a key of a hash (the hash owns the value).
void perl_hv_store(HV *hv, std::string_view key, SV *value) {
    if (!hv_store(hv, key.data(), static_cast<I32>(key.size()), value, 0))
        SvREFCNT_dec(value);
}

// perl_sv_text - the string value of a defined scalar, else nothing.
std::optional<std::string> perl_sv_text(SV *sv) {
    if (!sv || !SvOK(sv))
        return std::nullopt;
    STRLEN len = 0;
    const char *p = SvPV(sv, len);
    return std::string(p, len);
}

// perl_scalar_text - the string value of main's scalar with that name when it exists and is defined.
std::optional<std::string> perl_scalar_text(std::string_view name) {
    return perl_sv_text(get_sv(main_name(name).c_str(), 0));
}

// perl_hv_fetch - the value under a key of a hash, or null when missing.
SV *perl_hv_fetch(HV *hv, std::string_view key) {
    SV **slot = hv_fetch(hv, key.data(), static_cast<I32>(key.size()), 0);
    return slot ? *slot : nullptr;
}
