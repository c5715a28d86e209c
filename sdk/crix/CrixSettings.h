// Settings of the crash SDK. Each comes from its environment variable, else the built-in default;
// tests replace them with `CrixSettings::set`.
//
//   QUENDLE_CRIX_SERVER       host[:port] of the crash report server (loopback by default)
//   QUENDLE_CRIX_REQUEST_KEY  DES key of request bodies until the server sends its own (8 ASCII)
//   QUENDLE_CRIX_REPLY_KEY    DES key of reply bodies (8 ASCII)
//   QUENDLE_CRIX_PROBE_ROOT   folder under which the jailbreak paths are looked for
//   QUENDLE_CRIX_CRASH_CAP    most stored crash records kept while the server is away
//   QUENDLE_CRIX_TIMEOUT      seconds a request may take
//   QUENDLE_CRIX_CRASH_WAIT   seconds a crashed thread waits for its record to be saved and sent
//   QUENDLE_CRIX_BLOCK_CAP    most stall files kept in the stall folder (the oldest go first)
#pragma once

#include <string>

namespace crixsdk {

struct CrixSettings {
    static constexpr const char* kServerPath = "/analytics/crixsync";

    std::string server = "127.0.0.1:18730";
    std::string requestKey = "Qn4dLe7x";
    std::string replyKey = "Vr2kWp9s";
    std::string probeRoot;  // empty: the container's System/DeviceRoot folder
    int crashCap = 50;
    double timeoutSeconds = 120.0;
    double crashWaitSeconds = 20.0;
    int blockFileCap = 100;

    // "http://" + server + kServerPath.
    std::string defaultUrl() const;
    // The folder the jailbreak probe looks under.
    std::string probeRootPath() const;

    static CrixSettings current();
    static void set(CrixSettings settings);
    // Back to the environment's values.
    static void reset();
    static CrixSettings fromEnvironment();
};

}  // namespace crixsdk
