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
//   with glib's futex-based locks; our own use is one font map per thread over a configuration
//   built once;
// - the software GL rasteriser's worker threads synchronise inside the driver, of which the checker
//   sees only the mutex calls;
// - the HTTP server library (cpp-httplib as the distribution builds it: a compiled library, not
//   the header alone) reads its table of request methods, a function-local static set in
//   Server::parse_request_line, from every worker thread. The first request builds it under the
//   C++ runtime's guard, whose release the checker sees; later threads test the guard byte inline
//   (libcpp-httplib.so.0.11.4 at 0x3756e: movzbl of the guard at 0x8e530, then straight to the
//   set when it is set) and never call the acquire that the checker would see, so their reads of
//   the set (memcmp called from the library) were reported against its construction (memcpy and
//   operator new called from the library) on another worker. Both sides are the library's own
//   code on its own static. "called_from_lib" ignores only the interceptors (memory functions,
//   locks) that the library calls itself; our handlers, which it calls, are checked as ever.
extern "C" __attribute__((used)) const char* __tsan_default_suppressions() {
    return "race:libfontconfig.so\n"
           "race:libpangoft2-1.0.so\n"
           "race:libpango-1.0.so\n"
           "race:libglib-2.0.so\n"
           "race:libgobject-2.0.so\n"
           "called_from_lib:swrast_dri.so\n"
           "called_from_lib:libcpp-httplib.so\n";
}
