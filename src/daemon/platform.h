// platform - the seam between the shared daemon and its process model.
//
// Shared code calls these by name.  narvo links the forking versions
// (src/daemon/multitask), narvo-single the single-task ones (src/dos), where
// a "child" runs to its end inside the caller.
#pragma once

#include <sys/types.h>

#include <cstddef>
#include <cstdint>
#include <string_view>

// branch - run fn with a private copy of block in a child of its own; the
// forking model returns the child's pid, the single-task model 0 after fn
// has returned; -1 when it cannot.  What fn leaves in `branch_status` is
// the child's exit status; a child that ends otherwise than with 0 is
// counted in `failed_children` by whoever sees it end (the reaper of the
// forking model, branch itself in the single-task one).
pid_t branch(void (*fn)(void *), const void *block, std::size_t size);

// clientmgr - the client manager loop; arg is ignored.
void clientmgr(void *arg);

// set_signal_handlers - exit handler, stop signals, SIGHUP ignored; 1 on success.
int set_signal_handlers();

// run_piped - start a command with pipes to its standard handles; each
// out-pointer that is not null receives the caller's end.  Returns the pid or -1.
pid_t run_piped(std::string_view command, int *to_child, int *from_child, int *child_error);

// get_free_space_kb - free space under path in kilobytes; UINT32_MAX when unknown.
std::uint32_t get_free_space_kb(std::string_view path);

// idle_sleep - pause for at least the given seconds.
void idle_sleep(unsigned seconds);
