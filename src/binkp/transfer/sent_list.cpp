// sent_list - sent files awaiting M_GOT, found through an index of their
// name, size and time (see sent_list.h).
//
// Names compare after their escapes are decoded, as the remote's commands
// are matched against our offers: the key holds the decoded name behind
// the two numbers, which hold no blank, so keys of different files differ.
#include "binkp/transfer/sent_list.h"

#include <string>

#include "tools/text.h"

namespace {

// Done entries a list may hold before an add compacts it.
constexpr int sent_list_slack = 32;

// file_key - size, time and decoded name of a file as one text.
std::string file_key(std::string_view name, uint64_t size, std::time_t mtime)
{
    std::string key = std::to_string(size);
    key += ' ';
    key += std::to_string(static_cast<long long>(mtime));
    key += ' ';
    key += unescape_text(name);
    return key;
}

} // namespace

// add - compact when most entries are done, then append and index.
int sent_list::add(transfer_record record)
{
    if (done_ >= sent_list_slack && done_ * 2 >= static_cast<int>(files_.size()))
        compact();
    record.close_stream();
    int index = static_cast<int>(files_.size());
    if (!record.netname.empty())
        by_key_.emplace(file_key(record.netname, record.size, record.mtime), index);
    else
        done_++;
    files_.push_back(std::move(record));
    marks_.push_back(resend_mark{});
    return index;
}

// forget - blank the entry; the whole list goes once every entry is done.
void sent_list::forget(int index)
{
    if (index < 0 || index >= static_cast<int>(files_.size()))
        return;
    std::size_t i = static_cast<std::size_t>(index);
    transfer_record &f = files_[i];
    if (f.netname.empty())
        return;
    auto range = by_key_.equal_range(file_key(f.netname, f.size, f.mtime));
    for (auto it = range.first; it != range.second; ++it) {
        if (it->second == index) {
            by_key_.erase(it);
            break;
        }
    }
    if (marks_[i].waits)
        waiting_--;
    marks_[i] = resend_mark{};
    f.netname.clear();
    done_++;
    if (done_ == static_cast<int>(files_.size()))
        clear();
}

// find - the lowest open index under the file's key.
int sent_list::find(std::string_view name, uint64_t size, std::time_t mtime) const
{
    if (by_key_.empty())
        return -1;
    auto range = by_key_.equal_range(file_key(name, size, mtime));
    int first = -1;
    for (auto it = range.first; it != range.second; ++it)
        if (first < 0 || it->second < first)
            first = it->second;
    return first;
}

// ask_again - mark the entry, queueing it only the first time.
bool sent_list::ask_again(int index, uint64_t offset, bool nz)
{
    resend_mark &m = marks_[static_cast<std::size_t>(index)];
    bool fresh = !m.waits;
    if (fresh) {
        m.waits = true;
        waiting_++;
        asked_.push_back(index);
    }
    m.offset = offset;
    m.nz = nz;
    return fresh;
}

// next_asked - pop entries until one that still waits.
int sent_list::next_asked()
{
    while (!asked_.empty()) {
        int index = asked_.front();
        asked_.pop_front();
        if (index < static_cast<int>(marks_.size()) && marks_[static_cast<std::size_t>(index)].waits)
            return index;
    }
    return -1;
}

// clear - drop everything.
void sent_list::clear()
{
    for (transfer_record &f : files_)
        f.close_stream();
    files_.clear();
    files_.shrink_to_fit();
    marks_.clear();
    marks_.shrink_to_fit();
    by_key_.clear();
    asked_.clear();
    done_ = 0;
    waiting_ = 0;
}

// compact - keep the open entries in their order, renumber the index and
// the resend order, and drop the resend order's stale entries.
void sent_list::compact()
{
    std::vector<int> renumbered(files_.size(), -1);
    std::vector<transfer_record> files;
    std::vector<resend_mark> marks;
    files.reserve(files_.size() - static_cast<std::size_t>(done_));
    marks.reserve(files.capacity());
    for (std::size_t i = 0; i < files_.size(); ++i) {
        if (files_[i].netname.empty())
            continue;
        renumbered[i] = static_cast<int>(files.size());
        files.push_back(std::move(files_[i]));
        marks.push_back(marks_[i]);
    }
    for (auto &entry : by_key_)
        entry.second = renumbered[static_cast<std::size_t>(entry.second)];
    std::deque<int> asked;
    for (int index : asked_) {
        int now = index < static_cast<int>(renumbered.size()) ? renumbered[static_cast<std::size_t>(index)] : -1;
        if (now >= 0 && marks[static_cast<std::size_t>(now)].waits)
            asked.push_back(now);
    }
    files_ = std::move(files);
    marks_ = std::move(marks);
    asked_ = std::move(asked);
    done_ = 0;
}
