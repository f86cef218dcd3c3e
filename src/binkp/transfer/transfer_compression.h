// transfer_compression - per-file GZ (zlib) and BZ2 (bzip2) streams.
//
// Offers one calling convention over both libraries (start, step, end,
// purge, for compression and decompression) and the zallow/zdeny rules;
// the sender's choice for a file is send_compression.h.  Contexts are owned handles: dropping one releases
// the library's stream.  Every negative library result is reported as an
// error; an unknown method is an error (-1) in every step, so no caller
// can loop on it.  A decompression context is bounded: output beyond the
// size given at its start is the error decompress_overflow.
#pragma once

#include <cstddef>
#include <cstdint>
#include <memory>
#include <string>
#include <string_view>

#include "config/config_record.h"

// Method numbers, as named on the wire by the M_FILE extra.
constexpr int z_method_none = 0;
constexpr int z_method_gz = 1;
constexpr int z_method_bz2 = 2;

// Offer bits of the OPT line.
constexpr int z_offer_gz = 1;
constexpr int z_offer_bz2 = 2;

constexpr std::size_t z_in_buf_size = 1024;   // the sender's input buffer
constexpr std::size_t z_purge_buf_size = 1024; // scratch output of a purge

// Step results.
constexpr int z_step_more = 0;
constexpr int z_step_end = 1;
constexpr int z_error_unknown_method = -1;
constexpr int z_error_no_memory_bz2 = -3;
constexpr int z_error_no_memory_gz = -4;
constexpr int decompress_overflow = -100;  // decoded data beyond the announced size

struct compress_context;
struct decompress_context;

// compress_context_release / decompress_context_release - end and free a
// context that was not ended explicitly (no log).
struct compress_context_release {
    void operator()(compress_context *ctx) const noexcept;
};
struct decompress_context_release {
    void operator()(decompress_context *ctx) const noexcept;
};
using compress_handle = std::unique_ptr<compress_context, compress_context_release>;
using decompress_handle = std::unique_ptr<decompress_context, decompress_context_release>;

// compress_init - start a compressor; 0 ready, -4/-3 no memory, -1 unknown
// method, else the library's (negative) start result.
int compress_init(int method, int level, compress_handle &ctx);

// compress_block - one library step: in_len in = input offered, out =
// consumed; out_len in = room, out = produced.  0 more, 1 complete, <0 error.
int compress_block(int method, uint8_t *out, std::size_t &out_len, const uint8_t *in,
                   std::size_t &in_len, bool finish, compress_context *ctx);

// compress_deinit - end the stream (logging a library error) and free it.
void compress_deinit(int method, compress_handle &ctx);

// compress_purge - finish and discard what the stream still holds, then end it.
void compress_purge(int method, compress_handle &ctx);

// decompress_init - start a decompressor whose output may not exceed
// max_output bytes; results as compress_init.
int decompress_init(int method, decompress_handle &ctx, uint64_t max_output);

// decompress_block - one library step, arguments as compress_block;
// 0 more, 1 stream ended, <0 error (decompress_overflow past the bound).
int decompress_block(int method, uint8_t *out, std::size_t &out_len, const uint8_t *in,
                     std::size_t &in_len, decompress_context *ctx);

// decompress_deinit - end the stream and free it; the library's end result.
int decompress_deinit(int method, decompress_handle &ctx);

// decompress_purge - drain and end; the result of decompress_deinit, 0 without a context.
int decompress_purge(int method, decompress_handle &ctx);

// zrules_allow - the first zallow/zdeny rule whose mask matches the wire
// name decides; no match (or no rules) means no compression.
bool zrules_allow(std::string_view netname, const linked_list<compression_rule> &rules);
