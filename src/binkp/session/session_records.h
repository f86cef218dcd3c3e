// session_records - the binary session records (binlog, fdinhist,
// fdouthist) appended when a session ends.
//
// Offers the record layouts (little-endian, fixed size), their builders
// and the appends.  A record is appended whole or not at all; a file that
// cannot be opened or written is logged and the session end goes on.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <ctime>
#include <span>
#include <string_view>
#include <vector>

#include "binkp/session_state.h"

constexpr std::size_t binlog_record_size = 28;
constexpr std::size_t history_record_size = 116;
constexpr std::size_t history_domain_size = 16;    // at most 15 characters, zero-filled
constexpr std::size_t history_sysname_size = 32;   // at most 31
constexpr std::size_t history_location_size = 40;  // at most 39

// binlog flags.
constexpr uint16_t binlog_flag_called = 1;
constexpr uint16_t binlog_flag_answered = 2;
constexpr uint16_t binlog_flag_failed = 3;

using binlog_record = std::array<uint8_t, binlog_record_size>;
using history_record = std::array<uint8_t, history_record_size>;

// put_u16_le - append 16 bits, least significant byte first.
void put_u16_le(uint16_t value, std::vector<uint8_t> &out);
// put_u32_le - append 32 bits, least significant byte first.
void put_u32_le(uint32_t value, std::vector<uint8_t> &out);

// local_record_time - t shifted to local time by utc_offset_minutes with tzoff.
uint32_t local_record_time(std::time_t t, long tzoff);

// make_binlog_record - the binlog record of the session at now; status 0 success, 1 failure.
binlog_record make_binlog_record(int status, const session_state &session, std::time_t now,
                                 long tzoff);
// make_history_record - the history record of the session (first remote address) at now.
history_record make_history_record(const session_state &session, std::time_t now, long tzoff);

// append_record - append bytes to path in one write, undoing a short one;
// 1 appended, 0 open failed, -1 write failed (errno kept).
int append_record(std::string_view path, std::span<const uint8_t> bytes);

// write_binlog - append the binlog record to path; nothing when path is empty.
void write_binlog(int status, const session_state &session, std::string_view path, long tzoff);
// write_fd_history - append the history record to the file of the session's
// direction; nothing without a remote address or with an empty path.
void write_fd_history(const session_state &session, std::string_view in_path,
                      std::string_view out_path, long tzoff);

// write_session_logs - append the records of the session; status 0 success, 1 failure.
void write_session_logs(int status, session_state &session, config_record *config);
