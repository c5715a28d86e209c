// How the launch starts the maker's SDKs with the program's app key.
//   setUpAnalytics: on the calling thread, the app key, enabling (no user number, no gateway) and
//   the channel.
//   setUpCrashReporter: returns at once; on the default-priority global queue, in order: the SDK's
//   own logging off, the install with the app key, its stall monitor with automatic upload, and the
//   crash callback below.
//   crashCallback: after the SDK has saved a captured crash, writes what it knows of it to the
//   platform's console log; returns 1 (ignored).
#pragma once

#include <memory>

namespace crixsdk {
class CrashReporter;
}

namespace quendle {

void setUpAnalytics();
void setUpCrashReporter(const std::shared_ptr<crixsdk::CrashReporter>& reporter);
int crashCallback();

}  // namespace quendle
