// transfer_record - the records of files in transit: a file being sent or
// received (or waiting for M_GOT), the file list being walked, and an
// offset asked for with M_GET.
//
// Offers the three records and their limits.  Text fields are kept within
// the limit named beside them (tools/text.h bounded_assign).  A record owns
// the stream it holds: a record moves, and the one copy there is
// (`closed_copy`) has no stream.
#pragma once

#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <ctime>
#include <string>
#include <type_traits>
#include <utility>

#include "binkp/transfer/held_lines.h"
#include "binkp/transfer/transfer_stream.h"
#include "ftn/fido_address.h"

constexpr std::size_t transfer_path_max = 260;     // `path`, `flo`
constexpr std::size_t transfer_netname_max = 255;  // `netname`
// Offsets asked for with M_GET whose answer may still come; one more
// forgets the oldest (its answer, if it comes, is taken as an offer).
constexpr std::size_t asked_offsets_max = 64;

// transfer_record - one file in transit (being sent, received, or
// waiting for M_GOT).  A cleared record (`clear`) is the default value.
struct transfer_record {
    std::string path;            // local path, at most transfer_path_max
    std::string flo;             // file list it came from; empty for other entries
    std::string netname;         // name on the wire: at most transfer_netname_max when sent,
                                 // kept whole when received (a frame body at most)
    char action = 0;             // 'd' delete, 't' truncate, 's' delete after a good session, 0
    char type = 0;               // queue entry type: 'm', 'l', 'r', 's' or 0
    uint64_t size = 0;           // bytes
    std::time_t start = 0;       // when the transfer started
    std::time_t mtime = 0;       // modification time of the file
    transfer_stream stream;      // the open data file, owned by this record
    fido_address aka;            // address the file belongs to
    bool data_sent = false;      // sending: every byte went out once in this session

    // is_open - the record has an open stream.
    bool is_open() const { return stream.is_open(); }
    // close_stream - flush and close an open stream; 0, -1 when that failed,
    // 0 when none was open.  Data still pending reaches the file here.
    int close_stream() { return stream.close(); }
    // stream_offset - the transfer's position in the open file; 0 when none is open.
    uint64_t stream_offset() const { return stream.position(); }
    // clear - back to the cleared state; an open stream is closed.
    void clear() { *this = transfer_record{}; }
    // closed_copy - every field but the stream, which the copy has not.
    transfer_record closed_copy() const
    {
        transfer_record copy;
        copy.path = path;
        copy.flo = flo;
        copy.netname = netname;
        copy.action = action;
        copy.type = type;
        copy.size = size;
        copy.start = start;
        copy.mtime = mtime;
        copy.aka = aka;
        copy.data_sent = data_sent;
        return copy;
    }
};

// A vector of records that grows moves them, and only moves them.
static_assert(std::is_nothrow_move_constructible_v<transfer_record>);
static_assert(!std::is_copy_constructible_v<transfer_record>);

// list_record - the file list being walked: a text file read and marked
// line by line through stdio.
struct list_record {
    std::string path;            // the list, at most transfer_path_max
    fido_address aka;            // address its files belong to
    std::FILE *stream = nullptr; // the open list, owned by this record, or null

    list_record() = default;
    list_record(const list_record &) = delete;
    list_record &operator=(const list_record &) = delete;
    list_record(list_record &&other) noexcept
        : path(std::move(other.path)), aka(other.aka), stream(std::exchange(other.stream, nullptr))
    {
    }
    list_record &operator=(list_record &&other) noexcept
    {
        if (this != &other) {
            close_stream();
            path = std::move(other.path);
            aka = other.aka;
            stream = std::exchange(other.stream, nullptr);
        }
        return *this;
    }
    ~list_record() { close_stream(); }

    bool is_open() const { return stream != nullptr; }
    // close_stream - the fclose result, 0 when none was open.
    int close_stream();
    // clear - back to the cleared state; an open list is closed.
    void clear()
    {
        close_stream();
        path.clear();
        aka = fido_address{};
    }
};

// asked_offset - an M_GET this side sent for an offer, whose answering
// offer has not come: the name asked for and the lines held for it.
struct asked_offset {
    std::string name;            // the name exactly as offered
    held_lines lines;            // "have N byte(s)" and what came before, until data moves
};
