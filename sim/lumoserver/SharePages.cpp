/*
 * Builds the share pages as complete HTML strings from the request's query and a SharePagePlan.
 * parseSharePagePlan reads the plan from text, and sharePageReply picks the page builder by path.
 * The SDK page embeds query and plan as script variables and leaves the exchange with the window
 * to its script, while the check page has its callback links built on the server. A plan naming a
 * hostile page puts a stress body in place of the SDK script. Outside text enters markup through
 * htmlText and scripts through scriptJson, because htmlPage does not escape the body it wraps.
 */
#include "sim/lumoserver/SharePages.h"

#include <cstdio>
#include <sstream>

#include "platform/text/Unicode.h"
#include "platform/text/UrlEscaping.h"

namespace lumoserver {

namespace {

void appendUnit(std::string& out, uint32_t unit) {
    char buffer[16];
    std::snprintf(buffer, sizeof buffer, "\\u%04x", static_cast<unsigned>(unit));
    out += buffer;
}

// A missing key and an empty value look the same to callers, which is why they test for empty
// alone.
std::string value(const std::map<std::string, std::string>& query, const char* key) {
    auto it = query.find(key);
    return it == query.end() ? std::string() : it->second;
}

// An unset switch is written as null, not 0, because the page script sends the switch command for
// any value that is not null, and 0 is a real setting.
std::string planJson(const SharePagePlan& plan) {
    return std::string("{\"action\":") + (plan.action == SharePagePlan::Action::Finish ? "\"finish\"" : "\"stay\"") +
           ",\"ret\":" + std::to_string(plan.ret) + ",\"webShareSwitch\":" +
           (plan.webShareSwitch ? std::to_string(*plan.webShareSwitch) : "null") +
           ",\"uploadUrl\":" + scriptJson(plan.uploadUrl) + "}";
}

std::string queryJson(const std::map<std::string, std::string>& query) {
    std::string out = "{";
    for (const auto& [key, text] : query) {
        // The opening brace is one character, so a size above 1 means an entry has been written
        // and a comma is due.
        if (out.size() > 1) out += ",";
        out += scriptJson(key) + ":" + scriptJson(text);
    }
    return out + "}";
}

// The share shown on a page: title, summary and target from the query, as text.
std::string shareSummary(const std::map<std::string, std::string>& query) {
    std::string out = "<h1 id=\"title\">" + htmlText(value(query, "title")) + "</h1>";
    // Summary, text and target are left out when empty; the title heading is written even without
    // a title.
    if (auto summary = value(query, "summary"); !summary.empty())
        out += "<p id=\"summary\">" + htmlText(summary) + "</p>";
    if (auto text = value(query, "textData"); !text.empty()) out += "<p id=\"text\">" + htmlText(text) + "</p>";
    if (auto target = value(query, "targeturl"); !target.empty())
        out += "<p id=\"target\">" + htmlText(target) + "</p>";
    return out;
}

// The SDK's web share page: what it shows, then the script that drives the SDK's bridge. One
// navigation per timer turn: each is a command the window refuses, so the page stays and goes on.
const char* kSharePageScript = R"JS(
function bridge(command, params) {
  var pieces = [];
  for (var key in params)
    if (params[key] !== undefined && params[key] !== null && params[key] !== '')
      pieces.push(encodeURIComponent(key) + '=' + encodeURIComponent(String(params[key])));
  return 'openjsbridge://' + command + '?' + pieces.join('&');
}
function navigate(urls) {
  if (!urls.length) return;
  location.href = urls.shift();
  setTimeout(function () { navigate(urls); }, 10);
}
function finish(ret) {
  if (plan.action != 'finish') return;
  var urls = [];
  if (plan.webShareSwitch !== null)
    urls.push(bridge('updateSDKWebShare', {appid: query.appId, sdkWebShare: plan.webShareSwitch}));
  urls.push(bridge('updateShareResult', {ret: ret}));
  urls.push('VQWebViewKit://doClose');
  navigate(urls);
}
var uploadReply = null;
function uploadImageCallback(reply) {
  uploadReply = reply;
  var data = (reply && reply.data) || {};
  var code = Number(data.retcode !== undefined ? data.retcode : (data.ret !== undefined ? data.ret : 0));
  document.title = code == 0 ? '\u5206\u4eab' : '\u4e0a\u4f20\u5931\u8d25';
  finish(code == 0 ? plan.ret : code);
  return String(code);
}
if (query.uploadid)
  navigate([bridge('uploadImage', {openid: query.openid, access_token: query.access_token,
                                   url: plan.uploadUrl, context: query.uploadid})]);
else
  finish(plan.ret);
)JS";

// With an uploadid in the query the script first asks for the upload and goes on when
// uploadImageCallback is called; otherwise it finishes at once. A failed upload's code replaces
// the plan's result: a reply with data.retcode 5 reports ret=5, while 0 reports plan.ret. Under
// Stay, finish returns before sending anything. The script drops empty parameters with strict
// comparisons, so a ret of 0 is still sent.
Reply sdkSharePage(const std::map<std::string, std::string>& query, const SharePagePlan& plan, bool brisa) {
    // parseSharePagePlan accepts known names alone, but a plan filled in by hand may hold another
    // one; value_or then leaves just the share summary.
    if (!plan.hostile.empty())
        return htmlPage("分享", shareSummary(query) + hostileSharePageBody(plan.hostile, plan).value_or(""));
    // query and plan must be declared ahead of kSharePageScript, which reads both as soon as it
    // runs.
    const std::string body = shareSummary(query) + "<p id=\"status\">正在分享到" +
                             (brisa ? std::string("空间") : std::string("好友")) + "…</p><script>\nvar query = " +
                             queryJson(query) + ";\nvar plan = " + planJson(plan) + ";" + kSharePageScript +
                             "</script>";
    return htmlPage("分享", body);
}

// The callback's "response" value: everything but unreserved characters escaped.
std::string responseEscaped(int ret) {
    return platform::text::percentEscape("{\"ret\":" + std::to_string(ret) + "}", "!*'();:@&=+$,/?");
}

// The older page a browser shows: the share and two links back into the application; its script
// follows the share link unless the plan says stay. Without a numeric app id there is no
// application to go back to.
Reply checkPage(const std::map<std::string, std::string>& query, const SharePagePlan& plan, bool brisa) {
    const std::string appId = value(query, "appId");
    // The app id becomes part of the link's scheme, so anything but a non-empty run of ASCII
    // digits ends in the 400 page.
    const bool digits = !appId.empty() && appId.find_first_not_of("0123456789") == std::string::npos;
    if (!digits) {
        Reply bad = htmlPage("出错提示", "<p id=\"error\">参数错误</p>");
        bad.status = 400;
        return bad;
    }
    const std::string base = "kavrin" + appId + "://" + plan.callbackHost + "/?#action=share&result=";
    const std::string share = base + "complete&response=" + responseEscaped(plan.ret);
    const std::string cancel = base + "cancel";
    std::string body = shareSummary(query) + "<a id=\"share\" href=\"" + htmlText(share) + "\">" +
                       (brisa ? "分享到空间" : "分享给好友") + "</a> <a id=\"cancel\" href=\"" + htmlText(cancel) +
                       "\">取消</a>";
    // The same link is escaped differently in its two places: htmlText for the attribute above,
    // scriptJson inside the script. The timer starts the navigation after the inline script has
    // returned. Under Stay the two links remain for the user to follow.
    if (plan.action == SharePagePlan::Action::Finish)
        body += "<script>\nsetTimeout(function () { location.href = " + scriptJson(share) + "; }, 0);\n</script>";
    return htmlPage(brisa ? "分享到空间" : "分享", body);
}

Reply errorPage(bool favourites) {
    return htmlPage("出错提示", std::string("<p id=\"error\">当前版本的 Lumo 不支持") +
                                     (favourites ? "收藏" : "分享") +
                                     "该内容，请升级到最新版本。</p><a id=\"close\" href=\"VQWebViewKit://doClose\">关闭</a>");
}

}  // namespace

