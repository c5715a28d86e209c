// Writing XML from node trees: the fixed layout byte for byte, no escaping, attribute order,
// declarations, wrap flags, children bookkeeping, and a written document read back.
#include <gtest/gtest.h>

#include <mutex>

#include "app/Libraries/DataMapping/XMLGenerator.h"
#include "app/Libraries/DataMapping/XMLParser.h"
#include "platform/console/Console.h"

namespace quendle {
namespace {

// Builds small XMLNode trees, writes them through stringValue, alone or behind a declaration in an
// XMLGenerator, and compares the text exactly. This helper makes a new tree on each call, so wrap
// flags or values changed by one test do not show up in another. The remaining tests cover how
// nodes hold their children and parents, and send written text through XMLParser to show that it
// reads back.
std::shared_ptr<XMLNode> exampleRoot() {
    auto root = XMLNode::nodeWithElementName("a", XMLNode::Attributes{{"x", "1"}});
    root->addChildNode(XMLNode::nodeWithElementName("b", std::string("t")));
    root->addChildNode(XMLNode::nodeWithElementName("c"));
    return root;
}

TEST(XMLWriterTest, WritesTheFixedLayoutByteForByte) {
    const auto generator =
        XMLGenerator::generatorWithDeclaration(XMLDeclaration::declarationWithVersion("1.0", "UTF-8"), exampleRoot());
    EXPECT_EQ(generator->stringValue(),
              "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n<a x=\"1\">\n<b>t</b>\n<c></c>\n</a>");

    // Without wrapping, the same tree is one line; a node's value is not written once it has children.
    auto root = exampleRoot();
    root->setElementValue("ignored");
    // The list is a copy, but it points at the tree's own nodes, so the flags set through it
    // change what root writes.
    const auto children = *root->allChildNodes();
    for (const auto& child : children) child->setShouldWrapBefore(false);
    // Only the last child's after flag needs clearing: b keeps its own as created, and still no
    // break follows it.
    children.back()->setShouldWrapAfter(false);
    EXPECT_EQ(root->stringValue(), "<a x=\"1\"><b>t</b><c></c></a>");
    EXPECT_EQ(root->stringValueOfAttributes(), "x=\"1\"");
    // The remainder is what follows the opening tag, closing tag included.
    EXPECT_EQ(root->stringValueRemaining(), "<b>t</b><c></c></a>");
}

TEST(XMLWriterTest, WritesValuesAndAttributesExactlyAsHeldInTableOrder) {
    // The names are deliberately out of alphabetical order: a sorted table would write a, m, z and
    // fail.
    const auto node = XMLNode::nodeWithElementName(
        "v", XMLNode::Attributes{{"z", "1"}, {"a", "x<y&z"}, {"m", "3"}}, std::string("a<b&c"));
    EXPECT_EQ(node->stringValue(), "<v z=\"1\" a=\"x<y&z\" m=\"3\">a<b&c</v>");
    EXPECT_EQ(XMLNode::nodeWithElementName("e", XMLNode::Attributes{})->stringValue(), "<e></e>");  // never <e/>
}

TEST(XMLWriterTest, DeclarationAndGeneratorNeedBothParts) {
    EXPECT_EQ(XMLDeclaration::declarationWithVersion("", "UTF-8")->stringValue(), "");
    EXPECT_EQ(XMLDeclaration::declarationWithVersion("1.0", "")->stringValue(), "");
    const auto root = XMLNode::nodeWithElementName("r");
    // A declaration that writes nothing still counts as present, so its line break stays; a null
    // declaration or root below empties the whole output.
    EXPECT_EQ(XMLGenerator::generatorWithDeclaration(XMLDeclaration::declarationWithVersion("", "UTF-8"), root)
                  ->stringValue(),
              "\n<r></r>");
    EXPECT_EQ(XMLGenerator::generatorWithDeclaration(nullptr, root)->stringValue(), "");
    EXPECT_EQ(XMLGenerator::generatorWithDeclaration(XMLDeclaration::declarationWithVersion("1.0", "UTF-8"), nullptr)
                  ->stringValue(),
              "");
}

TEST(XMLWriterTest, ChildrenKeepAWeakParentAndNullNodesAreIgnored) {
    std::mutex mutex;
    std::vector<std::string> logged;
    // The sink refers to locals of this test, so it is cleared before they go out of scope.
    platform::Console::setSink([&](const std::string& line) {
        std::lock_guard lock(mutex);
        logged.push_back(line);
    });
    auto parent = XMLNode::nodeWithElementName("p");
    parent->addChildNode(nullptr);
    // No list exists until a real node is added; after the last one is removed the list remains,
    // but empty.
    EXPECT_FALSE(parent->allChildNodes());
    const auto child = XMLNode::nodeWithElementName("c");
    parent->addChildNode(child);
    EXPECT_EQ(child->parentNode(), parent);
    parent->removeChildNode(nullptr);
    ASSERT_EQ(parent->allChildNodes()->size(), 1u);
    // Removal also clears the child's link to its parent, while the parent is still alive.
    parent->removeChildNode(child);
    EXPECT_FALSE(child->parentNode());
    EXPECT_TRUE(parent->allChildNodes()->empty());

    parent->addChildNode(child);
    parent.reset();  // the child does not keep its parent alive
    EXPECT_FALSE(child->parentNode());
    platform::Console::setSink(nullptr);
    // Two lines, one from the null add and one from the null remove; the calls with real nodes log
    // nothing.
    EXPECT_EQ(logged, (std::vector<std::string>{"Ignore nil node", "Ignore nil node"}));
}

TEST(XMLWriterTest, WrittenDocumentReadsBack) {
    const auto generator =
        XMLGenerator::generatorWithDeclaration(XMLDeclaration::declarationWithVersion("1.0", "UTF-8"), exampleRoot());
    // The trimming set is needed here: the line break the writer puts before </a> would otherwise
    // be read as a's text and replace its children.
    const auto read = XMLParser::dictionaryForXMLData(generator->stringValue(),
                                                      CharacterSet::whitespaceAndNewlineCharacterSet());
    ASSERT_TRUE(read);
    using platform::Value;
    // The attribute x sits beside the child elements under a, and the empty c comes back as an
    // empty string.
    EXPECT_EQ(Value(*read), Value(Value::Dictionary{
                                {"a", Value::Dictionary{{"x", Value("1")}, {"b", Value("t")}, {"c", Value("")}}}}));
}

}  // namespace
}  // namespace quendle
