// Small helpers the views share for their tree-dump attributes and log lines. A dump is read on a
// console and in test output, and the texts it shows come from outside too (names a box gives,
// titles a page sets), so every text goes through quotedAttribute.
#pragma once

#include <string>
#include <string_view>
#include <vector>

namespace platform::ui::detail {

// "text" with quotes, backslashes and line breaks escaped, so that one view stays one dump line,
// and the other controls, the direction marks and bytes that are not UTF-8 escaped as in log lines
// (platform/core/LogText.h), so that no text can drive a terminal or turn the line round.
std::string quotedText(std::string_view text);
// `name="text"`, the text quoted as above.
std::string quotedAttribute(std::string_view name, std::string_view text);
// One bullet per character: what a secure field shows instead of its text.
std::string bullets(std::string_view text);
// A number without trailing zeros ("0.5", "3").
std::string number(double value);
// Removes `word` from a dump's attribute list (a class whose default differs from the view's).
void eraseAttribute(std::vector<std::string>& attributes, std::string_view word);

}  // namespace platform::ui::detail
