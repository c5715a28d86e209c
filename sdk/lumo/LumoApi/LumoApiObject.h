// The share objects: the values that say what is handed to the Lumo messenger (a text, an image or
// file with its bytes, a link of some kind, a composite card, a payment order, a chat, a friend
// request, a guild binding, a group-tribe image). They only hold values; the send flow decides by
// class what a share needs and the URL converter checks them and turns them into the messenger's
// URL. A factory called on a subclass yields that subclass.
//
// URL fields hold the URL's absolute text.
#pragma once

#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "platform/core/Value.h"

namespace lumo {

using Bytes = std::optional<platform::Data>;
using Str = std::optional<std::string>;
using URLText = std::optional<std::string>;

// Base of the share objects and itself a valid kind in the archive. Its virtual members make the
// hierarchy polymorphic, which the dynamic_cast in isKind and in the archive coder depends on.
class LumoApiObject {
public:
    virtual ~LumoApiObject() = default;
    // The class name (an object is "exactly" of a class when this matches).
    virtual const char* className() const { return "LumoApiObject"; }
    static std::shared_ptr<LumoApiObject> make() { return std::make_shared<LumoApiObject>(); }

    // Str separates absent (nullopt) from empty, here and in the subclasses. title and description
    // are the two fields the archive coder writes for every object.
    Str title;
    Str description;
    // Not archived, so a decoded object has 0 here again.
    uint64_t cflag = 0;
    void setCflag(uint64_t value) { cflag = value; }
};

// Compares the name's characters, not its address, and gives false for null. An image is exactly a
// LumoApiImageObject but not exactly a LumoApiExtendObject, though isKind accepts it as both. T
// needs a kName, which LumoApiObject itself lacks.
template <class T>
bool isExactly(const std::shared_ptr<LumoApiObject>& o) {
    return o && std::string(o->className()) == T::kName;
}
// True for T and for classes derived from it; a null pointer gives false, since dynamic_cast of
// null is null.
template <class T>
bool isKind(const std::shared_ptr<LumoApiObject>& o) {
    return dynamic_cast<T*>(o.get()) != nullptr;
}

// Defines kName and className() from one token so that they cannot differ. A subclass that omits
// it inherits its parent's name and passes isExactly for the parent. Some of these names are also
// written as "objectType" in archives, so renaming such a class makes its older archives
// undecodable. Use it in the public section.
#define LUMO_OBJECT_CLASS(Name)                                  \
    static constexpr const char* kName = #Name;                  \
    const char* className() const override { return kName; }

class LumoApiTextObject : public LumoApiObject {
public:
    LUMO_OBJECT_CLASS(LumoApiTextObject)
    static std::shared_ptr<LumoApiTextObject> objectWithText(Str text);
    Str text;
};

// Raw bytes with a preview, and the parent of the image and file kinds. In the archive coder the
// whole family shares one branch.
class LumoApiExtendObject : public LumoApiObject {
public:
    LUMO_OBJECT_CLASS(LumoApiExtendObject)
    Bytes data;
    Bytes previewImageData;
    // Left out by the archive coder, so a decoded object has no list even if the sender set one.
    std::optional<std::vector<platform::Data>> imageDataArray;

