/*
 * Checks how logging options from a command line are parsed and what they do to a logger. The
 * first tests feed tables of strings to parseLogLevel and parseOption, which need no logger. The
 * next ones run whole command lines with a null logger, so that the return value and the console
 * complaints are the visible results. The later tests apply options to a new logger and then
 * inspect its outputs, the log files or the lines kept in memory. Complaints are read by capturing
 * standard output around the call and cutting off the timestamps.
 */
#include "foundation/YLoggingOptions.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

#include "foundation/YArray.h"
#include "foundation/YClassFactory.h"
#include "foundation/YCommandLine.h"
#include "foundation/YConstantString.h"
#include "foundation/YLogger.h"
#include "foundation/YLoggerOutput.h"
#include "foundation/YString.h"
#include "tests/support/YTestTemporaryDirectory.h"

namespace {

// Turns null into a visible marker, so one string comparison covers both cases and a null path or
// tag can't be mistaken for an empty one.
std::string loggingOptionsText(YString* string) {
    return string ? YString::UTF8String(string) : "<null>";
}

// Captures what the debug console writes to descriptor 1 during one call.
template <class F>
std::string loggingOptionsCaptured(F&& print) {
    // GoogleTest allows one standard-output capture at a time, so these calls must not be nested.
    // Anything else printed to descriptor 1 while print runs ends up in the result too.
    testing::internal::CaptureStdout();
    print();
    return testing::internal::GetCapturedStdout();
}

// The console lines without their "HH:MM:SS.mmm " timestamps.
std::vector<std::string> consoleLines(const std::string& output) {
    // The prefix is 13 characters long: 8 for the time, 4 for the dot and milliseconds, 1 for the
    // blank. Lines are cut by position, without a check that a timestamp is really there.
    std::vector<std::string> lines;
    size_t start = 0;
    while (start < output.size()) {
        size_t end = output.find('\n', start);
        // A last line without a newline still counts. With "a\n" the first round finds end = 1 and
        // sets start to 2, which is the size, so no empty line is added after the final newline.
        if (end == std::string::npos)
            end = output.size();
        std::string line = output.substr(start, end - start);
        // Lines of 13 characters or fewer are kept whole. This also keeps substr from throwing,
        // which it does when the start lies beyond the end of the string.
        lines.push_back(line.size() > 13 ? line.substr(13) : line);
        start = end + 1;
    }
    return lines;
}

// Takes the vector by value because it is changed here. A failing setArguments is recorded as a
// test failure, but the command line is still returned, so the calling test goes on.
YSmartPtr<YCommandLine> commandLineWith(std::vector<const char*> vector) {
    YSmartPtr<YCommandLine> commandLine =
        YClassFactory::shared()->createInstanceAs<YCommandLine>(YCommandLine_statics::typeNameVal, 0);
    // Puts a program name in the place of argument zero, so callers list just the arguments that
    // follow it. Two listed arguments give a count of 3.
    vector.insert(vector.begin(), "agent");
    EXPECT_EQ(commandLine->setArguments(static_cast<int32_t>(vector.size()), vector.data()), kYResultOK);
    return commandLine;
}

// A level name has to match exactly, and a failed parse must leave the out parameter alone. The
// start value 7 lies outside the levels 0 to 3, so a failing row that still reads 7 shows that
// nothing was written.
TEST(YLoggingOptions, ParseLogLevel) {
    struct Row {
        const char* name;
        const char* input;  // null for a null string
        YResult result;
        int32_t level;  // the out level, which starts at 7
    };
    const Row rows[] = {
        {"none", "none", kYResultOK, 0},
        {"warn", "warn", kYResultOK, 1},
        {"info", "info", kYResultOK, 2},
        {"debug", "debug", kYResultOK, 3},
        {"case matters", "Debug", kYResultFail, 7},
        {"no trimming", " info", kYResultFail, 7},
        {"no prefix match", "information", kYResultFail, 7},
        {"empty", "", kYResultFail, 7},
        {"a number is not a level", "2", kYResultFail, 7},
        {"null", nullptr, kYResultFail, 7},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.name);
        // A null row passes a null string pointer, which is a different case from the empty string
        // in the row above it.
        YSmartPtr<YString> input = row.input ? YString::stringWithUTF8String(row.input) : nullptr;
        // Set again for every row, so that a level written by an earlier row can't make a later
        // one pass.
        int32_t level = 7;
        EXPECT_EQ(YLoggingOptions::parseLogLevel(input, &level), row.result);
        EXPECT_EQ(level, row.level);
    }
}

