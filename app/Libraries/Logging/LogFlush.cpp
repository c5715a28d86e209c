/*
 * Drains the sink's queue first, within the time bound; the framework's loggers are flushed even
 * when that step times out.
 */
#include "app/Libraries/Logging/LogFlush.h"

#include "app/Libraries/Logging/Log.h"
#include "app/Libraries/Logging/LoggingClient.h"

namespace quendle {

bool flushAllLogs(double timeoutSeconds) {
    bool written = true;
    if (const auto client = LoggingClient::sharedClientIfMade()) written = client->flush(timeoutSeconds);
    logging::flushLoggers();
    return written;
}

}  // namespace quendle
