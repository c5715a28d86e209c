/*
 * Builds share objects from loose values and converts the composite card to and from a dictionary.
 * The plain factories move their arguments into a new object without checking them and leave other
 * fields at their defaults. objectWithDictionary does check: it collects the values first and only
 * then calls objectWithLayoutType, so a refusal leaves no half-built object. toDictionary writes
 * the keys that objectWithDictionary reads, so a key has to change in both.
 */
#include "sdk/lumo/LumoApi/LumoApiObject.h"

namespace lumo {

using platform::Value;

std::shared_ptr<LumoApiTextObject> LumoApiTextObject::objectWithText(Str text) {
    auto o = std::make_shared<LumoApiTextObject>();
    o->text = std::move(text);
    return o;
}

std::shared_ptr<LumoApiWebImageObject> LumoApiWebImageObject::objectWithPreviewImageURL(URLText url, Str title,
                                                                                        Str description) {
    auto o = std::make_shared<LumoApiWebImageObject>();
    o->previewImageURL = std::move(url);
    o->title = std::move(title);
    o->description = std::move(description);
    return o;
}

std::shared_ptr<LumoApiPayObject> LumoApiPayObject::objectWithOrderNo(Str orderNo, Str appInfo) {
    auto o = std::make_shared<LumoApiPayObject>();
    o->OrderNo = std::move(orderNo);
    o->AppInfo = std::move(appInfo);
    return o;
}

std::shared_ptr<LumoApiCommonContentObject> LumoApiCommonContentObject::objectWithLayoutType(
    uint32_t layout, std::optional<std::vector<std::string>> texts, std::optional<std::vector<platform::Data>> pictures,
    Bytes preview) {
    auto o = std::make_shared<LumoApiCommonContentObject>();
    o->layoutType = layout;
    o->textArray = std::move(texts);
    o->pictureDataArray = std::move(pictures);
    o->previewImageData = std::move(preview);
    return o;
}

std::shared_ptr<LumoApiCommonContentObject> LumoApiCommonContentObject::objectWithDictionary(const Value& d) {
    if (!d.isDictionary()) return nullptr;
    const Value& texts = d["textArray"];
    const Value& pictures = d["pictureArray"];
    // One list is enough. The test is for presence, so an empty array passes.
    if (texts.isNull() && pictures.isNull()) return nullptr;
    std::optional<std::vector<std::string>> textList;
    std::optional<std::vector<platform::Data>> pictureList;
    if (!texts.isNull()) {
        const auto* a = texts.arrayIf();
        if (!a) return nullptr;
        // Set before the loop so that an empty array becomes an empty list, not an absent one;
        // toDictionary then writes the key again.
        textList.emplace();
        for (const auto& t : *a) {
            const auto* s = t.stringIf();
            // A single element of the wrong kind refuses the whole dictionary.
            if (!s) return nullptr;
            textList->push_back(*s);
        }
    }
    if (!pictures.isNull()) {
        const auto* a = pictures.arrayIf();
        if (!a) return nullptr;
        pictureList.emplace();
        for (const auto& p : *a) {
            const auto* bytes = p.dataIf();
            if (!bytes) return nullptr;
            pictureList->push_back(*bytes);
        }
    }
    // The key is optional and 0 is also the field's own default, but a value that asInt64 cannot
    // give as a number refuses the dictionary.
    uint32_t layout = 0;
    if (const Value& l = d["layoutType"]; !l.isNull()) {
        auto n = l.asInt64();
        if (!n) return nullptr;
        layout = static_cast<uint32_t>(*n);
    }
    Bytes preview;
    // The key has a small "i" in "image", unlike the field previewImageData; toDictionary spells
    // it the same way.
    if (const Value& p = d["previewimageData"]; !p.isNull()) {
        const auto* bytes = p.dataIf();
        if (!bytes) return nullptr;
        preview = *bytes;
    }
    return objectWithLayoutType(layout, std::move(textList), std::move(pictureList), std::move(preview));
}

// Absent lists and an absent preview leave out their keys, while layoutType is always written. An
// object with neither list thus gives a dictionary that objectWithDictionary refuses. title,
// description and cflag are not carried.
Value LumoApiCommonContentObject::toDictionary() const {
    Value::Dictionary d;
    if (textArray) {
        Value::Array a;
        for (const auto& t : *textArray) a.emplace_back(t);
        d["textArray"] = Value(std::move(a));
    }
    if (pictureDataArray) {
        Value::Array a;
        for (const auto& p : *pictureDataArray) a.emplace_back(p);
        d["pictureArray"] = Value(std::move(a));
    }
    // int64_t holds every uint32_t value, so 4294967295 stays positive and casts back to the same
    // number.
    d["layoutType"] = Value(static_cast<int64_t>(layoutType));
    if (previewImageData) d["previewimageData"] = Value(*previewImageData);
    return Value(std::move(d));
}

std::shared_ptr<LumoApiWPAObject> LumoApiWPAObject::objectWithUin(Str uin) {
    auto o = std::make_shared<LumoApiWPAObject>();
    o->uin = std::move(uin);
    return o;
}

// Sets openID alone; subID and remark stay absent until the caller fills them.
std::shared_ptr<LumoApiAddFriendObject> LumoApiAddFriendObject::objecWithOpenID(Str openID) {
    auto o = std::make_shared<LumoApiAddFriendObject>();
    o->openID = std::move(openID);
    return o;
}

std::shared_ptr<LumoApiGameConsortiumBindingGroupObject> LumoApiGameConsortiumBindingGroupObject::
    objectWithGameConsortium(Str signature, Str unionid, Str zoneID, Str appDisplayName) {
    auto o = std::make_shared<LumoApiGameConsortiumBindingGroupObject>();
    o->signature = std::move(signature);
    o->unionid = std::move(unionid);
    o->zoneID = std::move(zoneID);
    o->appDisplayName = std::move(appDisplayName);
    return o;
}

std::shared_ptr<LumoApiGroupChatObject> LumoApiGroupChatObject::objectWithGroup(Str groupID) {
    auto o = std::make_shared<LumoApiGroupChatObject>();
    o->groupID = std::move(groupID);
    return o;
}

}  // namespace lumo
