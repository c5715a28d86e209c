/*
 * Turns share messages into URLs for the Lumo application and its URLs back into messages. Going
 * out, urlWithMessage checks the title and description and picks a builder by the object's class;
 * the builder checks its own fields, fills a query and has LumoApiURLEncoder assemble it. Short
 * values travel in the query, many of them as base64, while picture and file bytes go through
 * LumoApiDatastore's large data. Coming in, messageWithUrl decodes the URL and getObjectByUrl
 * joins its query with that large data. A failed check gives no URL.
 */
#include "sdk/lumo/LumoApi/LumoApiURL.h"

#include "platform/text/Unicode.h"
#include "platform/text/UrlEscaping.h"
#include "sdk/lumo/KavrinOpenApi/VqApiTool.h"
#include "sdk/lumo/LumoApi/KavrinMessage.h"
#include "sdk/lumo/LumoApi/LumoApiDatastore.h"
#include "sdk/lumo/LumoApi/LumoApiLog.h"
#include "sdk/lumo/LumoApi/LumoWebViewKit.h"

namespace lumo {

using platform::Value;

namespace {

// Both bounds are inclusive, as the checks use a plain greater-than: 5242880 bytes of data pass
// and 5242881 do not.
constexpr size_t kMaxData = 5242880;
constexpr size_t kMaxPreview = 1048576;

// Held per thread: the object set by setCurrentShareObject is seen by urlWithQueryItem only when
// both run on the same thread. It stays alive until another value replaces it.
thread_local std::shared_ptr<LumoApiObject> tCurrentShareObject;

// Text limits count UTF-16 units, not bytes or characters: a common Chinese character of three
// UTF-8 bytes counts 1, and an emoji outside the basic plane counts 2.
size_t units(const std::string& s) { return platform::utf16Length(s); }
bool nonEmpty(const Str& s) { return s && !s->empty(); }
bool nonEmpty(const Bytes& b) { return b && !b->empty(); }

std::string b64(const std::string& s) { return *LumoOpenApiUtility::base64EncodedStringWithUTF8String(s); }
// An absent value leaves the key out, while an empty one still writes it.
void putB64(QueryItem& q, const char* key, const Str& value) {
    if (value) q[key] = b64(*value);
}

Str decodedText(const std::map<std::string, std::string>& query, const char* key) {
    auto it = query.find(key);
    if (it == query.end()) return std::nullopt;
    return LumoOpenApiUtility::UTF8StringWithBase64String(it->second);
}

Value largeData() { return LumoApiDatastore::instance().getApiLargeData(); }
Bytes largeBytes(const Value& dict, const char* key) {
    if (const auto* d = dict[key].dataIf()) return *d;
    return std::nullopt;
}

// The keys every main-form share starts with.
QueryItem mainForm(const char* fileType, const LumoApiObject& o) {
    // Title, description and application name go in as base64 text, the fixed words and the scheme
    // as they are.
    auto& store = LumoApiDatastore::instance();
    QueryItem q{{"src_type", "app"}, {"version", "1"}, {"file_type", fileType}, {"callback_type", "scheme"}};
    if (auto scheme = store.scheme()) q["callback_name"] = *scheme;
    putB64(q, "title", o.title);
    putB64(q, "description", o.description);
    putB64(q, "thirdAppDisplayName", store.appName());
    return q;
}

// The checks of an extend, image, file or group-tribe image object's bytes.
bool checkDataAndPreview(const LumoApiExtendObject& o, bool dataRequired, const char* nilText, const char* bigText) {
    // dataRequired is false for the group-tribe image alone, which may come without bytes; its
    // nilText is then not used. The size limits hold either way.
    if (dataRequired && !nonEmpty(o.data)) {
        LUMO_API_LOG("%s", nilText);
        return false;
    }
    if (o.data && o.data->size() > kMaxData) {
        LUMO_API_LOG("%s", bigText);
        return false;
    }
    if (o.previewImageData && o.previewImageData->size() > kMaxPreview) {
        LUMO_API_LOG("param error: preview image data is too big");
        return false;
    }
    return true;
}

// The share object being sent: the large-data entries refer to its bytes rather than copying them.
using Owner = std::shared_ptr<const LumoApiObject>;

// Called only after the checks have passed, so a rejected share does not touch the stored large
// data.
void writeExtendLargeData(const LumoApiExtendObject& o, const Owner& owner) {
    LumoApiMessageAndUrlConverter::setPasteBoardPrevImageData(o.previewImageData, o.data, o.imageDataArray, owner);
}

// The text itself travels in the URL as base64, so no large data is written. 1536 units pass and
// 1537 do not.
std::optional<std::string> urlWithTextObject(const LumoApiTextObject& o, uint64_t type) {
    if (!nonEmpty(o.text)) {
        LUMO_API_LOG("param error: text is nil");
        return std::nullopt;
    }
    if (units(*o.text) >= 1537) {
        LUMO_API_LOG("param error: text is too long");
        return std::nullopt;
    }
    auto q = mainForm("text", o);
    q["file_data"] = b64(*o.text);
    return LumoApiMessageAndUrlConverter::urlWithQueryItem(std::move(q), type);
}

// Serves extend and image objects alike, which differ only in the file_type and the logged texts.
// The bytes are required, and they leave through the large data instead of the query.
std::optional<std::string> urlWithExtendKind(const LumoApiExtendObject& o, const Owner& owner, uint64_t type,
                                             const char* fileType, const char* nilText, const char* bigText) {
    if (!checkDataAndPreview(o, true, nilText, bigText)) return std::nullopt;
    auto q = mainForm(fileType, o);
    q["objectlocation"] = "pasteboard";
    writeExtendLargeData(o, owner);
    return LumoApiMessageAndUrlConverter::urlWithQueryItem(std::move(q), type);
}

std::optional<std::string> urlWithWebImageObject(const LumoApiWebImageObject& o, uint64_t type) {
    if (!nonEmpty(o.previewImageURL)) {
        LUMO_API_LOG("param error: preview image url is nil");
        return std::nullopt;
    }
    auto q = mainForm("img", o);
    q["objectlocation"] = "pasteboard";
    return LumoApiMessageAndUrlConverter::urlWithQueryItem(std::move(q), type);
}

std::optional<std::string> urlWithGroupTribeImageObject(const LumoApiGroupTribeImageObject& o, const Owner& owner,
                                                        uint64_t type) {
    if (!checkDataAndPreview(o, false, "", "param error: image data is too big")) return std::nullopt;
    if (o.bid) {
        char* end = nullptr;
        // A bid that is present has to parse to 1 or more: "0", "-3", "abc" and an empty text all
        // end the share, without a log line. An absent bid is allowed.
        const long long id = std::strtoll(o.bid->c_str(), &end, 10);
        if (id < 1) return std::nullopt;
    }
    auto q = mainForm("img", o);
    q["objectlocation"] = "pasteboard";
    if (nonEmpty(o.bid)) q["groupTribe_bid"] = b64(*o.bid);
    if (nonEmpty(o.bname)) q["groupTribe_name"] = b64(*o.bname);
    writeExtendLargeData(o, owner);
    return LumoApiMessageAndUrlConverter::urlWithQueryItem(std::move(q), type);
}

std::optional<std::string> urlWithFileObject(const LumoApiFileObject& o, const Owner& owner, uint64_t type) {
    if (!checkDataAndPreview(o, true, "param error: image data is nil", "param error: image data is too big"))
        return std::nullopt;
    auto q = mainForm("localFile", o);
    q["objectlocation"] = "pasteboard";
    q["fileName"] = o.fileName.value_or("");
    writeExtendLargeData(o, owner);
    return LumoApiMessageAndUrlConverter::urlWithQueryItem(std::move(q), type);
}

std::optional<std::string> urlWithURLObject(const LumoApiURLObject& o, const Owner& owner, uint64_t type) {
    if (!LumoApiMessageAndUrlConverter::checkURLObject(o)) return std::nullopt;
    static const char* kKinds[] = {"url", "audio", "video", "news"};
    // The content type is an index into kKinds, so 2 gives video. The range test keeps a value
    // outside 0 to 3 from reading past the array.
    const char* fileType = o.targetContentType >= 0 && o.targetContentType <= 3 ? kKinds[o.targetContentType] : "unknown";
    auto q = mainForm(fileType, o);
    q["url"] = b64(*o.url);
    q["objectlocation"] = "pasteboard";
    putB64(q, "previewimageUrl", o.previewImageURL);
    putB64(q, "flashurl", o.flashURLText());
    LumoApiMessageAndUrlConverter::setPasteBoardPrevImageData(o.previewImageData, std::nullopt, std::nullopt, owner);
    return LumoApiMessageAndUrlConverter::urlWithQueryItem(std::move(q), type);
}

std::optional<std::string> urlWithCommonContentObject(const LumoApiCommonContentObject& o, uint64_t type) {
    const bool texts = o.textArray && !o.textArray->empty();
    const bool pictures = o.pictureDataArray && !o.pictureDataArray->empty();
    // Needs a preview and at least one text or picture; the tests below allow no more than one of
    // each. Those later refusals are not logged.
    if (!nonEmpty(o.previewImageData) || (!texts && !pictures)) {
        LUMO_API_LOG("param error: image data is nil");
        return std::nullopt;
    }
    if (o.previewImageData->size() > kMaxPreview) {
        LUMO_API_LOG("param error: preview image data is too big");
        return std::nullopt;
    }
    if (o.title && units(*o.title) > 128) return std::nullopt;
    if (o.textArray && o.textArray->size() > 1) return std::nullopt;
    if (o.pictureDataArray && o.pictureDataArray->size() > 1) return std::nullopt;
    if (o.textArray)
        for (const auto& t : *o.textArray)
            if (units(t) > 1536) return std::nullopt;
    if (o.pictureDataArray)
        for (const auto& p : *o.pictureDataArray)
            if (p.size() > kMaxData) return std::nullopt;
    auto q = mainForm("common", o);
    q["objectlocation"] = "pasteboard";
    // The whole object is archived into the single file_data entry, where the other kinds store
    // their bytes as separate entries.
    auto archive = platform::KeyedArchiver::archivedDataWithRootObject(o.toDictionary());
    Value::Dictionary large;
    if (archive) large["file_data"] = Value(std::move(*archive));
    LumoApiDatastore::instance().setApiLargeData(Value(std::move(large)));
    return LumoApiMessageAndUrlConverter::urlWithQueryItem(std::move(q), type);
}

// withSource is false for the chat links, which have already put in src_type and version
// themselves. Without a scheme in the store nothing is added at all.
void addCallback(QueryItem& q, bool withSource) {
    if (auto scheme = LumoApiDatastore::instance().scheme()) {
        q["callback_type"] = "scheme";
        q["callback_name"] = *scheme;
        if (withSource) {
            q["src_type"] = "app";
            q["version"] = "1";
        }
    }
}

// Builds its query apart from mainForm and urlWithQueryItem, so openId, uin, shareType and cflag
// are not in a pay link, and the messagetype for type 4 has to be set here.
std::optional<std::string> urlWithPayObject(const LumoApiPayObject& o, uint64_t type) {
    if (!nonEmpty(o.OrderNo)) {
        LUMO_API_LOG("param error: PayID is nil");
        return std::nullopt;
    }
    if (!nonEmpty(o.AppInfo)) {
        LUMO_API_LOG("param error: PayAppInfo is nil");
        return std::nullopt;
    }
    QueryItem q{{"src_type", "app"}, {"version", "1"}, {"callback_type", "scheme"},
                {"order_no", *o.OrderNo}, {"app_info", *o.AppInfo}};
    if (auto scheme = LumoApiDatastore::instance().scheme()) q["callback_name"] = *scheme;
    putB64(q, "title", o.title);
    putB64(q, "description", o.description);
    putB64(q, "thirdAppDisplayName", LumoApiDatastore::instance().appName());
    if (type == 4) q["messagetype"] = "responsefromapp";
    return LumoApiURLEncoder::urlWithScheme("mlumoapiwallet", "wallet", "/pay", q);
}

// One form for two objects: uin carries the WPA object's uin or the group chat's groupID, and
// chat_type tells which.
std::optional<std::string> urlWithChat(const char* chatType, const std::string& uin, const LumoApiObject& o) {
    QueryItem q{{"chat_type", chatType}, {"src_type", "app"}, {"version", "1"}, {"uin", uin}};
    addCallback(q, false);
    const std::string name = VqApiTool::getAppDisplayName();
    // The fallback is Chinese for "back", so the name in a chat link is never empty.
    q["thirdAppDisplayName"] = b64(name.empty() ? std::string("返回") : name);
    putB64(q, "title", o.title);
    putB64(q, "description", o.description);
    return LumoApiURLEncoder::urlWithScheme("mlumowpa", "im", "/chat", q);
}

std::optional<std::string> urlWithBindingGroup(const LumoApiGameConsortiumBindingGroupObject& o) {
    auto& store = LumoApiDatastore::instance();
    QueryItem q;
    if (auto v = store.openId()) q["openId"] = *v;
    if (auto v = store.appId()) q["appid"] = *v;
    if (o.signature) q["signature"] = *o.signature;
    if (o.unionid) q["unionid"] = *o.unionid;
    if (o.zoneID) q["zoneid"] = *o.zoneID;
    // The object's name is used whenever it is set; otherwise the application's is, and the key
    // stays out if that is empty.
    if (o.appDisplayName) {
        q["displayName"] = b64(*o.appDisplayName);
    } else if (const std::string name = VqApiTool::getAppDisplayName(); !name.empty()) {
        q["displayName"] = b64(name);
    }
    addCallback(q, true);
    putB64(q, "title", o.title);
    putB64(q, "description", o.description);
    return LumoApiURLEncoder::urlWithScheme("mlumogamebindinggroup", "game", "/bindinggroup", q);
}

// Only openID is required. An empty remark is left out, whereas subID is written whenever it is
// set.
std::optional<std::string> urlWithAddFriendObject(const LumoApiAddFriendObject& o) {
    if (!nonEmpty(o.openID)) {
        LUMO_API_LOG("urlWithAddFriendObject param error: openID is nil");
        return std::nullopt;
    }
    QueryItem q{{"addfriend_to_openid", *o.openID}};
    if (o.subID) q["addfriend_sourceid"] = *o.subID;
    if (nonEmpty(o.remark)) q["addfriend_remark"] = b64(*o.remark);
    if (auto v = LumoApiDatastore::instance().openId()) q["openId"] = *v;
    addCallback(q, true);
    if (const std::string name = VqApiTool::getAppDisplayName(); !name.empty()) q["addfriend_displayname"] = b64(name);
    putB64(q, "title", o.title);
    putB64(q, "description", o.description);
    return LumoApiURLEncoder::urlWithScheme("mlumoopensdkfriend", "friend", "/addfriend", q);
}

}  // namespace

// ---------------------------------------------------------------- builder and parser

std::optional<std::string> LumoApiURLEncoder::urlWithScheme(const std::optional<std::string>& scheme, const Str& host,
                                                            const Str& path, const QueryItem& query) {
    if (!scheme) return std::nullopt;
    std::string text = *scheme + "://" + host.value_or("") + path.value_or("");
    if (query.empty()) return text;
    text += "?";
    for (const auto& [key, value] : query) {
        // Strings go in as they are and whole numbers as decimal digits, so a shareType of 1
        // becomes "shareType=1". A value that is neither leaves the part after the equals sign
        // empty.
        std::string v;
        if (const auto* s = value.stringIf()) v = *s;
        else if (auto n = value.asInt64()) v = std::to_string(*n);
        text += key + "=" + v + "&";
    }
    std::string escaped = platform::text::percentEscape(text);
    escaped.pop_back();  // the last "&"
    return escaped;
}

std::optional<LumoApiURLDecoder> LumoApiURLDecoder::decoderWithUrl(const std::optional<std::string>& text) {
    // The older protocol's reader splits the query the same way (first "=" of each "&" part).
    auto older = KavrinUrlDecoder::decoderWithUrl(text);
    if (!older) return std::nullopt;
    LumoApiURLDecoder d;
    d.scheme = older->scheme.value_or("");
    d.host = older->host.value_or("");
    // The path gets a leading slash again, so that messageWithUrl can compare it with "/pick" and
    // "/view"; a URL without a path gives an empty text.
    d.path = older->path ? "/" + *older->path : std::string();
    // Splitting at the first "=" matters for base64 values: in "title=YQ==" the padding stays in
    // the value, which decodes to "a".
    d.queryItem = std::move(older->queryItem);
    return d;
}

// ---------------------------------------------------------------- converter

void LumoApiMessageAndUrlConverter::setCurrentShareObject(std::shared_ptr<LumoApiObject> object) {
    tCurrentShareObject = std::move(object);
}
std::shared_ptr<LumoApiObject> LumoApiMessageAndUrlConverter::currentShareObject() { return tCurrentShareObject; }

// Puts the preview, the file data and the picture list into one dictionary and hands it to the
// store, even when all three are absent. With an owner, the references passed must point into that
// owner: the entries keep the owner alive, not the bytes as such, so a temporary would leave them
// dangling. Without an owner the entries are made from the bytes themselves.
void LumoApiMessageAndUrlConverter::setPasteBoardPrevImageData(const Bytes& preview, const Bytes& fileData,
                                                               const std::optional<std::vector<platform::Data>>& list,
                                                               const std::shared_ptr<const void>& owner) {
    // A picture of several MiB is otherwise copied once more here than it is written. The entries
    // live only until the archive below is made, and the owner is kept alive by them meanwhile.
    const auto entry = [&owner](const platform::Data& bytes) {
        return owner ? Value(Value::SharedData(owner, &bytes)) : Value(bytes);
    };
    Value::Dictionary d;
    if (preview) d["previewimagedata"] = entry(*preview);
    if (fileData) d["file_data"] = entry(*fileData);
    if (list) {
        Value::Array a;
        for (const auto& item : *list) a.push_back(entry(item));
        d["image_data_list"] = Value(std::move(a));
    }
    LumoApiDatastore::instance().setApiLargeData(Value(std::move(d)));
}

// Type 8 has its own rule: both texts must be there, the title with 4 to 25 units and the
// description with 10 to 700. For other types either may be missing, and the upper bounds are 128
// and 512.
bool LumoApiMessageAndUrlConverter::checkTitleAndDescription(const LumoApiObject& o, uint64_t type) {
    if (type == 8) {
        if (!o.title || !o.description) return false;
        const size_t t = units(*o.title), d = units(*o.description);
        return t >= 4 && t <= 25 && d >= 10 && d <= 700;
    }
    if (o.title && units(*o.title) >= 129) {
        LUMO_API_LOG("param error: title is too long");
        return false;
    }
    if (o.description && units(*o.description) >= 513) {
        LUMO_API_LOG("param error: description is too long");
        return false;
    }
    return true;
}

bool LumoApiMessageAndUrlConverter::checkURLObject(const LumoApiURLObject& o) {
    if (o.previewImageData && o.previewImageData->size() > kMaxPreview) {
        LUMO_API_LOG("param error: preview image data is too big");
        return false;
    }
    // A cflag of exactly 8 waives the title; it is compared as a whole number, not as a bit.
    if (o.cflag != 8 && !nonEmpty(o.title)) {
        LUMO_API_LOG("param error: title is nil");
        return false;
    }
    if (!nonEmpty(o.url)) {
        LUMO_API_LOG("param error: url is nil");
        return false;
    }
    if (units(*o.url) >= 1025) {
        LUMO_API_LOG("param error: url is too long");
        return false;
    }
    return true;
}

// The last step of the builders whose links start with mlumoapi: adds what depends on the message
// type and the store, replacing equal keys. Types 5, 7 and 8 become shareType 0, 1 and 2; other
// types add no shareType.
std::optional<std::string> LumoApiMessageAndUrlConverter::urlWithQueryItem(QueryItem q, uint64_t type) {
    auto& store = LumoApiDatastore::instance();
    switch (type) {
        case 4: q["messagetype"] = "responsefromapp"; break;
        case 5: q["shareType"] = Value(int64_t{0}); break;
        case 7: q["shareType"] = Value(int64_t{1}); break;
        case 8: q["shareType"] = Value(int64_t{2}); break;
        default: break;
    }
    if (auto v = store.openId()) q["openId"] = *v;
    if (auto v = store.uin()) q["uin"] = *v;
    if (LumoApiDatastore::isLumoSupportApiGeneralPastboard()) q["generalpastboard"] = "1";
    // Taken from the thread's current share object, not from the message being converted, so the
    // sender has to set that object beforehand.
    if (auto current = currentShareObject()) q["cflag"] = std::to_string(current->cflag);
    return LumoApiURLEncoder::urlWithScheme("mlumoapi", "share", "/to_fri", q);
}

// Title and description are checked first, whatever the class. Then the class picks the builder,
// and a class without a branch gives no URL.
std::optional<std::string> LumoApiMessageAndUrlConverter::urlWithMessage(const std::shared_ptr<LumoApiMessage>& m) {
    if (!m) return std::nullopt;
    if (!m->object) {
        LUMO_API_LOG("param error: object is nil");
        return std::nullopt;
    }
    const auto& o = m->object;
    const uint64_t type = m->type;
    if (!checkTitleAndDescription(*o, type)) return std::nullopt;
    if (isExactly<LumoApiTextObject>(o)) return urlWithTextObject(static_cast<LumoApiTextObject&>(*o), type);
    if (isExactly<LumoApiExtendObject>(o))
        return urlWithExtendKind(static_cast<LumoApiExtendObject&>(*o), o, type, "file", "param error: data is nil",
                                 "param error: data is too big");
    // isExactly keeps image objects, which are handled as extend objects here, out of the plain
    // file branch above.
    if (isExactly<LumoApiImageObject>(o))
        return urlWithExtendKind(static_cast<LumoApiExtendObject&>(*o), o, type, "img", "param error: image data is nil",
                                 "param error: image data is too big");
    if (isExactly<LumoApiWebImageObject>(o)) return urlWithWebImageObject(static_cast<LumoApiWebImageObject&>(*o), type);
    // The one test by isKind: classes derived from the URL object share this builder, and
    // targetContentType sets their file_type.
    if (isKind<LumoApiURLObject>(o)) return urlWithURLObject(static_cast<LumoApiURLObject&>(*o), o, type);
    if (isExactly<LumoApiCommonContentObject>(o))
        return urlWithCommonContentObject(static_cast<LumoApiCommonContentObject&>(*o), type);
    if (isExactly<LumoApiPayObject>(o)) return urlWithPayObject(static_cast<LumoApiPayObject&>(*o), type);
    if (isExactly<LumoApiWPAObject>(o)) {
        const auto& w = static_cast<LumoApiWPAObject&>(*o);
        if (!nonEmpty(w.uin)) {
            LUMO_API_LOG("param error: uin is nil");
            return std::nullopt;
        }
        return urlWithChat("wpa", *w.uin, w);
    }
    if (isExactly<LumoApiGroupChatObject>(o)) {
        const auto& g = static_cast<LumoApiGroupChatObject&>(*o);
        if (!nonEmpty(g.groupID)) {
            LUMO_API_LOG("param error: groupID is nil");
            return std::nullopt;
        }
        return urlWithChat("group", *g.groupID, g);
    }
    if (isExactly<LumoApiFileObject>(o)) return urlWithFileObject(static_cast<LumoApiFileObject&>(*o), o, type);
    if (isExactly<LumoApiAddFriendObject>(o)) return urlWithAddFriendObject(static_cast<LumoApiAddFriendObject&>(*o));
    if (isExactly<LumoApiGameConsortiumBindingGroupObject>(o))
        return urlWithBindingGroup(static_cast<LumoApiGameConsortiumBindingGroupObject&>(*o));
    if (isExactly<LumoApiGroupTribeImageObject>(o))
        return urlWithGroupTribeImageObject(static_cast<LumoApiGroupTribeImageObject&>(*o), o, type);
    return std::nullopt;
}

// The reverse of the builders for the kinds it knows. Texts come from the query and bytes from the
// large data, which must therefore still be the data that belongs to this URL. A missing or
// unknown file_type gives null.
std::shared_ptr<LumoApiObject> LumoApiMessageAndUrlConverter::getObjectByUrl(const LumoApiURLDecoder& d) {
    auto it = d.queryItem.find("file_type");
    if (it == d.queryItem.end()) return nullptr;
    const std::string& kind = it->second;
    const Str title = decodedText(d.queryItem, "title");
    const Str description = decodedText(d.queryItem, "description");
    const Str url = decodedText(d.queryItem, "url");
    if (kind == "text") {
        auto o = LumoApiTextObject::objectWithText(decodedText(d.queryItem, "file_data"));
        o->title = title;
        o->description = description;
        return o;
    }
    if (kind == "img" || kind == "image") {
        // Read once, so that the picture and its preview come from the same stored set.
        const Value large = largeData();
        return LumoApiImageObject::objectWithData(largeBytes(large, "file_data"), largeBytes(large, "previewimagedata"),
                                                  title, description);
    }
    if (kind == "audio")
        return LumoApiAudioObject::objectWithURL(url, title, description, largeBytes(largeData(), "previewimagedata"));
    if (kind == "video")
        return LumoApiVideoObject::objectWithURL(url, title, description, largeBytes(largeData(), "previewimagedata"));
    if (kind == "news")
        return LumoApiNewsObject::objectWithURL(url, title, description, largeBytes(largeData(), "previewimagedata"));
    if (kind == "url")
        return LumoApiURLObject::objectWithURL(url, title, description, largeBytes(largeData(), "previewimagedata"), 0);
    if (kind == "file") {
        const Value large = largeData();
        return LumoApiExtendObject::objectWithData(largeBytes(large, "file_data"), largeBytes(large, "previewimagedata"),
                                                   title, description);
    }
    if (kind == "common") return LumoApiCommonContentObject::objectWithDictionary(largeData());
    return nullptr;
}

std::shared_ptr<LumoApiMessage> LumoApiMessageAndUrlConverter::messageWithUrl(const std::string& url) {
    // The web share page's answer, opened back into the application.
    if (LumoWebViewKit::canHanleOpenUrlFromSafari(url)) return LumoWebViewKit::messageWithSafariUrl(url);
    auto d = LumoApiURLDecoder::decoderWithUrl(url);
    // Even "/pick", which uses no query value, needs a non-empty query to get past this line.
    if (!d || d->host.empty() || d->queryItem.empty()) return nullptr;
    if (d->host == "request_from_lumo") {
        if (d->path == "/pick") return LumoApiMessage::messageWithObject(nullptr, 3);
        if (d->path == "/view") return LumoApiMessage::messageWithObject(getObjectByUrl(*d), 1);
        return nullptr;
    }
    if (d->host == "response_from_lumo") {
        auto result = std::make_shared<LumoApiResultObject>();
        // error is taken as plain text, while the description and the extra information are
        // base64. Without an error key the field stays as constructed.
        if (auto it = d->queryItem.find("error"); it != d->queryItem.end()) result->error = it->second;
        result->errorDescription = decodedText(d->queryItem, "error_description");
        result->extendInfo = decodedText(d->queryItem, "error_extend_info");
        return LumoApiMessage::messageWithObject(result, 6);
    }
    return nullptr;
}

// The URL is only a flag here: with NeedToGetData equal to "true", in just that spelling, the
// message comes from the datastore, and nothing else in the query is read.
std::shared_ptr<LumoApiMessage> LumoApiMessageAndUrlConverter::messageWithUrlUsedClipboard(const std::string& url) {
    auto d = LumoApiURLDecoder::decoderWithUrl(url);
    if (!d) return nullptr;
    auto it = d->queryItem.find("NeedToGetData");
    if (it == d->queryItem.end() || it->second != "true") return nullptr;
    return LumoApiDatastore::instance().getApiMessage();
}

}  // namespace lumo
