// flushAllLogs: writes out both of the application's logs — the lines still queued for the
// application log sink (LoggingClient) and the messages the logging framework's loggers hold, with
// their files flushed. A program calls it on every way out: the normal end, a SIGINT or SIGTERM
// turned into termination (from the code that handles it, not from the signal handler itself), a
// time limit. Safe to call from any thread, more than once, and before either log was made (then it
// makes nothing). Waits at most `timeoutSeconds` of real time for the sink's writer thread.
#pragma once

namespace quendle {

// Returns false when the sink's writer did not finish within the bound.
bool flushAllLogs(double timeoutSeconds = 2.0);

}  // namespace quendle
