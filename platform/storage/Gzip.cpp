/*
 * Packs a buffer into gzip form and unpacks gzip or zlib data, using a zlib stream that lives only
 * for the call. Compression reserves its output from zlib's bound up front; decompression cannot
 * know the size ahead and gathers fixed chunks under the caller's limit. Empty input gives empty
 * output both ways, without a header.
 */
#include "platform/storage/Gzip.h"

#include <zlib.h>

namespace platform {

std::optional<Data> gzipCompress(std::span<const uint8_t> input) {
    if (input.empty()) return Data{};
    z_stream stream{};
    // Window bits 31: a 15-bit window with the gzip header and trailer.
    if (deflateInit2(&stream, Z_DEFAULT_COMPRESSION, Z_DEFLATED, 31, 8, Z_DEFAULT_STRATEGY) != Z_OK)
        return std::nullopt;
    Data out(deflateBound(&stream, static_cast<uLong>(input.size())));
    stream.next_in = const_cast<Bytef*>(input.data());
    stream.avail_in = static_cast<uInt>(input.size());
    stream.next_out = out.data();
    stream.avail_out = static_cast<uInt>(out.size());
    int rc = deflate(&stream, Z_FINISH);
    while (rc == Z_OK) {  // the bound was not enough (never expected): grow and go on
        // Resizing may move the buffer, so the write position is rebuilt from the count of bytes
        // already produced.
        size_t used = out.size() - stream.avail_out;
        out.resize(out.size() + input.size() / 2 + 64);
        stream.next_out = out.data() + used;
        stream.avail_out = static_cast<uInt>(out.size() - used);
        rc = deflate(&stream, Z_FINISH);
    }
    const size_t produced = out.size() - stream.avail_out;
    // deflateEnd stands first so that it frees the stream whatever rc says. Only Z_STREAM_END
    // means that the trailer has been written.
    if (deflateEnd(&stream) != Z_OK || rc != Z_STREAM_END) return std::nullopt;
    out.resize(produced);
    return out;
}

std::optional<Data> gzipDecompress(std::span<const uint8_t> input, size_t maxOutput, bool* tooLarge) {
    // Cleared at once, so that after a nullopt the caller can tell the size limit from damaged
    // data.
    if (tooLarge) *tooLarge = false;
    if (input.empty()) return Data{};
    z_stream stream{};
    // Window bits 47: 15-bit window, zlib or gzip header detected.
    if (inflateInit2(&stream, 47) != Z_OK) return std::nullopt;
    Data out;
    uint8_t chunk[16384];
    stream.next_in = const_cast<Bytef*>(input.data());
    stream.avail_in = static_cast<uInt>(input.size());
    int rc = Z_OK;
    while (stream.avail_in > 0) {
        stream.next_out = chunk;
        stream.avail_out = sizeof chunk;
        rc = inflate(&stream, Z_NO_FLUSH);
        const size_t produced = sizeof chunk - stream.avail_out;
        // Tested before the chunk is appended, so `out` never holds more than maxOutput bytes.
        if (out.size() + produced > maxOutput) {
            inflateEnd(&stream);
            if (tooLarge) *tooLarge = true;
            return std::nullopt;
        }
        out.insert(out.end(), chunk, chunk + produced);
        // Whatever follows the end of the first stream is ignored.
        if (rc == Z_STREAM_END) break;
        if (rc == Z_BUF_ERROR) break;
        if (rc != Z_OK) {
            inflateEnd(&stream);
            return std::nullopt;
        }
    }
    // Flush what inflate still holds for an input that ended early.
    while (rc == Z_OK) {
        // Input can run out while decoded bytes still wait inside inflate: 40000 of them need
        // chunks of 16384, 16384 and 7232. The loop stops once a call yields nothing, so input cut
        // short gives the part that could be decoded.
        stream.next_out = chunk;
        stream.avail_out = sizeof chunk;
        rc = inflate(&stream, Z_NO_FLUSH);
        const size_t produced = sizeof chunk - stream.avail_out;
        if (produced == 0) break;
        if (out.size() + produced > maxOutput) {
            inflateEnd(&stream);
            if (tooLarge) *tooLarge = true;
            return std::nullopt;
        }
        out.insert(out.end(), chunk, chunk + produced);
    }
    inflateEnd(&stream);
    return out;
}

}  // namespace platform
