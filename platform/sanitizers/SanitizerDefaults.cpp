#include "platform/sanitizers/SanitizerDefaults.h"

namespace platform::sanitizers {
const char kDefaultsAnchor = 0;
}  // namespace platform::sanitizers

// Fontconfig keeps the leaves of its character sets behind offsets instead of pointers, so the leak
// checker cannot see that the shared configuration still holds them.
extern "C" __attribute__((used)) const char* __lsan_default_suppressions() { return "leak:libfontconfig.so\n"; }

// Outside libraries that synchronise in ways the thread checker cannot see (they are not
// instrumented), so that every hand-over inside them would be reported as a race:
// - pango initialises fontconfig and sorts fonts on threads of its own and hands the results over
//   with glib's futex-based locks; our own use is one font map for the process, under one lock,
//   over a configuration built once;
// - the software GL rasteriser's worker threads synchronise inside the driver, of which the checker
//   sees only the mutex calls.
extern "C" __attribute__((used)) const char* __tsan_default_suppressions() {
    return "race:libfontconfig.so\n"
           "race:libpangoft2-1.0.so\n"
           "race:libpango-1.0.so\n"
           "race:libglib-2.0.so\n"
           "race:libgobject-2.0.so\n"
           "called_from_lib:swrast_dri.so\n";
}
