#include "pelvaro/link/pelvaro_log.h"

#include <cstdarg>
#include <cstdio>
#include <mutex>

namespace {

std::mutex g_logMutex;
pelvaro_log_hook g_hook = nullptr;
void* g_hookContext = nullptr;

} // namespace

void pelvaro_printf(const char* format, ...) {
    char text[2048];
    va_list args;
    va_start(args, format);
    std::vsnprintf(text, sizeof text, format, args);
    va_end(args);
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
