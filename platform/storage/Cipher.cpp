/*
 * Turns bytes into DES-CBC ciphertext and back, and into MD5 hex text, with Nettle doing the
 * arithmetic. Both cipher directions build their key schedule through one helper and chain on a
 * private copy of the vector, so calls share no state and the caller's key and vector stay as they
 * were.
 */
#include "platform/storage/Cipher.h"

#include <nettle/cbc.h>
#include <nettle/des.h>
#include <nettle/md5.h>

#include <cstring>

namespace platform {

std::optional<DesBlock> desKeyFromText(std::string_view key) {
    if (key.size() < 8) return std::nullopt;
    DesBlock block{};
    std::memcpy(block.data(), key.data(), 8);
    return block;
}

namespace {

des_ctx keyed(const DesBlock& key) {
    des_ctx ctx;
    // Weak keys are refused by the return value only; the schedule is set either way, as DES
    // implementations elsewhere accept them too.
    des_set_key(&ctx, key.data());
    return ctx;
}

}  // namespace

Data desCbcEncrypt(std::span<const uint8_t> input, const DesBlock& key, const DesBlock& iv) {
    // Runs from 1 to 8, never 0: 5 input bytes gain three bytes of value 3, and 8 gain eight bytes
    // of value 8. The last byte therefore tells desCbcDecrypt how much to drop.
    const size_t padding = 8 - input.size() % 8;
    Data buffer(input.begin(), input.end());
    buffer.insert(buffer.end(), padding, static_cast<uint8_t>(padding));
    des_ctx ctx = keyed(key);
    // Nettle overwrites the vector with the last ciphertext block as it goes, hence the copy.
    DesBlock chain = iv;
    cbc_encrypt(&ctx, reinterpret_cast<nettle_cipher_func*>(des_encrypt), DES_BLOCK_SIZE, chain.data(),
                buffer.size(), buffer.data(), buffer.data());
    return buffer;
}

std::optional<Data> desCbcDecrypt(std::span<const uint8_t> input, const DesBlock& key, const DesBlock& iv) {
    if (input.empty() || input.size() % 8 != 0) return std::nullopt;
    Data buffer(input.size());
    des_ctx ctx = keyed(key);
    DesBlock chain = iv;
    cbc_decrypt(&ctx, reinterpret_cast<nettle_cipher_func*>(des_decrypt), DES_BLOCK_SIZE, chain.data(),
                input.size(), buffer.data(), input.data());
    // The length check above guarantees at least 8 bytes, so back() exists and, with padding at
    // most 8, the loop's start cannot wrap below zero.
    const uint8_t padding = buffer.back();
    if (padding == 0 || padding > 8) return std::nullopt;
    for (size_t i = buffer.size() - padding; i < buffer.size(); ++i)
        if (buffer[i] != padding) return std::nullopt;
    buffer.resize(buffer.size() - padding);
    return buffer;
}

std::string md5Hex(std::span<const uint8_t> bytes, bool upperCase) {
    md5_ctx ctx;
    md5_init(&ctx);
    md5_update(&ctx, bytes.size(), bytes.data());
    uint8_t digest[MD5_DIGEST_SIZE];
    md5_digest(&ctx, sizeof digest, digest);
    const char* digits = upperCase ? "0123456789ABCDEF" : "0123456789abcdef";
    std::string out;
    out.reserve(2 * sizeof digest);
    for (uint8_t b : digest) {
        out.push_back(digits[b >> 4]);
        out.push_back(digits[b & 15]);
    }
    return out;
}

}  // namespace platform
