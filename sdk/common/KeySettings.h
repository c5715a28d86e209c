// The DES keys of the crash and analytics SDKs are settings of 8 printable ASCII characters. A key
// of another length, or with other characters, leaves an SDK unable to encipher its requests or
// its store, and nothing says so; programs therefore check the key settings at start, like every
// other setting, and refuse to run with one that cannot be used. A key is a secret: the problem
// names the variable, never the value.
#pragma once

#include <cstdlib>
#include <optional>
#include <string>
#include <vector>

namespace sdkcommon {

inline constexpr size_t kKeyLength = 8;

inline constexpr const char* kKeySettingVariables[] = {
    "QUENDLE_CRIX_REQUEST_KEY",
    "QUENDLE_CRIX_REPLY_KEY",
    "QUENDLE_FENWIX_REQUEST_KEY",
    "QUENDLE_FENWIX_STORE_KEY",
};

// Why `value` cannot be a key, or nothing when it can.
inline std::optional<std::string> keyProblem(const std::string& value) {
    for (const char c : value)
        if (static_cast<unsigned char>(c) < 0x20 || static_cast<unsigned char>(c) > 0x7E)
            return std::string("holds characters other than printable ASCII");
    if (value.size() != kKeyLength)
        return "is " + std::to_string(value.size()) + " characters long, not " + std::to_string(kKeyLength);
    return std::nullopt;
}

// The problem with the environment variable `name` when it is set (an empty one counts as not
// set: the built-in key serves), e.g. `QUENDLE_FENWIX_STORE_KEY is 3 characters long, not 8`.
inline std::optional<std::string> keySettingProblem(const char* name) {
    const char* value = std::getenv(name);
    if (!value || !*value) return std::nullopt;
    if (auto problem = keyProblem(value)) return std::string(name) + " " + *problem;
    return std::nullopt;
}

// One text per key setting that cannot be used; empty when all can.
inline std::vector<std::string> keySettingProblems() {
    std::vector<std::string> out;
    for (const char* name : kKeySettingVariables)
        if (auto problem = keySettingProblem(name)) out.push_back(*problem);
    return out;
}

}  // namespace sdkcommon
