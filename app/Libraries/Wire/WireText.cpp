/*
 * Checks received bytes for well-formed UTF-8 by passing them as text to the platform's validator.
 */
#include "app/Libraries/Wire/WireText.h"

#include "platform/text/Unicode.h"

namespace quendle::wire {

bool isValidUTF8(Bytes bytes) { return platform::isValidUTF8(asText(bytes)); }

}  // namespace quendle::wire
