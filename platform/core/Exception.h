// Exception: the platform's exception object: a name, a reason, user information and the return
// addresses of the stack that made it (taken with libunwind when the exception is constructed,
// innermost first, the constructor's own frames left out).
#pragma once

#include <cstdint>
#include <stdexcept>
#include <string>
#include <vector>

#include "platform/core/Value.h"

namespace platform {

class Exception : public std::exception {
public:
    // Well-known names.
    static constexpr const char* kGenericException = "NSGenericException";
    static constexpr const char* kRangeException = "NSRangeException";
    static constexpr const char* kInvalidArgumentException = "NSInvalidArgumentException";
    static constexpr const char* kInternalInconsistencyException = "NSInternalInconsistencyException";

    Exception(std::string name, std::string reason, Value::Dictionary userInfo = {});

    const std::string& name() const { return name_; }
    const std::string& reason() const { return reason_; }
    const Value::Dictionary& userInfo() const { return userInfo_; }
    const std::vector<uintptr_t>& callStackReturnAddresses() const { return addresses_; }
    // One line per return address: index, image short name, address and symbol with offset.
    std::vector<std::string> callStackSymbols() const;

    const char* what() const noexcept override { return reason_.c_str(); }

    // The return addresses of the caller's stack, innermost first, without `skip` frames of it.
    static std::vector<uintptr_t> captureReturnAddresses(size_t skip = 0, size_t max = 128);

private:
    std::string name_;
    std::string reason_;
    Value::Dictionary userInfo_;
    std::vector<uintptr_t> addresses_;
};

}  // namespace platform
