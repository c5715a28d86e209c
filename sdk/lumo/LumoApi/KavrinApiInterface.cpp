/*
 * Takes requests named by incoming URLs, offers them to a delegate and answers a refusal; it also
 * finds out by URL scheme whether the related applications are installed and speak the protocol.
 * handleOpenURL gets its record from KavrinMessageParse, and a refusal passes through respFromReq
 * to sendRespMessageToKavrinApp, which checks the receiver and the record before it writes to the
 * pasteboard and opens the resulting URL. No state is kept between calls.
 */
#include "sdk/lumo/LumoApi/KavrinApiInterface.h"

#include "platform/ui/Application.h"

namespace lumo {

namespace {
bool canOpen(const std::string& url) { return platform::ui::Application::shared()->canOpenURL(url); }
}  // namespace

// Looks at the URL alone and leaves the pasteboard untouched, so asking does not use up the
// record.
bool KavrinApiInterface::canOpenURL(const std::string& url, const std::shared_ptr<KavrinApiInterfaceDelegate>&) {
    auto decoder = KavrinUrlDecoder::decoderWithUrl(url);
    if (!decoder || !decoder->scheme || decoder->host != std::optional<std::string>("kKavinReqContent")) return false;
    if (decoder->path != std::optional<std::string>("kKavrinReqContent") &&
        decoder->path != std::optional<std::string>("kKavrinRespContent"))
        return false;
    auto schemes = KavrinApiUtil::scheme("kavrinApiIdentifier");
    if (!schemes) return false;
    for (const auto& s : *schemes) {
        std::string lower = s;
        for (auto& ch : lower) ch = static_cast<char>(std::tolower(static_cast<unsigned char>(ch)));
        // Only the registered scheme is lowered, so the URL's scheme has to be in lower case to
        // match.
        if (lower == *decoder->scheme) return true;
    }
    return false;
}

bool KavrinApiInterface::handleOpenURL(const std::string& url,
                                       const std::shared_ptr<KavrinApiInterfaceDelegate>& delegate) {
    // Parsing removes the pasteboard entry that the URL names, so a URL is to be handled once.
    auto record = KavrinMessageParse::parseKavrinMessage(url);
    if (!record) return false;
    if (record->req) {
        // Only an explicit false is a refusal. A missing delegate, or one that returns nothing,
        // sends no response.
        if (delegate && delegate->onKavrinReq(record->req) == std::optional<bool>(false)) {
            auto resp = KavrinApiResp::respFromReq(record->req);
            resp->nRetCode = -1;
            sendRespMessageToKavrinApp(resp);
        }
        return true;
    }
    return !record->resp;
}

int32_t KavrinApiInterface::sendRespMessageToKavrinApp(const std::shared_ptr<KavrinApiResp>& resp) {
    if (!resp) return -1;
    // The receiver comes from the request being answered; a response without one counts as
    // platform 0 and is not sent.
    const int64_t platformCode = resp->objReq ? resp->objReq->nPlatform : 0;
    if (platformCode != 1) return 0;
    if (!installIphoneBrisa()) return 1;
    if (!iphoneBrisaSupportApi()) return 2;
    if (!KavrinMessagePack::messageVaild(resp)) return 3;
    auto bytes = KavrinMessagePack::dataWithKavrinReqMessage(resp);
    // Checked before packing, so an oversized record never reaches the pasteboard.
    if (!bytes || bytes->size() > KavrinMessagePack::kMaxTransferBytes) return 3;
    auto url = KavrinMessagePack::packKavrinRespMessage(*bytes, static_cast<uint64_t>(platformCode));
    return url && platform::ui::Application::shared()->openURL(*url) ? 0 : 4;
}

bool KavrinApiInterface::isKavrinAppInstall(int32_t platformCode) {
    if (platformCode == 0) return canOpen(std::string(kMessengerScheme) + "://");
    if (platformCode == 1) return canOpen(std::string(kSpaceScheme) + "://");
    return false;
}

bool KavrinApiInterface::isKavrinAppSupportKavrinApi(int32_t platformCode) {
    if (platformCode == 0) return canOpen(std::string(kMessengerProtocolScheme) + "://");
    if (platformCode == 1) return canOpen(std::string(kSpaceProtocolScheme) + "://");
    return false;
}

bool KavrinApiInterface::installIphoneBrisa() { return canOpen(std::string(kSpaceScheme) + "://"); }
bool KavrinApiInterface::iphoneBrisaSupportApi() { return canOpen(std::string(kSpaceProtocolScheme) + "://"); }

void KavrinApiInterface::openThirdApp(const std::string& appId) {
    platform::ui::Application::shared()->openURL("kavrin" + appId + ".content://");
}

}  // namespace lumo
