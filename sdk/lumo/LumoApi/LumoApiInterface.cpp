/*
 * Wraps the application's request and response records into numbered LumoApiMessage objects for
 * LumoApi::sendMessage, and turns incoming URLs into delegate calls or further sends. An outgoing
 * share passes a class-name check, is wrapped with message type 5, 7 or 8 and sent; sendReq and
 * its two siblings then report the result. An incoming URL is parsed by LumoApi::handleOpenURL and
 * dispatched on its message type, where 1 and 2, 3 and 4, 5 and 6 are each a request and its
 * response. Nothing is remembered between calls, so the delegate has to come in with each one.
 */
#include "sdk/lumo/LumoApi/LumoApiInterface.h"

#include "sdk/lumo/KavrinOpenApi/VQDataReport.h"

namespace lumo {

namespace {

// Compares class names as text, so a subclass that returns its own name does not match, and null
// gives false. The static_casts in this file rely on this check having passed first.
template <class T>
bool exactly(const std::shared_ptr<LumoBaseReq>& r) {
    return r && std::string(r->className()) == T::kName;
}
template <class T>
bool exactly(const std::shared_ptr<LumoBaseResp>& r) {
    return r && std::string(r->className()) == T::kName;
}

// Shared core of the six share entry points: type becomes the message type, 5, 7 or 8. A null or
// differently named request gives -1 before anything is sent; otherwise the code from
// LumoApi::sendMessage comes back as it is.
int32_t sendWithType(const std::shared_ptr<LumoBaseReq>& req, uint64_t type) {
    if (!exactly<SendMessageToLumoReq>(req)) return -1;
    auto& send = static_cast<SendMessageToLumoReq&>(*req);
    return LumoApiInterface::SendMessageToLumoRequest(LumoApiMessage::messageWithObject(send.message, type));
}

// A null request returns at once without reaching the report. The request's own type must be 1,
// the value reqWithContent sets, in addition to the class-name check in sendWithType; a mismatch
// gives -1, for which reportSDKCheck sends nothing.
int32_t share(const std::shared_ptr<LumoBaseReq>& req, uint64_t type, bool brisa) {
    if (!req) return -1;
    const int32_t result = req->type != 1 ? -1 : sendWithType(req, type);
    LumoApiInterface::reportSDKCheck(result, LumoApiInterface::kCheckCommand, brisa);
    return result;
}

}  // namespace

std::shared_ptr<GetMessageFromLumoReq> GetMessageFromLumoReq::req() {
    auto r = std::make_shared<GetMessageFromLumoReq>();
    r->type = 0;
    return r;
}

std::shared_ptr<SendMessageToLumoReq> SendMessageToLumoReq::reqWithContent(std::shared_ptr<LumoApiObject> message) {
    auto r = std::make_shared<SendMessageToLumoReq>();
    r->type = 1;
    r->message = std::move(message);
    return r;
}

std::shared_ptr<ShowMessageFromLumoReq> ShowMessageFromLumoReq::reqWithContent(std::shared_ptr<LumoApiObject> message) {
    auto r = std::make_shared<ShowMessageFromLumoReq>();
    r->type = 2;
    r->message = std::move(message);
    return r;
}

// Leaves type at its default 0, which is the value sendResp routes to sendShowMessageFromLumoResp.
std::shared_ptr<ShowMessageFromLumoResp> ShowMessageFromLumoResp::respWithResult(Str result, Str errorDescription) {
    auto r = std::make_shared<ShowMessageFromLumoResp>();
    r->result = std::move(result);
    r->errorDescription = std::move(errorDescription);
    return r;
}

std::shared_ptr<GetMessageFromLumoResp> GetMessageFromLumoResp::respWithContent(std::shared_ptr<LumoApiObject> message) {
    auto r = std::make_shared<GetMessageFromLumoResp>();
    r->type = 1;
    r->message = std::move(message);
    return r;
}

// Type 2 marks a response meant for the delegate's onResp; sendResp answers -1 for it.
std::shared_ptr<SendMessageToLumoResp> SendMessageToLumoResp::respWithResult(Str result, Str errorDescription,
                                                                              Str extendInfo) {
    auto r = std::make_shared<SendMessageToLumoResp>();
    r->type = 2;
    r->result = std::move(result);
    r->errorDescription = std::move(errorDescription);
    r->extendInfo = std::move(extendInfo);
    return r;
}

void LumoApiInterface::showMessageRequestFromLumo(const std::shared_ptr<LumoApiObject>& object,
                                                  const std::shared_ptr<LumoApiInterfaceDelegate>& delegate) {
    if (delegate) delegate->onReq(ShowMessageFromLumoReq::reqWithContent(object));
}

void LumoApiInterface::getMessageRequestFromLumo(const std::shared_ptr<LumoApiInterfaceDelegate>& delegate) {
    if (delegate) delegate->onReq(GetMessageFromLumoReq::req());
}

int32_t LumoApiInterface::SendMessageToLumoRequest(const std::shared_ptr<LumoApiMessage>& m) {
    return LumoApi::sendMessage(m);
}
int32_t LumoApiInterface::responseToGetMessageFromLumo(const std::shared_ptr<LumoApiMessage>& m) {
    return LumoApi::sendMessage(m);
}
int32_t LumoApiInterface::responseToShowMessageFromLumo(const std::shared_ptr<LumoApiMessage>& m) {
    return LumoApi::sendMessage(m);
}

// The check must precede the cast, since the object comes from a parsed message and may be null or
// of another class. The return value tells whether the object was a result, not whether it was
// delivered: with no delegate, or one that does not answer onResp, it is still true.
bool LumoApiInterface::responseToSendMessageToLumo(const std::shared_ptr<LumoApiObject>& object,
                                                   const std::shared_ptr<LumoApiInterfaceDelegate>& delegate) {
    if (!isExactly<LumoApiResultObject>(object)) return false;
    const auto& r = static_cast<LumoApiResultObject&>(*object);
    auto resp = SendMessageToLumoResp::respWithResult(r.error, r.errorDescription, r.extendInfo);
    if (delegate && delegate->respondsToOnResp()) delegate->onResp(resp);
    return true;
}

// Types 1 and 3 count as handled even when the delegate is null. Types 2, 4 and 5 are sent on to
// the messenger and count as handled only on result 0, so a type 5 message that sendMessage
// answers with 4 gives false. A URL that yields no message, or another type such as 7 or 8, gives
// false too.
bool LumoApiInterface::handleOpenURL(const std::string& url, const std::shared_ptr<LumoApiInterfaceDelegate>& delegate) {
    auto m = LumoApi::handleOpenURL(url);
    if (!m) return false;
    switch (m->type) {
        case 1: showMessageRequestFromLumo(m->object, delegate); return true;
        case 2: return responseToShowMessageFromLumo(m) == 0;
        case 3: getMessageRequestFromLumo(delegate); return true;
        case 4: return responseToGetMessageFromLumo(m) == 0;
        case 5: return SendMessageToLumoRequest(m) == 0;
        case 6: return responseToSendMessageToLumo(m->object, delegate);
        default: return false;
    }
}

// This and the next two skip the req->type test that sendReq makes and send no check report; the
// class-name check still applies.
int32_t LumoApiInterface::sendMessageToLumoWithReq(const std::shared_ptr<LumoBaseReq>& req) { return sendWithType(req, 5); }
int32_t LumoApiInterface::sendMessageToLumoBrisaWithReq(const std::shared_ptr<LumoBaseReq>& req) {
    return sendWithType(req, 7);
}
int32_t LumoApiInterface::sendMessageToLumoGroupTribeWithReq(const std::shared_ptr<LumoBaseReq>& req) {
    return sendWithType(req, 8);
}

int32_t LumoApiInterface::sendReq(const std::shared_ptr<LumoBaseReq>& req) { return share(req, 5, false); }
int32_t LumoApiInterface::SendReqToBrisa(const std::shared_ptr<LumoBaseReq>& req) { return share(req, 7, true); }
int32_t LumoApiInterface::SendReqToLumoGroupTribe(const std::shared_ptr<LumoBaseReq>& req) { return share(req, 8, false); }

int32_t LumoApiInterface::sendGetMessageFromLumoResp(const std::shared_ptr<LumoBaseResp>& resp) {
    if (!exactly<GetMessageFromLumoResp>(resp)) return -1;
    return responseToGetMessageFromLumo(
        LumoApiMessage::messageWithObject(static_cast<GetMessageFromLumoResp&>(*resp).message, 4));
}

// The reply travels as a LumoApiResultObject in a type 2 message, with the response's result
// string stored as the object's error. responseToSendMessageToLumo reads the same fields the other
// way round.
int32_t LumoApiInterface::sendShowMessageFromLumoResp(const std::shared_ptr<LumoBaseResp>& resp) {
    if (!exactly<ShowMessageFromLumoResp>(resp)) return -1;
    auto result = std::make_shared<LumoApiResultObject>();
    result->error = resp->result;
    result->errorDescription = resp->errorDescription;
    return responseToShowMessageFromLumo(LumoApiMessage::messageWithObject(result, 2));
}

// Routes on the type number, and the chosen method then checks the class name as well, so a record
// whose type and class disagree gives -1.
int32_t LumoApiInterface::sendResp(const std::shared_ptr<LumoBaseResp>& resp) {
    if (!resp) return -1;
    if (resp->type == 0) return sendShowMessageFromLumoResp(resp);
    if (resp->type == 1) return sendGetMessageFromLumoResp(resp);
    return -1;
}

void LumoApiInterface::getLumoUinOnlineStatues(const std::vector<std::string>& uins,
                                               const std::shared_ptr<LumoApiInterfaceDelegate>& delegate) {
    LumoApi::getLumoUinOnlineStatues(uins, delegate);
    VQDataReport::cgiStatisticReport(0, 15);
}

// Reports only success and the codes listed here; others, such as -1, 1 or 7, send nothing. Result
// 4 on a Brisa share reports 1, 4 and "share_type=4"; result 0 on a friend share reports 0, 0 and
// "share_type=0".
void LumoApiInterface::reportSDKCheck(int32_t result, const std::string& cmd, bool isBrisa) {
    const std::string detail = isBrisa ? "share_type=4" : "share_type=0";
    switch (result) {
        case 3: case 4: case 5: case 6: case 10000: case 10001:
            VQDataReport::reportCheck(cmd, 1, result, detail);
            break;
        case 0: VQDataReport::reportCheck(cmd, 0, 0, detail); break;
        default: break;
    }
}

}  // namespace lumo
