// NSObject(Easy): helpers that every object of the application can use.
//
// Value conversion: loosely typed values (numbers, texts, dictionaries and arrays decoded from JSON
// or property lists) read with defaults. The receiver is the first parameter. A null Value stands
// for both "no object" and the null object and yields the default.
#pragma once

#include <cstdint>
#include <string>

#include "platform/core/Value.h"

namespace quendle {

using platform::Value;

// The receiver's integer value when it has one: a number (doubles truncate toward zero), or a
// text read as optional blanks, an optional sign and leading decimal digits (0 when there are
// none; saturating on overflow). Anything else gives the default.
int64_t theIntegerValueWithDefaultValue(const Value& receiver, int64_t defaultValue);
// A number: non-zero. A text: after leading blanks, an optional sign and leading zeros, the first
// character is Y, y, T, t or a digit 1 to 9.
bool theBoolValueWithDefaultValue(const Value& receiver, bool defaultValue);
// A number, or a text read as a leading decimal floating-point number (0 when there is none).
float theFloatValueWithDefaultValue(const Value& receiver, float defaultValue);
double theDoubleValueWithDefaultValue(const Value& receiver, double defaultValue);
// A text as it is; a number as its decimal text; anything else gives the default.
std::string theStringValueWithDefaultValue(const Value& receiver, std::string defaultValue);
// The receiver when it is a dictionary (an array), else the default.
Value theDictionaryValueWithDefaultValue(const Value& receiver, Value defaultValue);
Value theArrayValueWithDefaultValue(const Value& receiver, Value defaultValue);

int64_t theIntegerValue(const Value& receiver);
bool theBoolValue(const Value& receiver);
float theFloatValue(const Value& receiver);
double theDoubleValue(const Value& receiver);
std::string theStringValue(const Value& receiver);   // default: the empty text
Value theDictionaryValue(const Value& receiver);     // default: null
Value theArrayValue(const Value& receiver);          // default: null

// The class forms: the default-free conversions applied to a value.
int64_t integerValueFromValue(const Value& value);
bool boolValueFromValue(const Value& value);
std::string stringValueFromValue(const Value& value);
Value dictionaryValueFromValue(const Value& value);

}  // namespace quendle
