/*
 * Reads single members of a share record as optional texts. All six accessors pass through one
 * helper, which gives none for a record that is not a dictionary and otherwise leaves the
 * conversion to wire::textValue, so they differ only in the key they name.
 */
#include "app/Libraries/Extensions/NSDictionary+ShareApp.h"

#include "app/Libraries/Wire/WireJSON.h"

namespace quendle::shareapp {

namespace {
std::optional<std::string> member(const platform::Value& record, const char* key) {
    if (!record.isDictionary()) return std::nullopt;
    return wire::textValue(record[key]);
}
}  // namespace

std::optional<std::string> title(const platform::Value& record) { return member(record, "title"); }
std::optional<std::string> description(const platform::Value& record) { return member(record, "description"); }
std::optional<std::string> chirraDescription(const platform::Value& record) { return member(record, "des"); }
std::optional<std::string> fileTypes(const platform::Value& record) { return member(record, "file_type"); }
std::optional<std::string> urlString(const platform::Value& record) { return member(record, "url"); }
std::optional<std::string> imageURL(const platform::Value& record) { return member(record, "imageURL"); }

}  // namespace quendle::shareapp
