// KavrinApiInterface: the older request protocol between the messenger family and this
// application. A request record arrives on the general pasteboard, named by a URL in one of the
// application's "kavrinApiIdentifier" schemes; it is offered to the delegate and, when the delegate
// refuses it, answered with a response (code -1) that only the space application takes.
#pragma once

#include <cstdint>
#include <memory>
#include <optional>
#include <string>

#include "sdk/lumo/LumoApi/KavrinMessage.h"

namespace lumo {

class KavrinApiInterfaceDelegate {
public:
    virtual ~KavrinApiInterfaceDelegate() = default;
    // Whether the application takes the request; nothing for a delegate that does not answer.
    virtual std::optional<bool> onKavrinReq(const std::shared_ptr<KavrinApiReq>&) { return std::nullopt; }
    virtual void onKavrinResp(const std::shared_ptr<KavrinApiResp>&) {}
};

class KavrinApiInterface {
public:
    static constexpr const char* kMessengerScheme = "mlumo";
    static constexpr const char* kSpaceScheme = "mbrisa";
    static constexpr const char* kMessengerProtocolScheme = "kavrinapi.lumo.reqContent";
    static constexpr const char* kSpaceProtocolScheme = "kavrinapi.brisa.reqContent";

    static bool handleOpenURL(const std::string& url, const std::shared_ptr<KavrinApiInterfaceDelegate>& delegate);
    static bool canOpenURL(const std::string& url, const std::shared_ptr<KavrinApiInterfaceDelegate>& delegate = {});
    // -1 no response, 0 sent (or not for the space application), 1 not installed, 2 no protocol
    // URLs, 3 invalid or too large, 4 not opened.
    static int32_t sendRespMessageToKavrinApp(const std::shared_ptr<KavrinApiResp>& resp);
    static int32_t sendRespMessaageToThirdApp(const std::shared_ptr<KavrinApiResp>&, const std::string&) { return 2; }
    static bool isKavrinAppInstall(int32_t platform);
    static bool isKavrinAppSupportKavrinApi(int32_t platform);
    static bool installIphoneBrisa();
    static bool iphoneBrisaSupportApi();
    static void openThirdApp(const std::string& appId);
    static void registApp(const std::string&) {}
};

}  // namespace lumo
