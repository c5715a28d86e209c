#include "platform/ui/web/PageReader.h"

#include <gumbo.h>

#include <algorithm>
#include <cctype>
#include <vector>

namespace platform::ui::web {

namespace {

bool isHtmlSpace(char c) { return c == ' ' || c == '\t' || c == '\n' || c == '\f' || c == '\r'; }

// The first <title> element, depth first, without recursion (deeply nested pages stay cheap).
const GumboNode* findTitle(const GumboNode* root) {
    std::vector<const GumboNode*> stack{root};
    while (!stack.empty()) {
        const GumboNode* node = stack.back();
        stack.pop_back();
        if (node->type != GUMBO_NODE_ELEMENT && node->type != GUMBO_NODE_DOCUMENT) continue;
        if (node->type == GUMBO_NODE_ELEMENT && node->v.element.tag == GUMBO_TAG_TITLE &&
            node->v.element.tag_namespace == GUMBO_NAMESPACE_HTML)
            return node;
        const GumboVector& children =
            node->type == GUMBO_NODE_DOCUMENT ? node->v.document.children : node->v.element.children;
        for (unsigned i = children.length; i > 0; --i) stack.push_back(static_cast<const GumboNode*>(children.data[i - 1]));
    }
    return nullptr;
}

int hexValue(char c) {
    if (c >= '0' && c <= '9') return c - '0';
    if (c >= 'a' && c <= 'f') return c - 'a' + 10;
    if (c >= 'A' && c <= 'F') return c - 'A' + 10;
    return -1;
}

std::optional<std::string> percentDecode(std::string_view s) {
    std::string out;
    out.reserve(s.size());
    for (size_t i = 0; i < s.size(); ++i) {
        if (s[i] != '%') {
            out.push_back(s[i]);
            continue;
        }
        if (i + 2 >= s.size()) return std::nullopt;
        int hi = hexValue(s[i + 1]), lo = hexValue(s[i + 2]);
        if (hi < 0 || lo < 0) return std::nullopt;
        out.push_back(static_cast<char>(hi * 16 + lo));
        i += 2;
    }
    return out;
}

std::optional<std::string> base64Decode(std::string_view s) {
    std::string out;
    unsigned buffer = 0;
    int bits = 0;
    size_t padding = 0;
    for (char c : s) {
        int v;
        if (c >= 'A' && c <= 'Z') v = c - 'A';
        else if (c >= 'a' && c <= 'z') v = c - 'a' + 26;
        else if (c >= '0' && c <= '9') v = c - '0' + 52;
        else if (c == '+' || c == '-') v = 62;
        else if (c == '/' || c == '_') v = 63;
        else if (c == '=') {
            ++padding;
            continue;
        } else if (isHtmlSpace(c)) continue;
        else return std::nullopt;
        if (padding) return std::nullopt;  // data after the padding
        buffer = (buffer << 6) | static_cast<unsigned>(v);
        bits += 6;
        if (bits >= 8) {
            bits -= 8;
            out.push_back(static_cast<char>((buffer >> bits) & 0xFF));
        }
    }
    if (padding > 2) return std::nullopt;
    return out;
}

}  // namespace

std::string documentTitle(std::string_view html) {
    if (html.size() > kMaxPageBytes) html = html.substr(0, kMaxPageBytes);
    GumboOptions options = kGumboDefaultOptions;
    options.max_errors = 64;
    GumboOutput* output = gumbo_parse_with_options(&options, html.data(), html.size());
    if (!output) return {};
    std::string raw;
    if (const GumboNode* title = findTitle(output->root)) {
        const GumboVector& children = title->v.element.children;
        for (unsigned i = 0; i < children.length; ++i) {
            auto* child = static_cast<const GumboNode*>(children.data[i]);
            if (child->type == GUMBO_NODE_TEXT || child->type == GUMBO_NODE_WHITESPACE ||
                child->type == GUMBO_NODE_CDATA)
                raw += child->v.text.text;
        }
    }
    gumbo_destroy_output(&options, output);
    std::string out;
    bool space = false;
    for (char c : raw) {
        if (isHtmlSpace(c)) {
            space = !out.empty();
            continue;
        }
        if (space) out.push_back(' ');
        space = false;
        out.push_back(c);
    }
    return out;
}

std::string schemeOf(std::string_view url) {
    auto colon = url.find(':');
    if (colon == std::string_view::npos || colon == 0) return {};
    std::string scheme;
    for (size_t i = 0; i < colon; ++i) {
        char c = url[i];
        bool ok = std::isalpha(static_cast<unsigned char>(c)) ||
                  (i > 0 && (std::isdigit(static_cast<unsigned char>(c)) || c == '+' || c == '-' || c == '.'));
        if (!ok) return {};
        scheme.push_back(static_cast<char>(std::tolower(static_cast<unsigned char>(c))));
    }
    return scheme;
}

std::optional<DataURL> decodeDataURL(std::string_view url) {
    if (schemeOf(url) != "data") return std::nullopt;
    if (url.size() > kMaxPageBytes) return std::nullopt;
    std::string_view rest = url.substr(5);
    auto comma = rest.find(',');
    if (comma == std::string_view::npos) return std::nullopt;
    std::string_view meta = rest.substr(0, comma), payload = rest.substr(comma + 1);
    bool base64 = false;
    constexpr std::string_view kBase64 = ";base64";
    if (meta.size() >= kBase64.size()) {
        std::string tail(meta.substr(meta.size() - kBase64.size()));
        std::transform(tail.begin(), tail.end(), tail.begin(), [](unsigned char c) { return std::tolower(c); });
        if (tail == kBase64) {
            base64 = true;
            meta.remove_suffix(kBase64.size());
        }
    }
    DataURL result;
    result.mimeType = meta.empty() ? "text/plain;charset=US-ASCII" : std::string(meta);
    auto unescaped = percentDecode(payload);
    if (!unescaped) return std::nullopt;
    if (base64) {
        auto bytes = base64Decode(*unescaped);
        if (!bytes) return std::nullopt;
        result.data = std::move(*bytes);
    } else {
        result.data = std::move(*unescaped);
    }
    return result;
}

}  // namespace platform::ui::web
