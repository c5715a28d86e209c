// How long a test waits for a peer (another thread, another process) before it calls the wait a
// hang: far beyond what a loaded machine under a sanitizer takes. A wait with this bound ends as
// soon as what it waits for is there, so the bound never decides a test's outcome; a shorter one
// would make the outcome depend on the machine's load.
#pragma once

namespace testsupport {

inline constexpr double kHangSeconds = 60.0;

}  // namespace testsupport
