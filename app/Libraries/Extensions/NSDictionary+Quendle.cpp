/*
 * Judges a reply by its "ret" member, testing a text for digits before converting it, so that zero
 * counts as success only when it comes from a numeric text or a number.
 */
#include "app/Libraries/Extensions/NSDictionary+Quendle.h"

#include "app/Libraries/Extensions/NSObject+Easy.h"
#include "app/Libraries/Extensions/NSString+Easy.h"

namespace quendle {

bool successful(const platform::Value& reply) {
    const platform::Value& ret = reply["ret"];
    if (const auto* text = ret.stringIf()) return isValidNumber(*text) && theIntegerValue(ret) == 0;
    if (ret.isNumber()) return theIntegerValue(ret) == 0;
    return false;
}

}  // namespace quendle
