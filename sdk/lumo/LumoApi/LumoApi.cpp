/*
 * Registers the host application with the messenger's SDK, probes what the installed messenger can
 * do, and sends a message by turning it into a URL and opening it. Registration puts ids, icons
 * and the scheme into the LumoApiDatastore singleton, and the send flow later reads the scheme
 * back, so registerPluginWithId has to come before an ordinary send. Sending is a chain of ordered
 * checks, each of which may end it with its own result code, a web page or an opened URL. The
 * capability checks are URL scheme probes, made afresh on each call. The error page's kit and the
 * converter's current share object are state shared between calls.
 */
#include "sdk/lumo/LumoApi/LumoApi.h"

#include <cassert>

#include "platform/runtime/Thread.h"
#include "platform/storage/Bundle.h"
#include "platform/storage/FileManager.h"
#include "sdk/lumo/KavrinOpenApi/ConfigManager.h"
#include "sdk/lumo/KavrinOpenApi/KavrinOAuth.h"
#include "sdk/lumo/KavrinOpenApi/VQDataReport.h"
#include "sdk/lumo/KavrinOpenApi/VqApiTool.h"
#include "sdk/lumo/LumoApi/LumoApiDatastore.h"
#include "sdk/lumo/LumoApi/LumoApiLog.h"
#include "sdk/lumo/LumoApi/LumoApiTask.h"
#include "sdk/lumo/LumoApi/LumoApiURL.h"
#include "sdk/lumo/LumoApi/LumoPasteboard.h"
#include "sdk/lumo/LumoApi/LumoShareSettings.h"
#include "sdk/lumo/LumoApi/LumoWebViewKit.h"

