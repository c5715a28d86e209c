// Arrays written for JSON.
#pragma once

#include "platform/core/Value.h"

namespace quendle {

// The elements converted for JSON, in order: arrays element by element, dates as texts, texts and
// numbers unchanged, dictionaries unchanged, registered objects as their dictionaryValue. Texts
// are written as they are (never wrapped in quotation marks).
platform::Value::Array makeObjectsDictionaryValue(const platform::Value::Array& array);

}  // namespace quendle