// Also serves as the name check for parseSharePagePlan, which calls it with a default plan and
// looks just at whether a body came back. A new name therefore needs a branch here before a plan
// can use it.
std::optional<std::string> hostileSharePageBody(const std::string& name, const SharePagePlan& plan) {
    const std::string loop = "for (;;) {}";
    if (name == "loop") return "<script>" + loop + "</script>";
    if (name == "tags") {
        std::string tags;
        // Each script sets the title before it loops, from "script 0" to "script 29", so the title
        // tells which one was reached last.
        for (int i = 0; i < 30; ++i) tags += "<script>document.title = 'script " + std::to_string(i) + "'; " + loop + "</script>";
        return tags;
    }
    // The script itself ends at once; the loop starts when the host turns the completion value
    // into a string.
    if (name == "result") return "<script>({toString: function () { " + loop + " }})</script>";
    if (name == "throw") return "<script>throw {toString: function () { " + loop + " }};</script>";
    // The text is 2^21 times 'a' and the wanted string 2^20 times 'a' with a final 'b', so it
    // never matches. A plain left-to-right comparison finds the mismatch at the last character for
    // each of the 2^20 starting positions.
    if (name == "indexof") return "<script>var s = 'a'.repeat(1 << 21); s.indexOf('a'.repeat(1 << 20) + 'b');</script>";
    // 2^32 - 1 is the greatest length an array can have. The array has no elements, so the
    // callback is not called, yet forEach still steps through the indexes.
    if (name == "foreach") return "<script>Array(Math.pow(2, 32) - 1).forEach(function () {});</script>";
    if (name == "rearm")
        return "<script>function again() { setTimeout(again, 0); " + loop + " } setTimeout(again, 0);</script>";
    if (name == "timers")
        return "<script>for (var i = 0; i < 1000; i++) setTimeout(function () { " + loop + " }, 0);</script>";
    if (name == "nested") {
        std::string divs;
        // Stops when another five-character tag would pass 1 MiB: 209715 tags make 1048575 bytes.
        // The tags are left unclosed, which is what nests them.
        divs.reserve(1 << 20);
        while (divs.size() + 5 <= (1u << 20)) divs += "<div>";
        return divs;
    }
    if (name == "chain") return "<script>var o = null; for (;;) o = {next: o};</script>";
    if (name == "busy")
        return "<script>function turn() { var end = Date.now() + 450; while (Date.now() < end) {} setTimeout(turn, 0); }"
               " setTimeout(turn, 0);</script>";
    // A timer that takes the next of `list` each turn, for good.
    const auto everyTurn = [](const std::string& list) {
        // `list` is the text of a script expression that yields a function from a turn number to
        // an address. It is evaluated once, so long strings are built a single time and reused on
        // later turns.
        return "<script>var list = " + list +
               "; var n = 0;\nfunction next() { location.href = list(n++); setTimeout(next, 0); }\nnext();</script>";
    };
    // Joining 100001 empty slots gives 100000 'x' characters. The turn number at the end makes
    // each address differ from the one before.
    if (name == "loads")
        return everyTurn("(function () { var pad = new Array(100001).join('x');"
                         " return function (n) { return 'http://127.0.0.1:9/' + pad + '/' + n; }; })()");
    // The huge title is 20000 copies of a nine-character piece, 180000 characters before escaping,
    // and the long one 200 copies, 1800 characters. The modulo goes round the six commands without
    // end.
    if (name == "commands")
        return everyTurn(R"JS((function () {
  var huge = encodeURIComponent(new Array(20001).join('\u6807\u9898 Title ')), long = encodeURIComponent(new Array(201).join('\u6807\u9898 Title '));
  var kit = 'VQWebViewKit://';
  var commands = [kit + 'setNavigationTitle-/' + huge, kit + 'setNavigationTitle-/' + long,
    kit + 'setRightNavigationBarButton-bindingJS-/' + long + '/' + encodeURIComponent('document.title'),
    kit + 'setLeftNavigationBarButton-bindingJS-/' + long + '/' + encodeURIComponent('document.title'),
    kit + 'setRightNavigationBarButton-bindingJS-/' + huge + '/x', kit + 'setNavigationBarHidden-animated-/YES/NO'];
  return function (n) { return commands[n % commands.length]; };
})())JS");
    if (name == "console") return "<script>var line = new Array((1 << 20) + 1).join('x'); for (;;) console.log(line);</script>";
    // A data: page (a page of its own, not a web page's address) holding a script that goes to `file`.
    const auto dataPageTo = [](const std::string& file) {
        return "'data:text/html,' + encodeURIComponent(" +
               scriptJson("<title>data</title><script>location.href = " + scriptJson(file) + ";</script>") + ")";
    };
    if (name == "datafile") return "<script>location.href = " + dataPageTo(plan.localFile) + ";</script>";
    // The direct request comes first and the data: page follows 200 ms later, if the page's timers
    // still run by then.
    if (name == "stdin")
        return "<script>location.href = 'file:///dev/stdin';\nsetTimeout(function () { location.href = " +
               dataPageTo("file:///dev/stdin") + "; }, 200);</script>";
    if (name == "applinks") return everyTurn("function (n) { return 'mlumo://hostile/' + n; }");
    return std::nullopt;
}