    // The receiving class's object with the four (five) values set.
    template <class Self = LumoApiExtendObject>
    static std::shared_ptr<Self> objectWithData(Bytes data, Bytes preview, Str title, Str description,
                                                std::optional<std::vector<platform::Data>> list = std::nullopt) {
        // Self decides the created class, and every field set here belongs to LumoApiExtendObject
        // or its base. Fields that a subclass adds, such as fileName, are set by the caller
        // afterwards.
        auto o = std::make_shared<Self>();
        o->data = std::move(data);
        o->previewImageData = std::move(preview);
        o->title = std::move(title);
        o->description = std::move(description);
        o->imageDataArray = std::move(list);
        return o;
    }
};

// Gives a subclass its own objectWithData. Without it, a call on LumoApiImageObject would use the
// inherited template with its default Self and create a LumoApiExtendObject. The qualified call
// inside reaches the base template instead of the function being defined.
#define LUMO_EXTEND_FACTORY(Self)                                                                                 \
    static std::shared_ptr<Self> objectWithData(Bytes data, Bytes preview, Str title, Str description,           \
                                                std::optional<std::vector<platform::Data>> list = std::nullopt) { \
        return LumoApiExtendObject::objectWithData<Self>(std::move(data), std::move(preview), std::move(title),   \
                                                         std::move(description), std::move(list));                \
    }

class LumoApiImageObject : public LumoApiExtendObject {
public:
    LUMO_OBJECT_CLASS(LumoApiImageObject)
    LUMO_EXTEND_FACTORY(LumoApiImageObject)
};

// As a LumoApiImageObject by inheritance it passes isKind for images and is archived under that
// name, which drops bid and bname. Only isExactly or className() tells the two apart.
class LumoApiGroupTribeImageObject : public LumoApiImageObject {
public:
    LUMO_OBJECT_CLASS(LumoApiGroupTribeImageObject)
    LUMO_EXTEND_FACTORY(LumoApiGroupTribeImageObject)
    Str bid;
    Str bname;
};

// Archived as a LumoApiExtendObject, so data and preview survive but fileName does not.
class LumoApiFileObject : public LumoApiExtendObject {
public:
    LUMO_OBJECT_CLASS(LumoApiFileObject)
    LUMO_EXTEND_FACTORY(LumoApiFileObject)
    Str fileName;
};

// Derives from the base and not from the image class, because it has a URL and no bytes;
// isKind<LumoApiImageObject> is false for it.
class LumoApiWebImageObject : public LumoApiObject {
public:
    LUMO_OBJECT_CLASS(LumoApiWebImageObject)
    static std::shared_ptr<LumoApiWebImageObject> objectWithPreviewImageURL(URLText url, Str title, Str description);
    URLText previewImageURL;
};

class LumoApiResultObject : public LumoApiObject {
public:
    LUMO_OBJECT_CLASS(LumoApiResultObject)
    Str errorDescription;
    Str error;
    // Unlike error and errorDescription, this is not archived.
    Str extendInfo;
};

// targetContentType: 0 plain link, 1 audio, 2 video, 3 news (any other value travels as "unknown").
class LumoApiURLObject : public LumoApiObject {
public:
    LUMO_OBJECT_CLASS(LumoApiURLObject)
    int32_t targetContentType = 0;
    URLText url;
    // The preview comes either as bytes or as a URL, and each long factory fills one of the two.
    // The archive coder keeps the bytes only.
    Bytes previewImageData;
    URLText previewImageURL;

