// Fuzz target over the simulated Lumo server's pages: any query the SDK (or anyone) sends makes a
// page whose values stay text. Byte 0 picks the page; the rest is the query as sent.
//
// Findings: a crash or sanitizer report, or a page whose request values opened a script of their
// own, put a non-ASCII byte or a "<" into the script, or did not read back from the script's JSON
// as the query the server decoded.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <map>
#include <string>

#include "platform/core/Value.h"
#include "platform/text/Unicode.h"
#include "sim/lumoserver/SharePages.h"

namespace {

size_t count(const std::string& text, const std::string& what) {
    size_t n = 0;
    for (size_t at = text.find(what); at != std::string::npos; at = text.find(what, at + 1)) ++n;
    return n;
}

void require(bool condition) {
    if (!condition) std::abort();
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    if (size == 0) return 0;
    static const char* paths[] = {lumoserver::kFriendSharePagePath, lumoserver::kBrisaSharePagePath,
                                  lumoserver::kFriendCheckPagePath, lumoserver::kBrisaCheckPagePath,
                                  lumoserver::kShareErrorPagePath};
    lumoserver::Request request;
    request.method = "GET";
    request.path = paths[(data[0] & 0x7F) % 5];
    const std::string query(reinterpret_cast<const char*>(data + 1), size - 1);
    request.target = request.path + "?" + query;
    request.query = lumoserver::LumoServer::parseQuery(query);
    lumoserver::SharePagePlan plan;
    if (data[0] & 0x80) plan.action = lumoserver::SharePagePlan::Action::Stay;
    auto reply = lumoserver::sharePageReply(request, plan);
    require(reply.has_value());
    const std::string& page = reply->body;
    const size_t scripts = count(page, "<script>");
    require(scripts <= 1 && count(page, "</script>") == scripts);
    if (scripts == 0) return 0;
    const size_t start = page.find("<script>") + 8;
    const std::string script = page.substr(start, page.find("</script>") - start);
    for (unsigned char c : script) require(c < 0x80 && c != '<');
    const std::string head = "var query = ";
    const size_t at = script.find(head);
    if (at == std::string::npos) return 0;  // a check page: its one link is the server's own
    auto read = platform::Value::fromJSON(script.substr(at + head.size(), script.find(";\n", at) - at - head.size()));
    require(read.has_value() && read->isDictionary());
    // Keys that differ only in bytes that are not UTF-8 read back as one; those are not compared.
    std::map<std::string, int> shown;
    for (const auto& [key, value] : request.query) ++shown[platform::sanitizedUTF8(key)];
    for (const auto& [key, value] : request.query)
        if (shown[platform::sanitizedUTF8(key)] == 1)
            require((*read)[platform::sanitizedUTF8(key)].stringOr("\x01") == platform::sanitizedUTF8(value));
    return 0;
}