// The loop has no increment of its own: decodeUTF8 moves `at` past what it read. Both kinds of
// quote are escaped, so the result can also stand inside a quoted attribute.
std::string htmlText(const std::string& text) {
    std::string out;
    for (size_t at = 0; at < text.size();) {
        const uint32_t point = platform::decodeUTF8(text, at);
        switch (point) {
            case '&': out += "&amp;"; break;
            case '<': out += "&lt;"; break;
            case '>': out += "&gt;"; break;
            case '"': out += "&quot;"; break;
            case '\'': out += "&#39;"; break;
            default: platform::appendUTF8(out, point);
        }
    }
    return out;
}

std::string scriptJson(const std::string& text) {
    std::string out = "\"";
    for (size_t at = 0; at < text.size();) {
        const uint32_t point = platform::decodeUTF8(text, at);
        // Quote and backslash are taken first, since both lie in the printable range that the next
        // branch copies unchanged.
        if (point == '"' || point == '\\') {
            out += '\\';
            out += static_cast<char>(point);
        } else if (point >= 0x20 && point < 0x7F && point != '<' && point != '>' && point != '&' && point != '\'') {
            out += static_cast<char>(point);
        } else if (point < 0x10000) {
            appendUnit(out, point);
        } else {
            appendUnit(out, 0xD800 + ((point - 0x10000) >> 10));
            appendUnit(out, 0xDC00 + ((point - 0x10000) & 0x3FF));
        }
    }
    return out + "\"";
}

