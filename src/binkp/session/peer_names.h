// peer_names - the names of the two ends of a session's connection.
//
// Offers the naming of the remote (its address text, and its host name
// from the caller or, with `backresolv`, from the resolver) and of our own
// end, with the session line that names them, and the text of the remote
// as later lines name it.  Remote texts are escaped before they reach the
// log; a name that cannot be found is "unknown".
#pragma once

#include <string>

#include "binkp/session_state.h"

// name_peer - ip, host, our_ip and our_port of the session; logs the session line.
void name_peer(session_state &session, const char *host, const char *port, const char *peer,
               config_record *config);

// peer_text - the remote as the session line names it.
std::string peer_text(const session_state &session);
