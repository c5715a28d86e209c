// String tables (".strings" files): the key = value tables that localise an application's texts.
//
//   /* A comment */
//   "Connect" = "Verbinden";
//   "Title %@" = "Titel %@";   // line comments too
//   unquotedKey = "value";
//   "keyOnly";                 // the value is the key itself
//
// The text may be UTF-8 (with or without a byte-order mark) or UTF-16 of either byte order (with a
// mark, or recognised by its zero bytes). Quoted strings take the escapes \n \t \r \" \\ \' \a \b
// \f \v, octal \ooo, and \Uxxxx / \uxxxx (pairs of escaped surrogates join). A table compiled to
// a property list (an XML or binary dictionary of strings) reads as well.
#pragma once

#include <map>
#include <optional>
#include <span>
#include <string>

#include "platform/core/Error.h"

namespace platform {

using StringsTable = std::map<std::string, std::string, std::less<>>;

// The table, or nullopt and an error ("NSCocoaErrorDomain" 3840, with the line number) when the
// text is not a well-formed table; a damaged table is refused whole.
std::optional<StringsTable> parseStringsTable(std::span<const uint8_t> bytes, Error* error = nullptr);

}  // namespace platform
