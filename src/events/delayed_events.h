// delayed_events - flags to create and commands to run once a session is
// over, collected while it runs.
//
// Offers the `delayed_event` list (newest first, each kind and text at
// most once), its extension and its one run.  Running logs every event;
// a flag that cannot be created or a command that fails is logged and the
// next event still runs.
#pragma once

#include <memory>
#include <string>
#include <string_view>

// delayed_event - one flag ('f') or command ('e') held back for the session end.
struct delayed_event {
    std::unique_ptr<delayed_event> next;  // the event added before this one
    char kind = 0;                        // 'f' create the flag file, 'e' run the command
    std::string text;                     // flag path or expanded command
};

// add_delayed_event - prepend kind/text unless the list has it already; the new head.
delayed_event *add_delayed_event(delayed_event *list, char kind, std::string_view text);

// run_delayed_events - run the events from the head (newest first), then free the list.
void run_delayed_events(delayed_event *events);

// free_delayed_events - free the list without running it.
void free_delayed_events(delayed_event *events);

// raise_flag_file - create the flag file, or touch it when it exists; 1 done, 0 failed (logged).
int raise_flag_file(std::string_view path);
