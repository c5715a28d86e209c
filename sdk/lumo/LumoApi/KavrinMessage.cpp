/*
 * Carries request and response records over the general pasteboard. On the way out, a caller runs
 * messageVaild, then dataWithKavrinReqMessage, then a pack method, which itself checks neither
 * validity nor size. On the way in, parseKavrinMessage checks the URL, getReqFromUrl takes the
 * entry off the pasteboard and recordFromData unarchives it. Message objects share one archive
 * entry point: the base class handles the common fields, and encodeOwn and decodeOwn the rest, so
 * both sides of each pair must use the same keys and number types.
 */
#include "sdk/lumo/LumoApi/KavrinMessage.h"

#include "platform/console/Console.h"
#include "platform/graphics/ImageSource.h"
#include "platform/net/Url.h"
#include "platform/net/UrlQuery.h"
#include "platform/storage/Bundle.h"
#include "platform/storage/Cipher.h"
#include "platform/storage/Pasteboard.h"
#include "platform/text/Unicode.h"
#include "platform/text/UrlEscaping.h"
#include "sdk/lumo/LumoApi/LumoPictureLimits.h"

namespace lumo {

namespace {

// Spelled without the "r" that the path names have. Readers compare it exactly, so the spelling is
// part of the protocol and must stay as it is.
constexpr const char* kMessengerProtocolHost = "kKavinReqContent";

// Absent text passes. The length is counted in UTF-16 units and not in bytes: "é" is one unit
// though it takes two bytes in UTF-8, and a character beyond U+FFFF is two.
bool within(const Text& text, size_t limit = KavrinBaseMessageObj::kMaxLength) {
    return !text || platform::utf16Length(*text) <= limit;
}
bool within(const std::optional<Data>& data, size_t limit = KavrinBaseMessageObj::kMaxLength) {
    return !data || data->size() <= limit;
}
Value textValue(const Text& t) { return t ? Value(*t) : Value(); }
Value dataValue(const std::optional<Data>& d) { return d ? Value(*d) : Value(); }

// The class names given to the unarchiver when a record is read. A new message class has to be
// added to classNames() and to the chain in KavrinBaseMessageObj::initWithCoder as well.
std::vector<std::string> knownClasses() {
    std::vector<std::string> names = KavrinBaseMessageObj::classNames();
    names.push_back(KavrinApiReq::kClassName);
    names.push_back(KavrinApiResp::kClassName);
    return names;
}

std::string bundleIdentifier() {
    auto bundle = platform::Bundle::mainBundle();
    return bundle ? bundle->bundleIdentifier() : std::string();
}

}  // namespace

// Searches the first item only, and writes the board back only if the type was there. Other types
// and later items are kept: removing A from [{A, B}, {C}] leaves [{B}, {C}], and from [{A}, {C}]
// it leaves [{C}], since an item without types is dropped.
void removePasteboardType(platform::Pasteboard& board, const std::string& type) {
    auto items = board.items();
    if (items.empty() || !items.front().count(type)) return;
    items.front().erase(type);
    if (items.front().empty()) items.erase(items.begin());
    board.setItems(items);
}

bool isImageData(const Data& data) {
    const std::string problem =
        platform::graphics::pictureProblem(platform::graphics::Bytes(data.data(), data.size()), kSharePictureLimits);
    // Callers also use this test to tell pictures from other bytes, so a refusal is logged only
    // when the bytes are of a recognized picture type.
    if (!problem.empty() && platform::graphics::sniffImageType(data) != platform::graphics::ImageType::Unknown)
        platform::Console::log("lumo: the message's picture is not taken: " + problem);
    return problem.empty();
}

// ---------------------------------------------------------------- message objects

const std::vector<std::string>& KavrinBaseMessageObj::classNames() {
    static const std::vector<std::string> names = {kClassName,
                                                   "KavrinTextMessageObjV1",
                                                   "KavrinImageMessageObjV1",
                                                   "KavrinAudioMessageObjV1",
                                                   "KavrinVideoMessageV1",
                                                   "KavrinImageAndVideoMessageObjV1"};
    return names;
}

// Runs from the object's own class up to the root. A text message gives its own name, the base
// name and "NSObject"; the base class must not be listed twice, hence the separate case.
std::vector<std::string> KavrinBaseMessageObj::classHierarchyForArchiver() const {
    const std::string own = classNameForArchiver();
    if (own == kClassName) return {own, "NSObject"};
    return {own, kClassName, "NSObject"};
}

bool KavrinBaseMessageObj::isVaild() const { return within(sName); }

// Subclasses add their fields in encodeOwn and leave this method alone, so the common fields are
// written for every message.
void KavrinBaseMessageObj::encodeWithCoder(platform::KeyedArchiver& coder) const {
    coder.encodeInt64(nVersion, "nVersion");
    coder.encodeObject(textValue(sName), "sName");
    coder.encodeObject(dictExpandInfo, "dictExpandInfo");
    encodeOwn(coder);
}

// Message lists and nested parts are decoded as the base class, so the concrete type is chosen
// here from the class name in the archive. An unknown name gives no object.
std::shared_ptr<KavrinBaseMessageObj> KavrinBaseMessageObj::initWithCoder(platform::KeyedUnarchiver& coder) {
    const std::string& cls = coder.decodingClassName();
    std::shared_ptr<KavrinBaseMessageObj> object;
    if (cls == "KavrinTextMessageObjV1")
        object = std::make_shared<KavrinTextMessageObjV1>();
    else if (cls == "KavrinImageMessageObjV1")
        object = std::make_shared<KavrinImageMessageObjV1>();
    else if (cls == "KavrinAudioMessageObjV1")
        object = std::make_shared<KavrinAudioMessageObjV1>();
    else if (cls == "KavrinVideoMessageV1")
        object = std::make_shared<KavrinVideoMessageV1>();
    else if (cls == "KavrinImageAndVideoMessageObjV1")
        object = std::make_shared<KavrinImageAndVideoMessageObjV1>();
    else if (cls == kClassName)
        object = std::make_shared<KavrinBaseMessageObj>();
    else
        return nullptr;
    object->nVersion = coder.decodeInt64ForKey("nVersion");
    object->sName = coder.decodeStringForKey("sName");
    // The free-form dictionary may hold only these kinds of values, which keeps other classes out
    // of it.
    object->dictExpandInfo = coder.decodeObjectOfClassesForKey(platform::ArchiveClasses::Dictionary |
                                                                   platform::ArchiveClasses::PropertyList |
                                                                   platform::ArchiveClasses::Null,
                                                               "dictExpandInfo");
    object->decodeOwn(coder);
    // One check after all the reads: if the coder holds an error, the partly filled object is
    // dropped.
    return coder.error() ? nullptr : object;
}

bool KavrinTextMessageObjV1::isVaild() const { return KavrinBaseMessageObj::isVaild() && within(sText); }
void KavrinTextMessageObjV1::encodeOwn(platform::KeyedArchiver& c) const { c.encodeObject(textValue(sText), "sText"); }
void KavrinTextMessageObjV1::decodeOwn(platform::KeyedUnarchiver& c) { sText = c.decodeStringForKey("sText"); }

// Type 1 needs a non-empty URL and type 2 needs bytes that pass as a picture; for other types only
// the lengths are checked. The size limits come first, so oversized bytes are never examined as a
// picture.
bool KavrinImageMessageObjV1::isVaild() const {
    if (!KavrinBaseMessageObj::isVaild() || !within(dataImage, kMaxImageBytes) || !within(sUrl) ||
        !within(dataThumbImage) || !within(sDescription))
        return false;
    if (nType == 1 && (!sUrl || sUrl->empty())) return false;
    if (nType == 2 && !(dataImage && isImageData(*dataImage))) return false;
    return true;
}
void KavrinImageMessageObjV1::encodeOwn(platform::KeyedArchiver& c) const {
    c.encodeObject(dataValue(dataImage), "dataImage");
    c.encodeObject(textValue(sUrl), "sUrl");
    c.encodeObject(dataValue(dataThumbImage), "dataThumbImage");
    // The key is "description", not the member's name, and the sizes below have keys of their own
    // too. decodeOwn reads the same keys, so renaming a member must not change them.
    c.encodeObject(textValue(sDescription), "description");
    // Stored as a 32-bit number and read back as one, unlike the video message's nType, which uses
    // 64 bits on both sides.
    c.encodeInt32(static_cast<int32_t>(nType), "nType");
    c.encodeFloat(static_cast<float>(width), "imageWidth");
    c.encodeFloat(static_cast<float>(height), "imageHeight");
}
void KavrinImageMessageObjV1::decodeOwn(platform::KeyedUnarchiver& c) {
    dataImage = c.decodeDataForKey("dataImage");
    sUrl = c.decodeStringForKey("sUrl");
    dataThumbImage = c.decodeDataForKey("dataThumbImage");
    sDescription = c.decodeStringForKey("description");
    nType = c.decodeInt32ForKey("nType");
    width = c.decodeFloatForKey("imageWidth");
    height = c.decodeFloatForKey("imageHeight");
}

// Only lengths are checked: a message with neither a URL nor a preview is valid.
bool KavrinAudioMessageObjV1::isVaild() const {
    return KavrinBaseMessageObj::isVaild() && within(sUrl) && within(sImagePreviewUrl) && within(dataImagePreview) &&
           within(sDescription);
}
void KavrinAudioMessageObjV1::encodeOwn(platform::KeyedArchiver& c) const {
    c.encodeObject(textValue(sUrl), "sUrl");
    c.encodeObject(textValue(sImagePreviewUrl), "sImagePreviewUrl");
    c.encodeObject(dataValue(dataImagePreview), "dataImagePreview");
    c.encodeObject(textValue(sDescription), "description");
}
void KavrinAudioMessageObjV1::decodeOwn(platform::KeyedUnarchiver& c) {
    sUrl = c.decodeStringForKey("sUrl");
    sImagePreviewUrl = c.decodeStringForKey("sImagePreviewUrl");
    dataImagePreview = c.decodeDataForKey("dataImagePreview");
    sDescription = c.decodeStringForKey("description");
}

// As for audio, every field may be absent, and nType is not examined.
bool KavrinVideoMessageV1::isVaild() const {
    return KavrinBaseMessageObj::isVaild() && within(sUrl) && within(sImagePreviewUrl) && within(dataImagePreview) &&
           within(sDescription);
}
void KavrinVideoMessageV1::encodeOwn(platform::KeyedArchiver& c) const {
    c.encodeObject(textValue(sUrl), "sUrl");
    c.encodeInt64(nType, "nType");
    c.encodeObject(textValue(sImagePreviewUrl), "sImagePreviewUrl");
    c.encodeObject(dataValue(dataImagePreview), "dataImagePreview");
    c.encodeObject(textValue(sDescription), "description");
}
void KavrinVideoMessageV1::decodeOwn(platform::KeyedUnarchiver& c) {
    sUrl = c.decodeStringForKey("sUrl");
    nType = c.decodeInt64ForKey("nType");
    sImagePreviewUrl = c.decodeStringForKey("sImagePreviewUrl");
    dataImagePreview = c.decodeDataForKey("dataImagePreview");
    sDescription = c.decodeStringForKey("description");
}

// Both parts are created because isVaild() needs both, but only one receives content. A usable
// picture wins and the video URL is ignored; otherwise the bytes are dropped and the URL is
// stored, even if it is absent.
KavrinImageAndVideoMessageObjV1::KavrinImageAndVideoMessageObjV1(const Data& bytes, Text videoUrl)
    : KavrinBaseMessageObj(4),
      objImageMessage(std::make_shared<KavrinImageMessageObjV1>()),
      objVideoMessage(std::make_shared<KavrinVideoMessageV1>()) {
    if (isImageData(bytes))
        objImageMessage->dataImage = bytes;
    else
        objVideoMessage->sUrl = std::move(videoUrl);
}

// A picture and a video URL exclude each other, and the one set last wins. Bytes that do not pass
// as a picture leave the URL in place.
void KavrinImageAndVideoMessageObjV1::setObjImageMessage(std::shared_ptr<KavrinImageMessageObjV1> part) {
    objImageMessage = std::move(part);
    if (objImageMessage && objImageMessage->dataImage && isImageData(*objImageMessage->dataImage) && objVideoMessage)
        objVideoMessage->sUrl.reset();
}

// The counterpart for video: only a non-empty URL clears the picture bytes. The image part itself
// and its other fields stay.
void KavrinImageAndVideoMessageObjV1::setObjVideoMessage(std::shared_ptr<KavrinVideoMessageV1> part) {
    objVideoMessage = std::move(part);
    if (objVideoMessage && objVideoMessage->sUrl && !objVideoMessage->sUrl->empty() && objImageMessage)
        objImageMessage->dataImage.reset();
}

void KavrinImageAndVideoMessageObjV1::setDataImage(Data data) {
    if (!objImageMessage) objImageMessage = std::make_shared<KavrinImageMessageObjV1>();
    // Tested before the move, which may leave data empty. The bytes are stored either way; only a
    // usable picture clears the video URL.
    const bool picture = isImageData(data);
    objImageMessage->dataImage = std::move(data);
    if (picture && objVideoMessage) objVideoMessage->sUrl.reset();
}

void KavrinImageAndVideoMessageObjV1::setVideoUrl(Text url) {
    if (!objVideoMessage) objVideoMessage = std::make_shared<KavrinVideoMessageV1>();
    // Also worked out before the move. An absent or empty URL replaces the old one but leaves the
    // picture alone.
    const bool nonEmpty = url && !url->empty();
    objVideoMessage->sUrl = std::move(url);
    if (nonEmpty && objImageMessage) objImageMessage->dataImage.reset();
}

// Both parts must exist and be valid, although normally only one of them carries content.
bool KavrinImageAndVideoMessageObjV1::isVaild() const {
    return KavrinBaseMessageObj::isVaild() && objImageMessage && objImageMessage->isVaild() && objVideoMessage &&
           objVideoMessage->isVaild();
}
void KavrinImageAndVideoMessageObjV1::encodeOwn(platform::KeyedArchiver& c) const {
    c.encodeObject(std::static_pointer_cast<const platform::Coding>(objImageMessage), "imageMessage");
    c.encodeObject(std::static_pointer_cast<const platform::Coding>(objVideoMessage), "videoMessage");
}
void KavrinImageAndVideoMessageObjV1::decodeOwn(platform::KeyedUnarchiver& c) {
    // The parts are decoded as the base class, whose initWithCoder builds the concrete type. A
    // part of another message class fails the cast and becomes null, and isVaild() then refuses
    // the message.
    objImageMessage =
        std::dynamic_pointer_cast<KavrinImageMessageObjV1>(c.decodeObjectOfClass<KavrinBaseMessageObj>("imageMessage"));
    objVideoMessage =
        std::dynamic_pointer_cast<KavrinVideoMessageV1>(c.decodeObjectOfClass<KavrinBaseMessageObj>("videoMessage"));
}

// ---------------------------------------------------------------- records

void KavrinApiReq::encodeWithCoder(platform::KeyedArchiver& c) const {
    c.encodeInt64(nMessageType, "nMessageType");
    c.encodeInt64(nPlatform, "nPlatform");
    c.encodeInt64(nSdkVersion, "nSdkVersion");
    c.encodeInt64(nSeq, "nSeq");
    // The archiver takes pointers to const Coding, so the list is copied into that form. The
    // messages themselves are shared, not copied.
    std::vector<std::shared_ptr<const platform::Coding>> messages(arrMessage.begin(), arrMessage.end());
    c.encodeObjects(messages, "arrMessage");
    c.encodeObject(textValue(sAppID), "sAppID");
    c.encodeObject(textValue(sDescription), "description");
}

std::shared_ptr<KavrinApiReq> KavrinApiReq::initWithCoder(platform::KeyedUnarchiver& c) {
    auto req = std::make_shared<KavrinApiReq>();
    req->nMessageType = c.decodeInt64ForKey("nMessageType");
    req->nPlatform = c.decodeInt64ForKey("nPlatform");
    req->nSdkVersion = c.decodeInt64ForKey("nSdkVersion");
    req->nSeq = c.decodeInt64ForKey("nSeq");
    // An archive without this key leaves the list as the constructor made it.
    if (c.containsValueForKey("arrMessage"))
        req->arrMessage = c.decodeArrayOfObjectsOfClass<KavrinBaseMessageObj>("arrMessage");
    req->sAppID = c.decodeStringForKey("sAppID");
    req->sDescription = c.decodeStringForKey("description");
    return c.error() ? nullptr : req;
}

// The response shares the request object and does not copy it. Whoever answers can set the return
// code and text; the platform code that decides where the response goes stays in the request. A
// null request gives a null response.
std::shared_ptr<KavrinApiResp> KavrinApiResp::respFromReq(std::shared_ptr<KavrinApiReq> req) {
    if (!req) return nullptr;
    auto resp = std::make_shared<KavrinApiResp>();
    resp->objReq = std::move(req);
    return resp;
}

void KavrinApiResp::encodeWithCoder(platform::KeyedArchiver& c) const {
    c.encodeInt64(nRetCode, "nRetCode");
    c.encodeObject(textValue(sRetMsg), "sRetMsg");
    // The whole request goes back with the response, messages included, so its size counts toward
    // the transfer limit.
    c.encodeObject(std::static_pointer_cast<const platform::Coding>(objReq), "objReq");
}

std::shared_ptr<KavrinApiResp> KavrinApiResp::initWithCoder(platform::KeyedUnarchiver& c) {
    auto resp = std::make_shared<KavrinApiResp>();
    resp->nRetCode = c.decodeInt64ForKey("nRetCode");
    resp->sRetMsg = c.decodeStringForKey("sRetMsg");
    // An archived request of another class cannot take this place, as only KavrinApiReq is asked
    // for.
    resp->objReq = c.decodeObjectOfClass<KavrinApiReq>("objReq");
    return c.error() ? nullptr : resp;
}

// ---------------------------------------------------------------- URL reader and utilities

std::optional<KavrinUrlDecoder> KavrinUrlDecoder::decoderWithUrl(const std::optional<std::string>& text) {
    // Splits the URL without judging it; whether the scheme, host and path belong to the protocol
    // is for the callers to decide.
    if (!text) return std::nullopt;
    auto url = platform::Url::parse(*text);
    if (!url) return std::nullopt;
    KavrinUrlDecoder d;
    d.scheme = url->scheme();
    d.host = url->host();
    // Drops the leading slash, so "/kKavrinReqContent" becomes "kKavrinReqContent". An empty path
    // or a lone "/" leaves the path absent.
    if (url->path().size() >= 2) d.path = url->path().substr(1);
    // Keys and values stay escaped; the value runs to the end of its piece.
    if (const auto& query = url->query()) d.queryItem = platform::queryDictionary(*query, {});
    return d;
}

// Digests the whole text, zero characters included, where VqApiTool::md5 stops at the first one.
Text KavrinApiUtil::md5(const Text& text) {
    if (!text) return std::nullopt;
    return platform::md5Hex(*text, false);
}

// The first URL type with this exact name decides. If it lists no schemes the result is an empty
// list; nothing is returned only when no such type is found. Schemes keep the spelling of the
// property list, so callers lower them before comparing.
std::optional<std::vector<std::string>> KavrinApiUtil::scheme(const std::string& urlTypeName) {
    auto bundle = platform::Bundle::mainBundle();
    if (!bundle) return std::nullopt;
    const Value types = bundle->objectForInfoDictionaryKey("CFBundleURLTypes");
    const auto* list = types.arrayIf();
    if (!list) return std::nullopt;
    for (const auto& entry : *list) {
        const auto* name = entry["CFBundleURLName"].stringIf();
        if (!entry.isDictionary() || !name || *name != urlTypeName) continue;
        std::vector<std::string> schemes;
        if (const auto* s = entry["CFBundleURLSchemes"].arrayIf())
            for (const auto& v : *s)
                if (v.isString()) schemes.push_back(*v.stringIf());
        return schemes;
    }
    return std::nullopt;
}

// The first parameter is always joined with "?", so the base must not already have a query. Keys
// are added unescaped, and a value that is not text leaves "key=" alone. Base "b" with k = "1&2"
// gives "b?k=1%262".
Text KavrinApiUtil::GetURLWithParam(const Text& base, const Value::Dictionary& params) {
    if (!base) return std::nullopt;
    std::string out = *base;
    bool first = true;
    for (const auto& [key, value] : params) {
        out += first ? "?" : "&";
        first = false;
        out += key + "=";
        // The builder's escape set leaves "'" and "@" as they are.
        if (const auto* s = value.stringIf()) out += platform::text::percentEscape(*s, "!*();:&=+$,/?");
    }
    return out;
}

// ---------------------------------------------------------------- packing

std::string KavrinMessagePack::pasteboardType(bool response) {
    const std::string id = bundleIdentifier();
    // Without an identifier there is nothing to digest, so the shared fallback type is used, which
    // isTransferType accepts as well.
    if (id.empty()) {
        platform::Console::log(response ? "kavrinApi error: CFBundleIdentifier没填写"
                                        : "kavrinApi error: CFBundleIdentifier每填写");
        return kFallbackType;
    }
    // The type depends on the sending application's identifier, so a reader cannot work it out
    // from its own and takes it from the URL.
    return *KavrinApiUtil::md5(id);
}

std::optional<Data> KavrinMessagePack::dataWithKavrinReqMessage(const std::shared_ptr<platform::Coding>& record) {
    // Only a request or a response can be the root of an archive. A null record or a lone message
    // object fails both casts and gives nothing.
    if (!std::dynamic_pointer_cast<KavrinApiReq>(record) && !std::dynamic_pointer_cast<KavrinApiResp>(record))
        return std::nullopt;
    // recordFromData looks for the root under the same key, so the two must change together.
    return platform::KeyedArchiver::archivedDataWithRootObject(std::static_pointer_cast<const platform::Coding>(record),
                                                               nullptr, kRootKey);
}

void KavrinMessagePack::packKavrinReqMessage(const Data& bytes, const Text& /*appId*/) {
    platform::Pasteboard::generalPasteboard()->setData(bytes, pasteboardType(false));
}

Text KavrinMessagePack::packKavrinRespMessage(const Data& bytes, uint64_t platformCode) {
    const std::string type = pasteboardType(true);
    auto general = platform::Pasteboard::generalPasteboard();
    // Written before the platform code is looked at: for a code other than 1 the bytes are on the
    // pasteboard, but there is no URL to announce them.
    general->setData(bytes, type);
    if (platformCode != 1) return std::nullopt;
    // The pasteboard's name may contain characters that would break the query, so it is escaped.
    // The type is added as it stands, since a digest has only hexadecimal digits.
    return std::string("kavrinapi.brisa.reqContent://") + kMessengerProtocolHost + "/kKavrinRespContent" +
           "?kPastboardName=" + platform::text::percentEscape(general->name(), "!*'();:@&=+$,/?") + "&kPastboardType=" + type;
}

bool KavrinMessagePack::messageVaild(const std::shared_ptr<platform::Coding>& record) {
    // Stays null for a response without a request and for any other record, which then pass
    // because there is no message to check. Otherwise it points into the record, which outlives
    // this call.
    const std::vector<std::shared_ptr<KavrinBaseMessageObj>>* list = nullptr;
    if (auto resp = std::dynamic_pointer_cast<KavrinApiResp>(record))
        list = resp->objReq ? &resp->objReq->arrMessage : nullptr;
    else if (auto req = std::dynamic_pointer_cast<KavrinApiReq>(record))
        list = &req->arrMessage;
    if (!list) return true;
    for (const auto& message : *list)
        if (message && !message->isVaild()) return false;
    return true;
}

// ---------------------------------------------------------------- parsing

bool KavrinMessageParse::isTransferType(const std::string& type) {
    // Accepts the two forms that pasteboardType produces: the fallback name, or a digest of 32
    // hexadecimal digits. Letters must be in lower case, so the same digest in capitals is
    // refused.
    if (type == KavrinMessagePack::kFallbackType) return true;
    if (type.size() != 32) return false;
    for (char c : type)
        if (!((c >= '0' && c <= '9') || (c >= 'a' && c <= 'f'))) return false;
    return true;
}

std::optional<KavrinRecord> KavrinMessageParse::recordFromData(const Data& bytes) {
    // The size is checked before unarchiving, so oversized input costs no decoding.
    if (bytes.empty() || bytes.size() > KavrinMessagePack::kMaxTransferBytes) return std::nullopt;
    // A request is tried first and a response only if that fails. Exactly one of the record's two
    // pointers is set, and handleOpenURL relies on that to tell them apart.
    if (auto req = platform::KeyedUnarchiver::unarchivedObjectOfClass<KavrinApiReq>(bytes, nullptr,
                                                                                    KavrinMessagePack::kRootKey,
                                                                                    knownClasses()))
        return KavrinRecord{req, nullptr};
    if (auto resp = platform::KeyedUnarchiver::unarchivedObjectOfClass<KavrinApiResp>(bytes, nullptr,
                                                                                      KavrinMessagePack::kRootKey,
                                                                                      knownClasses()))
        return KavrinRecord{nullptr, resp};
    return std::nullopt;
}

std::optional<KavrinRecord> KavrinMessageParse::getReqFromUrl(const KavrinUrlDecoder& decoder) {
    auto type = decoder.queryItem.find("kPastboardType");
    // The URL names the entry to read and delete: only this protocol's entries.
    if (type == decoder.queryItem.end() || !isTransferType(type->second)) return std::nullopt;
    // The general pasteboard is read whatever pasteboard name the URL carries; only the type is
    // taken from it.
    auto general = platform::Pasteboard::generalPasteboard();
    auto bytes = general->dataForPasteboardType(type->second);
    // The entry goes before its bytes are examined, so an unreadable record does not stay behind
    // and the same URL cannot deliver it twice. The bytes have to be fetched first.
    removePasteboardType(*general, type->second);
    if (!bytes) return std::nullopt;
    auto record = recordFromData(*bytes);
    // Reported only when there were bytes that could not be read; a missing entry returned above
    // without a message.
    if (!record) platform::Console::log("exception 序列化对象的时候出错");
    return record;
}

std::optional<KavrinRecord> KavrinMessageParse::getRespFromUrl(const KavrinUrlDecoder& decoder) {
    // Both kinds are stored in the same way. The archive's content decides whether a request or a
    // response comes out, not the path of the URL.
    return getReqFromUrl(decoder);
}

// All checks on the URL come before the pasteboard is touched, so a URL of another protocol leaves
// its content alone. The result is empty both for such a URL and for a record that could not be
// read.
std::optional<KavrinRecord> KavrinMessageParse::parseKavrinMessage(const std::string& url) {
    auto decoder = KavrinUrlDecoder::decoderWithUrl(url);
    if (!decoder || !decoder->scheme || !decoder->host) return std::nullopt;
    auto schemes = KavrinApiUtil::scheme("kavrinApiIdentifier");
    if (!schemes) return std::nullopt;
    bool known = false;
    for (const auto& s : *schemes) {
        std::string lower = s;
        for (auto& ch : lower) ch = static_cast<char>(std::tolower(static_cast<unsigned char>(ch)));
        // One match among the registered schemes is enough. As only the registered side is
        // lowered, "KavrinX" in the property list matches a URL scheme "kavrinx".
        known = known || lower == *decoder->scheme;
    }
    if (!known || *decoder->host != kMessengerProtocolHost) return std::nullopt;
    // An absent path equals neither name, so such a URL falls through to the empty result.
    if (decoder->path == "kKavrinReqContent") return getReqFromUrl(*decoder);
    if (decoder->path == "kKavrinRespContent") return getRespFromUrl(*decoder);
    return std::nullopt;
}

}  // namespace lumo
