/*
 * Records the call stack when an exception is constructed and turns it into readable lines on
 * request. Construction stores bare addresses; looking up images and symbols waits until
 * callStackSymbols runs.
 */
#define UNW_LOCAL_ONLY
#include "platform/core/Exception.h"

#include <dlfcn.h>
#include <libunwind.h>

#include <cstdio>
#include <cstring>

namespace platform {

Exception::Exception(std::string name, std::string reason, Value::Dictionary userInfo)
    : name_(std::move(name)), reason_(std::move(reason)), userInfo_(std::move(userInfo)) {
    // The first unwind step lands in this constructor, so skipping one frame makes its caller the
    // first address.
    addresses_ = captureReturnAddresses(1);
}

std::vector<uintptr_t> Exception::captureReturnAddresses(size_t skip, size_t max) {
    std::vector<uintptr_t> out;
    unw_context_t context;
    unw_cursor_t cursor;
    // If unwinding cannot start, the result is empty and the exception simply carries no stack.
    if (unw_getcontext(&context) != 0 || unw_init_local(&cursor, &context) != 0) return out;
    size_t frame = 0;
    // Frame 0 is this function itself.
    while (unw_step(&cursor) > 0 && out.size() < max) {
        unw_word_t ip = 0;
        if (unw_get_reg(&cursor, UNW_REG_IP, &ip) != 0 || ip == 0) break;
        if (frame++ < skip) continue;
        out.push_back(static_cast<uintptr_t>(ip));
    }
    return out;
}

std::vector<std::string> Exception::callStackSymbols() const {
    std::vector<std::string> lines;
    lines.reserve(addresses_.size());
    for (size_t i = 0; i < addresses_.size(); ++i) {
        const uintptr_t address = addresses_[i];
        Dl_info info{};
        std::string image = "???";
        std::string symbol;
        if (dladdr(reinterpret_cast<void*>(address), &info) != 0) {
            if (info.dli_fname) {
                const char* slash = std::strrchr(info.dli_fname, '/');
                image = slash ? slash + 1 : info.dli_fname;
            }
            if (info.dli_sname)
                symbol = std::string(info.dli_sname) + " + " +
                         std::to_string(address - reinterpret_cast<uintptr_t>(info.dli_saddr));
        }
        if (symbol.empty()) {
            // Without a symbol the offset within the image is printed, in decimal. When dladdr
            // found nothing, info is still zeroed, so the base is 0 and the whole address appears.
            const uintptr_t base = reinterpret_cast<uintptr_t>(info.dli_fbase);
            symbol = std::to_string(address - base);
        }
        // A longer line, as from a long mangled name, is cut at 511 characters.
        char line[512];
        std::snprintf(line, sizeof line, "%-4zu%-35s 0x%016llx %s", i, image.c_str(),
                      static_cast<unsigned long long>(address), symbol.c_str());
        lines.emplace_back(line);
    }
    return lines;
}

}  // namespace platform
