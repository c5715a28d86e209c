// Settings of the Chirra SDK. Each comes from its environment variable, else the default here;
// tests replace them with `ChirraSettings::set`.
//
//   QUENDLE_CHIRRA_STORE_PAGE       the messenger's page in the application store
//   QUENDLE_CHIRRA_OPEN_HOST        host[:port] of the open platform's web pages (authorisation)
//   QUENDLE_CHIRRA_ANALYTICS_PREFIX the five upper-case letters before the id in the analytics key
//   QUENDLE_CHIRRA_MESSENGER_IDS    comma-separated bundle identifiers whose replies are taken
#pragma once

#include <string>
#include <vector>

namespace chirra {

struct ChirraSettings {
    std::string storePageUrl = "https://127.0.0.1/store/app/chirra";
    std::string openPlatformHost = "127.0.0.1:18760";
    std::string analyticsPrefix = "QDLZQ";
    std::vector<std::string> messengerBundleIds = {"com.chirra.messenger"};

    static ChirraSettings current();
    static void set(ChirraSettings settings);
    static void reset();
    static ChirraSettings fromEnvironment();
};

}  // namespace chirra
