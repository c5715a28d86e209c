// The named pasteboards the Lumo messenger reads beside a share URL, and the plug-in record by which
// this application registers itself with the messenger at launch.
//
// Values are keyed archives. A list (`LumoDataArray`) archives each element on its own, so one
// damaged element reads back as the null object in its place. The pasteboards are persistent and
// shared with the messenger; nothing here logs their contents.
#pragma once

#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include "platform/storage/KeyedArchive.h"

namespace lumo {

class LumoPluginMetadata : public platform::Coding {
public:
    static constexpr const char* kClassName = "LumoPluginMetadata";
    int32_t ApiVersion = 1;
    std::optional<std::string> scheme, displayName, bundleIdentifier, version;
    std::map<std::string, platform::Data> iconFiles;

    std::string classNameForArchiver() const override { return kClassName; }
    void encodeWithCoder(platform::KeyedArchiver& coder) const override;
    static std::shared_ptr<LumoPluginMetadata> initWithCoder(platform::KeyedUnarchiver& coder);
    std::string description() const;
};

// An advertisement entry the messenger keeps on the ad-items pasteboard. Its target address is
// archived as its text. A record whose "version" is not 1 reads back empty.
class LumoApiAdItem : public platform::Coding {
public:
    static constexpr const char* kClassName = "LumoApiAdItem";
    std::optional<std::string> title, description;
    std::optional<platform::Data> imageData;
    std::optional<std::string> target;

    std::string classNameForArchiver() const override { return kClassName; }
    void encodeWithCoder(platform::KeyedArchiver& coder) const override;
    static std::shared_ptr<LumoApiAdItem> initWithCoder(platform::KeyedUnarchiver& coder);
};

// A list whose elements are kept as their own archives (nothing where an element gave no archive).
class LumoDataArray : public platform::Coding {
public:
    static constexpr const char* kClassName = "LumoDataArray";
    using Element = std::optional<platform::Data>;

    static std::shared_ptr<LumoDataArray> arrayWithObjectArray(const std::vector<std::shared_ptr<const platform::Coding>>& list);
    int32_t count() const { return static_cast<int32_t>(elements_.size()); }
    void addObject(const std::shared_ptr<const platform::Coding>& object);
    bool replaceObjectAtIndex(int64_t index, const std::shared_ptr<const platform::Coding>& object);
    bool removeObjectAtIndex(int64_t index);
    void removeAllObjects() { elements_.clear(); }
    const std::vector<Element>& elements() const { return elements_; }
    // Each element decoded as T; nullptr in the place of one that does not decode.
    template <class T>
    std::vector<std::shared_ptr<T>> objectArray() const {
        std::vector<std::shared_ptr<T>> out;
        for (const auto& e : elements_)
            out.push_back(e ? platform::KeyedUnarchiver::unarchivedObjectOfClass<T>(*e) : nullptr);
        return out;
    }

    std::string classNameForArchiver() const override { return kClassName; }
    void encodeWithCoder(platform::KeyedArchiver& coder) const override;
    static std::shared_ptr<LumoDataArray> initWithCoder(platform::KeyedUnarchiver& coder);

private:
    static Element archive(const std::shared_ptr<const platform::Coding>& object);
    std::vector<Element> elements_;
};

class LumoPasteboard {
public:
    explicit LumoPasteboard(std::string name) : name_(std::move(name)) {}
    virtual ~LumoPasteboard() = default;
    const std::string& name() const { return name_; }
    // Removes the value from the named pasteboard and from the general one.
    void clear();

protected:
    std::optional<platform::Data> bytes() const;
    void store(std::optional<platform::Data> bytes);

private:
    std::string name_;
};

class LumoObjectPasteboard : public LumoPasteboard {
public:
    using LumoPasteboard::LumoPasteboard;
    void setObject(std::optional<platform::Data> archive) { store(std::move(archive)); }
    void setObjectByGeneralPastboard(std::optional<platform::Data> archive);
    std::optional<platform::Data> object() const { return bytes(); }
    std::optional<platform::Data> objectFromGeneralPastboard() const;
};

class LumoArrayPasteboard : public LumoPasteboard {
public:
    using LumoPasteboard::LumoPasteboard;
    void addObject(const std::shared_ptr<const platform::Coding>& object);
    void replaceObjectAtIndex(int64_t index, const std::shared_ptr<const platform::Coding>& object);
    bool removeObjectAtIndex(int64_t index);
    // The stored list; nullptr when nothing (readable) is stored.
    std::shared_ptr<LumoDataArray> dataArray() const;
};

class LumoPasteboardMgr {
public:
    static LumoPasteboardMgr& instance();
    std::shared_ptr<LumoObjectPasteboard> getObjectPasteboardByName(const std::string& name);
    std::shared_ptr<LumoArrayPasteboard> getArrayPasteboardByName(const std::string& name);

private:
    std::mutex mutex_;
    std::vector<std::shared_ptr<LumoPasteboard>> boards_;
};

}  // namespace lumo
