/*
 * Turns share messages into keyed archives and back, opens messenger URLs, and codes text as
 * base64. A message archives its object as a second, complete archive stored as bytes: the
 * message's encoder wraps the object in a coder, which writes a kind name and then that kind's
 * fields. Decoding takes the same path backwards and creates an empty object from the kind name
 * before filling it, so keys and kind names must agree on both sides. The message and object
 * decoders answer bad input with an empty result, not with null. The base64 pair at the end shares
 * one alphabet, from which the decoder builds its lookup table on first use.
 */
#include "sdk/lumo/LumoApi/LumoApiMessage.h"

#include <array>

#include "platform/text/Unicode.h"
#include "platform/ui/Application.h"
#include "sdk/lumo/LumoApi/LumoApiLog.h"
#include "sdk/lumo/LumoApi/LumoApiURL.h"
#include "sdk/lumo/LumoApi/LumoShareSettings.h"

namespace lumo {

using platform::Value;

namespace {

// An absent string becomes a null Value while an empty one stays a string, so the two remain
// distinct in the archive.
Value text(const Str& s) { return s ? Value(*s) : Value(); }
Value bytes(const Bytes& b) { return b ? Value(*b) : Value(); }

// The key is written even without a URL, then with a null Value instead of a record holding an
// empty text.
void encodeURL(platform::KeyedArchiver& c, const URLText& url, std::string_view key) {
    if (url)
        c.encodeObject(std::make_shared<const LumoURLRecord>(*url), key);
    else
        c.encodeObject(Value(), key);
}

// Without a decoded record the URL is absent, not an empty text. Whether the rest of the object is
// kept is settled by the c.error() check at the end of LumoApiObjectCoderImpl::initWithCoder.
URLText decodeURL(platform::KeyedUnarchiver& c, std::string_view key) {
    auto record = c.decodeObjectOfClass<LumoURLRecord>(key);
    return record ? URLText(record->text) : std::nullopt;
}

// The archive's kind name of an object: the first match, most specific kinds first.
const char* archivedKind(const std::shared_ptr<LumoApiObject>& o) {
    if (isKind<LumoApiTextObject>(o)) return LumoApiTextObject::kName;
    // Must come before the extend test: LumoApiImageObject derives from LumoApiExtendObject, so
    // the other order would archive an image as a plain extend object. A
    // LumoApiGroupTribeImageObject also matches here and comes back as a LumoApiImageObject
    // without its bid and bname.
    if (isKind<LumoApiImageObject>(o)) return LumoApiImageObject::kName;
    if (isKind<LumoApiExtendObject>(o)) return LumoApiExtendObject::kName;
    // Audio, video and news derive from LumoApiURLObject, so they are tested before it; otherwise
    // their class would be lost on decoding.
    if (isKind<LumoApiAudioObject>(o)) return LumoApiAudioObject::kName;
    if (isKind<LumoApiVideoObject>(o)) return LumoApiVideoObject::kName;
    if (isKind<LumoApiNewsObject>(o)) return LumoApiNewsObject::kName;
    if (isKind<LumoApiURLObject>(o)) return LumoApiURLObject::kName;
    if (isKind<LumoApiResultObject>(o)) return LumoApiResultObject::kName;
    // Classes without a test above, such as LumoApiPayObject or LumoApiWebImageObject, end here,
    // and only their title and description are archived.
    return "LumoApiObject";
}

// Inverse of archivedKind: a name returned there needs a branch here, or the object decodes to
// nothing. Names must match exactly; an unknown one gives null, which initWithCoder passes on as a
// coder without an object.
std::shared_ptr<LumoApiObject> emptyOfKind(const std::string& kind) {
    if (kind == LumoApiTextObject::kName) return std::make_shared<LumoApiTextObject>();
    if (kind == LumoApiImageObject::kName) return std::make_shared<LumoApiImageObject>();
    if (kind == LumoApiExtendObject::kName) return std::make_shared<LumoApiExtendObject>();
    if (kind == LumoApiAudioObject::kName) return std::make_shared<LumoApiAudioObject>();
    if (kind == LumoApiVideoObject::kName) return std::make_shared<LumoApiVideoObject>();
    if (kind == LumoApiNewsObject::kName) return std::make_shared<LumoApiNewsObject>();
    if (kind == LumoApiURLObject::kName) return std::make_shared<LumoApiURLObject>();
    if (kind == LumoApiResultObject::kName) return std::make_shared<LumoApiResultObject>();
    if (kind == "LumoApiObject") return std::make_shared<LumoApiObject>();
    return nullptr;
}

}  // namespace

// ---------------------------------------------------------------- URL record

void LumoURLRecord::encodeWithCoder(platform::KeyedArchiver& c) const {
    c.encodeObject(Value(), "NS.base");
    c.encodeObject(Value(text), "NS.relative");
}

std::shared_ptr<LumoURLRecord> LumoURLRecord::initWithCoder(platform::KeyedUnarchiver& c) {
    auto relative = c.decodeStringForKey("NS.relative");
    // The text is required, whereas "NS.base" is not read at all.
    if (!relative) return nullptr;
    return std::make_shared<LumoURLRecord>(*relative);
}

// ---------------------------------------------------------------- object coder

std::vector<std::string> LumoApiObjectCoderImpl::knownClasses() { return {kClassName, LumoURLRecord::kClassName}; }

void LumoApiObjectCoderImpl::encodeWithCoder(platform::KeyedArchiver& c) const {
    // Without an object nothing is written, not even "objectType"; initWithCoder answers that
    // missing key with a coder whose obj is null.
    if (!obj) return;
    const std::string kind = archivedKind(obj);
    c.encodeObject(Value(kind), "objectType");
    c.encodeInt32(1, "ApiVersion");
    c.encodeObject(text(obj->title), "title");
    c.encodeObject(text(obj->description), "description");
    // The four branches cover separate class families, so at most one matches: an image takes the
    // extend branch, and audio, video and news take the URL branch. A field added here needs its
    // counterpart in initWithCoder under the same key.
    if (auto* t = dynamic_cast<LumoApiTextObject*>(obj.get())) {
        c.encodeObject(text(t->text), "text");
    } else if (auto* e = dynamic_cast<LumoApiExtendObject*>(obj.get())) {
        c.encodeObject(bytes(e->data), "data");
        c.encodeObject(bytes(e->previewImageData), "previewImageData");
    } else if (auto* u = dynamic_cast<LumoApiURLObject*>(obj.get())) {
        c.encodeInt32(u->targetContentType, "targetContentType");
        encodeURL(c, u->url, "url");
        c.encodeObject(bytes(u->previewImageData), "previewImageData");
    } else if (auto* r = dynamic_cast<LumoApiResultObject*>(obj.get())) {
        c.encodeObject(text(r->error), "error");
        c.encodeObject(text(r->errorDescription), "errorDescription");
    }
}

// Returns a coder on every path, so callers have to test obj and not the pointer itself.
std::shared_ptr<LumoApiObjectCoderImpl> LumoApiObjectCoderImpl::initWithCoder(platform::KeyedUnarchiver& c) {
    auto coder = std::make_shared<LumoApiObjectCoderImpl>();
    const auto kind = c.decodeStringForKey("objectType");
    if (!kind) return coder;
    coder->obj = emptyOfKind(*kind);
    // An unknown kind leaves obj null, while a version below 1 leaves an object of the right kind
    // with its fields at their defaults.
    if (!coder->obj || c.decodeInt32ForKey("ApiVersion") < 1) return coder;
    auto& o = *coder->obj;
    o.title = c.decodeStringForKey("title");
    o.description = c.decodeStringForKey("description");
    if (auto* t = dynamic_cast<LumoApiTextObject*>(&o)) {
        t->text = c.decodeStringForKey("text");
    } else if (auto* e = dynamic_cast<LumoApiExtendObject*>(&o)) {
        e->data = c.decodeDataForKey("data");
        e->previewImageData = c.decodeDataForKey("previewImageData");
    } else if (auto* u = dynamic_cast<LumoApiURLObject*>(&o)) {
        u->targetContentType = c.decodeInt32ForKey("targetContentType");
        u->url = decodeURL(c, "url");
        u->previewImageData = c.decodeDataForKey("previewImageData");
    } else if (auto* r = dynamic_cast<LumoApiResultObject*>(&o)) {
        r->error = c.decodeStringForKey("error");
        r->errorDescription = c.decodeStringForKey("errorDescription");
    }
    // Errors are looked at once, after the fields have been read. The partly filled object is then
    // dropped for a fresh coder with a null obj, so no caller sees half a share.
    if (c.error()) return std::make_shared<LumoApiObjectCoderImpl>();
    return coder;
}

// ---------------------------------------------------------------- message

void LumoApiMessage::encodeWithCoder(platform::KeyedArchiver& c) const {
    c.encodeInt32(1, "ApiVersion");
    c.encodeInt32(static_cast<int32_t>(type), "type");
    // The object gets an archive of its own, stored as one data value. For a null object that
    // archive has no "objectType", so the message reads back with a null object as well.
    auto inner = platform::KeyedArchiver::archivedDataWithRootObject(
        std::static_pointer_cast<const platform::Coding>(std::make_shared<LumoApiObjectCoderImpl>(object)));
    c.encodeObject(inner ? Value(*inner) : Value(), "object");
}

std::shared_ptr<LumoApiMessage> LumoApiMessage::initWithCoder(platform::KeyedUnarchiver& c) {
    auto message = std::make_shared<LumoApiMessage>();
    // A version below 1 gives a message of type 0 without an object, the same result as the error
    // check at the end.
    if (c.decodeInt32ForKey("ApiVersion") < 1) return message;
    // Going through int64_t extends the sign: a type of 2^64 - 1 is stored as the int32 value -1
    // and reads back as 2^64 - 1. Small types such as 5 are unaffected.
    message->type = static_cast<uint64_t>(static_cast<int64_t>(c.decodeInt32ForKey("type")));
    if (auto inner = c.decodeDataForKey("object")) {
        // knownClasses has to name the record class too, because the archive of a URL object nests
        // a LumoURLRecord. If the inner archive yields no coder, the message keeps its type and
        // has a null object.
        if (auto coder = platform::KeyedUnarchiver::unarchivedObjectOfClass<LumoApiObjectCoderImpl>(
                *inner, nullptr, platform::KeyedArchiver::kRootKey, LumoApiObjectCoderImpl::knownClasses()))
            message->object = coder->obj;
    }
    if (c.error()) return std::make_shared<LumoApiMessage>();
    return message;
}

// ---------------------------------------------------------------- utilities

std::shared_ptr<LumoApiMessage> LumoApiMessageUtil::messageWithURL(const std::string& url) {
    return LumoApiMessageAndUrlConverter::messageWithUrl(url);
}

std::optional<std::string> LumoApiMessageUtil::URLWithMessage(const std::shared_ptr<LumoApiMessage>& message) {
    return LumoApiMessageAndUrlConverter::urlWithMessage(message);
}

bool LumoOpenApiUtility::canOpenURL(const std::optional<std::string>& url) {
    return url && platform::ui::Application::shared()->canOpenURL(*url);
}

int32_t LumoOpenApiUtility::openURL(const std::optional<std::string>& url) {
    if (!url) return -1;
    // The null test above has to come first, since the log line dereferences url. A refusal by the
    // platform's openURL below returns -1 without a log line.
    if (!canOpenURL(url)) {
        LUMO_API_LOG("unable to open url:%s", url->c_str());
        return -1;
    }
    return platform::ui::Application::shared()->openURL(*url) ? 0 : -1;
}

std::string LumoOpenApiUtility::urlStringWithLumoUinsArray(const std::vector<std::string>& uins) {
    std::string out = LumoShareSettings::current().presenceBase + "/getonline?Type=1&";
    // The last number gets its colon too: {"10001", "10002"} ends the query with "10001:10002:".
    // Pass the same vector to dictionaryWithReturnString, which matches states to accounts by
    // position.
    for (const auto& uin : uins) out += uin + ":";
    return out;
}

std::map<std::string, std::string> LumoOpenApiUtility::dictionaryWithReturnString(
    const std::string& reply, const std::vector<std::string>& uins) {
    std::map<std::string, std::string> out;
    std::vector<std::string> pieces;
    size_t start = 0;
    while (true) {
        const size_t at = reply.find(';', start);
        pieces.push_back(reply.substr(start, at == std::string::npos ? std::string::npos : at - start));
        if (at == std::string::npos) break;
        start = at + 1;
    }
    if (pieces.size() == 1) return out;
    // The piece after the last ";" is not read. For {"10001", "10002"}, "abcdefghi=1;abcdefghi=0;"
    // splits into three pieces, of which the first gives "YES" for 10001 and the second "NO" for
    // 10002. Surplus pieces or accounts are ignored.
    for (size_t i = 0; i + 1 < pieces.size() && i < uins.size(); ++i) {
        // Ten characters of the account's own before its state (counted in UTF-16 units).
        const std::u16string piece = platform::utf8ToUTF16(pieces[i]);
        // An account whose piece is too short, or whose state is neither "0" nor "1", gets no
        // entry, so callers must tell a missing key from "NO".
        if (piece.size() < 10) continue;
        const std::u16string rest = piece.substr(10);
        if (rest == u"0") out[uins[i]] = "NO";
        else if (rest == u"1") out[uins[i]] = "YES";
    }
    return out;
}

std::optional<std::string> LumoOpenApiUtility::base64EncodedStringWithData(const platform::Data& data) {
    return LumoApiBase64Encode(data.data(), data.size());
}

// An absent text stays absent and an empty one encodes to "". LumoApiBase64Decode refuses "", so
// an empty text gives nothing on the way back.
std::optional<std::string> LumoOpenApiUtility::base64EncodedStringWithUTF8String(const std::optional<std::string>& t) {
    if (!t) return std::nullopt;
    return LumoApiBase64Encode(reinterpret_cast<const uint8_t*>(t->data()), t->size());
}

std::optional<platform::Data> LumoOpenApiUtility::dataWithBase64EncodedString(const std::string& t) {
    return LumoApiBase64Decode(t.data(), t.size());
}

std::optional<std::string> LumoOpenApiUtility::UTF8StringWithBase64String(const std::string& t) {
    auto bytes = LumoApiBase64Decode(t.data(), t.size());
    if (!bytes) return std::nullopt;
    std::string out(bytes->begin(), bytes->end());
    // Base64 can carry any bytes, so the result is checked before it is handed out as text.
    if (!platform::isValidUTF8(out)) return std::nullopt;
    return out;
}

// ---------------------------------------------------------------- base64

namespace {
constexpr char kAlphabet[] = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";
}

std::string LumoApiBase64Encode(const uint8_t* in, size_t length) {
    std::string out;
    // Rounds up to whole groups of three bytes, each giving four characters: 4 bytes need (4 + 2)
    // / 3 * 4 = 8.
    out.reserve((length + 2) / 3 * 4);
    size_t i = 0;
    // Three bytes form a 24-bit number that is cut into four 6-bit indexes, high bits first: "Man"
    // is 0x4D616E, which gives 19, 22, 5 and 46, hence "TWFu".
    for (; i + 3 <= length; i += 3) {
        const uint32_t v = (uint32_t(in[i]) << 16) | (uint32_t(in[i + 1]) << 8) | in[i + 2];
        out += kAlphabet[(v >> 18) & 63];
        out += kAlphabet[(v >> 12) & 63];
        out += kAlphabet[(v >> 6) & 63];
        out += kAlphabet[v & 63];
    }
    // One or two bytes may be left over. Their missing low bits are zero and "=" fills the group
    // to four characters: "M" gives "TQ==" and "Ma" gives "TWE=".
    if (length - i == 1) {
        const uint32_t v = uint32_t(in[i]) << 16;
        out += kAlphabet[(v >> 18) & 63];
        out += kAlphabet[(v >> 12) & 63];
        out += "==";
    } else if (length - i == 2) {
        const uint32_t v = (uint32_t(in[i]) << 16) | (uint32_t(in[i + 1]) << 8);
        out += kAlphabet[(v >> 18) & 63];
        out += kAlphabet[(v >> 12) & 63];
        out += kAlphabet[(v >> 6) & 63];
        out += '=';
    }
    return out;
}

std::optional<platform::Data> LumoApiBase64Decode(const char* text, size_t length) {
    static const auto table = [] {
        std::array<int16_t, 256> t{};
        t.fill(-1);
        for (int i = 0; i < 64; ++i) t[static_cast<uint8_t>(kAlphabet[i])] = static_cast<int16_t>(i);
        // Padding counts as a character of value zero, so it helps to reach the multiple of four
        // and yields zero bytes that are cut off at the end.
        t['='] = 0;
        return t;
    }();
    if (!text) return std::nullopt;
    size_t count = 0;
    for (size_t i = 0; i < length; ++i)
        if (table[static_cast<uint8_t>(text[i])] >= 0) ++count;
    // Counted before decoding starts: "TQ" has 2 characters and is refused, "TQ==" has 4 and
    // passes. Past this line at least one full group exists.
    if (count == 0 || count % 4 != 0) return std::nullopt;
    platform::Data out;
    out.reserve(count / 4 * 3);
    uint32_t group = 0;
    int filled = 0;
    char third = 0, fourth = 0;
    for (size_t i = 0; i < length; ++i) {
        const char ch = text[i];
        const int16_t v = table[static_cast<uint8_t>(ch)];
        if (v < 0) continue;
        group = (group << 6) | static_cast<uint32_t>(v);
        // Later groups overwrite both characters, so after the loop they describe the final group.
        if (filled == 2) third = ch;
        if (filled == 3) fourth = ch;
        if (++filled == 4) {
            out.push_back(static_cast<uint8_t>(group >> 16));
            out.push_back(static_cast<uint8_t>(group >> 8));
            out.push_back(static_cast<uint8_t>(group));
            group = 0;
            filled = 0;
        }
    }
    // The third character is tested first, because with "==" the fourth is "=" as well. "TQ=="
    // decodes to 4D 00 00 and loses two bytes; "TWE=" loses one. With at least one group pushed,
    // out holds three bytes or more and the subtraction cannot wrap.
    if (third == '=')
        out.resize(out.size() - 2);
    else if (fourth == '=')
        out.resize(out.size() - 1);
    return out;
}

}  // namespace lumo
