// Small helpers the controls share for their tree-dump attributes and log lines.
#pragma once

#include <string>
#include <string_view>
#include <vector>

namespace platform::ui::detail {

// `name="text"` with quotes, backslashes and line breaks escaped, so one view stays one dump line.
std::string quotedAttribute(std::string_view name, std::string_view text);
// One bullet per character: what a secure field shows instead of its text.
std::string bullets(std::string_view text);
// A number without trailing zeros ("0.5", "3").
std::string number(double value);
// Removes `word` from a dump's attribute list (a class whose default differs from the view's).
void eraseAttribute(std::vector<std::string>& attributes, std::string_view word);

}  // namespace platform::ui::detail
