// Fixed-width integers on the wire. Every protocol of the application is big-endian except for
// the few words that say otherwise at their use; these helpers never read past the span they get,
// so callers check the size once and then read fields by offset.
#pragma once

#include <bit>
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <span>
#include <string_view>
#include <vector>

namespace quendle::wire {

using Bytes = std::span<const uint8_t>;

inline uint16_t readU16BE(Bytes b, size_t at) { return static_cast<uint16_t>((b[at] << 8) | b[at + 1]); }

// One load and a byte swap (frame readers call this for every field of every frame).
inline uint32_t readU32BE(Bytes b, size_t at) {
    uint32_t v;
    std::memcpy(&v, b.data() + at, sizeof v);
    if constexpr (std::endian::native == std::endian::little) v = __builtin_bswap32(v);
    return v;
}

inline uint64_t readU64BE(Bytes b, size_t at) {
    return (uint64_t{readU32BE(b, at)} << 32) | readU32BE(b, at + 4);
}

inline void appendU16BE(std::vector<uint8_t>& out, uint16_t v) {
    out.push_back(static_cast<uint8_t>(v >> 8));
    out.push_back(static_cast<uint8_t>(v));
}

inline void appendU32BE(std::vector<uint8_t>& out, uint32_t v) {
    out.push_back(static_cast<uint8_t>(v >> 24));
    out.push_back(static_cast<uint8_t>(v >> 16));
    out.push_back(static_cast<uint8_t>(v >> 8));
    out.push_back(static_cast<uint8_t>(v));
}

inline void appendU64BE(std::vector<uint8_t>& out, uint64_t v) {
    appendU32BE(out, static_cast<uint32_t>(v >> 32));
    appendU32BE(out, static_cast<uint32_t>(v));
}

inline void appendBytes(std::vector<uint8_t>& out, Bytes b) { out.insert(out.end(), b.begin(), b.end()); }

inline void writeU16BE(std::span<uint8_t> out, size_t at, uint16_t v) {
    out[at] = static_cast<uint8_t>(v >> 8);
    out[at + 1] = static_cast<uint8_t>(v);
}

inline void writeU32BE(std::span<uint8_t> out, size_t at, uint32_t v) {
    writeU16BE(out, at, static_cast<uint16_t>(v >> 16));
    writeU16BE(out, at + 2, static_cast<uint16_t>(v));
}

inline uint32_t byteSwap32(uint32_t v) {
    return (v >> 24) | ((v >> 8) & 0xFF00u) | ((v << 8) & 0xFF0000u) | (v << 24);
}

inline Bytes asBytes(std::string_view s) { return {reinterpret_cast<const uint8_t*>(s.data()), s.size()}; }

inline std::string_view asText(Bytes b) { return {reinterpret_cast<const char*>(b.data()), b.size()}; }

}  // namespace quendle::wire
