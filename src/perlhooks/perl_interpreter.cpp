// perl_interpreter - the life cycle of a configuration's Perl interpreter.
//
// perl_init builds an interpreter, gives it the program's own subs, the
// read-only constants, the configuration's variables and the warn and die
// hooks, then runs the hook script in it and records which hook subs the
// script defines.  perl_done tears it down again (calling on_exit when
// asked), always at the full destruct level so that a reload can build a
// fresh interpreter in the same process.  Every failure is logged at level 1
// and leaves the configuration without an interpreter; nothing here ends
// the process.  Also here: the Perl error reports and the address arrays.
#include <array>
#include <cerrno>
#include <cstdlib>
#include <optional>
#include <cstring>
#include <string>

#include <sys/stat.h>
#include <unistd.h>

#include "config/config_record.h"
#include "ftn/fido_address.h"
#include "perlhooks/perl_layer.h"
#include "tools/log.h"

#include "perlhooks/perl_embed.h"

const std::array<const char *, hook_count + 1> perl_hook_names = {
    "on_start",      "on_exit",     "on_call",       "on_error",    "on_handshake",
    "after_handshake", "after_session", "before_recv", "after_recv", "before_send",
    "after_sent",    "on_log",      "on_send",       "on_recv",     "setup_rlimit",
    "need_reload",   "config_loaded", nullptr,
};

namespace {

// The interpreter of this process, whichever configuration owns it (a
// process holds at most one); null when there is none.
PerlInterpreter *live_interp = nullptr;

struct perl_constant {
    const char *name;
    IV value;
};

// The integer scalars every interpreter has before the script runs.
constexpr std::array<perl_constant, 13> perl_constants = {{
    {"SECURE", 2},
    {"NONSECURE", 1},
    {"WE_NONSECURE", 257},
    {"REMOTE_NONSECURE", 258},
    {"OK", 1},
    {"FAILED", 0},
    {"BAD_CALL", 1},
    {"BAD_MERR", 2},
    {"BAD_MBSY", 3},
    {"BAD_IO", 4},
    {"BAD_TIMEOUT", 5},
    {"BAD_AKA", 6},
    {"BAD_AUTH", 7},
}};

// perl_sys_init_once - the library's process-wide start-up, needed once before the first interpreter.
void perl_sys_init_once() {
    static bool done = false;
    if (done)
        return;
    done = true;
    static char arg0[] = "narvo";
    static char *argv_storage[] = {arg0, nullptr};
    static char *env_storage[] = {nullptr};
    int argc = 1;
    char **argv = argv_storage;
    char **env = env_storage;
    PERL_SYS_INIT3(&argc, &argv, &env);
}

// Holds an environment variable at a value for one scope, then restores it.
class scoped_env {
public:
    scoped_env(const char *name, const char *value) : name_(name) {
        if (const char *old = std::getenv(name))
            old_ = old;
        setenv(name, value, 1);
    }
    ~scoped_env() {
        if (old_)
            setenv(name_, old_->c_str(), 1);
        else
            unsetenv(name_);
    }
    scoped_env(const scoped_env &) = delete;
    scoped_env &operator=(const scoped_env &) = delete;

private:
    const char *name_;
    std::optional<std::string> old_;
};

// destroy_interpreter - full destruction, so that another interpreter can follow in this process.
void destroy_interpreter(PerlInterpreter *interp) {
    perl_enter(interp);
    PL_perl_destruct_level = 1;
    perl_destruct(interp);
    perl_free(interp);
}

// define_constants - the read-only integer scalars of package main.
void define_constants() {
    for (const auto &c : perl_constants)
        perl_set_iv(c.name, c.value, true);
}

// install_warn_hooks - every warning and error that Perl raises goes through narvo_warn.
// They are set through %SIG so that a module that localises a hook while it
// loads gives ours back afterwards instead of leaving none.
void install_warn_hooks() {
    CV *warn_sub = get_cv("narvo_warn", 0);
    if (!warn_sub)
        return;
    HV *sig = get_hv("main::SIG", GV_ADD);
    for (const char *name : {"__WARN__", "__DIE__"}) {
        SV **slot = hv_fetch(sig, name, static_cast<I32>(std::strlen(name)), 1);
        if (!slot)
            continue;
        SV *ref = newRV_inc(reinterpret_cast<SV *>(warn_sub));
        sv_setsv(*slot, ref);
        SvSETMAGIC(*slot);
        SvREFCNT_dec(ref);
    }
}

// sub_defined - a sub of that name with a body exists in package main.
bool sub_defined(const char *name) {
    CV *cv = get_cv(name, 0);
    return cv && (CvROOT(cv) || CvXSUB(cv));
}

// run_script - run the script file; true when it ran to its end.
bool run_script(std::string_view path) {
    // do searches @INC for a name that is not anchored; the file we checked is
    // the one relative to the working directory, so anchor it there.
    std::string expression = "do '";
    if (!path.starts_with('/') && !path.starts_with("./") && !path.starts_with("../"))
        expression.append("./");
    expression.append(path);
    expression.append("'; $@ ? $@ : '';");
    SV *result = perl_eval_catching_exit(expression.c_str(), path);
    if (result && SvPOK(result) && !SvROK(result)) {
        if (!SvTRUE(result))
            return true;
        perl_log_sv_error(result);
        return false;
    }
    log_msg(1, "Syntax error in internal perl expression: %s", expression.c_str());
    return false;
}

// log_lines - log each line of text with the format, the rules of the Perl error reports.
void log_lines(std::string_view text, const char *format) {
    while (!text.empty()) {
        std::size_t end = text.find('\n');
        std::string line(text.substr(0, end));
        log_msg(1, format, line.c_str());
        if (end == std::string_view::npos)
            break;
        text.remove_prefix(end + 1);
    }
}

} // namespace

