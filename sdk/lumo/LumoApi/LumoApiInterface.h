// LumoApiInterface: the public face of the share half. The application asks whether the Lumo
// messenger is installed and sends share requests to a friend, to the Brisa space or to a group
// tribe; each share sends a check report of its result. Requests and responses are small records
// that carry one share object. Main thread only.
#pragma once

#include <cstdint>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "sdk/lumo/LumoApi/LumoApi.h"

namespace lumo {

// Base of the request records. className() is what the senders compare before they downcast, so
// each concrete class needs a distinct name.
class LumoBaseReq {
public:
    virtual ~LumoBaseReq() = default;
    virtual const char* className() const = 0;
    // Set by the factories: 0 for get, 1 for send, 2 for show. A SendMessageToLumoReq built
    // without reqWithContent keeps 0, and sendReq then answers -1.
    int32_t type = 0;
};

class GetMessageFromLumoReq : public LumoBaseReq {
public:
    static constexpr const char* kName = "GetMessageFromLumoReq";
    const char* className() const override { return kName; }
    static std::shared_ptr<GetMessageFromLumoReq> req();
};

// The only request class the share methods accept. The record shares ownership of its message
// object with the caller.
class SendMessageToLumoReq : public LumoBaseReq {
public:
    static constexpr const char* kName = "SendMessageToLumoReq";
    const char* className() const override { return kName; }
    static std::shared_ptr<SendMessageToLumoReq> reqWithContent(std::shared_ptr<LumoApiObject> message);
    std::shared_ptr<LumoApiObject> message;
};

// Travels towards the application: it is built from an incoming type 1 message and handed to the
// delegate's onReq.
class ShowMessageFromLumoReq : public LumoBaseReq {
public:
    static constexpr const char* kName = "ShowMessageFromLumoReq";
    const char* className() const override { return kName; }
    static std::shared_ptr<ShowMessageFromLumoReq> reqWithContent(std::shared_ptr<LumoApiObject> message);
    std::shared_ptr<LumoApiObject> message;
};

// Base of the response records, with string fields common to them. An application's answer goes
// out through sendResp, while the outcome of its own share arrives at onResp.
class LumoBaseResp {
public:
    virtual ~LumoBaseResp() = default;
    virtual const char* className() const = 0;
    // Numbered differently from requests: 0 for show, 1 for get, 2 for send. sendResp chooses its
    // path by this value, so it must agree with the class.
    int32_t type = 0;
    Str result;
    Str errorDescription;
    // Of the factories here, only SendMessageToLumoResp::respWithResult fills this.
    Str extendInfo;
};

class ShowMessageFromLumoResp : public LumoBaseResp {
public:
    static constexpr const char* kName = "ShowMessageFromLumoResp";
    const char* className() const override { return kName; }
    static std::shared_ptr<ShowMessageFromLumoResp> respWithResult(Str result, Str errorDescription);
};

class GetMessageFromLumoResp : public LumoBaseResp {
public:
    static constexpr const char* kName = "GetMessageFromLumoResp";
    const char* className() const override { return kName; }
    static std::shared_ptr<GetMessageFromLumoResp> respWithContent(std::shared_ptr<LumoApiObject> message);
    std::shared_ptr<LumoApiObject> message;
};

// Carries the outcome of a share back to the application, copied from the LumoApiResultObject of
// an incoming type 6 message.
class SendMessageToLumoResp : public LumoBaseResp {
public:
    static constexpr const char* kName = "SendMessageToLumoResp";
    const char* className() const override { return kName; }
    static std::shared_ptr<SendMessageToLumoResp> respWithResult(Str result, Str errorDescription, Str extendInfo);
};

// Implemented by the application. The defaults do nothing, so a subclass overrides just what it
// needs.
class LumoApiInterfaceDelegate {
public:
    virtual ~LumoApiInterfaceDelegate() = default;
    // Receives either a ShowMessageFromLumoReq or a GetMessageFromLumoReq; test className() or
    // type (2 or 0) before casting.
    virtual void onReq(const std::shared_ptr<LumoBaseReq>&) {}
    // Sent only when the delegate answers it.
    virtual bool respondsToOnResp() const { return false; }
    // Reached only while respondsToOnResp() returns true, so override the two together; overriding
    // this one alone leaves it uncalled.
    virtual void onResp(const std::shared_ptr<LumoBaseResp>&) {}
    virtual void isOnlineResponse(const std::map<std::string, std::string>&) {}
};

// Stateless set of static methods over LumoApi. The methods taking a LumoBaseReq or LumoBaseResp
// check and wrap the record, then pass it to those taking a LumoApiMessage, which send it.
class LumoApiInterface {
public:
    // The command name the three reported shares hand to reportSDKCheck.
    static constexpr const char* kCheckCommand = "SHARE_CHECK_SDK";

    static void showMessageRequestFromLumo(const std::shared_ptr<LumoApiObject>& object,
                                           const std::shared_ptr<LumoApiInterfaceDelegate>& delegate);
    static void getMessageRequestFromLumo(const std::shared_ptr<LumoApiInterfaceDelegate>& delegate);
    static int32_t SendMessageToLumoRequest(const std::shared_ptr<LumoApiMessage>& message);
    static int32_t responseToGetMessageFromLumo(const std::shared_ptr<LumoApiMessage>& message);
    static int32_t responseToShowMessageFromLumo(const std::shared_ptr<LumoApiMessage>& message);
    static bool responseToSendMessageToLumo(const std::shared_ptr<LumoApiObject>& object,
                                            const std::shared_ptr<LumoApiInterfaceDelegate>& delegate);
    // Call this with the URL the application was opened with. True means the message was handled,
    // which for a forwarded message requires send result 0.
    static bool handleOpenURL(const std::string& url, const std::shared_ptr<LumoApiInterfaceDelegate>& delegate);

    // These three return the send result without reporting it; use sendReq and its siblings when
    // the check report is wanted.
    static int32_t sendMessageToLumoWithReq(const std::shared_ptr<LumoBaseReq>& req);
    static int32_t sendMessageToLumoBrisaWithReq(const std::shared_ptr<LumoBaseReq>& req);
    static int32_t sendMessageToLumoGroupTribeWithReq(const std::shared_ptr<LumoBaseReq>& req);
    // The three shares: -1 for a missing request or one that is not a send request; each sends a
    // check report of its result.
    static int32_t sendReq(const std::shared_ptr<LumoBaseReq>& req);
    static int32_t SendReqToBrisa(const std::shared_ptr<LumoBaseReq>& req);
    static int32_t SendReqToLumoGroupTribe(const std::shared_ptr<LumoBaseReq>& req);
    static int32_t sendGetMessageFromLumoResp(const std::shared_ptr<LumoBaseResp>& resp);
    static int32_t sendShowMessageFromLumoResp(const std::shared_ptr<LumoBaseResp>& resp);
    // Takes show and get responses only; null or another type gives -1.
    static int32_t sendResp(const std::shared_ptr<LumoBaseResp>& resp);

    static bool isLumoInstalled() { return LumoApi::isLumoInstalled(); }
    static void getLumoUinOnlineStatues(const std::vector<std::string>& uins,
                                        const std::shared_ptr<LumoApiInterfaceDelegate>& delegate);
    static bool isLumoSupportApi() { return LumoApi::isLumoSupportApi(); }
    static bool openLumo() { return LumoApi::openLumoApp(); }
    static std::string getLumoInstallUrl() { return LumoApi::getLumoInstallURL(); }
    static void reportSDKCheck(int32_t result, const std::string& cmd, bool isBrisa);
};

}  // namespace lumo
