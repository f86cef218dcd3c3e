// session_events - the events of received files: flag and exec rules,
// SRIF exchanges and the events held back until the session has ended.
//
// Gathers the modules the session core calls: delayed_events.h (the list
// run after the session), exec_rules.h (the rules applied to a received
// file) and srif.h (the request and response files).
#pragma once

#include "events/delayed_events.h"
#include "events/exec_rules.h"
#include "events/srif.h"
