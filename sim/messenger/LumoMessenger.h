// The simulated Lumo messenger family on the simulated phone: the messenger ("--as lumo"), its
// social-space application ("--as brisa") and the maker's browser ("--as browser"). Each answers
// the probe schemes of a chosen version, reads the application's records from the pasteboards with
// its own keyed-archive reader and answers as the real application would, or not at all, or with
// garbage.
//
//   lumo:  takes the log-in request "mlumoOpensdkSSoLogin://SSoLogin/<scheme>/<pasteboard>?..."
//          and answers "<scheme>://bzapp/lumo/0?generalpastboard=N" with a token record, a cancel,
//          nothing or garbage, on the pasteboard the request named.
//          takes shares "mlumoapi://share/to_fri?..." (when it answers "mlumoapi"): decodes the
//          query (its own base64), reads the large data from the named pasteboard or, when the URL
//          says "generalpastboard=1", the general one, and logs the share decoded.
//   brisa: sends older-protocol requests (archived under the MD5 of its bundle id, root key
//          "object"), reads the application's responses back, and answers each command
//          "mbrisaopensdkapi://bzapp/<scheme>/<pasteboard>/<command>" with a "response_data" reply
//          (an archived APIResponse: success, cancel or failure) on the pasteboard the command
//          came on, then "<scheme>://bzapp/brisa/<command>?generalpastboard=N".
//   browser: takes a log-in hand-off "radiridureva://url=<authorisation address>" (or
//          "qvtbrowser://...") and, as if the user had logged in there, opens
//          "kavrin<client_id>://<callback host>/#access_token=<coded>&openid=..&expires_in=..&serial=.."
//          with the token XOR-coded under the address's "token_key", or an error answer. The same
//          hand-off arriving on both schemes is answered once.
//
// Lines it logs never carry record contents, tokens or keys (values in logged links are masked).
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
    enum class Kind { Lumo, Brisa, Browser };
    enum class Answer { Token, Cancel, None, Garbage };
    // brisa: how a command is answered (the APIResponse in the reply: 0/0, 1/2 or 1/12; an
    // unreadable "response_data"; nothing).
    enum class CommandAnswer { Success, Cancel, Fail, Garbage, None };
    // browser: how a log-in hand-off is answered ("error=access_denied",
    // "error=service_disabled_use_browser", an "error_code", nothing).
    enum class BrowserAnswer { Token, AccessDenied, UseBrowser, ErrorCode, None };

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
        CommandAnswer commandAnswer = CommandAnswer::Success;
        BrowserAnswer browserAnswer = BrowserAnswer::Token;
        // browser: the schemes it answers (the newer and the older browser's), the host of the
        // answers (the SDK's callback host setting) and a page callback name sent as "cb".
        std::vector<std::string> browserSchemes = {"radiridureva", "qvtbrowser"};
        std::string callbackHost = "callback.lumo.test";
        std::optional<std::string> pageCallback;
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
        std::string url, sender;  // `url` as received: it may hold tokens, never log it
        std::string scheme;                                  // the application's scheme it answers
        std::string pasteboard;                              // where the request lay
        std::optional<platform::Value> record;               // the decoded request or response
        std::optional<Share> share;                          // a share to the messenger
        std::string command;                                 // brisa: the command's name
        std::map<std::string, std::string> handOff;          // browser: the authorisation address's pairs
        std::string answer;                                  // the link it answered with, if any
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
    // browser: opens the last answer again (a replayed answer); false when there was none.
    bool repeatLastAnswer();

    // The token coded under `key` as the SDK's browser log-in expects it: each UTF-16 unit XOR the
    // key's unit at the same place (the key repeats), in lower-case hexadecimal, two digits at least.
    static std::string codeToken(const std::string& token, const std::string& key);
    // `url` with the values of its secret pairs (tokens, keys, digests) masked, for logging.
    static std::string masked(const std::string& url);

private:
    void answerLogin(const Received& r, bool general);
    void answerCommand(Received& r, bool general);
    void answerHandOff(Received& r);
    bool open(const std::string& url);

    Options options_;
    std::string bundleId_;
    Opener opener_;
    mutable std::mutex mutex_;
    std::vector<Received> received_;
    std::string lastAnswer_;
    std::vector<std::pair<std::string, std::string>> answeredHandOffs_;  // (serial, key)
};

}  // namespace sim
