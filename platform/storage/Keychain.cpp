/*
 * Seals password values with AES-256-GCM and keeps them in a property list beside the file that
 * holds their key. Each add, copy, update or delete takes mutex_, loads both files afresh, works
 * on its own list and, for a change, writes the whole list back, so no items are cached between
 * calls. A key is made only when a value must be sealed and none exists. Loading also moves
 * damaged files aside, so even a copy can change the folder.
 */
#include "platform/storage/Keychain.h"

#include <sys/random.h>
#include <sys/stat.h>

#include <nettle/gcm.h>

#include <cerrno>

#include "platform/storage/AppContainer.h"
#include "platform/storage/FileManager.h"
#include "platform/storage/KeptFile.h"
#include "platform/storage/PropertyList.h"

namespace platform {

namespace {

constexpr size_t kKeySize = 32;
constexpr size_t kIVSize = 12;
constexpr size_t kTagSize = 16;

// getrandom may give fewer bytes than asked or be interrupted by a signal, so it is called until
// all n are filled.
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
    // The zero byte marks where the service ends: without it, service ab with account c and
    // service a with account bc would give the same bytes.
    ad.push_back(0);
    ad.insert(ad.end(), account.begin(), account.end());
    return ad;
}

// The result is the IV, the encrypted value and the tag in one block: a 5-byte value becomes 12 +
// 5 + 16 = 33 bytes.
std::optional<Data> seal(const Data& key, const Data& ad, const Data& value) {
    Data out(kIVSize + value.size() + kTagSize);
    // GCM needs a different IV for each message under one key, so an update draws a new one too.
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
    // Shorter input would make the subtraction below wrap. Exactly 28 bytes is allowed and stands
    // for an empty value.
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
    // Each byte is compared whatever the earlier ones gave, so the time taken does not show where
    // the tags differ. The decrypted bytes leave this function only when all 16 match.
    for (size_t i = 0; i < kTagSize; ++i) diff |= static_cast<uint8_t>(tag[i] ^ sealed[kIVSize + n + i]);
    if (diff != 0) return std::nullopt;
    return value;
}

std::mutex& sharedMutex() {
    static std::mutex m;
    return m;
}

// A service or account that is missing or no string counts as empty, and since the callers refuse
// empty names, such an item matches nothing.
bool matches(const Value& item, std::string_view service, std::string_view account) {
    return item["service"].stringOr("") == service && item["account"].stringOr("") == account;
}

}  // namespace

std::shared_ptr<Keychain> Keychain::shared() {
    const std::string folder = stringByAppendingPathComponent(AppContainer::current().systemPath(), "Keychain");
    std::lock_guard lock(sharedMutex());
    static std::shared_ptr<Keychain> slot;
    // Callers that still hold the old keychain keep it alive, and it goes on serving its own
    // folder.
    if (!slot || slot->folder() != folder) slot = std::make_shared<Keychain>(folder);
    return slot;
}

Keychain::Keychain(std::string folder) : folder_(std::move(folder)) {}

namespace {
// 16u << 20 is 16777216 bytes; a larger item file counts as damaged.
constexpr size_t kMaxItemsFileSize = 16u << 20;
constexpr std::string_view kStore = "Keychain";
}  // namespace

