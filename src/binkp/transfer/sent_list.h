// sent_list - the files whose data went out and whose M_GOT has not come.
//
// Offers `sent_list` and the `resend_mark` of an entry the remote asked
// for again.  Nothing here logs or fails: the handlers of M_GET, M_GOT
// and M_SKIP decide what an entry's state means.
#pragma once

#include <cstddef>
#include <cstdint>
#include <ctime>
#include <deque>
#include <string>
#include <string_view>
#include <unordered_map>
#include <vector>

#include "binkp/transfer/transfer_record.h"

// resend_mark - the remote asked for a sent file again while another file
// was being sent: it waits, without an open descriptor, for its turn.
struct resend_mark {
    bool waits = false;          // the file is to be sent again
    uint64_t offset = 0;         // where the remote wants the data to start (the latest asked)
    bool nz = false;             // the remote wants the rest uncompressed
};

// sent_list - the files whose data went out and whose M_GOT has not come,
// in the order they were sent, some of them asked for again.
//
// An entry is found by name, size and time through an index, so a lookup
// costs the same however many files the batch holds.  A done entry is
// blanked (its netname emptied) and its index stays valid until the next
// `add`, which compacts the list first when done entries outnumber open
// ones: a remote that asks for the same file again and again reuses room
// instead of growing the list.  The list empties when no entry is open.
class sent_list {
public:
    // add - append a record (its stream closed); its index, valid until the next add.
    int add(transfer_record record);
    // forget - the entry is done: blanked, unindexed, its resend mark cleared.
    void forget(int index);
    // find - the first open entry of the file, or -1.
    int find(std::string_view name, uint64_t size, std::time_t mtime) const;
    // ask_again - the entry waits to be sent again from offset; a file that
    // already waits keeps its turn and takes the newer offset.  True when
    // it did not wait before.
    bool ask_again(int index, uint64_t offset, bool nz);
    // mark - the resend mark of an entry.
    const resend_mark &mark(int index) const { return marks_[static_cast<std::size_t>(index)]; }
    // next_asked - the entry asked for again longest ago, or -1; it stays
    // marked until it is forgotten.
    int next_asked();
    // waiting - entries that wait to be sent again.
    int waiting() const { return waiting_; }
    // clear - no entries at all (streams closed).
    void clear();

    bool empty() const { return files_.empty(); }
    std::size_t size() const { return files_.size(); }
    transfer_record &operator[](std::size_t i) { return files_[i]; }
    const transfer_record &operator[](std::size_t i) const { return files_[i]; }
    std::vector<transfer_record>::iterator begin() { return files_.begin(); }
    std::vector<transfer_record>::iterator end() { return files_.end(); }

private:
    void compact();

    std::vector<transfer_record> files_;
    std::vector<resend_mark> marks_;               // one per entry of files_
    std::unordered_multimap<std::string, int> by_key_; // key of each open entry -> index
    std::deque<int> asked_;                        // entries asked for again, oldest first
    int done_ = 0;                                 // blank entries
    int waiting_ = 0;                              // entries with a resend mark
};
