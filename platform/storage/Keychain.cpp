#include "platform/storage/Keychain.h"

#include <sys/random.h>
#include <sys/stat.h>

#include <nettle/gcm.h>

#include <cerrno>

#include "platform/storage/AppContainer.h"
#include "platform/storage/DamagedFile.h"
#include "platform/storage/FileManager.h"
#include "platform/storage/PropertyList.h"

namespace platform {

namespace {

constexpr size_t kKeySize = 32;
constexpr size_t kIVSize = 12;
constexpr size_t kTagSize = 16;

bool randomBytes(uint8_t* out, size_t n) {
    while (n > 0) {
        const ssize_t r = ::getrandom(out, n, 0);
        if (r < 0) {
            if (errno == EINTR) continue;
            return false;
        }
        out += r;
        n -= static_cast<size_t>(r);
    }
    return true;
}

// The service and account the value belongs to; sealing binds the value to them.
Data associated(std::string_view service, std::string_view account) {
    Data ad(service.begin(), service.end());
    ad.push_back(0);
    ad.insert(ad.end(), account.begin(), account.end());
    return ad;
}

std::optional<Data> seal(const Data& key, const Data& ad, const Data& value) {
    Data out(kIVSize + value.size() + kTagSize);
    if (!randomBytes(out.data(), kIVSize)) return std::nullopt;
    gcm_aes256_ctx ctx;
    gcm_aes256_set_key(&ctx, key.data());
    gcm_aes256_set_iv(&ctx, kIVSize, out.data());
    gcm_aes256_update(&ctx, ad.size(), ad.data());
    gcm_aes256_encrypt(&ctx, value.size(), out.data() + kIVSize, value.data());
    gcm_aes256_digest(&ctx, kTagSize, out.data() + kIVSize + value.size());
    return out;
}

std::optional<Data> open(const Data& key, const Data& ad, const Data& sealed) {
    if (sealed.size() < kIVSize + kTagSize) return std::nullopt;
    const size_t n = sealed.size() - kIVSize - kTagSize;
    Data value(n);
    gcm_aes256_ctx ctx;
    gcm_aes256_set_key(&ctx, key.data());
    gcm_aes256_set_iv(&ctx, kIVSize, sealed.data());
    gcm_aes256_update(&ctx, ad.size(), ad.data());
    gcm_aes256_decrypt(&ctx, n, value.data(), sealed.data() + kIVSize);
    uint8_t tag[kTagSize];
    gcm_aes256_digest(&ctx, kTagSize, tag);
    uint8_t diff = 0;
    for (size_t i = 0; i < kTagSize; ++i) diff |= static_cast<uint8_t>(tag[i] ^ sealed[kIVSize + n + i]);
    if (diff != 0) return std::nullopt;
    return value;
}

std::mutex& sharedMutex() {
    static std::mutex m;
    return m;
}

bool matches(const Value& item, std::string_view service, std::string_view account) {
    return item["service"].stringOr("") == service && item["account"].stringOr("") == account;
}

}  // namespace

std::shared_ptr<Keychain> Keychain::shared() {
    const std::string folder = stringByAppendingPathComponent(AppContainer::current().systemPath(), "Keychain");
    std::lock_guard lock(sharedMutex());
    static std::shared_ptr<Keychain> slot;
    if (!slot || slot->folder() != folder) slot = std::make_shared<Keychain>(folder);
    return slot;
}

Keychain::Keychain(std::string folder) : folder_(std::move(folder)) {}

void Keychain::setAsideDamage() const {
    const std::string keyPath = stringByAppendingPathComponent(folder_, "keychain.key");
    const std::string itemsPath = stringByAppendingPathComponent(folder_, "keychain.plist");
    bool keyDamaged = false;
    if (isNonFileAtPath(keyPath)) {
        keyDamaged = setAsideDamagedFile(keyPath, "Keychain", "is not a file").has_value();
    } else if (fileExistsAtPath(keyPath)) {
        const auto stored = readFile(keyPath, nullptr, 1024);
        if (!stored || stored->size() != kKeySize)
            keyDamaged = setAsideDamagedFile(keyPath, "Keychain", "is not a key").has_value();
    }
    if (isNonFileAtPath(itemsPath)) {
        setAsideDamagedFile(itemsPath, "Keychain", "is not a file");
    } else if (keyDamaged && fileExistsAtPath(itemsPath)) {
        // Its values were sealed under the key that is gone: none of them can be opened again.
        setAsideDamagedFile(itemsPath, "Keychain", "was sealed under a damaged key");
    }
}

bool Keychain::loadKey(bool create, Data& key) const {
    const std::string path = stringByAppendingPathComponent(folder_, "keychain.key");
    if (auto stored = readFile(path, nullptr, 1024)) {
        if (stored->size() != kKeySize) return false;
        key = std::move(*stored);
        return true;
    }
    if (!create) return false;
    if (!createDirectoryAtPath(folder_, true)) return false;
    ::chmod(folder_.c_str(), 0700);
    key.assign(kKeySize, 0);
    return randomBytes(key.data(), key.size()) && writeFileAtomically(path, key, nullptr, 0600);
}

void Keychain::loadItems(Value::Array& items) const {
    const std::string path = stringByAppendingPathComponent(folder_, "keychain.plist");
    items.clear();
    setAsideDamage();
    if (!fileExistsAtPath(path)) return;
    auto stored = PropertyList::propertyListWithContentsOfFile(path);
    if (const auto* a = stored ? (*stored)["items"].arrayIf() : nullptr) {
        items = *a;
        return;
    }
    setAsideDamagedFile(path, "Keychain", "is not a list of items");
}

int32_t Keychain::store(const Value::Array& items) const {
    if (!createDirectoryAtPath(folder_, true)) return kIO;
    Value file;
    file.set("version", Value(1)).set("items", Value(items));
    const std::string path = stringByAppendingPathComponent(folder_, "keychain.plist");
    return PropertyList::writePropertyList(file, path, PropertyListFormat::Binary, nullptr, 0600) ? kSuccess : kIO;
}

int32_t Keychain::addGenericPassword(std::string_view service, std::string_view account, const Data& value,
                                     std::string_view label) {
    if (service.empty() || account.empty()) return kParam;
    std::lock_guard lock(mutex_);
    Value::Array items;
    // A damaged item file has been moved aside: it holds nothing that could still be read.
    loadItems(items);
    for (const auto& item : items)
        if (matches(item, service, account)) return kDuplicateItem;
    Data key;
    if (!loadKey(true, key)) return kIO;
    auto sealed = seal(key, associated(service, account), value);
    if (!sealed) return kIO;
    Value item;
    item.set("service", Value(service)).set("account", Value(account)).set("label", Value(label)).set("sealed", Value(*sealed));
    items.push_back(std::move(item));
    return store(items);
}

int32_t Keychain::copyGenericPassword(std::string_view service, std::string_view account, Data* value) const {
    if (service.empty() || account.empty()) return kParam;
    std::lock_guard lock(mutex_);
    Value::Array items;
    loadItems(items);
    for (const auto& item : items) {
        if (!matches(item, service, account)) continue;
        Data key;
        const auto* sealed = item["sealed"].dataIf();
        if (!sealed || !loadKey(false, key)) return kDecode;
        auto opened = open(key, associated(service, account), *sealed);
        if (!opened) return kDecode;
        if (value) *value = std::move(*opened);
        return kSuccess;
    }
    return kItemNotFound;
}

int32_t Keychain::updateGenericPassword(std::string_view service, std::string_view account, const Data& value) {
    if (service.empty() || account.empty()) return kParam;
    std::lock_guard lock(mutex_);
    Value::Array items;
    loadItems(items);
    for (auto& item : items) {
        if (!matches(item, service, account)) continue;
        Data key;
        if (!loadKey(true, key)) return kIO;
        auto sealed = seal(key, associated(service, account), value);
        if (!sealed) return kIO;
        item.set("sealed", Value(*sealed));
        return store(items);
    }
    return kItemNotFound;
}

int32_t Keychain::deleteGenericPassword(std::string_view service, std::string_view account) {
    if (service.empty() || account.empty()) return kParam;
    std::lock_guard lock(mutex_);
    Value::Array items;
    loadItems(items);
    const auto before = items.size();
    std::erase_if(items, [&](const Value& item) { return matches(item, service, account); });
    if (items.size() == before) return kItemNotFound;
    return store(items);
}

}  // namespace platform
