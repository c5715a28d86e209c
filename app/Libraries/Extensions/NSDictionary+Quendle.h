// NSDictionary(Quendle): product-specific dictionary helpers.
#pragma once

#include "platform/core/Value.h"

namespace quendle {

// Whether a JSON reply of the box reports success: its "ret" is the number 0, or a text made only
// of the digits 0-9 (the empty text included) whose integer value is 0. Anything else, or no
// "ret", is a failure.
bool successful(const platform::Value& reply);

}  // namespace quendle
