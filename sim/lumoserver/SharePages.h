// The simulated messenger maker's share pages, served by LumoServer:
//   - the SDK web share pages (friends and Brisa space), shown in the SDK's own web window. Their
//     scripts read the page's query (embedded by the server as JSON), ask the SDK to upload the
//     preview ("openjsbridge://uploadImage?..."), take the answer in `uploadImageCallback(reply)`,
//     change the server's web-share switch when told to ("openjsbridge://updateSDKWebShare?..."),
//     report the result ("openjsbridge://updateShareResult?ret=N") and close the window through
//     its page command "VQWebViewKit://doClose";
//   - the older check pages handed to a browser, whose script follows the share link back into
//     the application ("kavrin<app id>://<callback host>/?#action=share&result=...");
//   - the two error pages shown when the messenger lacks the data-line feature.
// What the pages do is the server's `SharePagePlan`, so that a test picks a path. Every value
// that comes from the request reaches a page as escaped text or as JSON that cannot end its
// script, never raw.
#pragma once

#include <optional>
#include <string>

#include "sim/lumoserver/LumoServer.h"

namespace lumoserver {

inline constexpr const char* kFriendSharePagePath = "/open/connect/widget/mobile/lumoshare/index.html";
inline constexpr const char* kBrisaSharePagePath = "/open/connect/widget/mobile/sdk_bzshare/index.htm";
inline constexpr const char* kFriendCheckPagePath = "/api/check";
inline constexpr const char* kBrisaCheckPagePath = "/api/check2";
inline constexpr const char* kShareErrorPagePath = "/favorite/share_error.html";
inline constexpr const char* kFavouritesErrorPagePath = "/favorite/favorite_error.html";

struct SharePagePlan {
    // Report `ret` and close (Finish), or stay open doing nothing more after the upload (Stay:
    // the user has to close the window).
    enum class Action { Finish, Stay };
    Action action = Action::Finish;
    int ret = 0;
    // When set, the page sends "updateSDKWebShare" with this "sdkWebShare" value and its app id.
    std::optional<int> webShareSwitch;
    // The upload service the page names in its upload command ("url"); empty: none named, the
    // SDK uses its own.
    std::string uploadUrl;
    // The host of the application's callback address (check pages).
    std::string callbackHost = "callback.lumo.test";
    // When set, the SDK web share page is one that a hostile author wrote instead: its scripts
    // never end, in one of the ways of kHostileSharePages, and it never talks to the SDK.
    std::string hostile;
    // The local file the "datafile" page opens through its data: page.
    std::string localFile = "file:///etc/hostname";
};

// The hostile web share pages by name. Scripts that never end, each its own way:
//   loop      one script that loops
//   tags      30 scripts that each loop
//   result    a script whose completion value's toString loops
//   throw     a script that throws a value whose toString loops
//   indexof   a search of one long string in another (native code, no bytecode)
//   foreach   forEach over an array of length 2^32-1 (native code)
//   rearm     a timer that sets itself again before it loops
//   timers    1000 timers of no delay that each loop
// Pages that cost the application some other way:
//   nested    1 MiB of <div>s, each inside the one before
//   chain     a chain of objects, each holding the one before, as long as the script may make it
//   busy      a timer that works 0.45 s and sets itself again: just under a small budget each turn
//   loads     a load of a 100 KB address every timer turn (to a port where nothing answers)
//   commands  the window's page commands every timer turn, with titles of 200 KB and of 2000
//             characters, bar buttons bound to scripts, and the bar hidden
//   console   console lines of 1 MiB, as many as the script may write
//   datafile  a data: page whose script opens a local file (the plan's, file:///etc/hostname unless
//             it names another)
//   stdin     the local file that blocks on read (file:///dev/stdin), asked for directly and
//             through a data: page
//   applinks  a link into the Lumo messenger ("mlumo://hostile/N") every timer turn
inline constexpr const char* kHostileSharePages[] = {"loop",  "tags",     "result",   "throw",  "indexof",
                                                     "foreach", "rearm",  "timers",   "nested", "chain",
                                                     "busy",  "loads",    "commands", "console", "datafile",
                                                     "stdin", "applinks"};
// The body of a hostile page by name (with `plan`'s local file); nothing for a name it does not know.
std::optional<std::string> hostileSharePageBody(const std::string& name, const SharePagePlan& plan = {});

// "finish" | "stay", then any of ",ret=N", ",switch=N", ",upload=URL", ",callback=HOST",
// ",hostile=NAME", ",file=URL" (e.g. "finish,ret=3,switch=0"); nothing for a text it cannot read.
std::optional<SharePagePlan> parseSharePagePlan(const std::string& text);

// The page for a share page path; nothing for any other path.
std::optional<Reply> sharePageReply(const Request& request, const SharePagePlan& plan);

// Text for HTML: markup characters as entities, bytes that are not UTF-8 as U+FFFD.
std::string htmlText(const std::string& text);
// A JSON string literal that may stand inside a <script> element: ASCII only ("<", ">", "&",
// quotes, controls and every non-ASCII character as \u escapes; bytes that are not UTF-8 as
// U+FFFD).
std::string scriptJson(const std::string& text);
// A whole HTML page with `title` (escaped) and `body` (markup as given).
Reply htmlPage(const std::string& title, const std::string& body);

}  // namespace lumoserver
