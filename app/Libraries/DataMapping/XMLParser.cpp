/*
 * Turns XML text into nested dictionaries by running Expat over the whole input in one call and
 * building the tree inside its callbacks. objectWithData keeps the parse state in a local
 * ParseState; start tags push a pointer to the new element's dictionary, end tags pop it, and
 * character data gathers in a buffer until the next tag. CharacterSet decodes UTF-8 by hand and
 * trims that buffer. The static helpers all end in objectWithData, which logs the reason and
 * returns nullopt when a parse fails.
 */
#include "app/Libraries/DataMapping/XMLParser.h"

#include <expat.h>

#include <memory>
#include <mutex>
#include <vector>

#include "platform/console/Console.h"

namespace quendle {

using platform::Value;

// ---------------------------------------------------------------- character sets

namespace {

bool isBlank(char32_t c) {
    return c == U'\t' || c == U' ' || c == 0xA0 || c == 0x1680 || (c >= 0x2000 && c <= 0x200A) || c == 0x202F ||
           c == 0x205F || c == 0x3000;
}

bool isNewline(char32_t c) { return (c >= 0x0A && c <= 0x0D) || c == 0x85 || c == 0x2028 || c == 0x2029; }

// Decodes the code point starting at `text[i]` and returns its length in bytes (1 for a byte that
// does not start a well-formed sequence, which then reads as U+FFFD).
size_t decodeAt(std::string_view text, size_t i, char32_t* out) {
    const auto byte = [&](size_t k) { return static_cast<unsigned char>(text[k]); };
    const unsigned char b0 = byte(i);
    // The high bits of the lead byte give the length: 110xxxxx means 2 bytes, 1110xxxx 3 and
    // 11110xxx 4. A stray continuation byte gets 0 and is handled as damaged.
    size_t length = b0 < 0x80 ? 1 : (b0 >> 5) == 0x6 ? 2 : (b0 >> 4) == 0xE ? 3 : (b0 >> 3) == 0x1E ? 4 : 0;
    if (length == 0 || i + length > text.size()) {
        *out = 0xFFFD;
        return 1;
    }
    // Keeps the payload bits of the lead byte. For E2 82 AC the length is 3, the mask 0x0F leaves
    // 0x2, and the loop makes 0x82 and then 0x20AC.
    char32_t c = length == 1 ? b0 : b0 & (0x7F >> length);
    for (size_t k = 1; k < length; ++k) {
        if ((byte(i + k) & 0xC0) != 0x80) {
            *out = 0xFFFD;
            // Only the lead byte is consumed, so the caller resumes at the byte that broke the
            // sequence, which may start a good character itself.
            return 1;
        }
        c = (c << 6) | (byte(i + k) & 0x3F);
    }
    *out = c;
    return length;
}

}  // namespace

CharacterSet CharacterSet::whitespaceCharacterSet() { return CharacterSet(isBlank); }

CharacterSet CharacterSet::whitespaceAndNewlineCharacterSet() {
    return CharacterSet([](char32_t c) { return isBlank(c) || isNewline(c); });
}

CharacterSet CharacterSet::characterSetWithCharactersInString(std::string_view utf8) {
    // The predicate captures this decoded copy, so the set does not depend on the caller's text
    // staying alive. An empty text gives a set without members, which trims nothing.
    std::u32string members;
    for (size_t i = 0; i < utf8.size();) {
        char32_t c;
        i += decodeAt(utf8, i, &c);
        members.push_back(c);
    }
    return CharacterSet([members](char32_t c) { return members.find(c) != std::u32string::npos; });
}

// The result is a view into the argument and must not outlive it. When every character is a
// member, the first loop reaches the end, the second does not run and the view is empty.
std::string_view CharacterSet::trim(std::string_view utf8) const {
    size_t begin = 0;
    while (begin < utf8.size()) {
        char32_t c;
        const size_t length = decodeAt(utf8, begin, &c);
        if (!characterIsMember(c)) break;
        begin += length;
    }
    size_t end = utf8.size();
    while (end > begin) {
        size_t start = end - 1;
        while (start > begin && (static_cast<unsigned char>(utf8[start]) & 0xC0) == 0x80) --start;
        char32_t c;
        const size_t length = decodeAt(utf8, start, &c);
        // In "x" + space + a stray 0x80 the walk back lands on the space, whose length 1 does not
        // reach the end. Without this check the space would be judged instead, and cut together
        // with the damaged byte.
        if (start + length != end) c = 0xFFFD;  // a damaged tail counts as one foreign character
        if (!characterIsMember(c)) break;
        end = start;
    }
    return utf8.substr(begin, end - begin);
}

// ---------------------------------------------------------------- reading

namespace {

// Expat joins namespace, local name and prefix with this; a line feed cannot stand in a name and
// Expat refuses namespace names that hold one.
constexpr char kNamespaceSeparator = '\n';

// Frees the parser on every way out of objectWithData, the early returns included.
struct ExpatParserDeleter {
    void operator()(XML_Parser parser) const { XML_ParserFree(parser); }
};

// The state of one parse, handed to Expat's callbacks.
struct ParseState {
    XML_Parser parser = nullptr;
    bool namespaces = false;
    // Points at the parser object's own setting; an empty optional means the text is kept
    // untrimmed.
    const std::optional<CharacterSet>* trimming = nullptr;
    Value::Dictionary root;
    // The pointers reach into the tree itself. They stay valid because adding an element can only
    // move its siblings, which are already closed and popped, never the dictionary of an open
    // ancestor.
    std::vector<Value::Dictionary*> stack;  // the open elements' dictionaries; stack[0] is `root`
    // One buffer serves all levels, it is not kept per element. In <a>x<b>y</b></a> the "x" is
    // still here when b ends, so b becomes "xy" and a keeps its dictionary.
    std::string textInProgress;
    std::string chunk;  // character data since the last tag, not yet trimmed
    std::optional<std::string> refusal;  // our own reason for stopping

