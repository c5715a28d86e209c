/*
 * Routes URLs to applications by scheme, within the process and between processes. A published
 * application leaves a property list with its schemes and the name of a Unix socket in a common
 * folder, and a listener thread takes links from that socket. A sender scans the folder, connects
 * and writes one length-prefixed message. Opening a link tries the process's own application
 * first, then those installed in process, then the published ones. mutex_ guards the entries and
 * handlers, and handlers are called with it released so that they can call back into the
 * directory.
 */
#include "platform/apps/ApplicationDirectory.h"

#include <fcntl.h>
#include <poll.h>
#include <sys/socket.h>
#include <sys/un.h>
#include <unistd.h>

#include <algorithm>
#include <array>
#include <cctype>
#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <filesystem>

#include "platform/core/Clock.h"
#include "platform/runtime/DispatchQueue.h"
#include "platform/storage/FileManager.h"
#include "platform/storage/Pasteboard.h"
#include "platform/storage/PropertyList.h"

namespace platform::apps {

namespace {

// Bounds a message body to 1048576 bytes on both sides: sendLink() refuses to send more, and
// listen() checks the announced length before allocating for it.
constexpr uint32_t kMaxMessage = 1 << 20;

std::string lower(std::string_view s) {
    std::string out(s);
    // std::tolower is undefined for negative values, which a plain char above 127 can be, hence
    // the cast to unsigned char.
    for (char& c : out) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
    return out;
}

std::string schemeOf(const std::string& url) {
    const size_t colon = url.find(':');
    if (colon == std::string::npos || colon == 0) return {};
    return lower(std::string_view(url).substr(0, colon));
}

// `scheme` must already be in lower case, as schemeOf() returns it; only the declared schemes are
// lowered here.
bool hasScheme(const InstalledApplication& app, const std::string& scheme) {
    return std::any_of(app.schemes.begin(), app.schemes.end(), [&](const std::string& s) { return lower(s) == scheme; });
}

// A bundle identifier names files: letters, digits, '.', '-' and '_' only.
bool safeName(const std::string& name) {
    // With no '/' allowed and no leading '.', a name joined to the folder stays directly inside
    // it; "..", for instance, is refused.
    return !name.empty() && name.size() <= 200 && name.front() != '.' &&
           std::all_of(name.begin(), name.end(), [](char c) {
               return std::isalnum(static_cast<unsigned char>(c)) || c == '.' || c == '-' || c == '_';
           });
}

bool writeAll(int fd, const uint8_t* p, size_t n) {
    while (n > 0) {
        // send may take only part of the bytes, so the loop goes on from where it stopped.
        // MSG_NOSIGNAL turns a closed peer into a false result instead of a SIGPIPE that could end
        // the process.
        const ssize_t w = ::send(fd, p, n, MSG_NOSIGNAL);
        if (w < 0 && errno == EINTR) continue;
        if (w <= 0) return false;
        p += w;
        n -= static_cast<size_t>(w);
    }
    return true;
}

bool readAll(int fd, uint8_t* p, size_t n) {
    while (n > 0) {
        const ssize_t r = ::recv(fd, p, n, 0);
        if (r < 0 && errno == EINTR) continue;
        // 0 means the peer closed before all `n` bytes came, and a receive timeout arrives as an
        // error; a partial message counts as a failure either way.
        if (r <= 0) return false;
        p += r;
        n -= static_cast<size_t>(r);
    }
    return true;
}

bool fillAddress(const std::string& path, sockaddr_un& addr) {
    std::memset(&addr, 0, sizeof addr);
    addr.sun_family = AF_UNIX;
    // The path must leave room for the terminating zero that the memset provides. Where sun_path
    // has 108 bytes, as on Linux, 107 characters fit and 108 are refused.
    if (path.size() >= sizeof addr.sun_path) return false;
    std::memcpy(addr.sun_path, path.data(), path.size());
    return true;
}

struct PublishedRecord {
    InstalledApplication app;
    std::string socketPath;
};

// Reads the folder afresh on each call, so applications that come or go are noticed without a
// cache. Unreadable or incomplete records are skipped. Directory order is unspecified, so when two
// records claim the same scheme, either may come first.
std::vector<PublishedRecord> publishedRecords() {
    std::vector<PublishedRecord> out;
    std::error_code ec;
    const std::string folder = ApplicationDirectory::storageDirectory();
    // With the error code, a folder that does not exist yet gives an empty loop instead of an
    // exception.
    for (const auto& entry : std::filesystem::directory_iterator(folder, ec)) {
        if (entry.path().extension() != ".plist") continue;
        const auto plist = PropertyList::propertyListWithContentsOfFile(entry.path().string());
        if (!plist || !plist->isDictionary()) continue;
        PublishedRecord record;
        record.app.bundleIdentifier = (*plist)["CFBundleIdentifier"].stringOr("");
        if (const auto* schemes = (*plist)["schemes"].arrayIf()) {
            for (const auto& s : *schemes) {
                if (s.isString()) record.app.schemes.push_back(*s.stringIf());
            }
        }
        const std::string socketName = (*plist)["socket"].stringOr("");
        // The record holds a bare socket name, not a path; checking it keeps the joined path
        // inside the folder.
        if (!safeName(record.app.bundleIdentifier) || !safeName(socketName)) continue;
        record.socketPath = (std::filesystem::path(folder) / socketName).string();
        out.push_back(std::move(record));
    }
    return out;
}

std::mutex& sharedMutex() {
    static std::mutex m;
    return m;
}

std::shared_ptr<ApplicationDirectory>& sharedSlot() {
    static std::shared_ptr<ApplicationDirectory> directory;
    return directory;
}

}  // namespace

std::shared_ptr<ApplicationDirectory> ApplicationDirectory::shared() {
    std::lock_guard lock(sharedMutex());
    auto& slot = sharedSlot();
    if (!slot) slot = std::make_shared<ApplicationDirectory>();
    return slot;
}

void ApplicationDirectory::resetShared() {
    std::shared_ptr<ApplicationDirectory> old;
    {
        std::lock_guard lock(sharedMutex());
        // Only the slot is emptied under the shared lock. Stopping waits for the listener thread
        // and happens outside it, so shared() is not held up and can already create a new
        // directory.
        old = std::move(sharedSlot());
    }
    if (!old) return;
    old->stopPublishing();
    // Handlers may hold the directory they were installed in: let them go with it.
    std::lock_guard lock(old->mutex_);
    old->inProcess_.clear();
    old->selfHandler_ = nullptr;
}

// Processes find each other only if they resolve to the same folder. An override that is set but
// empty counts as unset, and the default is an "Applications" folder beside the pasteboard's.
std::string ApplicationDirectory::storageDirectory() {
    if (const char* env = std::getenv("QUENDLE_APPLICATIONS"); env && *env) return env;
    return (std::filesystem::path(Pasteboard::storageDirectory()).parent_path() / "Applications").string();
}

ApplicationDirectory::~ApplicationDirectory() { stopPublishing(); }

bool ApplicationDirectory::setSelf(InstalledApplication app, LinkHandler handler, bool publish) {
    // The previous listener must be gone before the handler changes and wakePipe_ is filled again.
    stopPublishing();
    {
        std::lock_guard lock(mutex_);
        self_ = app;
        selfHandler_ = std::move(handler);
    }
    if (!publish) return true;
    // A false result from here on concerns publishing only: the application and its handler are
    // already set, so links to its own schemes still work inside this process.
    if (!safeName(app.bundleIdentifier)) return false;

    const std::string folder = storageDirectory();
    std::error_code ec;
    std::filesystem::create_directories(folder, ec);
    const std::string socketName = app.bundleIdentifier + ".sock";
    const std::string socketPath = (std::filesystem::path(folder) / socketName).string();
    sockaddr_un addr{};
    if (!fillAddress(socketPath, addr)) return false;

    const int fd = ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
    if (fd < 0) return false;
    ::unlink(socketPath.c_str());  // a socket file left by an earlier run of the same application
    if (::bind(fd, reinterpret_cast<sockaddr*>(&addr), sizeof addr) != 0 || ::listen(fd, 16) != 0 ||
        ::pipe2(wakePipe_, O_CLOEXEC) != 0) {
        ::close(fd);
        return false;
    }
    Value::Array schemes;
    for (const auto& s : app.schemes) schemes.emplace_back(s);
    Value record = Value::Dictionary{{"CFBundleIdentifier", app.bundleIdentifier},
                                     {"schemes", std::move(schemes)},
                                     {"socket", socketName}};
    const std::string recordPath = (std::filesystem::path(folder) / (app.bundleIdentifier + ".plist")).string();
    // Written once the socket is listening, so a process that finds the record can connect at
    // once.
    if (!PropertyList::writePropertyList(record, recordPath, PropertyListFormat::XML)) {
        ::close(fd);
        ::unlink(socketPath.c_str());
        return false;
    }
    std::lock_guard lock(mutex_);
    recordPath_ = recordPath;
    socketPath_ = socketPath;
    // The thread takes over `fd` and closes it when listen() returns. The pipe's read end is
    // passed by value, so the thread does not read wakePipe_ itself.
    listener_ = std::thread([this, fd, wake = wakePipe_[0]] { listen(fd, wake); });
    return true;
}

void ApplicationDirectory::stopPublishing() {
    std::thread listener;
    std::string recordPath, socketPath;
    {
        std::lock_guard lock(mutex_);
        // Everything is taken out under the lock and the join happens after it: the listener locks
        // mutex_ to deliver a link, so joining with the lock held could deadlock.
        listener = std::move(listener_);
        recordPath = std::move(recordPath_);
        socketPath = std::move(socketPath_);
        // A moved-from string has an unspecified value; clearing it ensures that a second call has
        // nothing to unlink.
        recordPath_.clear();
        socketPath_.clear();
    }
    // The byte ends the listener's poll. The pipe is closed only after the join, as the thread may
    // still be polling it. This must not be reached from a handler running on the listener thread,
    // which would be joining itself.
    if (listener.joinable()) {
        const char byte = 0;
        (void)!::write(wakePipe_[1], &byte, 1);
        listener.join();
    }
    for (int& fd : wakePipe_) {
        if (fd >= 0) ::close(fd);
        fd = -1;
    }
    if (!recordPath.empty()) ::unlink(recordPath.c_str());
    if (!socketPath.empty()) ::unlink(socketPath.c_str());
}

// Serves one connection at a time, each carrying a single message, until the wake pipe becomes
// readable.
void ApplicationDirectory::listen(int listenFd, int wakeFd) {
    for (;;) {
        std::array<pollfd, 2> fds{{{listenFd, POLLIN, 0}, {wakeFd, POLLIN, 0}}};
        int ready;
        {
            ForeignWaitScope waiting;
            ready = ::poll(fds.data(), fds.size(), -1);
        }
        if (ready < 0 && errno == EINTR) continue;
        if (ready < 0 || (fds[1].revents & POLLIN)) break;
        if (!(fds[0].revents & POLLIN)) continue;
        const int conn = ::accept4(listenFd, nullptr, nullptr, SOCK_CLOEXEC);
        if (conn < 0) continue;
        // A peer that connects and sends nothing must not hold the listener: a short receive bound.
        timeval tv{2, 0};
        ::setsockopt(conn, SOL_SOCKET, SO_RCVTIMEO, &tv, sizeof tv);
        std::array<uint8_t, 4> header{};
        std::optional<Value> message;
        if (readAll(conn, header.data(), header.size())) {
            // The length is big-endian, independent of the host: the bytes 0, 0, 1, 44 give 256 +
            // 44 = 300.
            const uint32_t length = (uint32_t{header[0]} << 24) | (uint32_t{header[1]} << 16) |
                                    (uint32_t{header[2]} << 8) | header[3];
            if (length <= kMaxMessage) {
                Data body(length);
                if (readAll(conn, body.data(), body.size())) message = PropertyList::propertyListWithData(body);
            }
        }
        ::close(conn);
        if (!message || !(*message)["url"].isString()) continue;
        // The connection is already closed, so a slow handler does not hold up the sender. The
        // handler runs on this listener thread.
        deliverToSelf((*message)["url"].stringOr(""), (*message)["sender"].stringOr(""));
    }
    ::close(listenFd);
}

// Calls the handler directly on the calling thread, from a copy, so that it may replace the
// handler or open further links. False means no handler is set.
bool ApplicationDirectory::deliverToSelf(const std::string& url, const std::string& sender) {
    LinkHandler handler;
    {
        std::lock_guard lock(mutex_);
        handler = selfHandler_;
    }
    if (!handler) return false;
    handler(url, sender);
    return true;
}

void ApplicationDirectory::installInProcess(InstalledApplication app, LinkHandler handler) {
    std::lock_guard lock(mutex_);
    // Copied first because `app` is moved from in the next statement. An entry with the same
    // identifier is replaced. The handler must be callable: openFrom() takes an empty one to mean
    // another process.
    const std::string id = app.bundleIdentifier;
    inProcess_[id] = Entry{std::move(app), std::move(handler)};
}

void ApplicationDirectory::uninstall(const std::string& bundleIdentifier) {
    std::lock_guard lock(mutex_);
    inProcess_.erase(bundleIdentifier);
}

std::optional<ApplicationDirectory::Entry> ApplicationDirectory::find(const std::string& scheme) const {
    if (scheme.empty()) return std::nullopt;
    std::string selfId;
    {
        std::lock_guard lock(mutex_);
        for (const auto& [id, entry] : inProcess_) {
            if (hasScheme(entry.app, scheme)) return entry;
        }
        if (self_) selfId = self_->bundleIdentifier;
    }
    // The folder is read with the lock released, so disk access does not block other callers. This
    // application's own record is skipped, as its links are handled without the socket.
    for (auto& record : publishedRecords()) {
        if (record.app.bundleIdentifier == selfId || !hasScheme(record.app, scheme)) continue;
        return Entry{std::move(record.app), {}, std::move(record.socketPath)};
    }
    return std::nullopt;
}

// Does not consult the process's own application: a scheme that only it declares gives nullopt
// here, although canOpen() returns true.
std::optional<InstalledApplication> ApplicationDirectory::applicationForURL(const std::string& url) const {
    auto entry = find(schemeOf(url));
    if (!entry) return std::nullopt;
    return entry->app;
}

bool ApplicationDirectory::canOpen(const std::string& url) const {
    const std::string scheme = schemeOf(url);
    {
        std::lock_guard lock(mutex_);
        if (self_ && hasScheme(*self_, scheme)) return true;
    }
    return find(scheme).has_value();
}

bool ApplicationDirectory::open(const std::string& url) {
    std::string sender;
    {
        std::lock_guard lock(mutex_);
        if (self_) sender = self_->bundleIdentifier;
    }
    return openFrom(sender, url);
}

bool ApplicationDirectory::opensInSelf(const std::string& url) const {
    std::lock_guard lock(mutex_);
    return self_ && hasScheme(*self_, schemeOf(url));
}

bool ApplicationDirectory::openFrom(const std::string& sender, const std::string& url) {
    const std::string scheme = schemeOf(url);
    {
        // A link of this application's own scheme - a peer answering, or one of its own pages.
        std::unique_lock lock(mutex_);
        if (self_ && hasScheme(*self_, scheme)) {
            // deliverToSelf() locks mutex_ itself, so it has to be released first.
            lock.unlock();
            return deliverToSelf(url, sender);
        }
    }
    auto entry = find(scheme);
    if (!entry) return false;
    // An application installed in process that opens its own scheme is refused instead of being
    // sent its own link.
    if (entry->app.bundleIdentifier == sender) return false;
    // Another process: sent at once, so that a peer that has gone is a failed open.
    if (!entry->handler) return sendLink(entry->socketPath, url, sender);
    // True here means queued: the handler runs later on the main queue, from copies that an
    // uninstall in the meantime does not affect.
    DispatchQueue::main()->async([handler = entry->handler, url, sender] { handler(url, sender); });
    return true;
}

// True means the whole message was handed to the socket, not that the receiver has acted on it. A
// socket file left without a listener makes connect fail, and so the open.
bool sendLink(const std::string& socketPath, const std::string& url, const std::string& sender) {
    sockaddr_un addr{};
    if (!fillAddress(socketPath, addr)) return false;
    const auto body = PropertyList::dataWithPropertyList(Value(Value::Dictionary{{"url", url}, {"sender", sender}}),
                                                         PropertyListFormat::Binary);
    if (!body || body->size() > kMaxMessage) return false;
    const int fd = ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
    if (fd < 0) return false;
    bool ok = ::connect(fd, reinterpret_cast<sockaddr*>(&addr), sizeof addr) == 0;
    if (ok) {
        const auto n = static_cast<uint32_t>(body->size());
        const std::array<uint8_t, 4> header{static_cast<uint8_t>(n >> 24), static_cast<uint8_t>(n >> 16),
                                            static_cast<uint8_t>(n >> 8), static_cast<uint8_t>(n)};
        ok = writeAll(fd, header.data(), header.size()) && writeAll(fd, body->data(), body->size());
    }
    ::close(fd);
    return ok;
}

bool attachApplication(const std::shared_ptr<ui::Application>& application, InstalledApplication self, bool publish) {
    auto directory = ApplicationDirectory::shared();
    std::weak_ptr<ui::Application> weak = application;
    const bool published = directory->setSelf(
        std::move(self),
        [weak](const std::string& url, const std::string& sender) {
            // The handler can be called on the listener thread, so the URL is passed on to the
            // main queue. The weak reference keeps neither the directory nor a queued link from
            // letting the application go.
            DispatchQueue::main()->async([weak, url, sender] {
                if (auto app = weak.lock()) app->receiveURL(url, sender);
            });
        },
        publish);
    // Done even when publishing failed, so the application can still open links; the result tells
    // the caller whether setSelf() succeeded.
    application->setLinkRouter(directory);
    return published;
}

}  // namespace platform::apps
