// Cipher: DES in CBC mode with PKCS#7 padding, and MD5 digests (over Nettle).
//
// DES is what the reporting servers speak; it protects nothing against a determined reader and
// is used only because the wire format names it. Both calls take the key and the initialisation
// vector as exactly 8 bytes; callers that hold key texts derive them with `desKeyFromText`.
#pragma once

#include <array>
#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <string_view>

#include "platform/core/Value.h"

namespace platform {

using DesBlock = std::array<uint8_t, 8>;

// The first 8 bytes of a key text's UTF-8 form; nullopt when the text is shorter than 8 bytes,
// so that a short key is never padded with whatever lies behind it.
std::optional<DesBlock> desKeyFromText(std::string_view key);

// Enciphers `input` (any length, also 0) and appends the PKCS#7 padding: the result is the input
// length rounded up to the next multiple of 8, plus 8 when it already was one.
Data desCbcEncrypt(std::span<const uint8_t> input, const DesBlock& key, const DesBlock& iv);

// Deciphers and removes the padding; nullopt for a length that is not a positive multiple of 8 or
// a padding that is not PKCS#7.
std::optional<Data> desCbcDecrypt(std::span<const uint8_t> input, const DesBlock& key, const DesBlock& iv);

// MD5 (RFC 1321) of the bytes as 32 hexadecimal digits, upper-case or lower-case.
std::string md5Hex(std::span<const uint8_t> bytes, bool upperCase = true);
inline std::string md5Hex(std::string_view text, bool upperCase = true) {
    return md5Hex(std::span<const uint8_t>(reinterpret_cast<const uint8_t*>(text.data()), text.size()),
                  upperCase);
}

}  // namespace platform
