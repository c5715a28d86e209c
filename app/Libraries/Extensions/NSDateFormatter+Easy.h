// NSDateFormatter(Easy): formatters whose symbols follow the in-app language.
#pragma once

#include <memory>

#include "platform/locale/DateFormatter.h"

namespace quendle {

// A new formatter with the default time zone and the locale "en_US".
std::shared_ptr<platform::DateFormatter> englishLocaleDateFormatter();
// Translates the formatter's symbols through the in-app language tables, the English symbols
// being the keys: short month names when its pattern holds "MMM", short weekday names when it
// holds "E", the AM and PM symbols when it holds "a".
void localizeSymbols(platform::DateFormatter& formatter);

}  // namespace quendle
