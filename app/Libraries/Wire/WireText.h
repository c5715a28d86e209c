// Text checks for fields the box sends as UTF-8.
#pragma once

#include "app/Libraries/Wire/ByteOrder.h"

namespace quendle::wire {

// Well-formed UTF-8: no overlong forms, no surrogates, nothing above U+10FFFF.
bool isValidUTF8(Bytes bytes);

}  // namespace quendle::wire
