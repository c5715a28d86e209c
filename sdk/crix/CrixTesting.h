// Test support: forgets every shared object and flag of the crash SDK, as a new process would.
#pragma once

namespace crixsdk::testing {
void resetSharedState();
}
