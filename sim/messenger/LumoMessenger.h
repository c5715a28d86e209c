// The simulated Lumo messenger family on the simulated phone: the messenger ("--as lumo") and its
// social-space application ("--as brisa"). Each answers the probe schemes of a chosen version,
// reads the application's records from the pasteboards with its own keyed-archive reader and
// answers as the real application would, or not at all, or with garbage.
//
//   lumo:  takes the log-in request "mlumoOpensdkSSoLogin://SSoLogin/<scheme>/<pasteboard>?..."
//          and answers "<scheme>://bzapp/lumo/0?generalpastboard=N" with a token record, a cancel,
//          nothing or garbage, on the pasteboard the request named.
//          takes shares "mlumoapi://share/to_fri?..." (when it answers "mlumoapi"): decodes the
//          query (its own base64), reads the large data from the named pasteboard or, when the URL
//          says "generalpastboard=1", the general one, and logs the share decoded.
//   brisa: sends older-protocol requests (archived under the MD5 of its bundle id, root key
//          "object"), reads the application's responses back, and answers commands with
//          "response_data" replies.
//
// Lines it logs never carry record contents (they hold tokens).
#pragma once

#include <functional>
#include <map>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include "platform/core/Value.h"

namespace sim {

class LumoMessenger {
public:
    enum class Kind { Lumo, Brisa };
    enum class Answer { Token, Cancel, None, Garbage };

    struct Options {
        Kind kind = Kind::Lumo;
        std::string bundleId;  // empty: the kind's own
        int version = 6;       // 0 to 6 (lumo) or 0 to 5 (brisa); 0: not installed
        Answer answer = Answer::Token;
        std::string openId = "OPENID1";
        std::string accessToken = "TOKEN1";
        std::optional<std::string> lifetime = "3600";  // "expires_in"; nothing leaves it out
        // lumo: the share capability schemes answered beside the version's probes ("mlumoapi",
        // "mlumoapiwallet", "mlumoopensdkfriend", "mlumogamebindinggroup", "mlumoopensdkdataline",
        // "mlumoopensdkgrouptribeshare", ...).
        std::vector<std::string> capabilities = {"mlumoapi"};
    };

    // A share as the messenger decoded it.
    struct Share {
        std::string kind;                          // "file_type"
        std::map<std::string, std::string> query;  // every pair, values unescaped (not base64-decoded)
        std::optional<std::string> title, description, url, text;  // base64-decoded
        std::optional<int> shareType;              // 0 friend, 1 Brisa space, 2 group tribe
        std::optional<std::string> cflag;
        bool generalPasteboard = false;
        bool largeData = false;                    // the large-data archive was read
        size_t previewBytes = 0, dataBytes = 0, listCount = 0;
    };
    // One registered plug-in record, as read from the registry pasteboard (null where unreadable).
    struct Plugin {
        std::string scheme, displayName, bundleIdentifier, version;
        int64_t apiVersion = 0;
        std::map<std::string, size_t> icons;  // name -> byte count
    };

    struct Received {
        std::string url, sender;
        std::string scheme;                                  // the application's scheme it answers
        std::string pasteboard;                              // where the request lay
        std::optional<platform::Value> record;               // the decoded request or response
        std::optional<Share> share;                          // a share to the messenger
    };

    using Opener = std::function<bool(const std::string& sender, const std::string& url)>;

    LumoMessenger(Options options, Opener opener);

    const Options& options() const { return options_; }
    const std::string& bundleId() const { return bundleId_; }
    // The schemes the application answers at its version (every probe up to it).
    std::vector<std::string> schemes() const;
    void handleURL(const std::string& url, const std::string& sender);
    std::vector<Received> received() const;
    // The plug-in registry as the messenger reads it (nothing where a record does not read).
    static std::vector<std::optional<Plugin>> plugins();
    // A share URL decoded (nothing when it is not one).
    static std::optional<Share> readShare(const std::string& url);

    // brisa: sends an older-protocol request (platform 1) into the application's protocol scheme.
    bool sendRequest(const std::string& appProtocolScheme, int64_t seq, const std::string& text);
    // brisa: answers a command of the application with a "response_data" reply.
    bool sendCommandReply(const std::string& appScheme, const std::string& command, const std::string& errorMsg);

private:
    void answerLogin(const Received& r, bool general);
    bool open(const std::string& url);

    Options options_;
    std::string bundleId_;
    Opener opener_;
    mutable std::mutex mutex_;
    std::vector<Received> received_;
};

}  // namespace sim
