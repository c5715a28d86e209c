/*
 * Answers the simulated platform's web requests from built-in text, keeping no state between
 * requests. openApiReply first deals with the authorisation page, the root page and the token
 * lookup, then reduces other paths to an operation name that must be in a fixed set. Query and
 * body parameters are merged into one map, the app id is checked before the login, and after that
 * operationReply picks a body by name. Open ids are derived from the token alone, so the
 * authorisation page and the token lookup agree without storing anything.
 */
#include "sim/lumoserver/OpenApiRoutes.h"

#include "sim/lumoserver/SharePages.h"

#include <algorithm>
#include <set>

namespace lumoserver {

namespace {

// The function-local static is built on the first call and shared by later ones.
const std::set<std::string>& operationPaths() {
    static const std::set<std::string> paths = {
        "user/get_simple_userinfo", "photo/list_album",        "photo/list_photo",
        "share/add_share",          "photo/upload_pic",        "photo/add_album",
        "blog/add_one_blog",        "user/check_page_fans",    "vellovel/add_topic",
        "user/set_user_face",       "user/get_vip_info",       "user/get_vip_rich_info",
        "friends/match_nick_tips_murmo", "friends/get_intimate_friends_murmo"};
    return paths;
}

// rfind with position 0 can match at the start alone, so a long text is not searched through.
bool startsWith(const std::string& text, const std::string& prefix) { return text.rfind(prefix, 0) == 0; }

// The unsigned char parameter matters: std::tolower is undefined for negative values other than
// EOF, which a plain char may hold.
std::string lower(std::string text) {
    std::transform(text.begin(), text.end(), text.begin(), [](unsigned char c) { return std::tolower(c); });
    return text;
}

// Every parameter the request carries: query, form body or multipart fields.
std::map<std::string, std::string> parameters(const Request& request) {
    auto out = request.query;
    const std::string type = lower(request.header("Content-Type"));
    std::map<std::string, std::string> body;
    for (const auto& [name, part] : request.parts) body[name] = part.content;
    // Multipart fields are taken from request.parts, so the raw body is parsed as a query string
    // for other content types alone. The type was lowercased above, so the header's case does not
    // matter.
    if (!startsWith(type, "multipart/form-data") && !request.body.empty())
        body = LumoServer::parseQuery(request.body);
    // insert leaves existing keys alone, so the query wins over the body: a=1 in the query and a=2
    // in the form give 1.
    out.insert(body.begin(), body.end());
    return out;
}

std::map<std::string, std::string> cookies(const Request& request) {
    std::map<std::string, std::string> out;
    const std::string text = request.header("Cookie");
    size_t start = 0;
    while (start < text.size()) {
        size_t end = text.find(';', start);
        if (end == std::string::npos) end = text.size();
        const std::string piece = text.substr(start, end - start);
        const size_t eq = piece.find('=');
        if (eq != std::string::npos) {
            // Leading spaces are dropped from the name, while the value is kept whole. The search
            // cannot fail, as the '=' itself is not a space. In "uin=1; skey=2" the second piece
            // is " skey=2", where keyStart is 1 and eq is 5, giving "skey" and "2".
            const size_t keyStart = piece.find_first_not_of(' ');
            out[piece.substr(keyStart, eq - keyStart)] = piece.substr(eq + 1);
        }
        start = end + 1;
    }
    return out;
}

// HTML entities pass through unchanged, so the default nickname reaches the client with its
// entities still in place.
std::string jsonText(const std::string& text) {
    std::string out = "\"";
    for (char c : text) {
        if (c == '"' || c == '\\') out += '\\';
        out += c;
    }
    return out + "\"";
}

Reply json(const std::string& body) {
    Reply reply;
    reply.body = body;
    return reply;
}

// Expects a path already found in operationPaths and a request whose credentials openApiReply has
// checked; it tests neither again.
Reply operationReply(const Request& request, const std::string& path,
                     const std::map<std::string, std::string>& params) {
    if (path == "user/get_simple_userinfo" || path == "user/get_vip_info" || path == "user/get_vip_rich_info")
        return json(std::string(R"({"ret":0,"msg":"","nickname":)") + jsonText(kDefaultNickname) +
                    R"(,"is_lost":0,"vip":0,"level":0})");
    if (path == "user/set_user_face") {
        auto picture = params.find("picture");
        if (picture == params.end() || picture->second.empty()) return json(R"({"ret":-1,"msg":"no picture"})");
        const auto& bytes = picture->second;
        // The kind is told from the leading bytes, not from the file name: four bytes for PNG, two
        // for JPEG.
        const char* kind = startsWith(bytes, "\x89PNG") ? "png" : startsWith(bytes, "\xFF\xD8") ? "jpeg" : "unknown";
        auto part = request.parts.find("picture");
        // The file name comes from the multipart part, so a picture sent as a plain parameter is
        // answered with an empty name.
        const std::string name = part == request.parts.end() ? "" : part->second.filename;
        return json(std::string(R"({"ret":0,"msg":"","picture_bytes":)") + std::to_string(bytes.size()) +
                    R"(,"picture_type":")" + kind + R"(","filename":)" +
                    jsonText(name) + "}");
    }
    if (path == "friends/match_nick_tips_murmo" || path == "friends/get_intimate_friends_murmo")
        return json(R"({"ret":0,"msg":"","items":[]})");
    if (path == "photo/list_album") return json(R"({"ret":0,"msg":"","albumnum":0,"album":[]})");
    // Plain success for the listed names without a branch above, such as "share/add_share".
    return json(R"({"ret":0,"msg":""})");
}

}  // namespace

// The mobile authorisation page: the user's three choices as links (allow: the redirect with the
// tokens in its fragment; the browser, falling back to this page; cancel).
// Puts the page's choices on the window's bar: the right button allows, the left one cancels.
const char* const kChoiceBarScript = R"JS(var bar = [
  'VQWebViewKit://setRightNavigationBarButton-bindingJS-/' + encodeURIComponent('\u6388\u6743\u5e76\u767b\u5f55') + '/' +
      encodeURIComponent("choose('allow')"),
  'VQWebViewKit://setLeftNavigationBarButton-bindingJS-/' + encodeURIComponent('\u53d6\u6d88') + '/' +
      encodeURIComponent("choose('cancel')")];
