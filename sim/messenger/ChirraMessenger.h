// The simulated Chirra messenger: the other side of the Chirra SDK on the simulated phone. It
// reads the application's command URLs and the messages it leaves on the pasteboards - with its own
// reader of the format, on the property-list library, sharing nothing with the SDK - and answers
// the way the real messenger would (a reply URL of the application's scheme, or a message on the
// pasteboard and the application's bare URL), or not at all. It can also start the exchanges the
// messenger starts (asking for content, showing a message, launching the application), leave its
// version where the SDK looks for it, and misbehave on purpose.
//
// It runs inside a test (installed in the process's application directory) or as its own program
// (quendle-messenger, published for other processes). Lines it logs never carry message data.
#pragma once

#include <functional>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include "platform/core/Value.h"

namespace sim {

class ChirraMessenger {
public:
    enum class Fault {
        None,
        GarbageMessage,  // the answer's pasteboard holds bytes that are no property list
        OtherAppId,      // the answer's message is filed under another application id
        Stranger,        // the answer comes from a bundle identifier that is not the messenger's
    };

    struct Options {
        std::string bundleId = "com.chirra.messenger";
        std::vector<std::string> schemes = {"chirra"};  // empty: not installed
        bool answer = true;                             // false: reads and logs, answers nothing
        int32_t shareResult = 0;                        // "result" of a share's answer
        bool shareAnswerWithLanguage = false;           // 2010 (with language and country) instead of 2020
        std::string authCode = "CODE123";               // "authdeny" denies; empty: no code
        std::string account;                            // the conversation account of its messages
        Fault fault = Fault::None;
    };

    struct Received {
        std::string url;
        std::string sender;
        std::string appId;
        std::string command;                           // "sendreq", "auth", "pay", ...
        std::optional<platform::Value::Dictionary> message;  // the message it read, if any
        std::optional<platform::Data> fileData;        // data carried apart (older platforms)
    };

    // How a link leaves the messenger: (its bundle identifier as sender, url) -> delivered.
    using Opener = std::function<bool(const std::string& sender, const std::string& url)>;

    ChirraMessenger(Options options, Opener opener);

    const Options& options() const { return options_; }
    // A link opened into the messenger.
    void handleURL(const std::string& url, const std::string& sender);
    std::vector<Received> received() const;
    std::optional<Received> lastReceived() const;

    // Exchanges the messenger starts: 2000 asks for content, 1010 shows an app-extend message,
    // 2040 launches the application with an optional message extension and action.
    bool sendGetMessageRequest(const std::string& appId);
    bool sendShowMessageRequest(const std::string& appId, const std::string& extInfo);
    bool sendLaunchRequest(const std::string& appId, const std::optional<std::string>& messageExt,
                           const std::optional<std::string>& messageAction);

    // Leaves {"version": v} on "chirra_sdk_infomation".
    static void leaveSdkInformation(const std::string& version);
    // The registration records on "chirra_register" (by application id), if readable.
    static std::optional<platform::Value::Dictionary> registrationRecords();

    // The newer platforms carry messages on the general pasteboard; older ones on "chirra_data".
    static bool newerPlatform();

private:
    std::optional<platform::Value::Dictionary> takeMessage(const std::string& appId,
                                                           std::optional<platform::Data>* fileData);
    bool putMessage(const std::string& appId, platform::Value::Dictionary message, const std::optional<platform::Data>& fileData);
    bool open(const std::string& url);
    void answer(const Received& r, const std::string& query);

    Options options_;
    Opener opener_;
    mutable std::mutex mutex_;
    std::vector<Received> received_;
};

}  // namespace sim
