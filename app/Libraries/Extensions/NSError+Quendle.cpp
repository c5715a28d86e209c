/*
 * Compares the domain as well as the code, since equal numbers mean different errors elsewhere.
 */
#include "app/Libraries/Extensions/NSError+Quendle.h"

#include <cerrno>

namespace quendle {

bool isNetworkUnreachable(const platform::Error& error) {
    return error.domain() == "NSPOSIXErrorDomain" && (error.code() == ENETUNREACH || error.code() == ENOTCONN);
}

}  // namespace quendle
