// busy_flags - the ".bsy" (session running) and ".csy" (call being placed)
// flag files beside an address's outbound files.
//
// Offers claiming, testing, releasing and refreshing the flags this
// process holds; the exclusive creation of the file is the only mutual
// exclusion between processes.  A flag another process holds is never
// removed here.  An address whose domain is unknown counts as busy and has
// no flag.  Failures are logged and reported by the results below.
#pragma once

#include <ctime>
#include <string>

#include "ftn/fido_address.h"

struct config_record;

// Longest time between two refreshes of the held flags.
constexpr std::time_t bsy_refresh_interval = 60;

// bsy_refresh_every - seconds between refreshes for a `kill-old-bsy` of kill_old_bsy:
// bsy_refresh_interval, or a quarter of kill_old_bsy when that is shorter (at least 1),
// so that a flag refreshed on time is never older than kill_old_bsy.
std::time_t bsy_refresh_every(int kill_old_bsy);

// bsy_list_init / bsy_list_done - start and end hooks of the list; they do nothing.
void bsy_list_init();
void bsy_list_done();

// bsy_flag_path - the flag's path ('c' ".csy", any other kind ".bsy") in the outbound
// directory that exists, a flag of another letter case when only that exists; "" for an
// unknown domain.
std::string bsy_flag_path(const fido_address &address, int kind, const config_record *config);

// bsy_claim - 1 when this process now holds the flag, 0 when it exists (here or in a twin
// directory) or cannot be made.  A flag in the way that `kill-old-bsy` takes for stale is
// removed as a scan removes it (bsy_kill_old), and the claim is made once more.  A flag
// that cannot be created for another reason than an existing one is logged at level 1,
// once per session (bsy_new_session).
int bsy_claim(const fido_address &address, int kind, config_record *config);

// bsy_new_session - a call or an answered session begins: the first of its flags that
// cannot be created is reported at level 1 again.
void bsy_new_session();

// bsy_is_free - 1 when the flag exists in none of the address's outbound directories of
// any letter case (the twins a session's scan reads), 0 when it does or has no path.
int bsy_is_free(const fido_address &address, int kind, config_record *config);

// bsy_release - close and remove a flag this process holds.
void bsy_release(const fido_address &address, int kind, config_record *config);

// bsy_remove_all - release every flag this process holds.
void bsy_remove_all(config_record *config);

// bsy_refresh_all - touch every held flag, at most once per bsy_refresh_every seconds.
void bsy_refresh_all(config_record *config);

// bsy_refresh_held - bsy_refresh_all with the interval of the last claim or refresh;
// installed as the process's keep_alive while it holds flags.
void bsy_refresh_held();

// bsy_refresh_all_at - bsy_refresh_all as of the time now (the clock is passed in for tests).
void bsy_refresh_all_at(config_record *config, std::time_t now);

// bsy_remove_if_stale - remove the flag at path when it is stale (bsy_is_stale), is not
// held by this process, and is still the file that was judged old (device and inode are
// compared again right before the removal); 1 removed, 0 left in place.
int bsy_remove_if_stale(const std::string &path, std::time_t max_age, std::time_t now);

// bsy_kill_old - the `kill-old-bsy` rule for a flag of address found at path: a flag
// that bsy_remove_if_stale takes for stale is logged ("found old %s file for %s") and
// removed; 1 when it is gone now, 0 when no `kill-old-bsy` is set or a flag stays there.
int bsy_kill_old(const std::string &path, const fido_address &address,
                 const config_record *config);

// How far ahead of the clock a flag's time may lie and still count as just made.  File
// systems stamp a new file from a finer clock than time(), up to a second ahead, and a
// clock stepped back by a time service moves by some seconds; a minute covers both and is
// no longer than a live flag's refresh interval.
constexpr std::time_t bsy_future_slack = 60;

// bsy_is_stale - whether a flag last touched at mtime is older than max_age seconds as of
// now: the age in unsigned seconds, except that a time at most bsy_future_slack ahead of now
// counts as fresh (one further ahead counts as stale).
bool bsy_is_stale(std::time_t mtime, std::time_t now, std::time_t max_age);

// bsy_is_held - whether the file at path is a flag this process holds.
bool bsy_is_held(const std::string &path);

// bsy_held_count - flags this process holds (for tests and the exit handler).
int bsy_held_count();
