// perl_hooks - the daemon's calls into the optional Perl script.
//
// Every stage of the daemon calls one entry point here from one fixed place.
// An entry point returns at once with its "no hook" result when the
// configuration has no interpreter or the script does not define that sub,
// so callers never test for the layer themselves.  The build without the
// Perl layer links a stub with the same entry points that always behaves
// as if no hook were defined.
#pragma once

#include <optional>
#include <string>
#include <string_view>

struct config_record;
struct session_state;
struct node_record;
struct fido_address;
struct transfer_record;
struct tracked_file;

// perl_init - build an interpreter for the configuration and load the script; 1 loaded, 0 not.
int perl_init(std::string_view script_path, config_record *config);
// perl_done - destroy the configuration's interpreter, calling on_exit first when asked.
void perl_done(config_record *config, int call_exit_hook);
// perl_flush_output - write out what the script's Perl filehandles hold
// (called beside fflush): before a fork, so that the child does not write
// the parent's buffered output a second time, and when a process ends.
void perl_flush_output();

// The seventeen hooks, in the order of the hook table.
void perl_on_start(config_record *config);
void perl_on_exit(config_record *config);
int perl_on_call(node_record *node, config_record *config, std::string &hosts, std::string &proxy,
                 std::string &socks);
int perl_on_error(config_record *config, const fido_address *address, const char *error_text,
                  int failure_class);
std::optional<std::string> perl_on_handshake(session_state *session);
std::optional<std::string> perl_after_handshake(session_state *session);
void perl_after_session(session_state *session, int status);
int perl_before_recv(session_state *session, long long offset);
int perl_after_recv(session_state *session, transfer_record *file, std::string_view temp_name,
                    std::string &final_name);
int perl_before_send(session_state *session);
int perl_after_sent(session_state *session, int index);
// perl_on_log - may rewrite the line (kept within the logger's 1024-byte bound) and its level;
// 0 drops it.  A loaded script registers it with the logger, which calls it for every line.
int perl_on_log(std::string &text, int &level);
int perl_on_send(session_state *session, int &command, std::string &text1, std::string &text2);
int perl_on_recv(session_state *session, const unsigned char *block, std::size_t length);
int perl_setup_rlimit(session_state *session, long &limit, std::string_view file_name);
// perl_need_reload - the reload check's verdict to the script (tracked: the first of the
// configuration's tracked files, whose whole list is shown); 1 reload, 2 don't, else keep.
int perl_need_reload(config_record *config, tracked_file *tracked, int verdict);
void perl_config_loaded(config_record *config);
