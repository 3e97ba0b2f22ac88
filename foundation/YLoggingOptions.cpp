/*
 * Turns command-line arguments into logging option records and carries those records out on a
 * logger. An argument is cut at "=" by split, its level is looked up by parseLogLevel, and the
 * result is a record with a kind, a level, a path or tag and possibly a complaint. applyOption
 * works from that record alone, so parsing has no side effects. The changesLogger flag links the
 * two steps: it is set once the record holds what installing an output or muting a tag needs, and
 * without it applyOption does no more than print the complaint.
 */
#include "foundation/YLoggingOptions.h"

#include <vector>

#include "foundation/YArray.h"
#include "foundation/YCommandLine.h"
#include "foundation/YConstantString.h"
#include "foundation/YDebugConsole.h"
#include "foundation/YLogger.h"
#include "foundation/YLoggerOutputStream.h"
#include "foundation/YString.h"

namespace {

constexpr char kUsageLogLevel[] = "Usage: --yloglevel=[debug|info|warn|none]";
constexpr char kUsageLogFile[] = "Usage: --ylogfile=[debug|info|warn|none],filename";
constexpr char kLevelExpected[] = "loglevel expected";
constexpr char kBadStdErr[] = "bad argument to --ylog:stderr";
constexpr char kBadStdOut[] = "bad argument to --ylog:stdout";
constexpr char kBadMuteModule[] = "bad argument to --ylog:mutemodule";

// The pieces of text between every occurrence of separator, empty pieces included (a text ending
// in the separator ends in an empty piece), so that a missing value or path shows as empty.
std::vector<YSmartPtr<YString>> split(YString* text, char16_t separator) {
    std::vector<YSmartPtr<YString>> pieces;
    const char16_t* units = text->characters();
    const uint64_t length = text->length();
    uint64_t start = 0;
    // The loop runs one step past the last unit so that the end of the text closes the final
    // piece; i == length is tested first, which keeps units[i] from being read there. "a=b" gives
    // "a" and "b", "a=" gives "a" and an empty piece, and an empty text gives one empty piece.
    for (uint64_t i = 0; i <= length; ++i) {
        if (i == length || units[i] == separator) {
            pieces.push_back(text->substringWithRange(start, i - start));
            start = i + 1;
        }
    }
    return pieces;
}

// Null and zero-length text count as the same, so a missing piece and an empty piece take one path
// in the callers.
bool isEmpty(YString* text) {
    return !text || text->length() == 0;
}

// The stream options "--ylog:stderr" and "--ylog:stdout": a known level or nothing.
void parseStreamOption(YLoggingOption& option, YString* value, const char* badArgument) {
    if (isEmpty(value)) {
        option.message = kLevelExpected;
        return;
    }
    // Unlike "--yloglevel", an unknown level here leaves changesLogger false: the complaint is
    // printed and no output is installed.
    if (YLoggingOptions::parseLogLevel(value, &option.level) != kYResultOK) {
        option.message = badArgument;
        return;
    }
    option.changesLogger = true;
}

}  // namespace

YResult YLoggingOptions::parseLogLevel(YString* text, int32_t* level) {
    if (!text)
        return kYResultFail;
    struct Name {
        const char* text;
        int32_t level;
    };
    static constexpr Name kNames[] = {{"none", kYLogLevelNone},
                                      {"debug", kYLogLevelDebug},
                                      {"warn", kYLogLevelWarn},
                                      {"info", kYLogLevelInfo}};
    for (const Name& name : kNames) {
        if (text->isEqual(yConstantString(name.text))) {
            // A null level lets a caller test whether the text names a level without storing it.
            if (level)
                *level = name.level;
            return kYResultOK;
        }
    }
    return kYResultFail;
}

