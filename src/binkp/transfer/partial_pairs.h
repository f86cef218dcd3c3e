// partial_pairs - the ".hr"/".dt" pairs of the temp inbound that hold
// files being received.
//
// Offers the search for the pair of an offered file (which also removes
// duplicate and old pairs, and costs the same however many pairs there
// are), creation, ageing and removal of pairs, the opening of a pair's
// data file with the free-space check, the free space of a directory, the
// removal of the current file's pair and the cleaning of old pairs after a
// good session.  Failures are logged where they happen; results say what
// was done (see each function).
//
// A session takes only pairs of its own security (secure or not): a
// secure session removes an unsecure pair of the file it is offered, an
// unsecure one never removes a secure session's pair.  No duplicate rule,
// age rule or cleaning removes a pair whose data file holds its declared
// size.
#pragma once

#include <cstdint>
#include <cstdio>
#include <string>
#include <string_view>
#include <vector>

#include "binkp/session_state.h"

// Longest first line of a ".hr" file that is read back: a received wire
// name is kept whole, so the line must hold the longest one a frame carries.
constexpr std::size_t hr_line_max = frame_body_max + 128;

// An empty ".hr" older than this is an orphan (its creator died before it
// wrote the line, which it does right after creating the file).
constexpr long orphan_hr_grace_seconds = 60;

// Why open_partial_file gave no stream.
enum class partial_refusal {
    error, // no pair, a file error
    busy,  // another live process writes the pair
    space, // the file does not fit the free space (this file only)
};

// What open_partial_file found besides the stream.
struct partial_open {
    partial_refusal why = partial_refusal::error; // when it gave no stream
    bool resumed = false;                         // the pair existed before this offer
};

// Names derived from a wire name that a new pair of it takes first; the
// lookup of an offer tries them all, so a pair that another session made
// is found without reading the directory.
constexpr int pair_name_candidates = 8;

// find_tmp_name results.
constexpr int tmp_none = 0;    // nothing found (or a cleaning pass)
constexpr int tmp_found = 1;   // the record's pair exists
constexpr int tmp_created = 2; // a new pair was created

// tmp_inbound_dir - temp-inbound, or the session's inbound when that is empty.
std::string tmp_inbound_dir(const session_state &session, const config_record *config);

// is_pair_name - 8 hexadecimal digits followed by ".hr" (either case).
bool is_pair_name(std::string_view name);

// find_tmp_name - find the record's pair (path out: its ".dt"), creating
// one when create is set and none exists; without a record, clean only.
int find_tmp_name(std::string &path, const transfer_record *record, session_state &session,
                  config_record *config, bool create = true);

// pair_base_name - the base name (8 hexadecimal digits) of the candidate
// number candidate (0 to pair_name_candidates - 1) of a wire name.
std::string pair_base_name(std::string_view netname, int candidate);

// create_tmp_files - create a new ".hr" exclusively in dir (path out),
// under a derived name of the record's wire name while one is free; 1 or 0.
int create_tmp_files(std::string &path, const transfer_record &record,
                     const fido_address *remote, std::string_view dir);

// old_tmp_check - 1 when the pair of the ".hr" path is old (path then ends in ".dt"), else 0.
int old_tmp_check(std::string &path, std::string_view name, int64_t size,
                  const config_record *config);

// remove_tmp_pair - remove the ".dt" and ".hr" of the pair; the ".hr"
// removal's result, -1 (nothing removed) when another open file holds the
// data file's lock.
int remove_tmp_pair(std::string_view path);

// open_partial_file - the data file of recv_file's pair at its end, locked
// for this process, or a closed stream (found out: why, no pair or a file error, a
// pair that another process writes, too little free space; and whether the
// pair existed before).  A pair it created for an offer it then refuses is
// removed again.
transfer_stream open_partial_file(session_state &session, config_record *config,
                                  partial_open *found = nullptr);

// whole_pair - a pair whose data file holds the size its ".hr" declares.
struct whole_pair {
    std::string dt;       // the data file
    transfer_record file; // name on the wire, size and time from the ".hr"
};

// whole_pairs - the whole pairs of the session's usable addresses that a
// session of its security made.
std::vector<whole_pair> whole_pairs(session_state &session, config_record *config);

// free_space_kb - free kilobytes under path (64-bit); UINT64_MAX when unknown.
uint64_t free_space_kb(std::string_view path);

// remove_current_tmp - remove the pair of recv_file; 1 removed, 0 not found.
int remove_current_tmp(session_state &session, config_record *config);

// clean_tmp_inbound - remove old partial pairs after a good session.
void clean_tmp_inbound(session_state &session, config_record *config);
