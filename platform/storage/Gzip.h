// Gzip: whole-buffer gzip compression and decompression over zlib.
//
// Empty input gives empty output both ways (there is nothing to wrap). Decompression accepts a
// gzip or a zlib stream (detected from its header), ignores bytes after the end of the stream and,
// for a stream cut short, returns what was inflated up to the cut: senders that lose the tail of
// a long body still deliver its head. Input that is neither gives nullopt.
#pragma once

#include <cstdint>
#include <optional>
#include <span>

#include "platform/core/Value.h"

namespace platform {

std::optional<Data> gzipCompress(std::span<const uint8_t> input);
// `maxOutput` bounds the inflated size: a few hostile bytes can stand for gigabytes, so every
// caller names the most that what it unpacks can hold. A stream that inflates past it gives
// nullopt as soon as it does, with `tooLarge` (when given) set; nullopt for any other reason
// leaves it false.
std::optional<Data> gzipDecompress(std::span<const uint8_t> input, size_t maxOutput, bool* tooLarge = nullptr);

}  // namespace platform
