// inbound_names - the names a received file may take in the inbound: the
// safe local name of a wire name, the duplicate-name candidates, the
// "already in the inbound" test, the bad-packet extension and the move
// that never replaces a file.  The rules an offer meets are
// receive_rules.h, the M_FILE handler receiving_files.h.
//
// Nothing here can produce a path outside the directory it is given: a
// wire name is decoded and then made safe as a whole, and the candidates
// only ever change characters of the name part.
#pragma once

#include <cstddef>
#include <cstdint>
#include <ctime>
#include <string>
#include <string_view>

// Duplicate-name styles.
constexpr int dup_style_postfix = 0;   // file.zip.1, file.zip.2 ...
constexpr int dup_style_extension = 1; // file.zi0 ... file.ziz, file.z00 ...
constexpr int dup_style_packet = 2;    // 0123abc0.pkt ... 0123abcf.pkt, 0123ab00.pkt ...

// Candidates one style may try for one file: the postfix style's own end
// (".10001"), and a bound for the counting styles, whose 8-digit packet
// names would otherwise run to billions.
constexpr int dup_candidates_max = 10001;

// safe_local_name - the wire name decoded, with separators, ':', NUL and
// control bytes replaced by '_'; "", "." and ".." become a safe name.
std::string safe_local_name(std::string_view netname, int name_case);

// name_limit - the longest file name the directory's file system takes.
std::size_t name_limit(const std::string &dir);

// fit_name_limit - shorten the name part (from name_start) of path to at
// most limit bytes, cutting the end of the base and keeping the extension.
void fit_name_limit(std::string &path, std::size_t name_start, std::size_t limit);

// inbound_candidate - dir, '/', the safe local name fitted to the
// directory's name limit; name_start out.
std::string inbound_candidate(std::string_view dir, std::string_view netname, int name_case,
                              std::size_t &name_start);

// dup_cursor - where next_dup_name counts in a candidate path.
struct dup_cursor {
    std::size_t name_start = 0; // first character of the name part (never changed before it)
    std::size_t pos = 0;        // style 0: end of the name; 1: end; 2: the extension's '.'
    std::size_t counted = 0;    // first counted character (styles 1 and 2)
    std::size_t name_max = 0;   // longest name part a candidate may have; 0 no limit
    int tried = 0;              // candidates given so far
    bool started = false;
};

// dup_style_for - the style and cursor of a candidate path (name part from
// name_start, at most name_max bytes per candidate, 0 no limit);
// rename_style dup_style_packet asks for style 2 whatever the name says (a
// packet renamed to its bad-packet extension).
int dup_style_for(const std::string &path, std::size_t name_start, int rename_style,
                  dup_cursor &cursor, std::size_t name_max = 0);

// next_dup_name - the next candidate in path; 0 when the style has no
// more, or after dup_candidates_max of them.
int next_dup_name(std::string &path, dup_cursor &cursor, int style);

// find_existing_inbound - 1 when inbound holds the file (path out), 0 not.
int find_existing_inbound(std::string_view name, uint64_t size, std::time_t mtime,
                          std::string_view inbound, int rename_style, int name_case,
                          std::string &path);

// replace_bad_extension - put the bad-packet extension over the path's extension.
void replace_bad_extension(std::string &path, std::string_view bad, std::size_t name_start);

// rename_no_replace - move src to dst, failing with EEXIST when dst exists; 0 or -1 (errno).
int rename_no_replace(const std::string &src, const std::string &dst);

// rename_error_retryable - the target exists, access is denied or it is busy for the moment.
bool rename_error_retryable(int err);

// rename_error_is_clash - the target name is taken (and another name may work).
bool rename_error_is_clash(int err);
