#pragma once

// Log lines of the streaming library. They go to standard output with the library's own texts;
// a test may install a hook that also sees every formatted text.

using pelvaro_log_hook = void (*)(void* context, const char* text);

void pelvaro_printf(const char* format, ...) __attribute__((format(printf, 1, 2)));

// One hook for the whole process; nullptr removes it. The hook is called on the printing thread,
// one text at a time (calls are serialised).
void pelvaro_set_log_hook(pelvaro_log_hook hook, void* context);