    // With namespace processing Expat names "uri\nlocal" or "uri\nlocal\nprefix"; the key is the local
    // name. Without it the name is the qualified name as written.
    std::string_view key(const XML_Char* name) const {
        std::string_view text(name);
        if (!namespaces) return text;
        const size_t first = text.find(kNamespaceSeparator);
        if (first == std::string_view::npos) return text;
        const size_t second = text.find(kNamespaceSeparator, first + 1);
        // For "u\nitem\np" the separators are at 1 and 6, which leaves the four characters "item";
        // with no second separator the rest of the name is taken.
        return text.substr(first + 1, second == std::string_view::npos ? std::string_view::npos : second - first - 1);
    }

    // A run of character data ends at every tag; it is trimmed as a whole.
    void flushChunk() {
        if (chunk.empty()) return;
        // Whitespace between tags disappears only if the trimming set covers it. With no set, the
        // indentation counts as text and ends up in the next element to close.
        textInProgress += *trimming ? (*trimming)->trim(chunk) : std::string_view(chunk);
        chunk.clear();
    }

    // The stop is final, not a pause, and makes XML_Parse report an error. Expat may still deliver
    // a callback after it, which is why start and end check `refusal` first.
    void refuse(std::string reason) {
        refusal = std::move(reason);
        XML_StopParser(parser, XML_FALSE);
    }

    void start(const XML_Char* name, const XML_Char** attributes) {
        if (refusal) return;
        flushChunk();
        // The stack also holds the root, so with 256 elements open its size is 257 and the next
        // start tag is refused.
        if (stack.size() > XMLParser::kMaxDepth) {
            refuse("XML elements nest deeper than " + std::to_string(XMLParser::kMaxDepth) + " levels");
            return;
        }
        Value::Dictionary element;
        // Expat passes names and values alternately, ended by a null name. Two attributes with the
        // same key, such as p:id and q:id under namespace processing, leave only the later value.
        for (const XML_Char** a = attributes; *a; a += 2) element.insert_or_assign(std::string(key(a[0])), Value(a[1]));

        Value::Dictionary& parent = *stack.back();
        const std::string_view name_key = key(name);
        Value::Dictionary* pushed;
        auto it = parent.find(name_key);
        if (it == parent.end()) {
            it = parent.emplace(std::string(name_key), Value(std::move(element))).first;
            pushed = it->second.dictionaryIf();
        } else if (Value::Array* repeats = it->second.arrayIf()) {
            repeats->emplace_back(std::move(element));
            pushed = repeats->back().dictionaryIf();
        } else {
            // The second value under a name turns the entry into an array with the old value
            // first. The old value can also be an attribute: <a id="1"><id/></a> pairs the text
            // "1" with the new element.
            Value::Array pair;
            pair.reserve(2);
            pair.push_back(std::move(it->second));
            pair.emplace_back(std::move(element));
            it->second = Value(std::move(pair));
            // Taken from the stored array, not from the local one, so that the stack points into
            // the tree.
            pushed = it->second.arrayIf()->back().dictionaryIf();
        }
        stack.push_back(pushed);
    }

