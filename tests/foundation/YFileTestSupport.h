#pragma once

// Helpers shared by the tests of the file and system layer: a temporary directory whose name has
// spaces and non-ASCII characters, real command-line peers run through the shell, and a forked
// child that runs checks with other privileges or in its own mount namespace.

#include <gtest/gtest.h>
#include <stdlib.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <functional>
#include <sstream>
#include <string>
#include <vector>

#include "foundation/YDebugConsole.h"
#include "foundation/YSmartPtr.h"
#include "foundation/YString.h"
#include "tests/support/YTestEnvironment.h"
#include "tests/support/YTestLogging.h"
#include "tests/support/YTestTemporaryDirectory.h"
#include "tests/support/YTestChildProcess.h"

namespace yfiletest {

inline YSmartPtr<YString> str(const std::string& text) {
    return YString::stringWithUTF8String(text.c_str());
}

inline std::string text(YString* string) {
    const char* utf8 = string ? string->UTF8String() : nullptr;
    return utf8 ? utf8 : "";
}

// One shell word, whatever the text holds.
inline std::string shellQuote(const std::string& text) {
    std::string quoted = "'";
    for (char c : text) {
        if (c == '\'')
            quoted += "'\\''";
        else
            quoted += c;
    }
    return quoted + "'";
}

// Standard output of a shell command (standard error discarded).
inline std::string runCommand(const std::string& command) {
    return ytest::runProcess({"/bin/sh", "-c", command}).out;
}

inline std::string trimmed(std::string text) {
    while (!text.empty() && (text.back() == '\n' || text.back() == ' ' || text.back() == '\r'))
        text.pop_back();
    return text;
}

inline bool commandExists(const std::string& name) {
    return ytest::haveProgram(name);
}

inline void writeFile(const std::string& path, const std::string& contents) {
    FILE* file = fopen(path.c_str(), "wb");
    ASSERT_NE(file, nullptr) << path << ": " << strerror(errno);
    fwrite(contents.data(), 1, contents.size(), file);
    fclose(file);
}

inline std::string readFile(const std::string& path) {
    std::string contents;
    FILE* file = fopen(path.c_str(), "rb");
    if (!file)
        return contents;
    char buffer[4096];
    size_t got;
    while ((got = fread(buffer, 1, sizeof buffer, file)) > 0)
        contents.append(buffer, got);
    fclose(file);
    return contents;
}

inline bool exists(const std::string& path) {
    struct stat info;
    return lstat(path.c_str(), &info) == 0;
}

// A fresh temporary directory whose own name holds spaces and non-ASCII characters.
class TemporaryDirectory : public ytest::TemporaryDirectory {
public:
    TemporaryDirectory() : ytest::TemporaryDirectory("yfiles", "Ordner mit Leerzeichen äöü 日本") {}
};

// What a forked child reported: the values its body collected, or why it could not run.
struct ChildReport {
    bool ran = false;
    std::string skipReason;
    std::vector<int32_t> values;
};

// Runs body in a forked child and collects what it appends to values. The body answers "" when it
// ran, else the reason why it could not (the caller skips the test with it). The child never
// returns into the test framework; it ends with _exit.
inline ChildReport runInChild(const std::function<std::string(std::vector<int32_t>&)>& body) {
    ChildReport report;
    const ytest::ChildRun run = ytest::runInChild(
        [&](std::string& line) {
            std::vector<int32_t> values;
            const std::string skip = body(values);
            line = skip.empty() ? "OK" : "SKIP " + skip;
            if (skip.empty()) {
                for (int32_t value : values)
                    line += " " + std::to_string(value);
            }
            return 0;
        },
        120);
    const std::string& line = run.report;
    if (!run.started) {
        report.skipReason = std::string("no child: ") + strerror(errno);
        return report;
    }
    if (line.rfind("SKIP ", 0) == 0) {
        report.skipReason = line.substr(5);
        return report;
    }
    if (line.rfind("OK", 0) != 0 || run.status != 0) {
        report.skipReason = "the child died without a report";
        ADD_FAILURE() << "child status " << run.status << " (signal " << run.signal << "), report [" << line
                      << "]";
        return report;
    }
    std::istringstream values(line.substr(2));
    int32_t value;
    while (values >> value)
        report.values.push_back(value);
    report.ran = true;
    return report;
}

using ytest::ConsoleLevel;

}  // namespace yfiletest
