// KavrinOAuth: the Lumo SDK's log-in session as the launch uses it, recording its calls.
// `HandleOpenURL` answers with the test's answerer (false when none is set); the opening
// application comes with the URL so that the SDK can check who sent a reply.
#pragma once

#include <functional>
#include <memory>
#include <string>

namespace standins {

class KavrinOAuthDelegate {
public:
    virtual ~KavrinOAuthDelegate() = default;
};

class KavrinOAuth {
public:
    KavrinOAuth(std::string appId, std::weak_ptr<KavrinOAuthDelegate> delegate = {});
    const std::string& appId() const { return appId_; }

    static bool HandleOpenURL(const std::string& url, const std::string& sourceApplication);

    using Answerer = std::function<bool(const std::string& url, const std::string& sourceApplication)>;
    static void setOpenURLAnswerer(Answerer answerer);

private:
    std::string appId_;
    std::weak_ptr<KavrinOAuthDelegate> delegate_;
};

}  // namespace standins
