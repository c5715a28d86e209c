/*
 * Translates between request, response and media objects and the flat, string-keyed dictionary
 * that travels between applications. For writing, ReqToData and RespToData pick a command number,
 * initCommonField starts a new dictionary with it, and the Make methods add the body, with put
 * skipping absent values. For reading, the constructor takes over a received dictionary and its
 * command, and each reader answers only for the commands it knows, otherwise with null. Media
 * objects pass through LinkFields in both directions. File data travels apart from the other
 * fields: lent from the media object, stored in the dictionary, or held in the fileData member.
 */
#include "sdk/chirra/Api/AppCommunicateData.h"

#include <algorithm>
#include <cctype>
#include <string>
#include <string_view>

#include "platform/console/Console.h"
#include "platform/graphics/ImageSource.h"
#include "sdk/chirra/Api/ChirraApiUtil.h"

namespace chirra {

using platform::Value;

namespace {

// The limits are inclusive. Those on text are counted by zqLength, those on data (kMaxThumb and
// kMaxData) in bytes; kMaxData is 10 * 1024 * 1024.
constexpr size_t kMaxText = 10240;
constexpr size_t kMaxTitle = 512;
constexpr size_t kMaxDescription = 1024;
constexpr size_t kMaxThumb = 32768;
constexpr size_t kMaxTagName = 64;
constexpr size_t kMaxMessageExt = 2048;
constexpr size_t kMaxAddress = 10240;
constexpr size_t kMaxExtInfo = 2048;
constexpr size_t kMaxFileExt = 64;
constexpr size_t kMaxData = 10485760;
constexpr size_t kMaxScope = 1024;

// An absent value is within any limit, so a field that must be there needs a test of its own, as
// the scope has in MakeAuthRequest.
bool within(const Text& text, size_t max) { return !text || zqLength(*text) <= max; }
bool within(const Bytes& data, size_t max) { return !data || data->size() <= max; }

// A media object laid onto the message's generic keys.
struct LinkFields {
    // mediaMessage and mediaInternalMessage fill this struct by position. Most members share the
    // type Text, so a changed order would still compile and put addresses under the wrong names.
    int type = 0;
    Text mediaUrl, mediaLowBandUrl, mediaDataUrl, mediaLowBandDataUrl, extInfo, fileExt;
    // Used when reading: objectFromFields copies it into the new object. linkLimitsHold does not
    // look at it, only at lentData.
    Bytes data;
    const platform::Data* lentData = nullptr;  // the object's own data when writing (not copied)
};

// The pointer leads into the optional itself, so it holds only while its owner lives and the data
// is not replaced.
const platform::Data* lent(const Bytes& data) { return data ? &*data : nullptr; }

// The fields of an object being written: its data is lent, not copied.
std::optional<LinkFields> linkFields(const ZQMediaObject* object) {
    if (!object) return std::nullopt;
    LinkFields f;
    f.type = object->objectType();
    // The casts below rely on objectType() naming the object's real class; a class that reports
    // another's number would be read as the wrong type.
    switch (f.type) {
        case ZQImageObject::kType: {
            const auto& o = static_cast<const ZQImageObject&>(*object);
            f.mediaUrl = o.imageUrl;
            f.lentData = lent(o.imageData);
            break;
        }
        case ZQMusicObject::kType: {
            const auto& o = static_cast<const ZQMusicObject&>(*object);
            f.mediaUrl = o.musicUrl;
            f.mediaLowBandUrl = o.musicLowBandUrl;
            f.mediaDataUrl = o.musicDataUrl;
            f.mediaLowBandDataUrl = o.musicLowBandDataUrl;
            break;
        }
        case ZQVideoObject::kType: {
            const auto& o = static_cast<const ZQVideoObject&>(*object);
            f.mediaUrl = o.videoUrl;
            f.mediaLowBandUrl = o.videoLowBandUrl;
            break;
        }
        case ZQWebpageObject::kType:
            f.mediaUrl = static_cast<const ZQWebpageObject&>(*object).webpageUrl;
            break;
        case ZQFileObject::kType: {
            const auto& o = static_cast<const ZQFileObject&>(*object);
            f.fileExt = o.fileExtension;
            f.lentData = lent(o.fileData);
            break;
        }
        case ZQAppExtendObject::kType: {
            const auto& o = static_cast<const ZQAppExtendObject&>(*object);
            f.mediaUrl = o.url;
            f.extInfo = o.extInfo;
            f.lentData = lent(o.fileData);
            break;
        }
        case ZQEmoticonObject::kType:
            f.lentData = lent(static_cast<const ZQEmoticonObject&>(*object).emoticonData);
            break;
        default:
            // An unknown type has no mapping onto the generic keys, which makes MakeLinkObject
            // refuse the message.
            return std::nullopt;
    }
    return f;
}

// The media object of a type number, from the generic fields.
std::shared_ptr<ZQMediaObject> objectFromFields(uint64_t type, const LinkFields& f) {
    // The reverse of linkFields: the two switches must map the same members to the same generic
    // fields, or an object would come back changed. A number without a case gives null.
    switch (type) {
        case ZQImageObject::kType: {
            auto o = ZQImageObject::object();
            o->imageUrl = f.mediaUrl;
            o->imageData = f.data;
            return o;
        }
        case ZQMusicObject::kType: {
            auto o = ZQMusicObject::object();
            o->musicUrl = f.mediaUrl;
            o->musicLowBandUrl = f.mediaLowBandUrl;
            o->musicDataUrl = f.mediaDataUrl;
            o->musicLowBandDataUrl = f.mediaLowBandDataUrl;
            return o;
        }
        case ZQVideoObject::kType: {
            auto o = ZQVideoObject::object();
            o->videoUrl = f.mediaUrl;
            o->videoLowBandUrl = f.mediaLowBandUrl;
            return o;
        }
        case ZQWebpageObject::kType: {
            auto o = ZQWebpageObject::object();
            o->webpageUrl = f.mediaUrl;
            return o;
        }
        case ZQFileObject::kType: {
            auto o = ZQFileObject::object();
            o->fileExtension = f.fileExt;
            o->fileData = f.data;
            return o;
        }
        case ZQAppExtendObject::kType: {
            auto o = ZQAppExtendObject::object();
            o->url = f.mediaUrl;
            o->extInfo = f.extInfo;
            o->fileData = f.data;
            return o;
        }
        case ZQEmoticonObject::kType: {
            auto o = ZQEmoticonObject::object();
            o->emoticonData = f.data;
            return o;
        }
        default:
            return nullptr;
    }
}

bool linkLimitsHold(const LinkFields& f) {
    // At least one of the main address, the data and the extra info must be present; the other
    // addresses do not count. A music object with only musicDataUrl is therefore refused. Presence
    // is what matters here, so an empty string passes.
    if (!f.mediaUrl && !f.lentData && !f.extInfo) return false;
    return within(f.mediaUrl, kMaxAddress) && within(f.mediaLowBandUrl, kMaxAddress) &&
           within(f.mediaDataUrl, kMaxAddress) && within(f.mediaLowBandDataUrl, kMaxAddress) &&
           within(f.extInfo, kMaxExtInfo) && within(f.fileExt, kMaxFileExt) &&
           (!f.lentData || f.lentData->size() <= kMaxData);
}

// A thumbnail is shown a few hundred points a side: at most a million pixels (4 MiB decoded), no
// side over 2048. Its 32 KB hold far more as PNG (a 1-bit 8192x8192 picture is 8 KB of it, and
// 256 MiB decoded); the header is checked before any pixel is.
constexpr platform::graphics::PixelLimits kThumbnailLimits{2048, int64_t(1) << 20};

// Both limits apply together: a 2048x1024 picture keeps its sides within 2048 but has 2,097,152
// pixels, twice the 1,048,576 allowed. pictureProblem answers with an empty string when it finds
// nothing to object to, and otherwise with the reason, which is logged.
bool decodesAsImage(const platform::Data& data) {
    const std::string problem =
        platform::graphics::pictureProblem(platform::graphics::Bytes(data.data(), data.size()), kThumbnailLimits);
    if (!problem.empty())
        platform::Console::log("Chirra: the thumbnail is not a picture of a thumbnail's size: " + problem);
    return problem.empty();
}

}  // namespace

// Reads a number that may have been stored as a number or as text. Text is read as leading white
// space, one optional sign and digits up to the first other character: "  -12ab" gives -12. Text
// without leading digits, and values of other kinds, give 0, so a caller cannot tell "0" from
// "abc".
int64_t zqLeadingInteger(const Value& value) {
    if (auto n = value.asInt64()) return *n;
    const std::string* text = value.stringIf();
    if (!text) return 0;
    size_t i = 0;
    while (i < text->size() && std::isspace(static_cast<unsigned char>((*text)[i]))) ++i;
    bool negative = false;
    // Only one sign is taken: in "+-5" the minus then stops the digit loop at once and the result
    // is 0.
    if (i < text->size() && ((*text)[i] == '-' || (*text)[i] == '+')) negative = (*text)[i++] == '-';
    int64_t n = 0;
    for (; i < text->size() && std::isdigit(static_cast<unsigned char>((*text)[i])); ++i) {
        const int digit = (*text)[i] - '0';
        // The test comes before the multiplication because signed overflow is undefined. With n at
        // 922337203685477580, a digit 7 still fits and gives INT64_MAX, while an 8 stops here. For
        // a negative text that 8 means exactly INT64_MIN, so the saturated answer is also the
        // right one.
        if (n > (INT64_MAX - digit) / 10) return negative ? INT64_MIN : INT64_MAX;  // saturate
        n = n * 10 + digit;
    }
    // n is never negative here, so negating it cannot overflow.
    return negative ? -n : n;
}

// ------------------------------------------------------------------------------------ writing

void AppCommunicateData::put(const char* key, const Text& value) {
    // An absent value leaves the dictionary untouched; it does not remove an entry already under
    // the key. Starting from the dictionary that initCommonField clears is what keeps fields of an
    // earlier message out.
    if (value) dictionary_[key] = *value;
}

void AppCommunicateData::put(const char* key, const Bytes& value) {
    if (value) dictionary_[key] = *value;
}

// Chosen for temporaries and moved values, so that a large block such as the file data is not
// copied once more.
void AppCommunicateData::put(const char* key, Bytes&& value) {
    if (value) dictionary_[key] = std::move(*value);
}

// Makes this object the owner of the file data and ends any lending. The parameter is taken by
// value, so the bytes are already held here when the lender is let go. From version 7 on they go
// into the dictionary, before that into the fileData member, which AppCommunicate writes to a
// separate pasteboard.
void AppCommunicateData::writeData(Bytes data) {
    lender_.reset();
    lentFileData_ = nullptr;
    if (ChirraApiUtil::isiOS7plus()) {
        put("fileData", std::move(data));
    } else {
        fileData = std::move(data);
    }
}

// Must run before the body is added, since it clears the dictionary. The account, returnFromApp
// and result come from this object's members as they stand now, so a caller has to set them before
// converting. Numbers are stored as decimal text, which the constructor turns back with
// zqLeadingInteger.
bool AppCommunicateData::initCommonField(uint64_t command) {
    command_ = command;
    hasDictionary_ = true;
    dictionary_.clear();
    lender_.reset();
    lentFileData_ = nullptr;
    dictionary_["command"] = std::to_string(command);
    dictionary_["returnFromApp"] = returnFromApp ? "1" : "0";
    dictionary_["result"] = std::to_string(result);
    put("account", conversationAccount);
    dictionary_["sdkver"] = kZQSdkVersion;
    return true;
}

bool AppCommunicateData::ReqToData(const std::shared_ptr<BaseReq>& req) { return ReqToData(req, nullptr); }

bool AppCommunicateData::ReqToData(const std::shared_ptr<BaseReq>& req,
                                   const std::shared_ptr<ZQMediaInternalMessage>& internal) {
    if (!req) return false;
    // The casts in each case rely on kind() matching the request's real class. A kind that is not
    // listed returns false before initCommonField, so the previous dictionary stays.
    switch (req->kind()) {
        case ReqKind::SendAuth:
            initCommonField(kCommandAuthRequest);
            return MakeAuthRequest(std::static_pointer_cast<SendAuthReq>(req));
        case ReqKind::SendMessageToZQ: {
            const auto& r = static_cast<const SendMessageToZQReq&>(*req);
            bool ok;
            if (r.bText) {
                initCommonField(kCommandTextMessage);
                ok = MakeTextMessage(r.text);
            } else {
                initCommonField(kCommandMediaMessage);
                ok = MakeMediaMessage(r.message);
            }
            // Scene and openID are added even when the body was refused. The dictionary is then
            // only partly filled, and the returned flag is what tells the caller not to use it.
            dictionary_["scene"] = std::to_string(r.scene);
            put("openID", r.openID);
            return ok;
        }
        case ReqKind::GetMessageFromZQ: {
            const auto& r = static_cast<const GetMessageFromZQReq&>(*req);
            initCommonField(kCommandGetMessage);
            put("openID", r.openID);
            put("language", r.lang);
            put("country", r.country);
            return true;
        }
        case ReqKind::ShowMessageFromZQ:
        case ReqKind::LaunchFromZQ: {
            const bool show = req->kind() == ReqKind::ShowMessageFromZQ;
            initCommonField(show ? kCommandMediaMessage : kCommandLaunch);
            (void)MakeMediaInternalMessage(internal);
            // The internal message is optional for these two kinds: without one, just the common
            // fields and the ones below are written, and the request still succeeds.
            put("openID", req->openID);
            if (show) {
                const auto& r = static_cast<const ShowMessageFromZQReq&>(*req);
                put("language", r.lang);
                put("country", r.country);
            } else {
                const auto& r = static_cast<const LaunchFromZQReq&>(*req);
                put("language", r.lang);
                put("country", r.country);
            }
            return true;
        }
        default:
            return false;
    }
}

bool AppCommunicateData::RespToData(const std::shared_ptr<BaseResp>& resp) {
    if (!resp) return false;
    // As in ReqToData, the kind decides both the command and the cast. A kind that is not listed
    // leaves the dictionary as it was.
    switch (resp->kind()) {
        case RespKind::SendAuth:
            initCommonField(kCommandAuthAnswer);
            return MakeAuthResp(std::static_pointer_cast<SendAuthResp>(resp));
        case RespKind::GetMessageFromZQ: {
            const auto& r = static_cast<const GetMessageFromZQResp&>(*resp);
            // An answer to a get-message request goes out under the same commands as a sent text
            // or media message, so the readers for those commands serve both.
            if (r.bText) {
                initCommonField(kCommandTextMessage);
                return MakeTextMessage(r.text);
            }
            initCommonField(kCommandMediaMessage);
            return MakeMediaMessage(r.message);
        }
        case RespKind::ShowMessageFromZQ:
            // This answer has no body; the common fields, with the result among them, are the
            // whole message.
            return initCommonField(kCommandShowMessageAnswer);
        case RespKind::SendMessageToZQ: {
            const auto& r = static_cast<const SendMessageToZQResp&>(*resp);
            initCommonField(kCommandShareAnswer);
            put("language", r.lang);
            put("country", r.country);
            return true;
        }
        default:
            return false;
    }
}

bool AppCommunicateData::MakeAuthRequest(const std::shared_ptr<SendAuthReq>& req) {
    // The scope is required while the state may be absent; the same limit, kMaxScope, holds for
    // both. Nothing is added unless both pass.
    if (!req || !req->scope || zqLength(*req->scope) > kMaxScope || !within(req->state, kMaxScope)) return false;
    put("scope", req->scope);
    put("state", req->state);
    return true;
}

bool AppCommunicateData::MakeAuthResp(const std::shared_ptr<SendAuthResp>& resp) {
    if (!resp || !within(resp->state, kMaxScope)) return false;
    put("state", resp->state);
    return true;
}

bool AppCommunicateData::MakeTextMessage(const Text& text) {
    // The text travels under "title", which is where textMessage looks for it. Empty text is
    // refused here.
    if (!text || text->empty() || zqLength(*text) > kMaxText) return false;
    put("title", text);
    return true;
}

bool AppCommunicateData::MakeMediaMessage(const std::shared_ptr<ZQMediaMessage>& m) {
    if (!m) return false;
    if (!within(m->title, kMaxTitle) || !within(m->description, kMaxDescription) || !within(m->thumbData, kMaxThumb))
        return false;
    // Reached only after the size limit has held, so at most 32768 bytes are handed to the picture
    // check. A message without a thumbnail skips it.
    if (m->thumbData && !decodesAsImage(*m->thumbData)) return false;
    if (!within(m->mediaTagName, kMaxTagName) || !within(m->messageExt, kMaxMessageExt) ||
        !within(m->messageAction, kMaxMessageExt))
        return false;
    // The message's own fields have all been checked by now, but the media object has not. If
    // MakeLinkObject fails, these entries remain and the method returns false.
    put("title", m->title);
    put("description", m->description);
    put("thumbData", m->thumbData);
    put("mediaTagName", m->mediaTagName);
    put("messageExt", m->messageExt);
    put("messageAction", m->messageAction);
    return MakeLinkObject(m->mediaObject);
}

bool AppCommunicateData::MakeLinkObject(const std::shared_ptr<ZQMediaObject>& object) {
    // A null object, an unknown type or a broken limit ends here, before any of the object's keys
    // are written.
    auto f = linkFields(object.get());
    if (!f || !linkLimitsHold(*f)) return false;
    dictionary_["objectType"] = std::to_string(f->type);
    put("mediaUrl", f->mediaUrl);
    put("mediaLowBandUrl", f->mediaLowBandUrl);
    put("mediaDataUrl", f->mediaDataUrl);
    put("mediaLowBandDataUrl", f->mediaLowBandDataUrl);
    put("extInfo", f->extInfo);
    put("fileExt", f->fileExt);
    if (f->lentData && ChirraApiUtil::isiOS7plus()) {
        // From version 7 on the data stays where it is and messageEntries adds it when the message
        // is written. Any copy in the dictionary has to go, or the key "fileData" would appear
        // twice.
        dictionary_.erase("fileData");
        // Holding the object keeps the memory behind lentFileData_ alive. Its data must not be
        // replaced until the message has been written, as the pointer leads straight into it.
        lender_ = object;
        lentFileData_ = f->lentData;
    } else {
        // Before version 7, or when the object has no data. The second case still needs the call,
        // because it ends an earlier lending.
        writeData(f->lentData ? Bytes(*f->lentData) : Bytes());
    }
    return true;
}

bool AppCommunicateData::MakeMediaInternalMessage(const std::shared_ptr<ZQMediaInternalMessage>& m) {
    if (!m) return false;
    // Needed only when no dictionary has been started. After ReqToData the common fields are
    // already in place, and starting again would replace a launch command with the media one.
    if (!hasDictionary_) initCommonField(kCommandMediaMessage);
    put("title", m->title);
    put("description", m->description);
    put("thumbData", m->thumbData);
    put("mediaTagName", m->mediaTagName);
    dictionary_["objectType"] = std::to_string(m->objectType);
    put("extInfo", m->extInfo);
    put("fileExt", m->fileExt);
    put("mediaUrl", m->mediaUrl);
    put("mediaLowBandUrl", m->mediaLowBandUrl);
    put("mediaDataUrl", m->mediaDataUrl);
    put("mediaLowBandDataUrl", m->mediaLowBandDataUrl);
    put("messageExt", m->messageExt);
    put("messageAction", m->messageAction);
    // Unlike MakeLinkObject this copies the data, so the internal message need not outlive the
    // call. The limits are not weighed here but by mediaInternalMessage when reading.
    writeData(m->fileData);
    return true;
}

// ------------------------------------------------------------------------------------ reading

AppCommunicateData::AppCommunicateData(const Value::Dictionary& plist) {
    // Set ahead of the early return, so that a dictionary without a command also leaves a defined
    // result.
    result = 0;
    const auto command = plist.find("command");
    if (command == plist.end()) return;
    command_ = static_cast<uint64_t>(zqLeadingInteger(command->second));
    hasDictionary_ = true;
    // Has to come before the calls below, since text() looks in dictionary_ and not in `plist`.
    dictionary_ = plist;
    conversationAccount = text("account");
    // Only the string "1" counts as true; a missing entry, any other text or a value that is not a
    // string gives false.
    returnFromApp = text("returnFromApp") == std::optional<std::string>("1");
    openID_ = text("openID");
    sdkVer_ = text("sdkver");
    lang_ = text("language");
    country_ = text("country");
    // A missing result stays 0 from above, and a missing scene keeps the member's initial value.
    if (auto it = plist.find("result"); it != plist.end()) result = static_cast<int32_t>(zqLeadingInteger(it->second));
    if (auto it = plist.find("scene"); it != plist.end()) scene = static_cast<int32_t>(zqLeadingInteger(it->second));
}

// A value of another type is treated like a missing one, so readers need not handle a number or
// data where text is expected.
Text AppCommunicateData::text(const char* key) const {
    const auto it = dictionary_.find(key);
    if (it == dictionary_.end() || !it->second.isString()) return std::nullopt;
    return *it->second.stringIf();
}

// The entries point into this object's dictionary and into the lent data, so the object must stay
// unchanged until they have been written.
PlistEntries AppCommunicateData::messageEntries() const {
    if (!hasDictionary_) return {};
    PlistEntries entries = entriesOf(dictionary_);
    if (lentFileData_) {
        constexpr std::string_view key = "fileData";
        // The lent data goes in before the first key that is not smaller, which preserves the key
        // order of sorted entries: between "extInfo" and "fileExt", for instance. If no such key
        // exists it goes to the end.
        auto at = std::find_if(entries.begin(), entries.end(), [&](const PlistEntry& e) { return e.key >= key; });
        entries.insert(at, PlistEntry{key, nullptr, nullptr, lentFileData_, nullptr});
    }
    return entries;
}

Bytes AppCommunicateData::bytes(const char* key) const {
    // Lent data is not in the dictionary, so it is looked for first. The caller receives a copy.
    if (lentFileData_ && std::string_view(key) == "fileData") return *lentFileData_;
    const auto it = dictionary_.find(key);
    if (it == dictionary_.end() || !it->second.isData()) return std::nullopt;
    return *it->second.dataIf();
}

std::shared_ptr<ZQMediaMessage> AppCommunicateData::mediaMessage() const {
    if (!hasDictionary_) return nullptr;
    // A launch carries no media object, so the type is not asked for and only the two extra texts
    // are filled in.
    if (command_ == kCommandLaunch) {
        auto m = ZQMediaMessage::message();
        m->messageExt = text("messageExt");
        m->messageAction = text("messageAction");
        return m;
    }
    if (command_ != kCommandMediaMessage) return nullptr;
    const auto type = dictionary_.find("objectType");
    if (type == dictionary_.end()) return nullptr;
    // The file comes from the fileData member, not from the dictionary, so whoever built this
    // object from a received dictionary must have set that member first.
    LinkFields f{0, text("mediaUrl"), text("mediaLowBandUrl"), text("mediaDataUrl"), text("mediaLowBandDataUrl"),
                 text("extInfo"), text("fileExt"), fileData};
    auto object = objectFromFields(static_cast<uint64_t>(zqLeadingInteger(type->second)), f);
    if (!object) return nullptr;
    auto m = ZQMediaMessage::message();
    m->title = text("title");
    m->description = text("description");
    m->thumbData = bytes("thumbData");
    m->mediaTagName = text("mediaTagName");
    m->messageExt = text("messageExt");
    m->messageAction = text("messageAction");
    m->mediaObject = std::move(object);
    return m;
}

std::shared_ptr<BaseReq> AppCommunicateData::DataToReq() const {
    // Covers only commands that become a request object. Text messages and authorisation requests
    // are read through textMessage and authRequest instead, and give null here.
    switch (command_) {
        case kCommandGetMessage: {
            auto r = std::make_shared<GetMessageFromZQReq>();
            r->openID = openID_;
            r->lang = lang_;
            r->country = country_;
            return r;
        }
        case kCommandLaunch: {
            auto r = std::make_shared<LaunchFromZQReq>();
            r->openID = openID_;
            r->lang = lang_;
            r->country = country_;
            r->message = mediaMessage();
            return r;
        }
        case kCommandMediaMessage: {
            auto m = mediaMessage();
            // Only an app-extend object makes a show request; a media message with an image or a
            // web page, for example, gives null here although mediaMessage can read it.
            if (!m || !m->mediaObject || m->mediaObject->objectType() != ZQAppExtendObject::kType) return nullptr;
            auto r = std::make_shared<ShowMessageFromZQReq>();
            r->openID = openID_;
            r->message = std::move(m);
            r->lang = lang_;
            r->country = country_;
            return r;
        }
        default:
            return nullptr;
    }
}

std::shared_ptr<BaseResp> AppCommunicateData::DataToResp() const {
    switch (command_) {
        // Both share answers become the same class, but language and country are handed on only
        // for this command.
        case kCommandShareAnswerWithLanguage: {
            auto r = std::make_shared<SendMessageToZQResp>();
            r->errCode = result;
            r->lang = lang_;
            r->country = country_;
            return r;
        }
        case kCommandShareAnswer: {
            auto r = std::make_shared<SendMessageToZQResp>();
            r->errCode = result;
            return r;
        }
        // Only the result code is filled in. The state comes from authResp, which in turn does not
        // set the code, so a caller that needs both has to ask both.
        case kCommandAuthAnswer: {
            auto r = std::make_shared<SendAuthResp>();
            r->errCode = result;
            return r;
        }
        default:
            return nullptr;
    }
}

Text AppCommunicateData::textMessage() const {
    if (command_ != kCommandTextMessage) return std::nullopt;
    // The limit is checked again on reading because the text may come from another application.
    // Unlike MakeTextMessage, this accepts an empty text.
    auto title = text("title");
    if (!title || zqLength(*title) > kMaxText) return std::nullopt;
    return title;
}

std::shared_ptr<ZQAuthInternal> AppCommunicateData::authRequest() const {
    if (command_ != kCommandAuthRequest) return nullptr;
    auto scope = text("scope");
    auto state = text("state");
    // The same conditions as in MakeAuthRequest, so whatever that method accepts can be read back.
    if (!scope || zqLength(*scope) > kMaxScope || !within(state, kMaxScope)) return nullptr;
    auto out = std::make_shared<ZQAuthInternal>();
    out->scope = std::move(scope);
    out->state = std::move(state);
    return out;
}

std::shared_ptr<SendAuthResp> AppCommunicateData::authResp() const {
    // The authorisation answer is command 2030 (a request, 1030, carries no state to answer).
    if (command_ != kCommandAuthAnswer) return nullptr;
    auto state = text("state");
    if (!within(state, kMaxScope)) return nullptr;
    auto out = std::make_shared<SendAuthResp>();
    out->state = std::move(state);
    return out;
}

// Gives the generic fields as they were received, without building a media object. A type number
// that objectFromFields does not know is therefore kept here, while mediaMessage returns null for
// it.
std::shared_ptr<ZQMediaInternalMessage> AppCommunicateData::mediaInternalMessage() const {
    if (command_ != kCommandMediaMessage) return nullptr;
    auto m = ZQMediaInternalMessage::message();
    m->title = text("title");
    m->description = text("description");
    m->thumbData = bytes("thumbData");
    m->mediaTagName = text("mediaTagName");
    if (auto it = dictionary_.find("objectType"); it != dictionary_.end())
        m->objectType = static_cast<uint64_t>(zqLeadingInteger(it->second));
    m->extInfo = text("extInfo");
    m->fileExt = text("fileExt");
    m->fileData = fileData;
    m->mediaUrl = text("mediaUrl");
    m->mediaLowBandUrl = text("mediaLowBandUrl");
    m->mediaDataUrl = text("mediaDataUrl");
    m->mediaLowBandDataUrl = text("mediaLowBandDataUrl");
    m->messageExt = text("messageExt");
    m->messageAction = text("messageAction");
    // The message's own data is what the limits weigh (present, at most 10 MiB).
    const LinkFields f{0, m->mediaUrl, m->mediaLowBandUrl, m->mediaDataUrl, m->mediaLowBandDataUrl, m->extInfo, m->fileExt,
                       std::nullopt, lent(m->fileData)};
    // One field over its limit drops the whole message instead of being cut short. Through
    // linkLimitsHold this also demands a main address, data or extra info. The thumbnail is
    // checked for its byte size only, not for being a picture.
    if (!within(m->title, kMaxTitle) || !within(m->description, kMaxDescription) || !within(m->thumbData, kMaxThumb) ||
        !within(m->mediaTagName, kMaxTagName) || !within(m->messageExt, kMaxMessageExt) ||
        !within(m->messageAction, kMaxMessageExt) || !linkLimitsHold(f))
        return nullptr;
    return m;
}

}  // namespace chirra
