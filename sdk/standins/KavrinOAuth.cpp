/*
 * Records session creation and reply URLs, and leaves the verdict on a URL to one replaceable
 * function shared by the whole process.
 */
#include "sdk/standins/KavrinOAuth.h"

#include <mutex>

#include "sdk/standins/CallRecord.h"

namespace standins {

namespace {
std::mutex answererMutex;
KavrinOAuth::Answerer& answerer() {
    static auto* a = new KavrinOAuth::Answerer();
    return *a;
}
}  // namespace

KavrinOAuth::KavrinOAuth(std::string appId, std::weak_ptr<KavrinOAuthDelegate> delegate)
    : appId_(std::move(appId)), delegate_(std::move(delegate)) {
    // Reads the members, since both parameters have been moved from by now.
    recordCall("KavrinOAuth.initWithAppId", {appId_, delegate_.lock() ? "delegate" : "nil"});
}

bool KavrinOAuth::HandleOpenURL(const std::string& url, const std::string& sourceApplication) {
    recordCall("KavrinOAuth.HandleOpenURL", {url, sourceApplication});
    // The answerer is copied under the lock and called after its release, so it may itself set
    // another answerer without deadlock.
    Answerer a;
    {
        std::lock_guard lock(answererMutex);
        a = answerer();
    }
    return a ? a(url, sourceApplication) : false;
}

void KavrinOAuth::setOpenURLAnswerer(Answerer a) {
    std::lock_guard lock(answererMutex);
    answerer() = std::move(a);
}

}  // namespace standins
