// One run of an application with the crash SDK, for tests that need several processes on one
// container: installs the SDK on the real clock, optionally has one crash of the given type saved
// (and uploaded when the server answers), waits for the uploads to settle and prints what is stored.
//   crix_run_once [--crash TYPE]
// The container, server address and crash cap come from the environment (QUENDLE_CONTAINER,
// QUENDLE_CRIX_SERVER, QUENDLE_CRIX_CRASH_CAP).
#include <cstdio>
#include <cstring>
#include <string>

#include "platform/runtime/testing/TestEnvironment.h"
#include "sdk/crix/CrashReporter.h"
#include "sdk/crix/CrixCrashData.h"
#include "sdk/crix/CrixCrashHandler.h"
#include "sdk/crix/CrixCrashModule.h"
#include "sdk/crix/CrixFilePersistHandler.h"
#include "sdk/crix/CrixHandlers.h"
#include "sdk/crix/CrixModel.h"
#include "sdk/crix/CrixNetRequest.h"

int main(int argc, char** argv) {
    platform::testing::TestEnvironment::Options options;
    options.virtualClock = false;
    platform::testing::TestEnvironment env(options);
    using namespace crixsdk;
    auto reporter = CrashReporter::sharedInstance();
    reporter->enableLog(false);
    reporter->installWithAppkey(std::string("QUENDLEAPPKEY0001"));
    // Quiet: no upload of what is stored asked for and not yet begun, none out, no request running.
    const auto quiet = [] {
        const auto uploads = CrixCrashUploadHandler::sharedInstance();
        return !uploads->hasUploadQueued() && !uploads->isUploading() &&
               CrixNetRequestQueue::defaultQueue()->runningCount() == 0;
    };
    // The module's start-up work (on a global queue) has run, and the upload of what is stored that
    // the install asked for has ended.
    env.runUntil([] { return CrixCrashModule::sharedInstance()->isStarted(); }, 10);
    env.runUntil(quiet, 10);
    if (argc == 3 && std::strcmp(argv[1], "--crash") == 0) {
        auto record = CrixCrashData::expData();
        record->time = CrixDeviceUtil::nowMillis();
        record->type = argv[2];
        CrixCrashHandler::sharedInstance()->crashHapped();
        env.runUntil(quiet, 10);
    }
    std::printf("stored %zu\n", CrixFilePersistHandler::sharedInstance()->crashMetas().size());
    std::fflush(stdout);
    return 0;
}
