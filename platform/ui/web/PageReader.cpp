/*
 * Parses a page's HTML once with gumbo and collects its title and scripts from the tree. readPage
 * drives it: withParsedPage owns the tree while a callback runs, forEachElement walks it, and the
 * callback copies the wanted text into a PageContent that outlives the tree. documentTitle and
 * pageScripts each do a full reading and keep one half, so a caller needing both should use
 * readPage.
 */
#include "platform/ui/web/PageReader.h"

#include <gumbo.h>

#include <algorithm>
#include <cctype>
#include <vector>

namespace platform::ui::web {

namespace {

// A fixed set, unlike std::isspace: it ignores the locale and leaves out the vertical tab.
bool isHtmlSpace(char c) { return c == ' ' || c == '\t' || c == '\n' || c == '\f' || c == '\r'; }

// Elements in document order, depth first, without recursion (deeply nested pages stay cheap);
// `visit` answers whether to go on.
template <class Visit>
void forEachElement(const GumboNode* root, Visit&& visit) {
    std::vector<const GumboNode*> stack{root};
    while (!stack.empty()) {
        const GumboNode* node = stack.back();
        stack.pop_back();
        if (node->type != GUMBO_NODE_ELEMENT && node->type != GUMBO_NODE_DOCUMENT) continue;
        // Elements of other namespaces are not visited, but their children are still walked: an
        // SVG's own title is not taken for the page's.
        if (node->type == GUMBO_NODE_ELEMENT && node->v.element.tag_namespace == GUMBO_NAMESPACE_HTML &&
            !visit(node))
            return;
        const GumboVector& children =
            node->type == GUMBO_NODE_DOCUMENT ? node->v.document.children : node->v.element.children;
        // Pushed last to first, so the first child is popped next and its whole subtree comes
        // before its siblings. Counting from `length` down to 1 keeps the unsigned index from
        // wrapping when there are no children.
        for (unsigned i = children.length; i > 0; --i) stack.push_back(static_cast<const GumboNode*>(children.data[i - 1]));
    }
}

// The text of an element's text children.
std::string textOf(const GumboNode* element) {
    std::string raw;
    const GumboVector& children = element->v.element.children;
    for (unsigned i = 0; i < children.length; ++i) {
        auto* child = static_cast<const GumboNode*>(children.data[i]);
        if (child->type == GUMBO_NODE_TEXT || child->type == GUMBO_NODE_WHITESPACE || child->type == GUMBO_NODE_CDATA)
            raw += child->v.text.text;
    }
    return raw;
}

// Parses a page (up to kMaxPageBytes) and hands its tree to `read`.
template <class Read>
void withParsedPage(std::string_view html, Read&& read) {
    // The cut may fall inside a tag or a character; the parser takes the broken end as it is.
    if (html.size() > kMaxPageBytes) html = html.substr(0, kMaxPageBytes);
    GumboOptions options = kGumboDefaultOptions;
    options.max_errors = 64;
    GumboOutput* output = gumbo_parse_with_options(&options, html.data(), html.size());
    // Without a tree `read` is not called, and the caller's results stay as they were. Otherwise
    // the tree is freed right after `read`, which must keep no pointer into it.
    if (!output) return;
    read(output->root);
    gumbo_destroy_output(&options, output);
}

std::string lowerCase(std::string_view text) {
    std::string out(text);
    // The lambda takes unsigned char because std::tolower is undefined for negative values other
    // than EOF.
    std::transform(out.begin(), out.end(), out.begin(), [](unsigned char c) { return std::tolower(c); });
    return out;
}

// A missing or blank type counts as a script, and " Text/JavaScript " matches once lowered and
// trimmed. The whole value must match, so "module" or a type with parameters does not.
bool isScriptType(const GumboAttribute* type) {
    if (!type) return true;
    std::string value = lowerCase(type->value);
    while (!value.empty() && isHtmlSpace(value.back())) value.pop_back();
    while (!value.empty() && isHtmlSpace(value.front())) value.erase(value.begin());
    return value.empty() || value == "text/javascript" || value == "application/javascript" ||
           value == "application/x-javascript" || value == "text/ecmascript";
}

}  // namespace

namespace {

std::string collapsedSpaces(std::string_view raw) {
    std::string out;
    bool space = false;
    for (char c : raw) {
        if (isHtmlSpace(c)) {
            // The space is only noted here and written before the next visible character, so "  a
            // \n b " becomes "a b" with nothing at either end.
            space = !out.empty();
            continue;
        }
        if (space) out.push_back(' ');
        space = false;
        out.push_back(c);
    }
    return out;
}

}  // namespace

PageContent readPage(std::string_view html) {
    PageContent page;
    std::string rawTitle;
    bool titled = false;
    withParsedPage(html, [&](const GumboNode* root) {
        forEachElement(root, [&](const GumboNode* node) {
            if (node->v.element.tag == GUMBO_TAG_TITLE && !titled) {
                rawTitle = textOf(node);
                // Set even when the text is empty, so a later title element cannot replace an
                // empty first one.
                titled = true;
                return true;
            }
            if (node->v.element.tag != GUMBO_TAG_SCRIPT) return true;
            const GumboVector* attributes = &node->v.element.attributes;
            if (!isScriptType(gumbo_get_attribute(attributes, "type"))) return true;
            // A `src` attribute decides alone: the script is counted as external and any text
            // inside it is dropped.
            if (gumbo_get_attribute(attributes, "src")) ++page.scripts.external;
            else page.scripts.inlineScripts.push_back(textOf(node));
            return true;
        });
    });
    page.title = collapsedSpaces(rawTitle);
    return page;
}

std::string documentTitle(std::string_view html) { return readPage(html).title; }

PageScripts pageScripts(std::string_view html) { return readPage(html).scripts; }

}  // namespace platform::ui::web
