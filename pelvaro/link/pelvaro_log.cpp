#include "pelvaro/link/pelvaro_log.h"

#include <cstdarg>
#include <cstdio>
#include <mutex>
#include <string>

namespace {

std::mutex g_logMutex;
pelvaro_log_hook g_hook = nullptr;
void* g_hookContext = nullptr;

} // namespace

void pelvaro_printf(const char* format, ...) {
    // A text goes out whole, however long (a GL driver's extension list runs to kilobytes): cut
    // short, it would lose its line end and the next line on the output would run on from it.
    char small[2048];
    va_list args;
    va_list again;
    va_start(args, format);
    va_copy(again, args);
    const int length = std::vsnprintf(small, sizeof small, format, args);
    va_end(args);
    std::string large;
    if (length >= static_cast<int>(sizeof small)) {
        large.resize(static_cast<size_t>(length));
        std::vsnprintf(large.data(), large.size() + 1, format, again);
    }
    va_end(again);
    if (length < 0) return;
    const char* text = large.empty() ? small : large.c_str();
    std::lock_guard<std::mutex> lock(g_logMutex);
    std::fputs(text, stdout);
    std::fflush(stdout);
    if (g_hook != nullptr) g_hook(g_hookContext, text);
}

void pelvaro_set_log_hook(pelvaro_log_hook hook, void* context) {
    std::lock_guard<std::mutex> lock(g_logMutex);
    g_hook = hook;
    g_hookContext = context;
}