    // The short form leaves targetContentType at 0 whatever Self is; the longer forms below call
    // it and then set kind.
    template <class Self = LumoApiURLObject>
    static std::shared_ptr<Self> objectWithURL(URLText url) {
        auto o = std::make_shared<Self>();
        o->url = std::move(url);
        return o;
    }
    template <class Self = LumoApiURLObject>
    static std::shared_ptr<Self> objectWithURL(URLText url, Str title, Str description, Bytes preview, int32_t kind) {
        auto o = objectWithURL<Self>(std::move(url));
        o->title = std::move(title);
        o->description = std::move(description);
        o->previewImageData = std::move(preview);
        o->targetContentType = kind;
        return o;
    }
    // Differs from the overload above only in the preview's type, so a bare std::nullopt as
    // preview is ambiguous between them; pass a typed Bytes or URLText.
    template <class Self = LumoApiURLObject>
    static std::shared_ptr<Self> objectWithURL(URLText url, Str title, Str description, URLText previewURL,
                                               int32_t kind) {
        auto o = objectWithURL<Self>(std::move(url));
        o->title = std::move(title);
        o->description = std::move(description);
        o->previewImageURL = std::move(previewURL);
        o->targetContentType = kind;
        return o;
    }
    // The flash URL of audio and video objects (nothing for the others).
    virtual URLText flashURLText() const { return std::nullopt; }
};

// Gives the preview URL a type of its own, so that the four-argument factories below are told
// apart from the Bytes ones. A bare std::nullopt does not convert to this struct and therefore
// selects the Bytes form.
struct PreviewURL {
    URLText url;
};

// Adds factories that create Self with targetContentType fixed to Kind, so class and number agree.
// Declaring objectWithURL here hides the base overloads, including the one that takes just a URL;
// reached through LumoApiURLObject::objectWithURL<Self>, that one leaves the type at 0.
#define LUMO_URL_KIND(Self, Kind)                                                                               \
    static constexpr int32_t kKind = Kind;                                                                      \
    static std::shared_ptr<Self> objectWithURL(URLText url, Str title, Str description, Bytes preview) {        \
        return LumoApiURLObject::objectWithURL<Self>(std::move(url), std::move(title), std::move(description), \
                                                     std::move(preview), Kind);                                 \
    }                                                                                                           \
    static std::shared_ptr<Self> objectWithURL(URLText url, Str title, Str description, PreviewURL preview) {   \
        return LumoApiURLObject::objectWithURL<Self>(std::move(url), std::move(title), std::move(description), \
                                                     std::move(preview.url), Kind);                             \
    }

class LumoApiAudioObject : public LumoApiURLObject {
public:
    LUMO_OBJECT_CLASS(LumoApiAudioObject)
    LUMO_URL_KIND(LumoApiAudioObject, 1)
    URLText flashURL;
    // Lets code that holds a LumoApiURLObject read the flash URL without a cast. The factories do
    // not set flashURL and the archive coder does not write it.
    URLText flashURLText() const override { return flashURL; }
};

class LumoApiVideoObject : public LumoApiURLObject {
public:
    LUMO_OBJECT_CLASS(LumoApiVideoObject)
    LUMO_URL_KIND(LumoApiVideoObject, 2)
    URLText flashURL;
    URLText flashURLText() const override { return flashURL; }
};

class LumoApiNewsObject : public LumoApiURLObject {
public:
    LUMO_OBJECT_CLASS(LumoApiNewsObject)
    LUMO_URL_KIND(LumoApiNewsObject, 3)
};

// Like the other classes below that derive directly from LumoApiObject, it is archived under the
// base name, so OrderNo and AppInfo are lost there.
class LumoApiPayObject : public LumoApiObject {
public:
    LUMO_OBJECT_CLASS(LumoApiPayObject)
    static std::shared_ptr<LumoApiPayObject> objectWithOrderNo(Str orderNo, Str appInfo);
    Str OrderNo;
    Str AppInfo;
};

// A composite card whose content travels through toDictionary and objectWithDictionary, since the
// archive coder has no branch for it. Both lists are optional so that a missing list differs from
// an empty one.
class LumoApiCommonContentObject : public LumoApiObject {
public:
    LUMO_OBJECT_CLASS(LumoApiCommonContentObject)
    uint32_t layoutType = 0;
    Bytes previewImageData;
    std::optional<std::vector<std::string>> textArray;
    std::optional<std::vector<platform::Data>> pictureDataArray;

    static std::shared_ptr<LumoApiCommonContentObject> objectWithLayoutType(
        uint32_t layout, std::optional<std::vector<std::string>> texts,
        std::optional<std::vector<platform::Data>> pictures, Bytes preview);
    // Null when neither list is present or a value is of the wrong kind.
    static std::shared_ptr<LumoApiCommonContentObject> objectWithDictionary(const platform::Value& dictionary);
    platform::Value toDictionary() const;
};

class LumoApiWPAObject : public LumoApiObject {
public:
    LUMO_OBJECT_CLASS(LumoApiWPAObject)
    static std::shared_ptr<LumoApiWPAObject> objectWithUin(Str uin);
    Str uin;
};

// The factory takes openID only; subID and remark are optional extras that the caller assigns.
class LumoApiAddFriendObject : public LumoApiObject {
public:
    LUMO_OBJECT_CLASS(LumoApiAddFriendObject)
    static std::shared_ptr<LumoApiAddFriendObject> objecWithOpenID(Str openID);
    Str openID;
    Str subID;
    Str remark;
};

// The four strings are optional and stored as given, so an absent one shows up only where the
// object is consumed.
class LumoApiGameConsortiumBindingGroupObject : public LumoApiObject {
public:
    LUMO_OBJECT_CLASS(LumoApiGameConsortiumBindingGroupObject)
    static std::shared_ptr<LumoApiGameConsortiumBindingGroupObject> objectWithGameConsortium(Str signature,
                                                                                             Str unionid, Str zoneID,
                                                                                             Str appDisplayName);
    Str signature;
    Str unionid;
    Str zoneID;
    Str appDisplayName;
};

class LumoApiGroupChatObject : public LumoApiObject {
public:
    LUMO_OBJECT_CLASS(LumoApiGroupChatObject)
    static std::shared_ptr<LumoApiGroupChatObject> objectWithGroup(Str groupID);
    Str groupID;
};

}  // namespace lumo