    void end(const XML_Char* name) {
        if (refusal || stack.size() < 2) return;
        flushChunk();
        stack.pop_back();
        Value::Dictionary& parent = *stack.back();
        const auto it = parent.find(key(name));
        if (it == parent.end()) return;  // cannot happen: the start stored it
        if (!textInProgress.empty()) {
            // This replaces the whole entry, including an array of repeats: after <b>1</b><b>2</b>
            // only "2" is left under b.
            it->second = Value(std::move(textInProgress));
            // A moved-from string has unspecified contents, so it is emptied explicitly before the
            // next element gathers text.
            textInProgress.clear();
        } else if (it->second.count() == 0) {
            it->second = Value(std::string());
        }
    }
};

void XMLCALL onStart(void* data, const XML_Char* name, const XML_Char** attributes) {
    static_cast<ParseState*>(data)->start(name, attributes);
}
void XMLCALL onEnd(void* data, const XML_Char* name) { static_cast<ParseState*>(data)->end(name); }
void XMLCALL onCharacters(void* data, const XML_Char* text, int length) {
    // Expat may split one run of text over several calls and does not null-terminate it.
    // Collecting the pieces first keeps trimming from eating spaces at the splits.
    static_cast<ParseState*>(data)->chunk.append(text, static_cast<size_t>(length));
}

void logIgnoredEntityResolution() {
    static std::once_flag once;
    std::call_once(once, [] {
        platform::Console::log("XMLParser: resolving external entities is not supported; the option is ignored");
    });
}

}  // namespace

std::optional<Value::Dictionary> XMLParser::objectWithData(std::string_view data, uint32_t options) {
    if (options & kResolveExternalEntities) logIgnoredEntityResolution();
    // This bound also keeps the size within int, as the cast in the XML_Parse call needs.
    if (data.size() > kMaxDocumentBytes) {
        platform::Console::logFormat("%@", "XML document of " + std::to_string(data.size()) +
                                               " bytes is over the limit of " + std::to_string(kMaxDocumentBytes));
        return std::nullopt;
    }

    ParseState state;
    state.namespaces = (options & kProcessNamespaces) != 0;
    state.trimming = &trimmingCharacterSet_;
    // With the root as the first parent, the document element is stored like any other, so the
    // result has its name as the single key.
    state.stack.push_back(&state.root);

    std::unique_ptr<XML_ParserStruct, ExpatParserDeleter> parser(
        state.namespaces ? XML_ParserCreateNS("UTF-8", kNamespaceSeparator) : XML_ParserCreate("UTF-8"));
    if (!parser) return std::nullopt;
    state.parser = parser.get();
    // Only the raw names grow by a prefix; key() cuts it off again, so the resulting keys are the
    // same.
    if (state.namespaces && (options & kReportNamespacePrefixes)) XML_SetReturnNSTriplet(parser.get(), 1);
    // No external DTD, no parameter entities and no handler for external entities: references to
    // them are skipped and nothing outside `data` is ever opened.
    XML_SetParamEntityParsing(parser.get(), XML_PARAM_ENTITY_PARSING_NEVER);
    XML_SetUserData(parser.get(), &state);
    XML_SetElementHandler(parser.get(), onStart, onEnd);
    XML_SetCharacterDataHandler(parser.get(), onCharacters);

    // The input is complete, so it is marked final; an unclosed element or an empty document is
    // then reported as an error.
    const auto status = XML_Parse(parser.get(), data.data(), static_cast<int>(data.size()), XML_TRUE);
    if (status != XML_STATUS_OK || state.refusal) {
        std::string description;
        // Our own reason goes first, since Expat's code would only tell that parsing was aborted.
        if (state.refusal) {
            description = *state.refusal;
        } else {
            const XML_Error code = XML_GetErrorCode(parser.get());
            description = std::string(XML_ErrorString(code)) + " (line " +
                          std::to_string(XML_GetCurrentLineNumber(parser.get())) + ", column " +
                          std::to_string(XML_GetCurrentColumnNumber(parser.get())) + ")";
        }
        platform::Console::logFormat("%@", description);
        return std::nullopt;
    }
    return std::move(state.root);
}

std::optional<Value::Dictionary> XMLParser::dictionaryForXMLData(std::string_view data, uint32_t options) {
    return XMLParser().objectWithData(data, options);
}

std::optional<Value::Dictionary> XMLParser::dictionaryForXMLString(const std::string& text, uint32_t options) {
    return dictionaryForXMLData(text, options);
}

std::optional<Value::Dictionary> XMLParser::dictionaryForXMLData(std::string_view data,
                                                                 const CharacterSet& trimmingCharacterSet) {
    XMLParser parser;
    parser.setTrimmingCharacterSet(trimmingCharacterSet);
    return parser.objectWithData(data, kDefaultOptions);
}

}  // namespace quendle
