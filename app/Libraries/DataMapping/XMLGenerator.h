// Writing XML text from a tree of nodes in a fixed layout: no indentation, line feeds between
// elements decided per node by its two wrap flags, never a self-closing tag.
//
// Nothing is escaped: names, attribute values and element values are written exactly as held.
// Callers pass text that is already valid XML ("<" and "&" in a value come out unchanged).
#pragma once

#include <memory>
#include <optional>
#include <string>
#include <utility>
#include <vector>

namespace quendle {

class XMLDeclaration {
public:
    static std::shared_ptr<XMLDeclaration> declarationWithVersion(std::string version, std::string encoding);

    const std::string& version() const { return version_; }
    void setVersion(std::string version) { version_ = std::move(version); }
    const std::string& encoding() const { return encoding_; }
    void setEncoding(std::string encoding) { encoding_ = std::move(encoding); }

    // <?xml version="V" encoding="E"?> when both are non-empty, otherwise the empty text.
    std::string stringValue() const;

private:
    std::string version_;
    std::string encoding_;
};

class XMLNode : public std::enable_shared_from_this<XMLNode> {
public:
    // Attributes are written in this order.
    using Attributes = std::vector<std::pair<std::string, std::string>>;

    static std::shared_ptr<XMLNode> nodeWithElementName(std::string elementName,
                                                        std::optional<Attributes> attributes = std::nullopt,
                                                        std::optional<std::string> elementValue = std::nullopt);
    static std::shared_ptr<XMLNode> nodeWithElementName(std::string elementName, std::string elementValue);

    bool shouldWrapBefore() const { return shouldWrapBefore_; }
    void setShouldWrapBefore(bool value) { shouldWrapBefore_ = value; }
    bool shouldWrapAfter() const { return shouldWrapAfter_; }
    void setShouldWrapAfter(bool value) { shouldWrapAfter_ = value; }
    const std::string& elementName() const { return elementName_; }
    void setElementName(std::string name) { elementName_ = std::move(name); }
    const std::optional<Attributes>& attributes() const { return attributes_; }
    void setAttributes(std::optional<Attributes> attributes) { attributes_ = std::move(attributes); }
    const std::optional<std::string>& elementValue() const { return elementValue_; }
    void setElementValue(std::optional<std::string> value) { elementValue_ = std::move(value); }
    std::shared_ptr<XMLNode> parentNode() const { return parentNode_.lock(); }

    // Appends `node` and makes this its parent; a null node only logs "Ignore nil node".
    void addChildNode(const std::shared_ptr<XMLNode>& node);
    // Removes `node` and clears its parent; a null node only logs "Ignore nil node".
    void removeChildNode(const std::shared_ptr<XMLNode>& node);
    // The children (nullopt before the first child was added).
    std::optional<std::vector<std::shared_ptr<XMLNode>>> allChildNodes() const { return childNodes_; }

    // The whole element: "<", the name, a blank and the attributes when there are any, ">", then
    // stringValueRemaining.
    std::string stringValue() const;
    // name="value" pieces separated by one blank; empty without attributes.
    std::string stringValueOfAttributes() const;
    // Without children: the value (empty when absent) and the end tag. With children: a line feed
    // when the first child wraps before, each child followed by a line feed when the next child
    // wraps before (for the last child: when it wraps after), then the end tag.
    std::string stringValueRemaining() const;

    // Appends stringValue to `out` (one buffer for a whole tree).
    void appendTo(std::string& out) const;

private:
    void appendAttributes(std::string& out) const;
    void appendRemaining(std::string& out) const;

    bool shouldWrapBefore_ = true;
    bool shouldWrapAfter_ = true;
    std::string elementName_;
    std::optional<Attributes> attributes_;
    std::optional<std::string> elementValue_;
    std::weak_ptr<XMLNode> parentNode_;
    std::optional<std::vector<std::shared_ptr<XMLNode>>> childNodes_;
};

class XMLGenerator {
public:
    static std::shared_ptr<XMLGenerator> generatorWithDeclaration(std::shared_ptr<XMLDeclaration> declaration,
                                                                  std::shared_ptr<XMLNode> rootNode);

    const std::shared_ptr<XMLDeclaration>& declaration() const { return declaration_; }
    void setDeclaration(std::shared_ptr<XMLDeclaration> declaration) { declaration_ = std::move(declaration); }
    const std::shared_ptr<XMLNode>& rootNode() const { return rootNode_; }
    void setRootNode(std::shared_ptr<XMLNode> node) { rootNode_ = std::move(node); }

    // The declaration's text, a line feed when the root wraps before, the root's text; the empty
    // text when either is missing. Nothing follows the root's end tag.
    std::string stringValue() const;

private:
    std::shared_ptr<XMLDeclaration> declaration_;
    std::shared_ptr<XMLNode> rootNode_;
};

}  // namespace quendle
