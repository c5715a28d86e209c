// ApplicationDirectory: the applications installed on the simulated phone and the way a link
// travels from one to another.
//
// An installed application is a bundle identifier, the URL schemes it answers and an endpoint:
//   - this process's own application (`setSelf`): links opened into it arrive through its handler;
//   - an application living in this process (`installInProcess`, a simulated peer in a test);
//   - an application in another process: it publishes a record "<bundle id>.plist" and listens on
//     the Unix-domain socket "<bundle id>.sock", both in the folder named by QUENDLE_APPLICATIONS
//     (else "Applications" beside the pasteboards, so the two folders travel together).
// Opening a link looks for the owner of its scheme (this application, then in-process ones, then
// published records) and hands it the link with the opener's bundle identifier as sender.
// In-process handlers run on the main queue, as a switch between applications would; a link for
// another process is written to its socket at once (a peer that has gone is a failed open); a link
// from another process is read on the directory's listener thread and handed to the handler there
// (the self endpoint set up by `attachApplication` moves it to the main queue).
//
// A link on the socket is one message: a 4-byte big-endian length, then a binary property list
// {"url": text, "sender": text}; messages over 1 MiB are refused unread.
#pragma once

#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "platform/ui/Application.h"

namespace platform::apps {

struct InstalledApplication {
    std::string bundleIdentifier;
    std::vector<std::string> schemes;  // without ':'; compared case-insensitively
};

using LinkHandler = std::function<void(const std::string& url, const std::string& sender)>;

class ApplicationDirectory : public ui::LinkRouter {
public:
    static std::shared_ptr<ApplicationDirectory> shared();
    // Forgets every in-process application and stops publishing this one (test fixture).
    static void resetShared();
    // The folder of published applications.
    static std::string storageDirectory();

    ApplicationDirectory() = default;
    ~ApplicationDirectory() override;

    // This process's application. With `publish`, other processes can reach it: its record is
    // written and its socket listened on until `resetShared` or the end of the process. Returns
    // false when publishing failed (the application still works within the process).
    bool setSelf(InstalledApplication app, LinkHandler handler, bool publish);
    const std::optional<InstalledApplication>& self() const { return self_; }
    void installInProcess(InstalledApplication app, LinkHandler handler);
    void uninstall(const std::string& bundleIdentifier);

    // The other application that takes links of this URL's scheme, if any.
    std::optional<InstalledApplication> applicationForURL(const std::string& url) const;
    bool canOpen(const std::string& url) const override;
    // Opens as this application (sender: the self bundle identifier).
    bool open(const std::string& url) override;
    bool opensInSelf(const std::string& url) const override;
    // Opens with another sender (an in-process peer answering).
    bool openFrom(const std::string& sender, const std::string& url);

private:
    struct Entry {
        InstalledApplication app;
        LinkHandler handler;     // an application in this process
        std::string socketPath;  // a published application of another process
    };
    std::optional<Entry> find(const std::string& scheme) const;
    bool deliverToSelf(const std::string& url, const std::string& sender);
    void stopPublishing();
    void listen(int listenFd, int wakeFd);

    mutable std::mutex mutex_;
    std::optional<InstalledApplication> self_;
    LinkHandler selfHandler_;
    std::map<std::string, Entry> inProcess_;  // by bundle identifier
    // Publishing.
    std::string recordPath_, socketPath_;
    int wakePipe_[2] = {-1, -1};
    std::thread listener_;
};

// Sends a link to a published application's socket; false when nobody listens there.
bool sendLink(const std::string& socketPath, const std::string& url, const std::string& sender);

// Makes `application` use the shared directory: links to other applications go through it, and
// links to this one (bundle identifier and schemes from the arguments) come back as switches to
// it on the main queue (`Application::receiveURL`).
bool attachApplication(const std::shared_ptr<ui::Application>& application, InstalledApplication self, bool publish);

}  // namespace platform::apps
