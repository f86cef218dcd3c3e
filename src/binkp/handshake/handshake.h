// handshake - the binkp handshake of both sides: banner, addresses,
// passwords (plain or CRAM-MD5), option agreement, completion, and the
// M_ERR and M_BSY handlers that end a session at any stage.
//
// Offers the entry points the session loop calls and the handlers of
// M_NUL, M_ADR, M_PWD, M_OK, M_ERR and M_BSY of the command table.  A
// handler's 0 ends the session; whatever it queued before (an M_ERR, an
// M_BSY) still goes out unless the connection failed.  Passwords and
// digests never reach the log; remote text is escaped before it does.
#pragma once

#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "binkp/session_state.h"

// send_banner - what each side sends first; 1, or 0 when the session must end.
int send_banner(session_state &session, config_record *config);

// send_ADR - build own_akas when still missing, apply hide-aka/present-aka, queue M_ADR.
void send_ADR(session_state &session, config_record *config);

// add_shared_akas - share processing of the remote's address text (blanks
// words in place); the shared addresses to add, or none.
std::optional<std::string> add_shared_akas(std::string &text, config_record *config);

int handle_msg_nul(session_state &session, std::string_view args, config_record *config);
int handle_msg_adr(session_state &session, std::string_view args, config_record *config);
int handle_msg_pwd(session_state &session, std::string_view args, config_record *config);
int handle_msg_ok(session_state &session, std::string_view args, config_record *config);
int handle_msg_err(session_state &session, std::string_view args, config_record *config);
int handle_msg_bsy(session_state &session, std::string_view args, config_record *config);

// sending_forbidden - send-if-pwd forbids sending in this answered session.
bool sending_forbidden(const session_state &session, const config_record *config);

// send_traffic_nul - build the queue for the remote and announce its totals (TRF, FREQ).
void send_traffic_nul(session_state &session, config_record *config);

// sendable_akas - the usable remote addresses whose mail may go out in this session: on
// a call, an address with a password of its own only when that password was presented
// and accepted.  With log, each address withheld is logged.
std::vector<fido_address> sendable_akas(const session_state &session, config_record *config,
                                        bool log);

// select_inbound_dir - the node's inbox, else inbound (secure) or inbound-nonsecure.
std::string select_inbound_dir(const fido_address *first_remote, int security,
                               config_record *config);

// complete_handshake - the common last step of both sides; 1, or 0 when aborted.
int complete_handshake(session_state &session, config_record *config);

// banner_time_text - the "TIME " value for a moment: "Sun, 1 Jan 2026 00:00:00 +0000".
std::string banner_time_text(std::time_t now, long tzoff);
