// transfer_compression - per-file GZ (zlib) and BZ2 (bzip2) streams.
//
// Offers start/step/end/purge for both libraries and the sender's choice
// of a method.  Results follow one convention: 0 more to come, 1 stream
// complete, negative an error.  Two things are stricter than a plain
// wrapper: an unknown method (or a context of another method) is -1 in
// every step, so a caller that loops on "0 = more" cannot spin; and a
// decompressor refuses to produce more bytes than the file's announced
// size (decompress_overflow), so a small compressed block cannot fill
// the disk.
#include "binkp/transfer/transfer_compression.h"

#include <algorithm>
#include <bzlib.h>
#include <climits>
#include <new>
#include <zlib.h>

#include "tools/log.h"
#include "tools/wildcard.h"

struct compress_context {
    int method = z_method_none;
    z_stream z{};
    bz_stream bz{};
};

struct decompress_context {
    int method = z_method_none;
    z_stream z{};
    bz_stream bz{};
    uint64_t max_output = 0;  // bytes this stream may still decode in all
    uint64_t produced = 0;    // bytes decoded so far
};

namespace {

// known_method - 1 and 2 are the only methods.
bool known_method(int method) { return method == z_method_gz || method == z_method_bz2; }

// lib_len - a byte count the libraries can take (they count in 32 bits).
unsigned lib_len(std::size_t n) { return n > UINT_MAX ? UINT_MAX : static_cast<unsigned>(n); }

// point_stream - the input and the output a library stream works on next,
// in the counts the library takes.
template <class Stream>
void point_stream(Stream &st, const uint8_t *in, std::size_t offered, uint8_t *out, std::size_t room)
{
    st.next_in = reinterpret_cast<decltype(st.next_in)>(const_cast<uint8_t *>(in));
    st.avail_in = lib_len(offered);
    st.next_out = reinterpret_cast<decltype(st.next_out)>(out);
    st.avail_out = lib_len(room);
}

// end_compressor - the library's end call; its result.
int end_compressor(compress_context &c)
{
    return c.method == z_method_gz ? deflateEnd(&c.z) : BZ2_bzCompressEnd(&c.bz);
}

// end_decompressor - the library's end call; its result.
int end_decompressor(decompress_context &c)
{
    return c.method == z_method_gz ? inflateEnd(&c.z) : BZ2_bzDecompressEnd(&c.bz);
}

// new_context - a fresh, not yet started context for a known method; 0 or the
// logged error code.
template <class Handle>
int new_context(int method, const char *caller, Handle &c)
{
    using context = typename Handle::element_type;
    if (!known_method(method)) {
        log_msg(1, "Unknown compression method: %d; data lost", method);
        return z_error_unknown_method;
    }
    c.reset(new (std::nothrow) context);
    if (!c) {
        log_msg(1, "%s: not enough memory (%lu needed)", caller,
                static_cast<unsigned long>(sizeof(context)));
        return method == z_method_gz ? z_error_no_memory_gz : z_error_no_memory_bz2;
    }
    return 0;
}

// context_for - ctx is a started context of method; else the loss is logged.
template <class Context>
bool context_for(int method, const Context *ctx)
{
    if (known_method(method) && ctx != nullptr && ctx->method == method)
        return true;
    log_msg(1, "Unknown compression method: %d; data lost", method);
    return false;
}

// release_context - end a stream nobody ended, silently, and free it.
template <class Context, class End>
void release_context(Context *ctx, End end) noexcept
{
    if (ctx == nullptr)
        return;
    if (known_method(ctx->method))
        end(*ctx);
    delete ctx;
}

} // namespace

// compress_context_release - end a stream nobody ended, silently.
void compress_context_release::operator()(compress_context *ctx) const noexcept
{
    release_context(ctx, end_compressor);
}

// decompress_context_release - end a stream nobody ended, silently.
void decompress_context_release::operator()(decompress_context *ctx) const noexcept
{
    release_context(ctx, end_decompressor);
}

// compress_init - allocate and start a deflate or bzip2 compressor.
int compress_init(int method, int level, compress_handle &ctx)
{
    ctx.reset();
    compress_handle c;
    if (int rc = new_context(method, "compress_init", c); rc != 0)
        return rc;
    int rc;
    if (method == z_method_gz)
        rc = deflateInit(&c->z, level >= 1 ? level : Z_DEFAULT_COMPRESSION);
    else
        rc = BZ2_bzCompressInit(&c->bz, 1, 0, 0);
    if (rc != 0)
        return rc;  // nothing was started: the releaser has no stream to end
    c->method = method;
    ctx = std::move(c);
    return 0;
}

// compress_block - one deflate or BZ2_bzCompress call.
int compress_block(int method, uint8_t *out, std::size_t &out_len, const uint8_t *in,
                   std::size_t &in_len, bool finish, compress_context *ctx)
{
    std::size_t room = out_len, offered = in_len;
    out_len = 0;
    in_len = 0;
    if (!context_for(method, ctx))
        return z_error_unknown_method;
    if (method == z_method_gz) {
        z_stream &z = ctx->z;
        point_stream(z, in, offered, out, room);
        int rc = deflate(&z, finish ? Z_FINISH : Z_NO_FLUSH);
        in_len = lib_len(offered) - z.avail_in;
        out_len = lib_len(room) - z.avail_out;
        if (rc == Z_OK || rc == Z_STREAM_END)
            return rc == Z_STREAM_END ? z_step_end : z_step_more;
        return rc < 0 ? rc : Z_STREAM_ERROR;
    }
    bz_stream &bz = ctx->bz;
    point_stream(bz, in, offered, out, room);
    int rc = BZ2_bzCompress(&bz, finish ? BZ_FINISH : BZ_RUN);
    in_len = lib_len(offered) - bz.avail_in;
    out_len = lib_len(room) - bz.avail_out;
    switch (rc) {
    case BZ_STREAM_END:
        return z_step_end;
    case BZ_RUN_OK:
    case BZ_FLUSH_OK:
    case BZ_FINISH_OK:
        return z_step_more;
    default:
        return rc < 0 ? rc : BZ_SEQUENCE_ERROR;
    }
}