// Parsing sorts an argument into a kind and says separately whether the logger changes. A
// malformed option keeps its kind and carries a message, while an argument that is no logging
// option gets kind none and no message.
TEST(YLoggingOptions, ParseOption) {
    // Short names for the kinds keep each table row readable.
    constexpr YLoggingOptionKind kNone = YLoggingOptionNone;
    constexpr YLoggingOptionKind kLevel = YLoggingOptionLogLevel;
    constexpr YLoggingOptionKind kFile = YLoggingOptionLogFile;
    constexpr YLoggingOptionKind kErr = YLoggingOptionStdErr;
    constexpr YLoggingOptionKind kOut = YLoggingOptionStdOut;
    constexpr YLoggingOptionKind kMute = YLoggingOptionMuteModule;
    const char* const kLevelUsage = "Usage: --yloglevel=[debug|info|warn|none]";
    const char* const kFileUsage = "Usage: --ylogfile=[debug|info|warn|none],filename";
    struct Row {
        const char* name;
        const char* argument;
        YLoggingOptionKind kind;
        // False both for arguments that are no logging option and for recognised options whose
        // value is unusable; kind and message tell the two apart.
        bool changesLogger;
        int32_t level;        // looked at only when the logger changes
        const char* path;     // "<null>" when none
        const char* tag;      // "<null>" when none
        const char* message;  // null when none
    };
    // The value ends at a second equals sign: "--yloglevel=info=debug" gives info, and a file path
    // "/tmp/a=b.log" becomes "/tmp/a". A file value needs exactly two parts around the comma, so
    // "debug,/tmp/a,b" is refused. An unknown level is refused by the file, stderr and stdout
    // options, whereas --yloglevel falls back to debug and complains as well.
    const Row rows[] = {
        {"a mode option is left to main", "--service", kNone, false, 3, "<null>", "<null>", nullptr},
        {"empty argument", "", kNone, false, 3, "<null>", "<null>", nullptr},
        {"names are case-sensitive", "--YLOGLEVEL=debug", kNone, false, 3, "<null>", "<null>", nullptr},
        {"no prefix match", "--yloglevels=debug", kNone, false, 3, "<null>", "<null>", nullptr},
        {"a bare value", "=debug", kNone, false, 3, "<null>", "<null>", nullptr},

        {"level debug", "--yloglevel=debug", kLevel, true, 3, "<null>", "<null>", nullptr},
        {"level info", "--yloglevel=info", kLevel, true, 2, "<null>", "<null>", nullptr},
        {"level warn", "--yloglevel=warn", kLevel, true, 1, "<null>", "<null>", nullptr},
        {"level none", "--yloglevel=none", kLevel, true, 0, "<null>", "<null>", nullptr},
        {"level without =", "--yloglevel", kLevel, false, 3, "<null>", "<null>", kLevelUsage},
        {"level with an empty value", "--yloglevel=", kLevel, false, 3, "<null>", "<null>", kLevelUsage},
        // An unknown level still installs the output, at debug level.
        {"level Debug", "--yloglevel=Debug", kLevel, true, 3, "<null>", "<null>", kLevelUsage},
        {"level unknown", "--yloglevel=verbose", kLevel, true, 3, "<null>", "<null>", kLevelUsage},
        {"level, further = ignored", "--yloglevel=info=debug", kLevel, true, 2, "<null>", "<null>", nullptr},

        {"file", "--ylogfile=info,/var/log/agent.log", kFile, true, 2, "/var/log/agent.log", "<null>",
         nullptr},
        {"file at level none", "--ylogfile=none,a.log", kFile, true, 0, "a.log", "<null>", nullptr},
        {"file path cut at =", "--ylogfile=debug,/tmp/a=b.log", kFile, true, 3, "/tmp/a", "<null>", nullptr},
        {"file without =", "--ylogfile", kFile, false, 3, "<null>", "<null>", kFileUsage},
        {"file with an empty value", "--ylogfile=", kFile, false, 3, "<null>", "<null>", kFileUsage},
        {"file without path", "--ylogfile=debug", kFile, false, 3, "<null>", "<null>", kFileUsage},
        {"file with an empty path", "--ylogfile=debug,", kFile, false, 3, "<null>", "<null>", kFileUsage},
        {"file with three parts", "--ylogfile=debug,/tmp/a,b", kFile, false, 3, "<null>", "<null>",
         kFileUsage},
        {"file with unknown level", "--ylogfile=Info,/tmp/a", kFile, false, 3, "<null>", "<null>",
         kFileUsage},
        {"file with empty level", "--ylogfile=,/tmp/a", kFile, false, 3, "<null>", "<null>", kFileUsage},

        {"stderr none", "--ylog:stderr=none", kErr, true, 0, "<null>", "<null>", nullptr},
        {"stderr info", "--ylog:stderr=info", kErr, true, 2, "<null>", "<null>", nullptr},
        {"stderr without =", "--ylog:stderr", kErr, false, 3, "<null>", "<null>", "loglevel expected"},
        {"stderr with an empty value", "--ylog:stderr=", kErr, false, 3, "<null>", "<null>",
         "loglevel expected"},
        {"stderr unknown level", "--ylog:stderr=loud", kErr, false, 3, "<null>", "<null>",
         "bad argument to --ylog:stderr"},
        {"stdout warn", "--ylog:stdout=warn", kOut, true, 1, "<null>", "<null>", nullptr},
        {"stdout without =", "--ylog:stdout", kOut, false, 3, "<null>", "<null>", "loglevel expected"},
        {"stdout unknown level", "--ylog:stdout=INFO", kOut, false, 3, "<null>", "<null>",
         "bad argument to --ylog:stdout"},

        {"mute", "--ylog:mutemodule=YIOLoop", kMute, true, 3, "<null>", "YIOLoop", nullptr},
        {"mute cut at =", "--ylog:mutemodule=main=x", kMute, true, 3, "<null>", "main", nullptr},
        {"mute without =", "--ylog:mutemodule", kMute, false, 3, "<null>", "<null>",
         "bad argument to --ylog:mutemodule"},
        {"mute with an empty tag", "--ylog:mutemodule=", kMute, false, 3, "<null>", "<null>",
         "bad argument to --ylog:mutemodule"},
        {"mute with an empty tag before =", "--ylog:mutemodule==x", kMute, false, 3, "<null>", "<null>",
         "bad argument to --ylog:mutemodule"},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.name);
        // The test keeps no reference to the argument string, so the path and tag read below have
        // to stay valid without it.
        const YLoggingOption option =
            YLoggingOptions::parseOption(YString::stringWithUTF8String(row.argument));
        EXPECT_EQ(option.kind, row.kind);
        EXPECT_EQ(option.changesLogger, row.changesLogger);
        // In rows that leave the logger alone the level column is just a filler 3, so comparing it
        // would test nothing meaningful.
        if (row.changesLogger) {
            EXPECT_EQ(option.level, row.level);
        }
        EXPECT_EQ(loggingOptionsText(option.path), row.path);
        EXPECT_EQ(loggingOptionsText(option.tag), row.tag);
        // Both sides become strings so that the text is compared and not the pointer. Null is
        // replaced first, because building a std::string from a null pointer is undefined.
        EXPECT_EQ(option.message ? std::string(option.message) : "<none>",
                  row.message ? std::string(row.message) : "<none>");
    }
    // A null argument is treated like an argument that is no logging option.
    EXPECT_EQ(YLoggingOptions::parseOption(nullptr).kind, YLoggingOptionNone);
}

