// Settings of the Lumo SDK's share half. Each comes from its environment variable, else the
// loopback default here; tests replace them with `set`.
//
//   QUENDLE_LUMO_PRESENCE_BASE   base URL of the messenger's presence service ("/getonline")
//   QUENDLE_LUMO_STORE_PAGE      address of the messenger's page in the application store
//   QUENDLE_LUMO_ERROR_BASE      base URL of the messenger maker's web server (the error pages)
//   QUENDLE_LUMO_UPLOAD_BASE     base URL of the share-image upload endpoint
#pragma once

#include <string>

namespace lumo {

struct LumoShareSettings {
    std::string presenceBase = "http://127.0.0.1:18770";
    std::string storePage = "http://127.0.0.1:18770/store/lumo";
    std::string errorPageBase = "http://127.0.0.1:18770";
    std::string uploadBase = "http://127.0.0.1:18770";

    static LumoShareSettings current();
    static void set(LumoShareSettings settings);
    static void reset();
};

}  // namespace lumo
