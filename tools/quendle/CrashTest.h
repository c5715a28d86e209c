// quendle's failure drills: once the crash SDK is installed, fail on purpose (--crash-test MODE)
// or hold the main run loop for a while (--stall-test SECONDS).
#pragma once

#include <string>

namespace quendle::tool {

// segv abort exception fpe thread overflow
bool isCrashTestMode(const std::string& mode);
// Both wait (on the main queue) until the crash SDK reports itself installed and a moment more.
void scheduleCrashTest(const std::string& mode);
void scheduleStallTest(double seconds);

}  // namespace quendle::tool