// Without a logger the options still count and still complain; nothing else happens.
TEST(YLoggingOptions, CommandLineStopsAtTheTerminator) {
    // The last argument would print "loglevel expected" if it were looked at. Its absence from the
    // first run and its presence in the second show what the terminator does.
    YSmartPtr<YCommandLine> commandLine =
        commandLineWith({"--service", "--yloglevel", "--ylog:stdout=loud", "--", "--ylog:stderr"});
    bool any = false;
    const std::string output = loggingOptionsCaptured(
        [&] { any = YLoggingOptions::applyCommandLineOptions(commandLine, nullptr, YSTR("--")); });
    // Both options before the terminator are malformed, yet the answer is true: it says that a
    // logging option was seen, not that one was applied.
    EXPECT_TRUE(any);
    EXPECT_EQ(consoleLines(output), (std::vector<std::string>{"Usage: --yloglevel=[debug|info|warn|none]",
                                                              "bad argument to --ylog:stdout"}));

    // Without a terminator every argument is looked at.
    const std::string all = loggingOptionsCaptured(
        [&] { any = YLoggingOptions::applyCommandLineOptions(commandLine, nullptr, nullptr); });
    EXPECT_TRUE(any);
    // Two complaints come from before the "--" and one from behind it. The "--" itself and
    // "--service" add no line.
    EXPECT_EQ(consoleLines(all).size(), 3u);
    EXPECT_EQ(consoleLines(all).back(), "loglevel expected");
}

