/*
 * Builds errors that hold only a description and turns an error into a readable sentence.
 */
#include "platform/core/Error.h"

namespace platform {

Error Error::withDescription(std::string domain, long long code, std::string description) {
    return Error(std::move(domain), code, {{kLocalizedDescriptionKey, Value(std::move(description))}});
}

std::string Error::localizedDescription() const {
    auto it = userInfo_.find(kLocalizedDescriptionKey);
    // A description that is not a string is passed over for the generic sentence.
    if (it != userInfo_.end() && it->second.isString()) return *it->second.stringIf();
    return "The operation couldn\u2019t be completed. (" + domain_ + " error " + std::to_string(code_) + ".)";
}

}  // namespace platform
