// pair_index - the partial pairs of the temp inbound that one session has
// seen, by the wire name their ".hr" line holds.
//
// Offers a map from wire name to ".hr" paths, filled by one directory scan
// the first time a session looks for a pair and kept by the session's own
// lookups and creations, so an offer costs the same however many pairs the
// temp inbound holds.  The index is a hint, never the truth: every path it
// gives is read again before it is used, and a path whose ".hr" is gone or
// now holds another name is corrected then.
#pragma once

#include <string>
#include <string_view>
#include <unordered_map>
#include <vector>

class pair_index {
public:
    // built_for - the index holds a scan of dir.
    bool built_for(std::string_view dir) const { return built_ && dir == dir_; }
    // start - forget everything and take dir as scanned from now on.
    void start(std::string_view dir);
    // reset - forget everything; the next lookup scans again.
    void reset();
    // note - hr_path holds the line of name (moved there when listed under another).
    void note(std::string_view name, const std::string &hr_path);
    // forget - hr_path no longer holds a pair.
    void forget(const std::string &hr_path);
    // paths_of - the ".hr" paths last seen holding name.
    std::vector<std::string> paths_of(std::string_view name) const;

private:
    std::string dir_;
    bool built_ = false;
    std::unordered_map<std::string, std::vector<std::string>> by_name_;
    std::unordered_map<std::string, std::string> name_of_; // ".hr" path -> wire name
};
