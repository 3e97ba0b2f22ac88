#pragma once

// Marks the calling thread as being inside the logger for the scope's life: records it logs
// meanwhile are dropped. The logger holds one across a dispatch, so an output (or the stream under
// it) that reports a failure of its own does not re-enter it. The rotating log file holds one while
// it holds its own lock, so the file manager's lines during an open or a rotation never take the
// logger mutex after that lock, even when the file is written to directly and not through the
// logger. Scopes nest.
class YLoggerReentryScope {
public:
    YLoggerReentryScope();
    ~YLoggerReentryScope();
    YLoggerReentryScope(const YLoggerReentryScope&) = delete;
    YLoggerReentryScope& operator=(const YLoggerReentryScope&) = delete;

    // True inside a scope on the calling thread.
    static bool isActive();
};