int32_t Keychain::load(Value::Array& items, std::optional<Data>& key) const {
    const std::string keyPath = stringByAppendingPathComponent(folder_, "keychain.key");
    const std::string itemsPath = stringByAppendingPathComponent(folder_, "keychain.plist");
    items.clear();
    key.reset();
    // Both files are read before anything is moved: a file that cannot be read now fails the call
    // and leaves both in place (a key that could not be read is no damaged key).
    const auto keyFile = readKeptFile(keyPath, 1024);
    if (keyFile.unreadable()) {
        reportUnreadableFile(keyPath, kStore, keyFile.reason);
        return kIO;
    }
    const auto itemsFile = readKeptFile(itemsPath, kMaxItemsFileSize);
    if (itemsFile.unreadable()) {
        reportUnreadableFile(itemsPath, kStore, itemsFile.reason);
        return kIO;
    }
    std::string keyDamage = keyFile.damaged() ? keyFile.reason : "";
    if (keyFile.read()) {
        // gcm_aes256_set_key takes no length and reads 32 bytes, so a key of another size must not
        // get past here.
        if (keyFile.bytes.size() == kKeySize)
            key = keyFile.bytes;
        else
            keyDamage = "is not a key";
    }
    std::string itemsDamage = itemsFile.damaged() ? itemsFile.reason : "";
    if (itemsFile.read()) {
        auto stored = PropertyList::propertyListWithData(itemsFile.bytes);
        if (const auto* list = stored ? (*stored)["items"].arrayIf() : nullptr)
            items = *list;
        else
            itemsDamage = "is not a list of items";
    }
    // With no item file there is nothing to move, and an item file already found damaged keeps its
    // own reason.
    if (!keyDamage.empty() && itemsDamage.empty() && !itemsFile.missing()) {
        // Its values were sealed under the key that is unusable: none of them can be opened again.
        itemsDamage = "was sealed under a damaged key";
    }
    // The items go first: a key moved aside while its items stayed would leave them sealed under
    // a new key. Whatever cannot be moved aside stays, and the call fails as on a read error.
    if (!itemsDamage.empty()) {
        // The list may have been read well and be given up only because of the key.
        items.clear();
        if (!setAsideDamagedFile(itemsPath, kStore, itemsDamage)) return kIO;
    }
    if (!keyDamage.empty() && !setAsideDamagedFile(keyPath, kStore, keyDamage)) return kIO;
    // The key may still be empty here, when its file was missing or moved aside, so callers check
    // it before use.
    return kSuccess;
}

bool Keychain::makeKey(Data& key) const {
    const std::string path = stringByAppendingPathComponent(folder_, "keychain.key");
    if (!createDirectoryAtPath(folder_, true)) return false;
    ::chmod(folder_.c_str(), 0700);
    key.assign(kKeySize, 0);
    // The key has to reach its file before anything is sealed under it, or the items written next
    // could not be opened by a later call.
    return randomBytes(key.data(), key.size()) && writeFileAtomically(path, key, nullptr, 0600);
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
    std::optional<Data> key;
    if (const int32_t status = load(items, key); status != kSuccess) return status;
    for (const auto& item : items)
        if (matches(item, service, account)) return kDuplicateItem;
    // Comes after the duplicate check, so a refused add makes no key.
    if (!key && !makeKey(key.emplace())) return kIO;
    auto sealed = seal(*key, associated(service, account), value);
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
    std::optional<Data> key;
    if (const int32_t status = load(items, key); status != kSuccess) return status;
    for (const auto& item : items) {
        if (!matches(item, service, account)) continue;
        const auto* sealed = item["sealed"].dataIf();
        // With the key file missing the items are still listed, but none can be opened.
        if (!sealed || !key) return kDecode;
        auto opened = open(*key, associated(service, account), *sealed);
        if (!opened) return kDecode;
        // A null value asks only whether the item exists and opens.
        if (value) *value = std::move(*opened);
        return kSuccess;
    }
    return kItemNotFound;
}

int32_t Keychain::updateGenericPassword(std::string_view service, std::string_view account, const Data& value) {
    if (service.empty() || account.empty()) return kParam;
    std::lock_guard lock(mutex_);
    Value::Array items;
    std::optional<Data> key;
    if (const int32_t status = load(items, key); status != kSuccess) return status;
    for (auto& item : items) {
        if (!matches(item, service, account)) continue;
        if (!key && !makeKey(key.emplace())) return kIO;
        auto sealed = seal(*key, associated(service, account), value);
        if (!sealed) return kIO;
        // Only the sealed bytes change; the label stays.
        item.set("sealed", Value(*sealed));
        return store(items);
    }
    return kItemNotFound;
}

int32_t Keychain::deleteGenericPassword(std::string_view service, std::string_view account) {
    if (service.empty() || account.empty()) return kParam;
    std::lock_guard lock(mutex_);
    Value::Array items;
    std::optional<Data> key;
    if (const int32_t status = load(items, key); status != kSuccess) return status;
    const auto before = items.size();
    // The key is not looked at, so an item that no longer opens can still be deleted.
    std::erase_if(items, [&](const Value& item) { return matches(item, service, account); });
    if (items.size() == before) return kItemNotFound;
    return store(items);
}

}  // namespace platform