namespace lumo {

namespace {

// Asks whether the URL could be opened, without opening it. The installation and capability checks
// below all reduce to this, and the answer is not cached here, so it can change between two calls.
bool probe(const char* url) { return LumoOpenApiUtility::canOpenURL(std::string(url)); }

// The older share page in a browser (the messenger cannot take the share itself).
int32_t browserShare(const std::shared_ptr<LumoApiMessage>& m) { return LumoWebViewKit::instance()->openWebLumoShare(m); }

// The error page's window: held while it shows (the window does not hold its kit).
std::shared_ptr<VQWebViewKit>& errorPageKit() {
    // A function-local static, built on first use. The kit stays held until showErrorWithWebView
    // puts the next one in its place.
    static std::shared_ptr<VQWebViewKit> kit;
    return kit;
}

// Opens the URL and, when that fails (a non-zero result), the store page instead. The result is 0
// in both cases, so it does not tell the caller which page opened.
int32_t openStorePageOr(const std::optional<std::string>& url) {
    if (LumoOpenApiUtility::openURL(url) != 0) LumoOpenApiUtility::openURL(LumoApi::getLumoInstallURL());
    return 0;
}

// Finds the icon file names in the bundle's info dictionary. Four keys are tried in order, the two
// lists first and then the two single names, and the first that yields anything wins; results are
// not merged.
std::vector<std::string> iconNames(const platform::Bundle& bundle) {
    auto localized = [&](const char* key) { return bundle.localizedStringForKey(key, "", "InfoPlist"); };
    auto list = [&](const char* key) {
        std::vector<std::string> out;
        const platform::Value value = bundle.objectForInfoDictionaryKey(key);
        // A missing key or a value that is not an array gives an empty list, and elements that are
        // not strings are dropped, so the search moves on to the next key.
        if (const auto* a = value.arrayIf())
            for (const auto& v : *a)
                if (const auto* s = v.stringIf()) out.push_back(*s);
        return out;
    };
    auto single = [&](const char* key) -> std::vector<std::string> {
        const std::string l = localized(key);
        // A localized lookup that hands back the key itself counts as not found, and the plain
        // info dictionary value is used next.
        if (!l.empty() && l != key) return {l};
        const platform::Value value = bundle.objectForInfoDictionaryKey(key);
        if (const auto* s = value.stringIf(); s && !s->empty()) return {*s};
        return {};
    };
    for (auto names : {list("CFBundleIconFiles"), list("Icon files"), single("CFBundleIconFile"), single("Icon file")})
        if (!names.empty()) return names;
    return {};
}

}  // namespace

void LumoApi::registerLumoConnectAppId(const std::optional<std::string>& id) { LumoApiDatastore::instance().setAppId(id); }
void LumoApi::registerLumoConnectOpenId(const std::optional<std::string>& id) { LumoApiDatastore::instance().setOpenId(id); }
void LumoApi::registerLumoUin(const std::optional<std::string>& uin) { LumoApiDatastore::instance().setUin(uin); }
void LumoApi::registerAccessToken(const std::optional<std::string>& token) {
    LumoApiDatastore::instance().setWebviewToken(token);
}

// Describes this application to the datastore: scheme, bundle id, version, display name and icons.
// Without a main bundle the record still goes in with the scheme and display name. The send flow
// answers LumoApiSendResultCodeAppNotRegisted while the datastore has no scheme, though its web,
// chat and guild routes return before that check.
void LumoApi::registerPluginWithId(const std::string& pluginId) {
    auto record = std::make_shared<LumoPluginMetadata>();
    record->scheme = pluginId;
    auto bundle = platform::Bundle::mainBundle();
    if (bundle) {
        record->bundleIdentifier = bundle->bundleIdentifier();
        const std::string localized = bundle->localizedStringForKey("CFBundleVersion", "", "InfoPlist");
        // The localized version is preferred, again treating an echoed key as missing. If the
        // plain value is not a string either, the record's version keeps its default.
        if (!localized.empty() && localized != "CFBundleVersion")
            record->version = localized;
        else if (const platform::Value v = bundle->objectForInfoDictionaryKey("CFBundleVersion"); v.stringIf())
            record->version = *v.stringIf();
    }
    record->displayName = VqApiTool::getAppDisplayName();
    LumoApiDatastore::instance().setAppName(record->displayName);
    if (bundle) {
        for (const auto& name : iconNames(*bundle)) {
            // The limit counts icons actually loaded, not names tried. With three names of which
            // the first cannot be read, the second and third are still taken.
            if (record->iconFiles.size() >= 2) break;
            if (name.empty()) continue;
            // The resource lookup wants name and extension apart: "icon.png" becomes "icon" and
            // "png". A name without a dot has no extension to look up and is skipped.
            const size_t dot = name.find('.');
            if (dot == std::string::npos) continue;
            const std::string base = name.substr(0, dot);
            std::string type = name.substr(dot + 1);
            if (const size_t next = type.find('.'); next != std::string::npos) type.resize(next);
            auto path = bundle->pathForResource(base, type);
            if (!path) continue;
            auto bytes = platform::readFile(*path);
            if (bytes && !bytes->empty()) record->iconFiles[name] = std::move(*bytes);
        }
        // Tries icon.png only when none of the listed names gave any bytes.
        if (record->iconFiles.empty())
            if (auto path = bundle->pathForResource("icon", "png"))
                if (auto bytes = platform::readFile(*path); bytes && !bytes->empty())
                    record->iconFiles["icon.png"] = std::move(*bytes);
    }
    LumoApiDatastore::instance().registerWithMetadata(record);
    LumoApiDatastore::instance().setScheme(pluginId);
}

void LumoApi::installHandover() {
    // Designated initializers must follow the order in which the fields are declared, so keep this
    // order when adding a callback.
    LumoApiHandover::install({.registerLumoConnectAppId = [](const std::string& id) { registerLumoConnectAppId(id); },
                              .registerPluginWithId = [](const std::string& id) { registerPluginWithId(id); },
                              .registerLumoConnectOpenId = [](const std::optional<std::string>& id) {
                                  registerLumoConnectOpenId(id);
                              },
                              .registerAccessToken = [](const std::optional<std::string>& t) { registerAccessToken(t); },
                              .registerLumoUin = [](const std::string& uin) { registerLumoUin(uin); }});
}

// ---------------------------------------------------------------- probes

bool LumoApi::isLumoInstalled() { return probe("mlumo://"); }
bool LumoApi::isLumoSupportApi() { return probe("mlumoapi://"); }
bool LumoApi::isLumoSupportBrisaShare() { return probe("mlumoopensdkapiV2://"); }
bool LumoApi::isLumoSupportApiForWallet() { return probe("mlumoapiwallet://"); }
bool LumoApi::isLumoSupportAddFriend() { return probe("mlumoopensdkfriend://"); }
bool LumoApi::isLumoSupportApiForWPA() { return probe("mlumowpa://"); }
bool LumoApi::isLumoSupportApiForGameConsortiumBindingGroup() { return probe("mlumogamebindinggroup://"); }
bool LumoApi::isLumoSupportApiForDataLine() { return probe("mlumoopensdkdataline://"); }
bool LumoApi::isLumoSupportLumoGroupTribeShare() { return probe("mlumoopensdkgrouptribeshare://"); }

std::string LumoApi::getLumoInstallURL() { return LumoShareSettings::current().storePage; }

std::optional<std::vector<std::shared_ptr<LumoApiAdItem>>> LumoApi::getAdItemArray() {
    return LumoApiDatastore::instance().getAdItemArray();
}

bool LumoApi::openLumoApp() {
    return LumoOpenApiUtility::openURL("mlumo://sourceScheme=" + LumoApiDatastore::instance().scheme().value_or("")) == 0;
}

// Builds a group card URL. The uin parameter is left out altogether when the group is absent or
// empty, and the key then stands alone.
bool LumoApi::joinGroup(const std::optional<std::string>& group, const std::string& key) {
    const std::string url =
        group && !group->empty()
            ? "mlumoapi://card/show_pslcard?src_type=internal&version=1&uin=" + *group + "&key=" + key +
                  "&card_type=group&source=external"
            : "mlumoapi://card/show_pslcard?src_type=internal&version=1&key=" + key + "&card_type=group&source=external";
    if (!LumoOpenApiUtility::canOpenURL(url)) return false;
    return LumoOpenApiUtility::openURL(url) == 0;
}

std::shared_ptr<LumoApiMessage> LumoApi::handleOpenURL(const std::string& url) {
    return LumoApiMessageUtil::messageWithURL(url);
}

void LumoApi::getLumoUinOnlineStatues(const std::vector<std::string>& uins,
                                      const std::shared_ptr<LumoApiInterfaceDelegate>& delegate) {
    LumoApiTaskGetLumoUinOnlineStatues::make(uins, delegate)->postOnMainThread();
}

// ---------------------------------------------------------------- checks, reports, error page

bool LumoApi::checkLumoApiURLMessage(const std::shared_ptr<LumoApiMessage>& m) {
    // Checks run from cheap to specific: message, object, title and description, then the link
    // itself. The dynamic_cast admits subclasses of LumoApiURLObject and rejects other objects.
    if (!m) return false;
    if (!m->object) {
        LUMO_API_LOG("param error: object is nil");
        return false;
    }
    if (!LumoApiMessageAndUrlConverter::checkTitleAndDescription(*m->object, m->type)) return false;
    auto* url = dynamic_cast<LumoApiURLObject*>(m->object.get());
    return url && LumoApiMessageAndUrlConverter::checkURLObject(*url);
}

void LumoApi::cgiShareReportWithMessage(const std::shared_ptr<LumoApiMessage>& m, int32_t actType, int32_t reportType,
                                        int32_t callSource) {
    // Only the exact classes below have a report type, so a subclass or another kind, such as a
    // video object, is silently not reported.
    if (!m || !m->object) return;
    int32_t type = 0;
    if (isExactly<LumoApiNewsObject>(m->object)) type = 1;
    else if (isExactly<LumoApiImageObject>(m->object)) type = 2;
    else if (isExactly<LumoApiAudioObject>(m->object)) type = 3;
    else if (isExactly<LumoApiTextObject>(m->object)) type = 5;
    else return;
    VQDataReport::cgiShareReport(0, type, 0, actType, 0, reportType, callSource);
}

void LumoApi::showErrorWithWebView(const std::shared_ptr<LumoApiMessage>& m) {
    // In the send flow this is reached with cflag 8 or 16: 8 gets the favourites page and 16 the
    // general share page.
    const bool favourites = m && m->object && m->object->cflag == 8;
    const std::string page = LumoShareSettings::current().errorPageBase +
                             (favourites ? "/favorite/favorite_error.html" : "/favorite/share_error.html");
    auto& kit = errorPageKit();
    // The kit is stored before it is opened because the window does not hold it. A second error
    // replaces the first kit and drops this reference to it.
    kit = VQWebViewKit::initWithUrl(page, std::string("出错提示"), {});
    kit->open();
}

std::shared_ptr<VQWebViewKit> LumoApi::errorPageKitForTesting() { return errorPageKit(); }

// ---------------------------------------------------------------- the send flow

int32_t LumoApi::sendMessage(const std::shared_ptr<LumoApiMessage>& message) {
    // The log line comes before the assert so that it is written even where the assert stops the
    // program. With NDEBUG defined the assert vanishes and the caller gets the failed code
    // instead.
    if (!platform::Thread::isMainThread()) {
        LUMO_API_LOG("KavrinOpenApi must be called at main thread");
        assert(false && "KavrinOpenApi must be called at main thread");
        return LumoApiSendResultCodeFailed;
    }
    return sendMessageUnchecked(message);
}

int32_t LumoApi::sendMessageUnchecked(const std::shared_ptr<LumoApiMessage>& m) {
    const auto object = m ? m->object : nullptr;
    // Builds the URL anew on each call. Several steps below call it only to learn whether the
    // message can be converted, and discard the text.
    auto url = [&] { return LumoApiMessageUtil::URLWithMessage(m); };
    auto illegalParam = [] {
        LUMO_API_LOG("param error: illegal object param");
        return LumoApiSendResultCodeMessageContentInvalid;
    };

    // 2. The server's web share switch (or, before it answered, the application's own).
    auto config = ConfigManager::GetInstance();
    // A server value of 1 forces the web page and 0 leaves the choice to the application's
    // setting. With any other server value the block is skipped, even if the application's setting
    // is 1.
    const int64_t server = config->getServerSDKWebLumoShare();
    if (server == 1 || (server == 0 && config->getThirdAppSDKWebLumoShare() == 1)) {
        if (!url()) return illegalParam();
        // The page takes these kinds and their subclasses.
        const bool pageKind = isKind<LumoApiTextObject>(object) || isKind<LumoApiNewsObject>(object) ||
                              (isKind<LumoApiImageObject>(object) &&
                               !static_cast<LumoApiImageObject&>(*object).imageDataArray) ||
                              isKind<LumoApiWebImageObject>(object) || isKind<LumoApiAudioObject>(object) ||
                              isKind<LumoApiVideoObject>(object);
        // The web route ends here in either case: a kind the page does not take, including an
        // image object with imageDataArray set, is refused and not passed on to the messenger.
        if (pageKind) return LumoWebViewKit::instance()->openSDKWebLumoShare(m);
        return LumoApiSendResultCodeUnsupported;
    }
    // 3.
    if (isKind<LumoApiWebImageObject>(object)) return LumoApiSendResultCodeUnsupported;
    // 4. The data line.
    if (object && (object->cflag == 8 || object->cflag == 16) && !isLumoSupportApiForDataLine()) {
        // The flag is compared as a whole value, so 8 and 16 come here but 24 does not. The user
        // sees the error page and the caller also gets a code.
        showErrorWithWebView(m);
        return LumoApiSendResultCodeDataLineUnsupported;
    }
    // 5. Chats.
    if (isKind<LumoApiWPAObject>(object) || isKind<LumoApiGroupChatObject>(object)) {
        // Chats are settled before the installation check, so a missing messenger also leads here
        // and the store page is opened. The first report argument is 1 for a refusal and 0 after
        // an attempt to open.
        if (!isLumoSupportApiForWPA()) {
            VQDataReport::cgiStatisticReport(1, 16);
            LumoOpenApiUtility::openURL(getLumoInstallURL());
            return LumoApiSendResultCodeUnsupported;
        }
        auto u = url();
        if (!u) return illegalParam();
        openStorePageOr(u);
        VQDataReport::cgiStatisticReport(0, 16);
        return LumoApiSendResultCodeSuccess;
    }
    // 6. Guild binding.
    if (isKind<LumoApiGameConsortiumBindingGroupObject>(object)) {
        // Unlike chats, a refused guild binding opens no store page; the caller only gets the
        // code.
        if (!isLumoSupportApiForGameConsortiumBindingGroup()) {
            VQDataReport::cgiStatisticReport(1, 18);
            return LumoApiSendResultCodeUnsupported;
        }
        auto u = url();
        if (!u) return illegalParam();
        openStorePageOr(u);
        VQDataReport::cgiStatisticReport(0, 18);
        return LumoApiSendResultCodeSuccess;
    }
    // Decides the fallback in the next steps: link objects can still be shared through the browser
    // page, while other objects are refused with a code.
    const bool urlObject = isKind<LumoApiURLObject>(object);
    // 7. Not installed.
    if (!isLumoInstalled()) {
        if (!urlObject) return LumoApiSendResultCodeUninstall;
        if (!url()) return illegalParam();
        return browserShare(m);
    }
    // 8. Capabilities.
    if (isExactly<LumoApiPayObject>(object)) {
        // Pay and add-friend objects are judged by their own probe alone and never reach the
        // general API probe in the last branch.
        if (!isLumoSupportApiForWallet()) return LumoApiSendResultCodeUnsupported;
    } else if (isExactly<LumoApiAddFriendObject>(object)) {
        if (!isLumoSupportAddFriend()) return LumoApiSendResultCodeUnsupported;
    } else if (!isLumoSupportApi()) {
        if (!urlObject) return LumoApiSendResultCodeUnsupported;
        if (!url()) return illegalParam();
        return browserShare(m);
    }
    // 9 to 11.
    if (!LumoApiDatastore::instance().scheme()) return LumoApiSendResultCodeAppNotRegisted;
    // The accepted values have gaps: 3 and 6, for example, are refused. Type 7 is the Brisa space
    // and type 8 the group tribe, each with a further probe below.
    const uint64_t type = m->type;
    if (type != 2 && type != 4 && type != 5 && type != 7 && type != 8) {
        LUMO_API_LOG("parame error: illegal message type");
        return LumoApiSendResultCodeMessageTypeInvalid;
    }
    // Past this point the object is known to exist, and the later steps dereference it without
    // another test.
    if (!object) {
        LUMO_API_LOG("param error: nil object");
        return LumoApiSendResultCodeMessageContentNull;
    }
    // 12. The Brisa space takes links only.
    if (type == 7) {
        if (!urlObject) {
            LUMO_API_LOG("param error:brisa not support type");
            if (isExactly<LumoApiTextObject>(object)) return LumoApiSendResultCodeBrisaTextUnsupported;
            if (isExactly<LumoApiImageObject>(object)) return LumoApiSendResultCodeBrisaImageUnsupported;
            return LumoApiSendResultCodeUnsupported;
        }
        // The messenger is present but lacks the Brisa scheme, so the link goes to the browser.
        // The report is sent first, whatever the browser share then returns, and its numbers (3,
        // 11, 2) differ from the direct send's (3, 10, 1).
        if (!isLumoSupportBrisaShare()) {
            if (!url()) return illegalParam();
            cgiShareReportWithMessage(m, 3, 11, 2);
            return browserShare(m);
        }
    }
    // 13.
    if (type == 8 && !isLumoSupportLumoGroupTribeShare()) return LumoApiSendResultCodeUnsupported;
    // 14.
    const bool sendable = isExactly<LumoApiTextObject>(object) || isExactly<LumoApiExtendObject>(object) ||
                          isExactly<LumoApiImageObject>(object) || urlObject ||
                          isKind<LumoApiCommonContentObject>(object) || isKind<LumoApiPayObject>(object) ||
                          isExactly<LumoApiAddFriendObject>(object) || isExactly<LumoApiFileObject>(object) ||
                          isExactly<LumoApiGroupTribeImageObject>(object);
    // Links, common content and pay objects may be subclasses here; the other listed kinds must
    // match exactly, so deriving from one of them makes a message unsendable.
    if (!sendable) {
        LUMO_API_LOG("param error: illegal object type");
        return LumoApiSendResultCodeMessageContentInvalid;
    }
    // 15. A link whose preview is only an address waits for the picture.
    if (urlObject) {
        if (!checkLumoApiURLMessage(m)) return LumoApiSendResultCodeMessageContentInvalid;
        const auto& link = static_cast<LumoApiURLObject&>(*object);
        // A preview address without picture data queues the download and returns with nothing
        // opened yet. A message already associated with a task skips this and is sent as it
        // stands, so it cannot queue another download here.
        if (!m->isAssociatedWithTask() && link.previewImageURL && !link.previewImageData) {
            LumoApiTaskDownloadURLObjectPreviewData::make(m)->postOnMainThread();
            return LumoApiSendResultCodeSendLater;
        }
    }
    // 16. The URL, with the control word of the object being sent.
    LumoApiMessageAndUrlConverter::setCurrentShareObject(object);
    // The converter reads the current object from shared state, set just above and cleared right
    // after, before the failure check, so no later conversion sees a stale object. Earlier url()
    // results were built without it and cannot be reused here.
    auto shareUrl = url();
    LumoApiMessageAndUrlConverter::setCurrentShareObject(nullptr);
    if (!shareUrl) return illegalParam();
    // 17.
    if (LumoOpenApiUtility::openURL(shareUrl) != 0) return LumoApiSendResultCodeFailed;
    // 18.
    if (object->cflag == 8)
        cgiShareReportWithMessage(m, 28, 21, 1);
    else if (object->cflag == 16)
        cgiShareReportWithMessage(m, 28, 22, 1);
    else
        cgiShareReportWithMessage(m, 3, 10, 1);
    // Reached only after the URL opened, so the reports above count opened shares. It does not
    // mean the user completed the share.
    return LumoApiSendResultCodeSuccess;
}

}  // namespace lumo