function nextBarButton() {
  if (!bar.length) return;
  location.href = bar.shift();
  setTimeout(nextBarButton, 10);
}
nextBarButton();
)JS";

static Reply authorizePage(const Request& request) {
    const auto params = parameters(request);
    auto get = [&](const char* key) {
        auto it = params.find(key);
        return it == params.end() ? std::string() : it->second;
    };
    const std::string client = get("client_id"), redirect = get("redirect_uri");
    // The app id becomes part of the cancel link's scheme and of the tokens, so it must be ASCII
    // digits; an empty id is refused too.
    const bool digits = !client.empty() && client.find_first_not_of("0123456789") == std::string::npos;
    // The tokens are appended as a fragment straight after the redirect, so it may not bring a '#'
    // or '?' of its own.
    if (!digits || !startsWith(redirect, "auth://") || redirect.find_first_of("#?") != std::string::npos) {
        Reply bad = htmlPage("错误", "<p>client request's parameters are invalid</p>");
        bad.status = 400;
        return bad;
    }
    // For client 123 the token is WEBTOKEN-123 and the open id OID-WEBTOKEN-123, the same id
    // "m_me" builds from that token. Both places must keep the same rule.
    const std::string token = "WEBTOKEN-" + client;
    const std::string allow = redirect + "#access_token=" + token + "&openid=" + kOpenIdPrefix + token +
                              "&expires_in=7776000&pay_token=PAY-" + client + "&encrytoken=ENC-" + client + "&state=" +
                              get("state");
    std::string body = "<p>授权 " + htmlText(client) + " " + htmlText(get("scope")) + "</p>" +
                       "<a id=\"allow\" href=\"" + htmlText(allow) + "\">授权并登录</a>";
    // browser_error=1 drops the browser link and leaves allow and cancel.
    if (get("browser_error") != "1")
        body += "<a id=\"browser\" href=\"auth://browser?fall_to_wv=1\">在浏览器中登录</a>";
    const std::string cancel = "kavrin" + client + "://cancel";
    body += "<a id=\"cancel\" href=\"" + htmlText(cancel) + "\">取消</a>";
    // The SDK's window has no page to click in: the two choices also go on its bar buttons, one
    // command a timer turn (each is a navigation the window takes as a command).
    body += "<script>\nvar choices = {allow: " + scriptJson(allow) + ", cancel: " + scriptJson(cancel) +
            "};\nfunction choose(name) { location.href = choices[name]; }\n" + kChoiceBarScript + "</script>";
    return htmlPage("登录", body);
}

std::optional<Reply> openApiReply(const Request& request) {
    std::string path = request.path;
    if (path == "/oauth2.0/m_authorize") return authorizePage(request);
    if (path == "/") return htmlPage("Lumo", "<p>Lumo</p>");
    if (path == "/oauth2.0/m_me") {
        const auto params = parameters(request);
        auto token = params.find("access_token");
        if (token == params.end() || token->second.empty())
            return json(R"(callback( {"error":100016,"error_description":"access token check failed"} );)");
        auto client = params.find("oauth_consumer_key");
        // A non-empty token is not looked up, just echoed behind the prefix, and a missing app id
        // becomes an empty client_id.
        return json("callback( {\"client_id\":" + jsonText(client == params.end() ? "" : client->second) +
                    ",\"openid\":" + jsonText(std::string(kOpenIdPrefix) + token->second) + "} );\n");
    }
    const bool cookieForm = startsWith(path, "/api/");
    // Dropping five characters removes "/api/" and dropping one removes the slash, so
    // "/api/photo/list_album" and "/photo/list_album" both become "photo/list_album".
    path = path.substr(cookieForm ? 5 : 1);
    // Unknown names return nothing before the credentials are looked at, so "/api/check" yields no
    // reply here instead of a login error.
    if (operationPaths().count(path) == 0) return std::nullopt;
    const auto params = parameters(request);
    // A key with an empty value counts as missing.
    auto has = [&](const std::map<std::string, std::string>& map, const char* key) {
        auto it = map.find(key);
        return it != map.end() && !it->second.empty();
    };
    // Both forms need the app id and it is tested first, so a request lacking it and the login
    // gets -1, not 100016.
    if (!has(params, "oauth_consumer_key")) return json(R"({"ret":-1,"msg":"client request's parameters are invalid"})");
    if (cookieForm) {
        const auto jar = cookies(request);
        if (!has(jar, "uin") || !has(jar, "skey")) return json(R"({"ret":100016,"msg":"login state check failed"})");
    } else if (!has(params, "access_token") || !has(params, "openid")) {
        return json(R"({"ret":100016,"msg":"access token check failed"})");
    }
    return operationReply(request, path, params);
}

}  // namespace lumoserver
