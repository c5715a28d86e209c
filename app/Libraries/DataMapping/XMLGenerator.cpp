/*
 * Builds XML text from a declaration and a tree of nodes. Writing goes down the tree with one
 * shared buffer: appendTo writes a start tag, then appendRemaining writes the children, or the
 * value if there are none, and closes the element. A node owns its children, while the link back
 * to the parent is weak, so the two do not keep each other alive. The nodes must form a true tree,
 * because writing recurses until it reaches nodes without children.
 */
#include "app/Libraries/DataMapping/XMLGenerator.h"

#include <algorithm>

#include "platform/console/Console.h"

namespace quendle {

std::shared_ptr<XMLDeclaration> XMLDeclaration::declarationWithVersion(std::string version, std::string encoding) {
    auto declaration = std::make_shared<XMLDeclaration>();
    declaration->version_ = std::move(version);
    declaration->encoding_ = std::move(encoding);
    return declaration;
}

std::string XMLDeclaration::stringValue() const {
    if (version_.empty() || encoding_.empty()) return {};
    return "<?xml version=\"" + version_ + "\" encoding=\"" + encoding_ + "\"?>";
}

std::shared_ptr<XMLNode> XMLNode::nodeWithElementName(std::string elementName, std::optional<Attributes> attributes,
                                                      std::optional<std::string> elementValue) {
    // The node has to be owned by a shared_ptr, or weak_from_this in addChildNode would give its
    // children an empty parent link.
    auto node = std::make_shared<XMLNode>();
    node->elementName_ = std::move(elementName);
    node->attributes_ = std::move(attributes);
    node->elementValue_ = std::move(elementValue);
    return node;
}

std::shared_ptr<XMLNode> XMLNode::nodeWithElementName(std::string elementName, std::string elementValue) {
    return nodeWithElementName(std::move(elementName), std::nullopt, std::move(elementValue));
}

void XMLNode::addChildNode(const std::shared_ptr<XMLNode>& node) {
    if (!node) {
        platform::Console::log("Ignore nil node");
        return;
    }
    if (!childNodes_) childNodes_.emplace();
    childNodes_->push_back(node);
    node->parentNode_ = weak_from_this();
}

void XMLNode::removeChildNode(const std::shared_ptr<XMLNode>& node) {
    if (!node) {
        platform::Console::log("Ignore nil node");
        return;
    }
    node->parentNode_.reset();
    // Erases every occurrence, so a node added twice is gone after one call. The list stays in
    // place when it becomes empty.
    if (childNodes_) childNodes_->erase(std::remove(childNodes_->begin(), childNodes_->end(), node), childNodes_->end());
}

void XMLNode::appendAttributes(std::string& out) const {
    if (!attributes_) return;
    bool first = true;
    for (const auto& [name, value] : *attributes_) {
        // The blank goes between attributes only; appendTo writes the one after the element name.
        if (!first) out += ' ';
        first = false;
        out += name;
        out += "=\"";
        out += value;
        out += '"';
    }
}

void XMLNode::appendRemaining(std::string& out) const {
    // An emptied list counts as no children, so the value is written again. While there are
    // children, the value is left out.
    if (!childNodes_ || childNodes_->empty()) {
        if (elementValue_) out += *elementValue_;
    } else {
        const auto& children = *childNodes_;
        if (children.front()->shouldWrapBefore_) out += '\n';
        for (size_t i = 0; i < children.size(); ++i) {
            children[i]->appendTo(out);
            // Between two siblings only the later one's before flag counts; an after flag matters
            // for the last child alone. With default flags, r holding a and b gives <r>, <a></a>,
            // <b></b> and </r> on four lines.
            const bool wrap = i + 1 < children.size() ? children[i + 1]->shouldWrapBefore_ : children[i]->shouldWrapAfter_;
            if (wrap) out += '\n';
        }
    }
    out += "</";
    out += elementName_;
    out += '>';
}

void XMLNode::appendTo(std::string& out) const {
    out += '<';
    out += elementName_;
    // An empty attribute list is tested too, or the tag would end in a stray blank.
    if (attributes_ && !attributes_->empty()) {
        out += ' ';
        appendAttributes(out);
    }
    out += '>';
    appendRemaining(out);
}

std::string XMLNode::stringValue() const {
    std::string out;
    appendTo(out);
    return out;
}

std::string XMLNode::stringValueOfAttributes() const {
    std::string out;
    appendAttributes(out);
    return out;
}

std::string XMLNode::stringValueRemaining() const {
    std::string out;
    appendRemaining(out);
    return out;
}

std::shared_ptr<XMLGenerator> XMLGenerator::generatorWithDeclaration(std::shared_ptr<XMLDeclaration> declaration,
                                                                      std::shared_ptr<XMLNode> rootNode) {
    auto generator = std::make_shared<XMLGenerator>();
    generator->declaration_ = std::move(declaration);
    generator->rootNode_ = std::move(rootNode);
    return generator;
}

std::string XMLGenerator::stringValue() const {
    if (!declaration_ || !rootNode_) return {};
    std::string out = declaration_->stringValue();
    if (rootNode_->shouldWrapBefore()) out += '\n';
    rootNode_->appendTo(out);
    return out;
}

}  // namespace quendle
