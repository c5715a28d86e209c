// Settings of the Lumo SDK's share half. Each comes from its environment variable, else the
// loopback default here; tests replace them with `set`.
//
//   QUENDLE_LUMO_PRESENCE_BASE   base URL of the messenger's presence service ("/getonline")
//   QUENDLE_LUMO_STORE_PAGE      address of the messenger's page in the application store
//   QUENDLE_LUMO_ERROR_BASE      base URL of the messenger maker's web server (the error pages)
//   QUENDLE_LUMO_UPLOAD_BASE     base URL of the share-image upload endpoint
//   QUENDLE_LUMO_UPLOAD_ORIGINS  comma-separated origins ("http://host:port") a web share page may
//                                name as its upload service; scheme, host and port must all be one
//                                of them (the upload carries the access token; others are ignored).
//                                Unset or empty: the upload base's own origin only
//   QUENDLE_LUMO_WEBSHARE_BASE   base URL of the SDK's web share pages
//   QUENDLE_LUMO_CHECKPAGE_BASE  base URL of the older share pages handed to a browser
//   QUENDLE_LUMO_MULTITASKING    "0" when the device does not multitask (no browser hand-off)
#pragma once

#include <string>
#include <vector>

namespace lumo {

struct LumoShareSettings {
    std::string presenceBase = "http://127.0.0.1:18770";
    std::string storePage = "http://127.0.0.1:18770/store/lumo";
    std::string errorPageBase = "http://127.0.0.1:18770";
    std::string uploadBase = "http://127.0.0.1:18770";
    std::vector<std::string> uploadOrigins;  // empty: the origin of uploadBase
    // Whether a page's upload address is on an allowed origin (scheme, host and port).
    bool uploadAllowed(const std::string& url) const;
    std::string webShareBase = "http://127.0.0.1:18770";
    std::string checkPageBase = "http://127.0.0.1:18770";
    bool multitasking = true;

    static LumoShareSettings current();
    static void set(LumoShareSettings settings);
    static void reset();
};

}  // namespace lumo
