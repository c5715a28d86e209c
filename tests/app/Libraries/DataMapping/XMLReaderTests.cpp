// Reading XML into nested dictionaries: the shaping rules, options, trimming, failures, and hostile
// documents (external entities, external DTDs, entity amplification, deep nesting, size).
#include <gtest/gtest.h>

#include <chrono>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <mutex>

#include <sys/mman.h>
#include <unistd.h>

#include "app/Libraries/DataMapping/XMLParser.h"
#include "platform/console/Console.h"

namespace quendle {
namespace {

using platform::Value;
using Dict = Value::Dictionary;

// Hands XML text to XMLParser and compares the dictionary that comes back, or its absence, with
// what a table row or a built document calls for. Shapes are checked by comparing whole values;
// refusals are checked by an empty result together with the reason written to the console.
// ConsoleCapture collects that output: while one exists it is the console's sink, and text()
// returns a copy of the lines so far. It has to be created before the parse whose messages a test
// wants to search.
class ConsoleCapture {
public:
    ConsoleCapture() {
        // The sink keeps a bare pointer to this object, so the object must stay where it is for as
        // long as the sink is set.
        platform::Console::setSink([this](const std::string& line) {
            std::lock_guard lock(mutex_);
            lines_ += line + "\n";
        });
    }
    // The destructor body runs before the members are destroyed, so the sink is gone before mutex_
    // and lines_ are.
    ~ConsoleCapture() { platform::Console::setSink(nullptr); }
    std::string text() {
        std::lock_guard lock(mutex_);
        return lines_;
    }

private:
    std::mutex mutex_;
    std::string lines_;
};

Value array(Value::Array items) { return Value(std::move(items)); }

TEST(XMLReaderTest, ShapesDocumentsIntoDictionaries) {
    const Value v1 = Dict{{"v", Value("1")}}, v2 = Dict{{"v", Value("2")}}, v3 = Dict{{"v", Value("3")}};
    struct Case {
        const char* what;
        std::string xml;
        uint32_t options;
        // When true, the row goes through the call that takes a character set; that call is given
        // no options, so the options column has no effect there.
        bool trimWhiteSpace;
        Dict expected;
    };
    // Text is handed on as tags open and close. In the untrimmed white-space row the "\n  " before
    // <a> goes to a, as "hello" goes to c in a later row; the "\n" after </a> is left as r's own
    // text, and text wins over children, so r becomes "\n" and a is lost. With the set, that "\n"
    // trims to nothing and the children stay.
    const std::vector<Case> cases = {
        {"element without text", "<a/>", 1, false, {{"a", Value("")}}},
        {"attributes and text: the text alone", "<a x=\"1\" y=\"2\">t</a>", 1, false, {{"a", Value("t")}}},
        {"attributes and children", "<r k=\"v\"><c>1</c></r>", 1, false,
         {{"r", Dict{{"k", Value("v")}, {"c", Value("1")}}}}},
        {"two repeats with children", "<r><i><v>1</v></i><i><v>2</v></i></r>", 1, false,
         {{"r", Dict{{"i", array({v1, v2})}}}}},
        {"three repeats with children", "<r><i><v>1</v></i><i><v>2</v></i><i><v>3</v></i></r>", 1, false,
         {{"r", Dict{{"i", array({v1, v2, v3})}}}}},
        {"repeated text-only siblings: the last text", "<r><i>1</i><i>2</i><i>3</i></r>", 1, false,
         {{"r", Dict{{"i", Value("3")}}}}},
        {"white space gathered without a trimming set", "<r>\n  <a>1</a>\n</r>", 1, false,
         {{"r", Value("\n")}}},
        {"white space gone with the white-space set", "<r>\n  <a> 1 </a>\n</r>", 1, true,
         {{"r", Dict{{"a", Value("1")}}}}},
        {"text before a child goes to the child", "<p>hello<c/></p>", 1, false, {{"p", Dict{{"c", Value("hello")}}}}},
        {"entities and character data read as one run", "<a> x &amp; y <![CDATA[<z>]]></a>", 1, true,
         {{"a", Value("x & y <z>")}}},
        {"namespaces processed: local names", "<n:r xmlns:n=\"urn:x\" n:k=\"v\"><n:c>1</n:c></n:r>", 1, false,
         {{"r", Dict{{"k", Value("v")}, {"c", Value("1")}}}}},
        {"prefixes reported: still local names", "<n:r xmlns:n=\"urn:x\"><n:c>1</n:c></n:r>", 3, false,
         {{"r", Dict{{"c", Value("1")}}}}},
        {"namespaces not processed: names as written", "<n:r xmlns:n=\"urn:x\"><n:c>1</n:c></n:r>", 0, false,
         {{"n:r", Dict{{"xmlns:n", Value("urn:x")}, {"n:c", Value("1")}}}}},
    };
    for (const auto& c : cases) {
        const auto result = c.trimWhiteSpace
                                ? XMLParser::dictionaryForXMLData(c.xml, CharacterSet::whitespaceAndNewlineCharacterSet())
                                : XMLParser::dictionaryForXMLString(c.xml, c.options);
        // Stops the test here, because the next line dereferences the result.
        ASSERT_TRUE(result) << c.what;
        EXPECT_EQ(Value(*result), Value(c.expected)) << c.what << ": " << Value(*result).description();
    }
}

TEST(XMLReaderTest, TrimmingCutsWholeCharactersOfTheSetOnly) {
    // The second character takes two bytes, C3 A9, so a trim that worked byte by byte could cut it
    // in half.
    const auto set = CharacterSet::characterSetWithCharactersInString("x\xC3\xA9");  // x and é
    // Cutting stops at the first character outside the set, here the space at either end, so the x
    // and é between a and b stay.
    EXPECT_EQ(set.trim("x\xC3\xA9 a\xC3\xA9x b x\xC3\xA9"), " a\xC3\xA9x b ");
    EXPECT_EQ(set.trim("xx"), "");
    EXPECT_EQ(CharacterSet::whitespaceAndNewlineCharacterSet().trim("\xE3\x80\x80\t a \r\n"), "a");  // U+3000
}

TEST(XMLReaderTest, MalformedDocumentsGiveNothingAndLogTheReason) {
    ConsoleCapture console;
    const std::vector<std::pair<std::string, std::string>> cases = {
        {"<a><b></a>", "mismatched tag"},
        {"", "no element found"},
        {"<a>unclosed", "no element found"},
        {"<a/><b/>", "junk after document element"},
        {"<a>&undefined;</a>", "undefined entity"},
    };
    // Reasons are matched as fragments, so the parser may put other words, such as a position,
    // around them.
    for (const auto& [xml, reason] : cases) {
        EXPECT_FALSE(XMLParser::dictionaryForXMLString(xml)) << xml;
        EXPECT_NE(console.text().find(reason), std::string::npos) << xml << "\n" << console.text();
    }
}

TEST(XMLReaderTest, NeverReadsExternalEntitiesOrDTDs) {
    // The process id keeps test processes that run at the same time from sharing one marker file.
    const auto path = std::filesystem::temp_directory_path() / ("xml-reader-marker-" + std::to_string(::getpid()));
    const std::string marker = "MARKER-7d3f2a-SECRET";
    // The temporary stream is closed at the end of this statement, so the marker is on disk before
    // the first parse.
    std::ofstream(path) << marker;
    const std::string url = "file://" + path.string();
    ConsoleCapture console;
    // Five ways to point outside the document: an entity by URL, an entity by plain path, an
    // external DTD, a parameter entity, and an entity inside an attribute value.
    const std::vector<std::string> documents = {
        "<!DOCTYPE r [<!ENTITY x SYSTEM \"" + url + "\">]><r>&x;</r>",
        "<!DOCTYPE r [<!ENTITY x SYSTEM \"" + path.string() + "\">]><r><s>&x;</s></r>",
        "<!DOCTYPE r SYSTEM \"" + url + "\"><r/>",
        "<!DOCTYPE r [<!ENTITY % p SYSTEM \"" + url + "\"> %p;]><r/>",
        "<!DOCTYPE r [<!ENTITY x SYSTEM \"" + url + "\">]><r a=\"&x;\"/>",
    };
    for (const auto& xml : documents) {
        const auto result = XMLParser::dictionaryForXMLString(
            xml, XMLParser::kProcessNamespaces | XMLParser::kResolveExternalEntities);
        // Refusing the document and parsing it without the entity both pass; what counts is that
        // the marker's text does not come through.
        if (result) { EXPECT_EQ(Value(*result).description().find(marker), std::string::npos) << xml; }
    }
    const std::string logged = console.text();
    EXPECT_EQ(logged.find(marker), std::string::npos);
    // The option is accepted and ignored, and said so once (this is the only test that sets it).
    const std::string note = "resolving external entities is not supported";
    const size_t first = logged.find(note);
    EXPECT_NE(first, std::string::npos);
    // Searching on from just past the first hit shows that five parses with the option set left a
    // single note.
    EXPECT_EQ(logged.find(note, first + 1), std::string::npos);
    std::filesystem::remove(path);
}

TEST(XMLReaderTest, RefusesAmplificationDeepNestingAndOversizedDocuments) {
    std::string laughs = "<!DOCTYPE r [<!ENTITY l0 \"lol\">";
    // Entity i is ten references to entity i-1, so l10 stands for 10^10 copies of "lol", about 30
    // GB from less than 1 KB of XML.
    for (int i = 1; i <= 10; ++i)
        laughs += "<!ENTITY l" + std::to_string(i) + " \"" + [&] {
            std::string refs;
            for (int k = 0; k < 10; ++k) refs += "&l" + std::to_string(i - 1) + ";";
            return refs;
        }() + "\">";
    laughs += "]><r>&l10;</r>";

    // The same attack without nesting: 5000 references to one 100,000-byte entity make 500 MB from
    // a document of about 115 KB.
    const std::string wide(100000, 'w');
    std::string quadratic = "<!DOCTYPE r [<!ENTITY w \"" + wide + "\">]><r>";
    for (int i = 0; i < 5000; ++i) quadratic += "&w;";
    quadratic += "</r>";

    std::string deep;
    // The <= gives one level more than the limit, 257 for a limit of 256; the allowed document
    // below uses < and stops exactly on it.
    for (size_t i = 0; i <= XMLParser::kMaxDepth; ++i) deep += "<d>";
    for (size_t i = 0; i <= XMLParser::kMaxDepth; ++i) deep += "</d>";
    std::string allowed;
    for (size_t i = 0; i < XMLParser::kMaxDepth; ++i) allowed += "<d>";
    for (size_t i = 0; i < XMLParser::kMaxDepth; ++i) allowed += "</d>";

    // One byte over the limit, in pages that are never touched: the size alone refuses it.
    const size_t oversizedBytes = XMLParser::kMaxDocumentBytes + 1;
    void* pages = ::mmap(nullptr, oversizedBytes, PROT_READ, MAP_PRIVATE | MAP_ANONYMOUS | MAP_NORESERVE, -1, 0);
    ASSERT_NE(pages, MAP_FAILED);
    // A view carries the length without copying or reading the pages, and must not be used once
    // they are unmapped.
    const std::string_view oversized(static_cast<const char*>(pages), oversizedBytes);

    ConsoleCapture console;
    for (const std::string_view xml : {std::string_view(laughs), std::string_view(quadratic), std::string_view(deep), oversized}) {
        const auto started = std::chrono::steady_clock::now();
        EXPECT_FALSE(XMLParser::dictionaryForXMLData(xml));
        // The time bound catches a parser that refuses a document only after doing most of the
        // expansion.
        EXPECT_LT(std::chrono::steady_clock::now() - started, std::chrono::seconds(10));
    }
    EXPECT_NE(console.text().find("amplification"), std::string::npos) << console.text();
    EXPECT_NE(console.text().find("nest deeper than 256"), std::string::npos);
    EXPECT_NE(console.text().find("over the limit"), std::string::npos);
    // The limit is inclusive: a document nested exactly kMaxDepth deep must still parse.
    EXPECT_TRUE(XMLParser::dictionaryForXMLString(allowed));
    ::munmap(pages, oversizedBytes);
}

}  // namespace
}  // namespace quendle