// The status stays at Reply's default, so error pages set 400 on the reply they get back.
Reply htmlPage(const std::string& title, const std::string& body) {
    Reply reply;
    reply.contentType = "text/html; charset=utf-8";
    reply.body = "<!DOCTYPE html><html><head><meta charset=\"utf-8\"><title>" + htmlText(title) +
                 "</title></head><body>" + body + "</body></html>\n";
    return reply;
}

// Words are split at commas, so no setting can contain one. A repeated key overwrites the earlier
// value, and an empty word between two commas is refused because it has no '='.
std::optional<SharePagePlan> parseSharePagePlan(const std::string& text) {
    SharePagePlan plan;
    std::istringstream in(text);
    std::string word;
    bool first = true;
    while (std::getline(in, word, ',')) {
        if (first) {
            first = false;
            if (word == "finish") plan.action = SharePagePlan::Action::Finish;
            else if (word == "stay") plan.action = SharePagePlan::Action::Stay;
            else return std::nullopt;
            continue;
        }
        const size_t eq = word.find('=');
        if (eq == std::string::npos) return std::nullopt;
        const std::string key = word.substr(0, eq), setting = word.substr(eq + 1);
        try {
            size_t used = 0;
            if (key == "ret" || key == "switch") {
                const int n = std::stoi(setting, &used);
                // stoi stops quietly at the first character it cannot use, so "3x" is caught by
                // comparing lengths. An empty, non-numeric or overflowing number throws and ends
                // in the catch below.
                if (used != setting.size()) return std::nullopt;
                (key == "ret" ? plan.ret : plan.webShareSwitch.emplace()) = n;
            } else if (key == "upload") {
                plan.uploadUrl = setting;
            } else if (key == "callback" && !setting.empty()) {
                plan.callbackHost = setting;
            } else if (key == "hostile" && hostileSharePageBody(setting)) {
                plan.hostile = setting;
            } else if (key == "file" && setting.rfind("file:", 0) == 0) {
                plan.localFile = setting;
            } else {
                return std::nullopt;
            }
        } catch (...) {
            return std::nullopt;
        }
    }
    // The flag is still set when no word was read, so an empty text gives no plan rather than a
    // default one.
    if (first) return std::nullopt;
    return plan;
}

// Paths must match exactly, and the pages see the query alone, not form fields. Within each pair,
// the second comparison tells the builder which variant to show.
std::optional<Reply> sharePageReply(const Request& request, const SharePagePlan& plan) {
    const std::string& path = request.path;
    if (path == kFriendSharePagePath || path == kBrisaSharePagePath)
        return sdkSharePage(request.query, plan, path == kBrisaSharePagePath);
    if (path == kFriendCheckPagePath || path == kBrisaCheckPagePath)
        return checkPage(request.query, plan, path == kBrisaCheckPagePath);
    if (path == kShareErrorPagePath || path == kFavouritesErrorPagePath)
        return errorPage(path == kFavouritesErrorPagePath);
    return std::nullopt;
}

}  // namespace lumoserver