// Arguments that merely begin like a logging option must neither count nor print:
// "--yloglevel-extra" shares its start with a real option but is a different name.
TEST(YLoggingOptions, CommandLineWithoutLoggingOptions) {
    YSmartPtr<YCommandLine> commandLine = commandLineWith({"--service", "-d", "--yloglevel-extra"});
    // Starts as true so that the expected false has to come from the call.
    bool any = true;
    EXPECT_EQ(loggingOptionsCaptured(
                  [&] { any = YLoggingOptions::applyCommandLineOptions(commandLine, nullptr, nullptr); }),
              "");
    EXPECT_FALSE(any);
    // A logging option after the terminator does not count.
    commandLine = commandLineWith({"--", "--yloglevel=debug"});
    EXPECT_FALSE(YLoggingOptions::applyCommandLineOptions(commandLine, nullptr, YSTR("--")));
    // A null command line is accepted and holds no logging options.
    EXPECT_FALSE(YLoggingOptions::applyCommandLineOptions(nullptr, nullptr, nullptr));
}

// --- On a logger ---------------------------------------------------------------------------------

std::string fileContents(const std::string& path) {
    // Binary mode keeps the bytes as they are, without newline translation. A file that can't be
    // opened reads as an empty string, so a missing log shows up as a failed search in the caller.
    std::ifstream in(path, std::ios::binary);
    return std::string(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

// A copy of an output's settings whose defaults describe an output that isn't there. The default
// level -1 is the same mark the table below uses for "not installed".
struct StreamOutputState {
    bool installed = false;
    const char* className = "";
    int32_t level = -1;
    bool showTime = false;
    bool showThread = false;
    bool showTag = false;
};

// Accepts null and then returns the defaults, so a test can ask for either stream's state without
// checking first whether that output exists.
StreamOutputState stateOf(YLoggerOutput* output) {
    StreamOutputState state;
    if (!output)
        return state;
    state.installed = true;
    state.className = output->className();
    state.level = output->maxLevel();
    state.showTime = output->showTime();
    state.showThread = output->showThread();
    state.showTag = output->showTag();
    return state;
}

// Applies one option at a time and checks which outputs appear, with which level and columns, and
// what is printed. A refused stderr or stdout level installs nothing, while an unknown --yloglevel
// value both installs the output and prints the usage.
TEST(YLoggingOptions, ApplyInstallsStandardStreamOutputs) {
    struct Row {
        const char* name;
        const char* argument;
        bool isOption;
        int32_t stdErrLevel;  // -1: no standard-error output
        // One expectation for two columns, thread and tag, which are switched together in these
        // rows. The time column is expected on in either case.
        bool stdErrDebugColumns;
        int32_t stdOutLevel;  // -1: no standard-output output
        std::vector<std::string> console;
    };
    const std::string levelUsage = "Usage: --yloglevel=[debug|info|warn|none]";
    // Both --yloglevel and --ylog:stderr install the standard-error output, but with different
    // columns. At debug level the first shows thread and tag, while the second keeps them off at
    // the same level 3.
    const Row rows[] = {
        {"not an option", "--service", false, -1, false, -1, {}},
        {"level debug with thread and tag", "--yloglevel=debug", true, 3, true, -1, {}},
        {"level info with default columns", "--yloglevel=info", true, 2, false, -1, {}},
        {"level none", "--yloglevel=none", true, 0, false, -1, {}},
        {"unknown level installs debug", "--yloglevel=Debug", true, 3, true, -1, {levelUsage}},
        {"level without value", "--yloglevel", true, -1, false, -1, {levelUsage}},
        {"stderr none", "--ylog:stderr=none", true, 0, false, -1, {}},
        {"stderr debug keeps default columns", "--ylog:stderr=debug", true, 3, false, -1, {}},
        {"stderr bad level", "--ylog:stderr=loud", true, -1, false, -1, {"bad argument to --ylog:stderr"}},
        {"stderr without value", "--ylog:stderr", true, -1, false, -1, {"loglevel expected"}},
        {"stdout warn", "--ylog:stdout=warn", true, -1, false, 1, {}},
        {"stdout bad level", "--ylog:stdout=Warn", true, -1, false, -1, {"bad argument to --ylog:stdout"}},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.name);
        // A new logger for each row, since an output installed by one row would otherwise be
        // counted in the next.
        YSmartPtr<YLogger> logger = YLogger::newLogger();
        // Starts as the opposite of the expected answer, so the check below can't pass on a value
        // the call didn't set.
        bool answer = !row.isOption;
        const std::string output = loggingOptionsCaptured([&] {
            answer =
                YLoggingOptions::applyCommandLineOption(YString::stringWithUTF8String(row.argument), logger);
        });
        EXPECT_EQ(answer, row.isOption);
        EXPECT_EQ(consoleLines(output), row.console);

        const StreamOutputState stdErr = stateOf(logger->stdErrOutput());
        // Level none is 0 and still counts as installed. An expected level of -1 alone stands for
        // a missing output.
        EXPECT_EQ(stdErr.installed, row.stdErrLevel >= 0);
        if (stdErr.installed) {
            EXPECT_STREQ(stdErr.className, "YLoggerOutputStdErr");
            EXPECT_EQ(stdErr.level, row.stdErrLevel);
            EXPECT_TRUE(stdErr.showTime);
            EXPECT_EQ(stdErr.showThread, row.stdErrDebugColumns);
            EXPECT_EQ(stdErr.showTag, row.stdErrDebugColumns);
        }
        const StreamOutputState stdOut = stateOf(logger->stdOutOutput());
        EXPECT_EQ(stdOut.installed, row.stdOutLevel >= 0);
        if (stdOut.installed) {
            EXPECT_STREQ(stdOut.className, "YLoggerOutputStdOut");
            EXPECT_EQ(stdOut.level, row.stdOutLevel);
        }
        // The console output stays, first in the list; each installed output follows it once.
        YSmartPtr<YArray> outputs = logger->outputs();
        // For "--yloglevel=info" this is 1 + 1 + 0 = 2. A count above that would mean that an
        // output was listed twice.
        EXPECT_EQ(outputs->count(), 1u + (stdErr.installed ? 1 : 0) + (stdOut.installed ? 1 : 0));
        EXPECT_EQ(outputs->objectAtIndexNoRetain(0), logger->consoleOutput().get());
    }
}

// Four options address two streams, two for each. The later one wins, so the list holds the
// console output and two more, not five entries.
TEST(YLoggingOptions, ALaterStandardStreamOptionReplacesTheEarlier) {
    YSmartPtr<YLogger> logger = YLogger::newLogger();
    YSmartPtr<YCommandLine> commandLine = commandLineWith(
        {"--ylog:stderr=info", "--ylog:stdout=warn", "--yloglevel=debug", "--ylog:stdout=none"});
    EXPECT_TRUE(YLoggingOptions::applyCommandLineOptions(commandLine, logger, nullptr));

    YSmartPtr<YArray> outputs = logger->outputs();
    // Stops the test on a wrong count, since the lines below read indexes 0 to 2.
    ASSERT_EQ(outputs->count(), 3u);
    EXPECT_EQ(outputs->objectAtIndexNoRetain(0), logger->consoleOutput().get());
    EXPECT_EQ(outputs->objectAtIndexNoRetain(1), logger->stdErrOutput().get());
    EXPECT_EQ(outputs->objectAtIndexNoRetain(2), logger->stdOutOutput().get());
    // The level 2 set by --ylog:stderr=info has given way to 3 from --yloglevel=debug. The two
    // options share the standard-error place, and the tag column comes from the later one.
    EXPECT_EQ(logger->stdErrOutput()->maxLevel(), 3);
    EXPECT_TRUE(logger->stdErrOutput()->showTag());
    // Level none replaces warn but leaves an output in place, which is why the list above still
    // counts it.
    EXPECT_EQ(logger->stdOutOutput()->maxLevel(), 0);
}

// File outputs add up instead of replacing one another. The info file exists beforehand, so the
// test also sees whether opening it keeps the old text.
TEST(YLoggingOptions, EachLogFileOptionAddsAFileOutput) {
    ytest::TemporaryDirectory directory;
    // With an empty directory path the log files would be created directly under the root, so the
    // test ends here.
    ASSERT_FALSE(directory.path().empty());
    const std::string debugPath = directory.path() + "/debug.log";
    const std::string infoPath = directory.path() + "/info.log";
    {
        // The stream lives in its own block, so it is closed and its text written out before the
        // logger opens the same file.
        std::ofstream existing(infoPath);
        existing << "earlier\n";
    }
    // Kept in named strings because the command line is built from their c_str() pointers, which
    // must stay valid during that call.
    const std::string debugOption = "--ylogfile=debug," + debugPath;
    const std::string infoOption = "--ylogfile=info," + infoPath;
    YSmartPtr<YLogger> logger = YLogger::newLogger();
    YSmartPtr<YCommandLine> commandLine = commandLineWith({debugOption.c_str(), infoOption.c_str()});
    const std::string console = loggingOptionsCaptured(
        [&] { EXPECT_TRUE(YLoggingOptions::applyCommandLineOptions(commandLine, logger, nullptr)); });
    EXPECT_EQ(console, "");

    YSmartPtr<YArray> outputs = logger->outputs();
    ASSERT_EQ(outputs->count(), 3u);
    // File outputs follow the console output in the order of their options, so index 1 is the
    // debug file and index 2 the info file.
    YLoggerOutput* debugOutput = yQuery<YLoggerOutput>(outputs->objectAtIndexNoRetain(1));
    YLoggerOutput* infoOutput = yQuery<YLoggerOutput>(outputs->objectAtIndexNoRetain(2));
    ASSERT_TRUE(debugOutput && infoOutput);
    EXPECT_STREQ(debugOutput->className(), "YLoggerOutputStream");
    EXPECT_EQ(debugOutput->maxLevel(), 3);
    // As with --yloglevel, debug level brings the thread and tag columns, and info level leaves
    // them out.
    EXPECT_TRUE(debugOutput->showThread());
    EXPECT_TRUE(debugOutput->showTag());
    EXPECT_EQ(infoOutput->maxLevel(), 2);
    EXPECT_FALSE(infoOutput->showThread());
    EXPECT_FALSE(infoOutput->showTag());
    EXPECT_FALSE(logger->stdErrOutput());

    // One record at each level. The debug file takes both because its level is 3, while the info
    // file, at level 2, takes the second one alone. The logger is still alive when the files are
    // read, so the text must have reached them without a close.
    logger->logWithLevel(kYLogLevelDebug, "main", nullptr, "detail %d", 7);
    logger->logWithLevel(kYLogLevelInfo, "main", nullptr, "summary");
    const std::string debugText = fileContents(debugPath);
    // The tag column is padded with blanks inside the brackets, so a change of its width breaks
    // this search.
    EXPECT_NE(debugText.find("[main            ] detail 7\n"), std::string::npos) << debugText;
    EXPECT_NE(debugText.find("summary\n"), std::string::npos) << debugText;
    // Appended to what was there; the debug record is above this file's level.
    const std::string infoText = fileContents(infoPath);
    // A reverse search from position 0 can match only at the very start, which makes this a test
    // for the beginning of the file.
    EXPECT_EQ(infoText.rfind("earlier\n", 0), 0u) << infoText;
    EXPECT_EQ(infoText.find("detail"), std::string::npos) << infoText;
    EXPECT_NE(infoText.find("] summary\n"), std::string::npos) << infoText;
}

// The directory "missing" is not created, so opening the file fails. The option still counts as
// handled, the failure is printed with the full path, and the logger keeps the console output
// alone.
TEST(YLoggingOptions, ALogFileThatCannotBeOpenedIsReported) {
    ytest::TemporaryDirectory directory;
    const std::string path = directory.path() + "/missing/agent.log";
    const std::string option = "--ylogfile=debug," + path;
    YSmartPtr<YLogger> logger = YLogger::newLogger();
    bool answer = false;
    const std::string console = loggingOptionsCaptured([&] {
        answer =
            YLoggingOptions::applyCommandLineOption(YString::stringWithUTF8String(option.c_str()), logger);
    });
    EXPECT_TRUE(answer);
    EXPECT_EQ(consoleLines(console), std::vector<std::string>{"Failed to open " + path});
    EXPECT_EQ(logger->outputs()->count(), 1u);
}

// Muting compares the whole tag with regard to case. Of the three records just the one tagged
// exactly "YIOLoop" is dropped.
TEST(YLoggingOptions, MutedModuleRecordsAreDropped) {
    YSmartPtr<YLogger> logger = YLogger::newLogger();
    // Room for 10 lines is more than the three records need, so a missing line can't be explained
    // by older lines being pushed out.
    logger->setMemoryLineCount(10);
    EXPECT_TRUE(YLoggingOptions::applyCommandLineOption(YSTR("--ylog:mutemodule=YIOLoop"), logger));
    logger->logWithLevel(kYLogLevelDebug, "YIOLoop", nullptr, "muted");
    logger->logWithLevel(kYLogLevelDebug, "YIOLoopX", nullptr, "longer tag");
    logger->logWithLevel(kYLogLevelDebug, "yioloop", nullptr, "other case");
    YSmartPtr<YArray> lines = logger->memoryLines();
    ASSERT_TRUE(lines);
    ASSERT_EQ(lines->count(), 2u);
    EXPECT_NE(loggingOptionsText(lines->objectAtIndexAs<YString>(0)).find("longer tag"), std::string::npos);
    EXPECT_NE(loggingOptionsText(lines->objectAtIndexAs<YString>(1)).find("other case"), std::string::npos);
}

}  // namespace
