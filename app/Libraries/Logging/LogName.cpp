/*
 * Asks for the bundle's name once and replaces an empty answer.
 */
#include "app/Libraries/Logging/LogName.h"

#include "app/Libraries/Extensions/NSObject+Easy.h"

namespace quendle::logging {

std::string logBundleName() {
    std::string name = bundleName();
    return name.empty() ? "Quendle" : name;
}

}  // namespace quendle::logging
