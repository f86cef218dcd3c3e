// perl_hooks_stub - the script layer of builds without Perl: every entry
// point answers as the full layer does when the script defines no hook.
#include "perlhooks/perl_hooks.h"

int perl_init(std::string_view, config_record *) { return 0; }
void perl_done(config_record *, int) {}
void perl_flush_output() {}
void perl_on_start(config_record *) {}
void perl_on_exit(config_record *) {}
int perl_on_call(node_record *, config_record *, std::string &, std::string &, std::string &) { return 1; }
int perl_on_error(config_record *, const fido_address *, const char *, int) { return 1; }
std::optional<std::string> perl_on_handshake(session_state *) { return std::nullopt; }
std::optional<std::string> perl_after_handshake(session_state *) { return std::nullopt; }
void perl_after_session(session_state *, int) {}
int perl_before_recv(session_state *, long long) { return 0; }
int perl_after_recv(session_state *, transfer_record *, std::string_view, std::string &) { return 0; }
int perl_before_send(session_state *) { return 0; }
int perl_after_sent(session_state *, int) { return 0; }
int perl_on_log(std::string &, int &) { return 1; }
int perl_on_send(session_state *, int &, std::string &, std::string &) { return 1; }
int perl_on_recv(session_state *, const unsigned char *, std::size_t) { return 1; }
int perl_setup_rlimit(session_state *, long &, std::string_view) { return 1; }
int perl_need_reload(config_record *, tracked_file *, int) { return 0; }
void perl_config_loaded(config_record *) {}
