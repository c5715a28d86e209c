// Text encodings by the platform's encoding numbers, and conversion between UTF-8 texts and the
// bytes of an encoding (ICU converters for the legacy ones such as GB 18030).
#pragma once

#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <string_view>

#include "platform/core/Value.h"

namespace platform {

enum class StringEncoding : uint32_t {
    ASCII = 1,
    UTF8 = 4,
    ISOLatin1 = 5,
    // UTF-16 with a byte-order mark; written little-endian, read by the mark (big-endian without).
    Unicode = 10,
    UTF16BigEndian = 0x90000100,
    UTF16LittleEndian = 0x94000100,
    GB18030 = 0x80000632,
};

// The text's bytes in the encoding; nullopt when the text holds a character the encoding cannot
// represent (unless lossy, which writes '?' for it). Ill-formed UTF-8 input is refused.
std::optional<Data> dataUsingEncoding(std::string_view utf8, StringEncoding encoding, bool allowLossy = false);

// The text that the bytes encode; nullopt when they are not valid in the encoding.
std::optional<std::string> stringWithBytes(std::span<const uint8_t> bytes, StringEncoding encoding);

// Shorthands for the GB 18030 conversions.
inline std::optional<Data> utf8ToGB18030(std::string_view utf8) { return dataUsingEncoding(utf8, StringEncoding::GB18030); }
inline std::optional<std::string> gb18030ToUTF8(std::span<const uint8_t> bytes) {
    return stringWithBytes(bytes, StringEncoding::GB18030);
}

}  // namespace platform