// compress_deinit - end the stream, log a library error, free the context.
void compress_deinit(int method, compress_handle &ctx)
{
    if (!ctx)
        return;
    if (!known_method(method) || ctx->method != method) {
        log_msg(1, "Unknown compression method: %d", method);
        ctx.reset();
        return;
    }
    compress_context *c = ctx.release();
    int rc = end_compressor(*c);
    if (rc < 0)
        log_msg(1, method == z_method_gz ? "deflateEnd error: %d" : "BZ2_bzCompressEnd error: %d", rc);
    delete c;
}

// compress_purge - finish the stream into a scratch buffer, then end it.
void compress_purge(int method, compress_handle &ctx)
{
    if (!ctx)
        return;
    log_msg(4, "Purge compress buffers");
    uint8_t scratch[z_purge_buf_size];
    for (;;) {
        std::size_t out_len = sizeof scratch, in_len = 0;
        int rc = compress_block(method, scratch, out_len, nullptr, in_len, true, ctx.get());
        if (rc != z_step_more || out_len == 0)
            break;
    }
    compress_deinit(method, ctx);
}

// decompress_init - allocate and start an inflate or bzip2 decompressor.
int decompress_init(int method, decompress_handle &ctx, uint64_t max_output)
{
    ctx.reset();
    decompress_handle c;
    if (int rc = new_context(method, "decompress_init", c); rc != 0)
        return rc;
    int rc = method == z_method_gz ? inflateInit(&c->z) : BZ2_bzDecompressInit(&c->bz, 0, 0);
    if (rc != 0)
        return rc;
    c->method = method;
    c->max_output = max_output;
    ctx = std::move(c);
    return 0;
}

// decompress_block - one inflate or BZ2_bzDecompress call, bounded by the
// context's output limit.
int decompress_block(int method, uint8_t *out, std::size_t &out_len, const uint8_t *in,
                     std::size_t &in_len, decompress_context *ctx)
{
    std::size_t room = out_len, offered = in_len;
    out_len = 0;
    in_len = 0;
    if (!context_for(method, ctx))
        return z_error_unknown_method;
    // Offer one byte more than may still come out: producing it proves the
    // stream is longer than the file it claims to be.
    uint64_t allowed = ctx->max_output - std::min(ctx->max_output, ctx->produced);
    if (allowed < UINT64_MAX && room > allowed + 1)
        room = static_cast<std::size_t>(allowed + 1);
    room = lib_len(room);
    offered = lib_len(offered);

    int rc;
    std::size_t left_in, left_out;
    if (method == z_method_gz) {
        z_stream &z = ctx->z;
        point_stream(z, in, offered, out, room);
        rc = inflate(&z, Z_NO_FLUSH);
        left_in = z.avail_in;
        left_out = z.avail_out;
        if (rc == Z_OK)
            rc = z_step_more;
        else if (rc == Z_STREAM_END)
            rc = z_step_end;
        else if (rc == Z_BUF_ERROR && offered == 0)
            rc = z_step_more;  // asked for pending output and there was none
        else if (rc == Z_NEED_DICT || rc > 0)
            rc = Z_DATA_ERROR;  // binkp streams never use a preset dictionary
    } else {
        bz_stream &bz = ctx->bz;
        point_stream(bz, in, offered, out, room);
        rc = BZ2_bzDecompress(&bz);
        left_in = bz.avail_in;
        left_out = bz.avail_out;
        if (rc == BZ_OK)
            rc = z_step_more;
        else if (rc == BZ_STREAM_END)
            rc = z_step_end;
        else if (rc > 0)
            rc = BZ_SEQUENCE_ERROR;
    }
    in_len = offered - left_in;
    out_len = room - left_out;
    ctx->produced += out_len;
    if (ctx->produced > ctx->max_output)
        return decompress_overflow;
    return rc;
}

// decompress_deinit - end the stream and free the context; the end result.
int decompress_deinit(int method, decompress_handle &ctx)
{
    if (!ctx)
        return 0;
    if (!known_method(method) || ctx->method != method) {
        log_msg(1, "Unknown compression method: %d", method);
        ctx.reset();
        return z_error_unknown_method;
    }
    decompress_context *c = ctx.release();
    int rc = end_decompressor(*c);
    delete c;
    return rc;
}

// decompress_purge - drain what the stream still holds, then end it.
int decompress_purge(int method, decompress_handle &ctx)
{
    if (!ctx)
        return 0;
    log_msg(4, "Purge decompress buffers");
    uint8_t scratch[z_purge_buf_size];
    for (;;) {
        std::size_t out_len = sizeof scratch, in_len = 0;
        int rc = decompress_block(method, scratch, out_len, nullptr, in_len, ctx.get());
        if (rc != z_step_more || out_len == 0)
            break;
    }
    return decompress_deinit(method, ctx);
}

// zrules_allow - first matching zallow/zdeny rule decides.
bool zrules_allow(std::string_view netname, const linked_list<compression_rule> &rules)
{
    for (const compression_rule &r : rules)
        if (wildcard_match(r.mask, netname, 1))
            return r.kind == compression_allow;
    return false;
}
