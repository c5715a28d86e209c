// NSDictionary(ShareApp): the share record a box sends with a share (a JSON object). Each accessor
// gives the member as text (numbers in decimal), or none when it is absent or of another kind.
#pragma once

#include <optional>
#include <string>

#include "platform/core/Value.h"

namespace quendle::shareapp {

std::optional<std::string> title(const platform::Value& record);              // "title"
std::optional<std::string> description(const platform::Value& record);        // "description" (Lumo)
std::optional<std::string> chirraDescription(const platform::Value& record);  // "des" (Chirra)
std::optional<std::string> fileTypes(const platform::Value& record);          // "file_type"
std::optional<std::string> urlString(const platform::Value& record);          // "url"
std::optional<std::string> imageURL(const platform::Value& record);           // "imageURL"

}  // namespace quendle::shareapp
