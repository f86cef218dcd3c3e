// delayed_events - the flags and commands a session holds back until it
// has ended and released its busy flags.
//
// The list is newest first; running it from the head gives the reverse
// order of first occurrence.  Each event is logged before it acts; a
// failure is logged and the remaining events still run.
#include "events/delayed_events.h"

#include <cerrno>
#include <cstring>
#include <ctime>
#include <string>

#include "events/external_commands.h"
#include "tools/file_helpers.h"
#include "tools/log.h"

// add_delayed_event - prepend kind/text unless an equal event is listed.
delayed_event *add_delayed_event(delayed_event *list, char kind, std::string_view text)
{
    for (const delayed_event *e = list; e != nullptr; e = e->next.get())
        if (e->kind == kind && e->text == text)
            return list;
    auto event = std::make_unique<delayed_event>();
    event->next.reset(list);
    event->kind = kind;
    event->text.assign(text);
    return event.release();
}

// raise_flag_file - create path, or refresh its time when another event made it first.
int raise_flag_file(std::string_view path)
{
    if (create_flag_file(path))
        return 1;
    int err = errno;
    if (err == EEXIST)
        return touch(path, std::time(nullptr)) == 0 ? 1 : 0;
    log_msg(1, "cannot create %.*s: %s", static_cast<int>(path.size()), path.data(),
            std::strerror(err));
    return 0;
}

// run_delayed_events - run from the head and free every event.
void run_delayed_events(delayed_event *events)
{
    std::unique_ptr<delayed_event> head(events);
    while (head) {
        if (head->kind == 'e') {
            log_msg(4, "Running %s", head->text.c_str());
            run_command(head->text);
        } else if (head->kind == 'f') {
            log_msg(4, "Creating %s", head->text.c_str());
            raise_flag_file(head->text);
        }
        // Unlinked one at a time: a long list never recurses in the destructor.
        std::unique_ptr<delayed_event> next = std::move(head->next);
        head = std::move(next);
    }
}

// free_delayed_events - release the list without acting on it.
void free_delayed_events(delayed_event *events)
{
    std::unique_ptr<delayed_event> head(events);
    while (head) {
        std::unique_ptr<delayed_event> next = std::move(head->next);
        head = std::move(next);
    }
}
