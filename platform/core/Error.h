// Error: the platform's error object — a domain text, an integer code and user information.
#pragma once

#include <string>

#include "platform/core/Value.h"

namespace platform {

class Error {
public:
    // Well-known user-information keys.
    static constexpr const char* kLocalizedDescriptionKey = "NSLocalizedDescription";
    static constexpr const char* kUnderlyingErrorKey = "NSUnderlyingError";
    static constexpr const char* kFilePathKey = "NSFilePath";
    // Well-known domains: the platform's own errors (files, property lists, archives, formats)
    // and system error numbers.
    static constexpr const char* kCocoaErrorDomain = "NSCocoaErrorDomain";
    static constexpr const char* kPOSIXErrorDomain = "NSPOSIXErrorDomain";

    Error() = default;
    Error(std::string domain, long long code, Value::Dictionary userInfo = {})
        : domain_(std::move(domain)), code_(code), userInfo_(std::move(userInfo)) {}
    // Shorthand for the common case of a description only.
    static Error withDescription(std::string domain, long long code, std::string description);

    const std::string& domain() const { return domain_; }
    long long code() const { return code_; }
    const Value::Dictionary& userInfo() const { return userInfo_; }

    // The description from the user information, else the platform's generic sentence
    // "The operation couldn’t be completed. (<domain> error <code>.)".
    std::string localizedDescription() const;

    friend bool operator==(const Error&, const Error&) = default;

private:
    std::string domain_;
    long long code_ = 0;
    Value::Dictionary userInfo_;
};

}  // namespace platform