// perl_interp_of - the configuration's interpreter, or null.
PerlInterpreter *perl_interp_of(const config_record *config) {
    return config ? static_cast<PerlInterpreter *>(config->perl_interp) : nullptr;
}

// perl_init - build an interpreter for the configuration and load the script; 1 loaded, 0 not.
int perl_init(std::string_view script_path, config_record *config) {
    std::string path(script_path);
    log_msg(7, "perl_init(): %s", path.c_str());
    if (access(path.c_str(), R_OK) != 0) {
        log_msg(1, "Cannot open %s: %s", path.c_str(), std::strerror(errno));
        return 0;
    }
    // Perl's do reads a directory as an empty script: the sysop would run
    // without a single hook and without a word about it.
    struct stat st {};
    if (::stat(path.c_str(), &st) == 0 && S_ISDIR(st.st_mode)) {
        log_msg(1, "Cannot open %s: %s", path.c_str(), std::strerror(EISDIR));
        return 0;
    }
    perl_sys_init_once();
    PerlInterpreter *interp = perl_alloc();
    perl_enter(interp);
    PL_perl_destruct_level = 1;
    {
        // Left alone, the library switches this thread to the locale of the
        // environment; the daemon's text handling relies on the C locale.
        scoped_env c_locale("PERL_SKIP_LOCALE_INIT", "1");
        perl_construct(interp);
    }

    static char arg_empty[] = "";
    static char arg_e[] = "-e";
    static char arg_zero[] = "0";
    char *args[] = {arg_empty, arg_e, arg_zero, nullptr};
    int rc = perl_parse(interp, perl_register_xsubs, 3, args, nullptr);
    log_msg(7, "perl_init(): parse rc=%d", rc);
    if (rc != 0) {
        destroy_interpreter(interp);
        log_msg(1, "Can't parse %s, perl filtering disabled", path.c_str());
        return 0;
    }

    define_constants();
    perl_setup(config, interp);
    install_warn_hooks();
    log_msg(7, "perl_init(): running body");
    if (!run_script(path)) {
        destroy_interpreter(interp);
        return 0;
    }

    int mask = 0;
    for (int row = 0; row < hook_count; ++row)
        if (sub_defined(perl_hook_names[row]))
            mask |= 1 << row;
    config->perl_hooks_mask = mask;
    config->perl_interp = interp;
    live_interp = interp;
    perl_register_log_hook();
    log_msg(7, "perl_init(): end");
    return 1;
}

// perl_done - destroy the configuration's interpreter, calling on_exit first when asked.
void perl_done(config_record *config, int call_exit_hook) {
    PerlInterpreter *interp = perl_interp_of(config);
    log_msg(7, "perl_done(): perl=%p", static_cast<void *>(interp));
    if (!interp)
        return;
    if (call_exit_hook)
        perl_on_exit(config);
    log_msg(7, "perl_done(): destructing perl %p", static_cast<void *>(interp));
    // Cleared first, so that lines logged while Perl shuts down find no interpreter.
    config->perl_interp = nullptr;
    if (live_interp == interp)
        live_interp = nullptr;
    destroy_interpreter(interp);
    log_msg(7, "perl_done(): end");
}

// perl_flush_output - write out what the script's Perl filehandles hold.
void perl_flush_output() {
    if (!live_interp)
        return;
    PerlInterpreter *previous = static_cast<PerlInterpreter *>(PERL_GET_CONTEXT);
    perl_enter(live_interp);
    PerlIO_flush(nullptr);
    perl_enter(previous);
}

// perl_log_error_lines - log each line of a Perl error text as "Perl error: %s" (level 1).
void perl_log_error_lines(const char *text) {
    if (!text || !*text)
        return;
    log_lines(text, "Perl error: %s");
}

// perl_log_sv_error - log the string value of a scalar, one "Perl error" line per line.
void perl_log_sv_error(SV *sv) {
    STRLEN len = 0;
    const char *p = SvPV(sv, len);
    std::string text(p, len);
    perl_log_error_lines(text.c_str());
}

// perl_log_hook_error - report $@ after a failed call of the hook in that row.
void perl_log_hook_error(int row) {
    STRLEN len = 0;
    const char *p = SvPV(ERRSV, len);
    std::string text(p, len);
    if (text.empty())
        text = "(empty error message)";
    const char *name = perl_hook_names[row];
    if (text.find('\n') == std::string::npos) {
        log_msg(1, "Perl %s error: %s", name, text.c_str());
        return;
    }
    log_msg(1, "Perl %s error below:", name);
    log_lines(text, "  %s");
}

// perl_set_addr_array - fill main's array with address texts and make it read-only.
void perl_set_addr_array(std::string_view name, int count, const fido_address *addresses) {
    AV *av = perl_fresh_array(name);
    for (int i = 0; i < count; ++i) {
        std::string text = fido_address_text(addresses[i], false);
        av_push(av, newSVpvn(text.data(), text.size()));
    }
    SvREADONLY_on(reinterpret_cast<SV *>(av));
}

// perl_eval_text - evaluate code in the configuration's interpreter; its string value or nothing.
std::optional<std::string> perl_eval_text(config_record *config, std::string_view code) {
    PerlInterpreter *interp = perl_interp_of(config);
    if (!interp)
        return std::nullopt;
    perl_enter(interp);
    dSP;
    ENTER;
    SAVETMPS;
    std::string text(code);
    SV *result = eval_pv(text.c_str(), FALSE);
    std::optional<std::string> value;
    if (!SvTRUE(ERRSV))
        value = perl_sv_text(result);
    FREETMPS;
    LEAVE;
    (void)SP;
    return value;
}
