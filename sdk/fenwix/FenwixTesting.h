// Test support: forgets every shared object of the analytics SDK, as a new process on the same
// container would see it.
#pragma once

namespace fenwix::testing {
void resetSharedState();
}
