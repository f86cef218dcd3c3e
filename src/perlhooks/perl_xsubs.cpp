// perl_xsubs - the subs a hook script can call that the daemon implements.
//
// Log writes to the daemon's log, aeq compares FTN addresses, arm removes
// addresses from an array, msg_send queues a binkp command in the running
// session, and narvo_warn (also the interpreter's warn and die hook) logs
// Perl's messages.  perl_register_xsubs makes them, and the bootstrap of
// DynaLoader, known to every interpreter before any Perl code runs.  A
// misuse is logged at level 1 and the sub returns without effect.
#include <cstring>
#include <span>
#include <string>
#include <vector>

#include "binkp/session_state.h"
#include "config/config_record.h"
#include "ftn/fido_address.h"
#include "perlhooks/perl_layer.h"
#include "tools/log.h"
#include "tools/process_identity.h"
#include "tools/wildcard.h"

#include "binkp/wire/frame_queue.h"
#include "perlhooks/perl_embed.h"

EXTERN_C void boot_DynaLoader(pTHX_ CV *cv);

namespace {

// Source file name the registered subs carry.
constexpr const char *xsub_file = "perlhooks";

// sv_string - the string value of a Perl value (the empty string for undef).
std::string sv_string(SV *sv) {
    if (!SvOK(sv))
        return std::string();
    STRLEN len = 0;
    const char *p = SvPV(sv, len);
    return std::string(p, len);
}

// One argument of aeq or arm: either a mask or a completed address.
struct address_pattern {
    bool is_mask = false;
    std::string mask;
    fido_address addr;
};

// parse_completed - parse text against the configuration's domains and complete it; false when no address.
bool parse_completed(std::string_view text, fido_address &out) {
    const config_record *config = current_config;
    const domain_list *domains = config ? &config->domains : nullptr;
    if (text.empty() || !parse_fido_address(text, out, domains))
        return false;
    if (config)
        complete_fido_address(out, config->akas, domains);
    return true;
}

// pattern_matches - the completed address equals the pattern's address or matches its mask.
bool pattern_matches(const address_pattern &pattern, const fido_address &addr) {
    if (pattern.is_mask)
        return wildcard_match(pattern.mask, fido_address_text(addr, true), true);
    return compare_fido_address(pattern.addr, addr) == 0;
}

// any_pattern_matches - one of the patterns takes the text as its address.
bool any_pattern_matches(const std::vector<address_pattern> &patterns, std::string_view text) {
    fido_address addr;
    if (!parse_completed(text, addr))
        return false;
    for (const auto &pattern : patterns)
        if (pattern_matches(pattern, addr))
            return true;
    return false;
}

// perl_xs_log - Log([level,] text): write the text to the daemon's log (level 3 by default).
XS_INTERNAL(perl_xs_log) {
    dXSARGS;
    (void)cv;
    if (items != 1 && items != 2) {
        log_msg(1, "wrong params number to Log (need 1 or 2, exist %d)", static_cast<int>(items));
        XSRETURN_EMPTY;
    }
    int level = items == 1 ? 3 : static_cast<int>(SvIV(ST(0)));
    std::string text = sv_string(ST(items - 1));
    log_msg(level, "%s", text.c_str());
    XSRETURN_EMPTY;
}

// perl_xs_aeq - aeq(address or mask, addresses...): 1 when one of the others is equal or matches.
XS_INTERNAL(perl_xs_aeq) {
    dXSARGS;
    (void)cv;
    if (items < 2) {
        log_msg(1, "aeq() requires 2 or more parameters, %d exist", static_cast<int>(items));
        XSRETURN_UNDEF;
    }
    address_pattern first;
    std::string text = sv_string(ST(0));
    if (text.empty())
        XSRETURN_UNDEF;
    if (text.find('*') != std::string::npos) {
        first.is_mask = true;
        first.mask = text;
    } else if (!parse_completed(text, first.addr)) {
        XSRETURN_UNDEF;
    }
    std::vector<address_pattern> patterns{first};
    for (I32 i = 1; i < items; ++i)
        if (any_pattern_matches(patterns, sv_string(ST(i))))
            XSRETURN_IV(1);
    XSRETURN_IV(0);
}

// perl_xs_arm - arm(\@array, addresses or masks...): remove matching elements; the number removed.
XS_INTERNAL(perl_xs_arm) {
    dXSARGS;
    (void)cv;
    if (items < 2) {
        log_msg(1, "arm() requires 2 or more parameters, %d exist", static_cast<int>(items));
        XSRETURN_UNDEF;
    }
    SV *ref = ST(0);
    if (!SvROK(ref) || SvTYPE(SvRV(ref)) != SVt_PVAV) {
        log_msg(1, "first parameter to arm() should be array reference");
        XSRETURN_UNDEF;
    }
    AV *av = reinterpret_cast<AV *>(SvRV(ref));
    std::vector<address_pattern> patterns;
    for (I32 i = 1; i < items; ++i) {
        std::string text = sv_string(ST(i));
        address_pattern pattern;
        if (text.find('*') != std::string::npos) {
            pattern.is_mask = true;
            pattern.mask = text;
        } else if (!parse_completed(text, pattern.addr)) {
            continue;
        }
        patterns.push_back(std::move(pattern));
    }

    std::vector<SV *> kept;
    IV removed = 0;
    SSize_t last = av_len(av);
    for (SSize_t i = 0; i <= last; ++i) {
        SV **slot = av_fetch(av, i, 0);
        SV *element = slot ? *slot : nullptr;
        if (element && SvOK(element) && any_pattern_matches(patterns, sv_string(element)))
            ++removed;
        else
            kept.push_back(element);
    }
    if (removed == 0)
        XSRETURN_IV(0);
    if (SvREADONLY(reinterpret_cast<SV *>(av)))
        Perl_croak_nocontext("%s", PL_no_modify);
    for (SV *&element : kept)
        element = element ? SvREFCNT_inc_simple_NN(element) : newSV(0);
    av_clear(av);
    for (SV *element : kept)
        av_push(av, element);
    XSRETURN_IV(removed);
}

// perl_xs_msg_send - msg_send(command, text): queue one command frame in the running session.
XS_INTERNAL(perl_xs_msg_send) {
    dXSARGS;
    (void)cv;
    if (items != 2) {
        log_msg(1, "wrong params number to msg_send (needs 2, exist %d)", static_cast<int>(items));
        XSRETURN_EMPTY;
    }
    std::string name = "__state_" + std::to_string(static_cast<unsigned>(own_pid));
    SV *handle = get_sv(("main::" + name).c_str(), 0);
    if (!handle) {
        log_msg(1, "can't find $%s pointer", name.c_str());
        XSRETURN_EMPTY;
    }
    session_state *session = nullptr;
    if (SvOK(handle) && SvPOK(handle) && SvCUR(handle) == sizeof(session))
        std::memcpy(&session, SvPVX(handle), sizeof(session));
    if (!session) {
        log_msg(1, "$%s pointer is NULL", name.c_str());
        XSRETURN_EMPTY;
    }
    int command = static_cast<int>(SvIV(ST(0)) & 0xff);
    std::string text = sv_string(ST(1));
    queue_msg(*session, command, text, std::string_view(""));
    XSRETURN_EMPTY;
}

// perl_xs_warn - narvo_warn(message): log Perl's warnings and errors line by line.
XS_INTERNAL(perl_xs_warn) {
    dXSARGS;
    (void)cv;
    if (items == 1)
        perl_log_sv_error(ST(0));
    XSRETURN_EMPTY;
}

} // namespace

// perl_register_xsubs - the parser's start-up callback: registers the C subs.
void perl_register_xsubs(pTHX) {
    // The extension modules (DB_File, Fcntl, POSIX, SDBM_File, IO, ...) are
    // shared objects of the system's Perl: DynaLoader loads their bootstraps
    // when a script uses them.
    newXS("DynaLoader::boot_DynaLoader", boot_DynaLoader, xsub_file);
    newXS("main::Log", perl_xs_log, xsub_file);
    newXS("main::aeq", perl_xs_aeq, xsub_file);
    newXS("main::arm", perl_xs_arm, xsub_file);
    newXS("main::msg_send", perl_xs_msg_send, xsub_file);
    newXS("main::narvo_warn", perl_xs_warn, xsub_file);
}