YLoggingOption YLoggingOptions::parseOption(YString* argument) {
    YLoggingOption option;
    if (!argument)
        return option;

    const std::vector<YSmartPtr<YString>> components = split(argument, u'=');
    // Without "=" the whole argument is the key, so a bare "--yloglevel" is still recognised and
    // answered with its usage line.
    YSmartPtr<YString> key = components.size() >= 2 ? components[0] : YSmartPtr<YString>(argument);
    YSmartPtr<YString> value = components.size() >= 2 ? components[1] : nullptr;
    if (isEmpty(value))
        value = nullptr;

    if (key->isEqual(YSTR("--yloglevel"))) {
        option.kind = YLoggingOptionLogLevel;
        if (!value) {
            option.message = kUsageLogLevel;
            return option;
        }
        // An unknown level still installs the output, at debug level.
        option.level = kYLogLevelDebug;
        // parseLogLevel writes nothing when it fails, so the debug level set before the call
        // stands: "--yloglevel=loud" ends with level 3, the usage message and changesLogger true.
        if (parseLogLevel(value, &option.level) != kYResultOK)
            option.message = kUsageLogLevel;
        option.changesLogger = true;
    } else if (key->isEqual(YSTR("--ylogfile"))) {
        option.kind = YLoggingOptionLogFile;
        // The usage line is set first as the answer for every early return in this branch, and
        // cleared once both parts have proved good.
        option.message = kUsageLogFile;
        if (!value)
            return option;
        const std::vector<YSmartPtr<YString>> parts = split(value, u',');
        // Exactly one comma is accepted. "info,a.log" passes; "info" gives one part, "info,a,b"
        // gives three and "info," has an empty path, so those three are refused. A path therefore
        // cannot contain a comma.
        if (parts.size() != 2 || isEmpty(parts[1]))
            return option;
        option.level = kYLogLevelDebug;
        // An unknown level creates no file output, because changesLogger is still false at this
        // return.
        if (parseLogLevel(parts[0], &option.level) != kYResultOK)
            return option;
        option.path = parts[1];
        option.message = nullptr;
        option.changesLogger = true;
    } else if (key->isEqual(YSTR("--ylog:stderr"))) {
        option.kind = YLoggingOptionStdErr;
        parseStreamOption(option, value, kBadStdErr);
    } else if (key->isEqual(YSTR("--ylog:stdout"))) {
        option.kind = YLoggingOptionStdOut;
        parseStreamOption(option, value, kBadStdOut);
    } else if (key->isEqual(YSTR("--ylog:mutemodule"))) {
        option.kind = YLoggingOptionMuteModule;
        if (!value) {
            option.message = kBadMuteModule;
            return option;
        }
        option.tag = value;
        option.changesLogger = true;
    }
    return option;
}

bool YLoggingOptions::applyCommandLineOption(YString* argument, YLogger* logger) {
    return applyOption(parseOption(argument), logger);
}

bool YLoggingOptions::applyCommandLineOptions(YCommandLine* commandLine,
                                              YLogger* logger,
                                              YString* terminator) {
    if (!commandLine)
        return false;
    bool any = false;
    YArrayIterator it(commandLine->arguments());
    while (YSmartPtr<YObject> object = it.nextObject()) {
        YString* argument = yQuery<YString>(object.get());
        if (!argument)
            continue;
        if (terminator && argument->isEqual(terminator))
            break;
        // The call is made for each argument reached, whatever any already holds, so options after
        // the first match are applied too.
        if (applyCommandLineOption(argument, logger))
            any = true;
    }
    return any;
}

bool YLoggingOptions::applyOption(const YLoggingOption& option, YLogger* logger) {
    if (option.kind == YLoggingOptionNone)
        return false;
    if (option.message)
        debugPrint("%s", option.message);
    // The answer is true even when nothing is changed, because it says what the argument is and
    // not whether it took effect.
    if (!option.changesLogger || !logger)
        return true;

    switch (option.kind) {
        case YLoggingOptionLogLevel: {
            YSmartPtr<YLoggerOutputStdErr> output = YLoggerOutputStdErr::output(option.level);
            // The extra columns belong to debug level only. They are set before the logger
            // receives the output, so no record goes out through it without them.
            if (output && option.level == kYLogLevelDebug) {
                output->setShowTime(true);
                output->setShowThread(true);
                output->setShowTag(true);
            }
            logger->setStdErrOutput(output);
            break;
        }
        case YLoggingOptionLogFile: {
            YSmartPtr<YLoggerOutputStream> output = logger->createFileOutput(option.level, option.path);
            if (output && option.level == kYLogLevelDebug) {
                output->setShowThread(true);
                output->setShowTag(true);
            }
            // The null test comes first so that addOutput is not called without an output. Either
            // failure is reported on the debug console, and the option still counts as a logging
            // option.
            if (!output || logger->addOutput(output) != kYResultOK)
                debugPrint("Failed to open %N", static_cast<YObject*>(option.path.get()));
            break;
        }
        case YLoggingOptionStdErr:
            logger->setStdErrOutput(YLoggerOutputStdErr::output(option.level));
            break;
        case YLoggingOptionStdOut:
            logger->setStdOutOutput(YLoggerOutputStdOut::output(option.level));
            break;
        case YLoggingOptionMuteModule:
            logger->muteTag(option.tag);
            break;
        // Unreachable after the test at the top; it keeps the switch complete over the
        // enumeration.
        case YLoggingOptionNone:
            break;
    }
    return true;
}
