#pragma once

#include <cstdint>

#include "foundation/YResult.h"
#include "foundation/YSmartPtr.h"

class YCommandLine;
class YLogger;
class YString;

// The logging options every process mode accepts on its command line, each one argument of the
// form name "=" value:
//
//     --yloglevel=LEVEL              standard-error output at LEVEL (debug: with time, thread, tag)
//     --ylogfile=LEVEL,PATH          one more output, appending to the file at PATH
//     --ylog:stderr=LEVEL            standard-error output at LEVEL, default columns
//     --ylog:stdout=LEVEL            standard-output output at LEVEL, default columns
//     --ylog:mutemodule=TAG          records with that tag are dropped
//
// LEVEL is one of "none", "warn", "info", "debug" (exact case). A malformed option still counts as a
// logging option; its complaint goes to the debug console, never to the log, and the process goes
// on. Arguments that are not logging options are left to main.
//
// Handling is in two steps: parseOption turns one argument into a YLoggingOption record without
// touching anything, applyOption carries the record out on a logger. The command line holds user
// input: nothing here asserts on it.

enum YLoggingOptionKind : int32_t {
    YLoggingOptionNone,        // not a logging option
    YLoggingOptionLogLevel,    // "--yloglevel"
    YLoggingOptionLogFile,     // "--ylogfile"
    YLoggingOptionStdErr,      // "--ylog:stderr"
    YLoggingOptionStdOut,      // "--ylog:stdout"
    YLoggingOptionMuteModule,  // "--ylog:mutemodule"
};

// What one argument asks of the logger. A plain record owned by the caller.
struct YLoggingOption {
    YLoggingOptionKind kind = YLoggingOptionNone;
    // Whether applying it changes the logger: an output installed or a tag muted.
    bool changesLogger = false;
    // The level of the output to install (3, debug, when the text gave none that could be used).
    int32_t level = 3;
    // The file of "--ylogfile"; the tag of "--ylog:mutemodule"; null otherwise.
    YSmartPtr<YString> path;
    YSmartPtr<YString> tag;
    // The complaint to print on the debug console, a literal; null for a well-formed option.
    const char* message = nullptr;
};

class YLoggingOptions final {
public:
    YLoggingOptions() = delete;

    // The level of "none" (0), "warn" (1), "info" (2) or "debug" (3), compared exactly, into level:
    // 0. Null or any other text: -1, level left as it was.
    [[nodiscard]] static YResult parseLogLevel(YString* text, int32_t* level);

    // The argument split at "=": the key is the text before the first "=", the value the text
    // between it and the next "=" (anything further is ignored). An argument without "=", or with
    // an empty value, has no value. Never touches the logger or the console.
    static YLoggingOption parseOption(YString* argument);

    // Carries the record out on the logger (a null logger is left alone) and prints its complaint,
    // and "Failed to open %N" when a file output cannot be made or added. Answers whether the
    // record is a logging option.
    static bool applyOption(const YLoggingOption& option, YLogger* logger);

    // parseOption, then applyOption.
    static bool applyCommandLineOption(YString* argument, YLogger* logger);

    // Every argument of the command line in order, up to but not including the first one equal to
    // the terminator when one is given. Answers whether at least one was a logging option.
    static bool applyCommandLineOptions(YCommandLine* commandLine, YLogger* logger, YString* terminator);
};
