// Settings of the analytics SDK. Each comes from its environment variable, else the built-in
// default; tests replace them with `FenwixSettings::set`.
//
//   QUENDLE_FENWIX_STRATEGY_SERVER  host[:port] of the strategy server (loopback by default)
//   QUENDLE_FENWIX_EVENT_SERVER     host[:port] of the event server (loopback by default)
//   QUENDLE_FENWIX_REQUEST_KEY      DES key of request bodies until the strategy names one (8 ASCII)
//   QUENDLE_FENWIX_STORE_KEY        DES key of the record store, also the default reply key (8 ASCII)
//   QUENDLE_FENWIX_PROBE_CONNECT_TIMEOUT  seconds a speed probe waits for its connection (30)
//   QUENDLE_FENWIX_PROBE_IO_TIMEOUT       seconds a speed probe waits on each send or receive (40)
//   QUENDLE_FENWIX_PROBE_ANY_ADDRESS      1: speed probes may reach addresses outside 127.0.0.0/8
#pragma once

#include <string>

namespace fenwix {

struct FenwixSettings {
    static constexpr const char* kServerPath = "/analytics/upload";

    std::string strategyServer = "127.0.0.1:18740";
    std::string eventServer = "127.0.0.1:18740";
    std::string requestKey = "Fw7kQm2d";
    std::string storeKey = "Hx4pRt8n";
    // Hops a request follows before it fails.
    int maxRedirects = 5;
    double probeConnectTimeout = 30;
    double probeIoTimeout = 40;
    bool probeAnyAddress = false;

    std::string defaultStrategyUrl() const { return "http://" + strategyServer + kServerPath; }
    std::string defaultEventUrl() const { return "http://" + eventServer + kServerPath; }

    static FenwixSettings current();
    static void set(FenwixSettings settings);
    static void reset();
    static FenwixSettings fromEnvironment();
};

}  // namespace fenwix
