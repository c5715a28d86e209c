/*
 * Builds the one process-wide store on first use and never deletes it, so code running during exit
 * can still reach it.
 */
#include "sdk/lumo/LumoApi/LumoApiDatastore.h"

namespace lumo {

LumoApiDatastore& LumoApiDatastore::instance() {
    static auto* store = new LumoApiDatastore();
    return *store;
}

// Clears the six fields under one lock, so no reader sees a half-cleared store.
void LumoApiDatastore::resetForTesting() {
    std::lock_guard lock(mutex_);
    scheme_.reset();
    appId_.reset();
    openId_.reset();
    appName_.reset();
    uin_.reset();
    webviewToken_.reset();
}

}  // namespace lumo
