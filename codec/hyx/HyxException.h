#pragma once

#include <stdexcept>
#include <string>

namespace analyticskpf {

// Base of the codec's own errors. Envelope and attribute-map lookups throw plain
// std::runtime_error instead, so callers that want every codec failure catch std::runtime_error.
class HyxException : public std::runtime_error {
public:
    using std::runtime_error::runtime_error;
};

// Every stream error, reading or writing: truncated data, wrong type codes, missing required
// fields, invalid sizes. what() is the formatted text that the SDKs quote in their own errors.
class HyxDecodeException : public HyxException {
public:
    using HyxException::HyxException;
};

// Throws a HyxDecodeException whose text is printf-formatted. Kept out of line so the
// stream templates stay small on their hot paths.
[[noreturn]] [[gnu::cold]] [[gnu::format(printf, 1, 2)]] void throwDecode(const char* format, ...);

}  // namespace analyticskpf
