// Property lists: Value to and from the platform's XML and binary ("bplist00") forms.
//
// Types: bool, integers (signed 64-bit, and unsigned 64-bit above INT64_MAX), doubles, UTF-8
// strings, data, dates, arrays and dictionaries. Null and object references have no property-list
// form and make writing fail. A keyed-archive reference (UID) reads as the dictionary
// {"CF$UID" = n} and such a one-key dictionary writes as a UID again, as the XML form spells it.
//
// Dates keep microseconds in the binary form and whole seconds in the XML form; the range is that
// of the format's 32-bit seconds around 2001 (about 1933 to 2069). Strings holding a NUL
// character, ill-formed UTF-8, or (in XML) control characters other than tab, line feed and
// carriage return cannot be written and make writing fail rather than lose characters.
//
// Reading outside input is safe: anything that is not a well-formed property list, nests deeper
// than 512 levels or is larger than 64 MiB gives an error ("NSCocoaErrorDomain" 3840).
#pragma once

#include <optional>
#include <span>
#include <string>

#include "platform/core/Error.h"
#include "platform/core/Value.h"

namespace platform {

// The platform's format numbers.
enum class PropertyListFormat { XML = 100, Binary = 200 };

class PropertyList {
public:
    static constexpr long long kReadCorruptError = 3840;
    static constexpr long long kWriteInvalidError = 3851;
    static constexpr size_t kMaxSize = 64u << 20;
    static constexpr int kMaxDepth = 512;

    // Reads either form; `format` (when given) tells which one it was.
    static std::optional<Value> propertyListWithData(std::span<const uint8_t> data, PropertyListFormat* format = nullptr,
                                                     Error* error = nullptr);
    static std::optional<Data> dataWithPropertyList(const Value& plist, PropertyListFormat format,
                                                    Error* error = nullptr);

    // Whole files; writing is atomic (see writeFileAtomically).
    static std::optional<Value> propertyListWithContentsOfFile(const std::string& path,
                                                               PropertyListFormat* format = nullptr,
                                                               Error* error = nullptr);
    static bool writePropertyList(const Value& plist, const std::string& path, PropertyListFormat format,
                                  Error* error = nullptr, unsigned mode = 0644);
};

}  // namespace platform
