#pragma once

// Helpers shared by the tests of the file and system layer: a temporary directory whose name has
// spaces and non-ASCII characters, real command-line peers run through popen, and a forked child
// that runs checks with other privileges or in its own mount namespace.

#include <gtest/gtest.h>
#include <stdlib.h>
#include <sys/stat.h>
#include <sys/wait.h>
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
#include "tests/foundation/YLoggerTestSupport.h"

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
    std::string output;
    FILE* pipe = popen((command + " 2>/dev/null").c_str(), "r");
    if (!pipe)
        return output;
    char buffer[4096];
    size_t got;
    while ((got = fread(buffer, 1, sizeof buffer, pipe)) > 0)
        output.append(buffer, got);
    pclose(pipe);
    return output;
}

inline std::string trimmed(std::string text) {
    while (!text.empty() && (text.back() == '\n' || text.back() == ' ' || text.back() == '\r'))
        text.pop_back();
    return text;
}

inline bool commandExists(const std::string& name) {
    return !trimmed(runCommand("command -v " + name)).empty();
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

// A fresh directory under /tmp (mode 0755, so that an unprivileged child can reach it) whose own
// name holds spaces and non-ASCII characters; removed with everything in it at the end.
class TemporaryDirectory {
public:
    TemporaryDirectory() {
        char base[] = "/tmp/yfiles-XXXXXX";
        if (!mkdtemp(base))
            return;
        m_base = base;
        chmod(m_base.c_str(), 0755);
        m_path = m_base + "/Ordner mit Leerzeichen äöü 日本";
        if (mkdir(m_path.c_str(), 0755) != 0)
            m_path.clear();
    }
    ~TemporaryDirectory() {
        if (!m_base.empty())
            runCommand("chmod -R u+rwX " + shellQuote(m_base) + "; rm -rf " + shellQuote(m_base));
    }
    TemporaryDirectory(const TemporaryDirectory&) = delete;
    TemporaryDirectory& operator=(const TemporaryDirectory&) = delete;

    bool valid() const { return !m_path.empty(); }
    const std::string& path() const { return m_path; }
    std::string operator/(const std::string& name) const { return m_path + "/" + name; }

private:
    std::string m_base;
    std::string m_path;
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
    int ends[2];
    if (pipe(ends) != 0) {
        report.skipReason = std::string("pipe: ") + strerror(errno);
        return report;
    }
    fflush(stdout);
    const pid_t child = fork();
    if (child < 0) {
        report.skipReason = std::string("fork: ") + strerror(errno);
        close(ends[0]);
        close(ends[1]);
        return report;
    }
    if (child == 0) {
        close(ends[0]);
        std::vector<int32_t> values;
        const std::string skip = body(values);
        std::string line = skip.empty() ? "OK" : "SKIP " + skip;
        if (skip.empty()) {
            for (int32_t value : values)
                line += " " + std::to_string(value);
        }
        const char* p = line.data();
        size_t left = line.size();
        while (left > 0) {
            const ssize_t put = write(ends[1], p, left);
            if (put <= 0)
                break;
            p += put;
            left -= static_cast<size_t>(put);
        }
        _exit(0);
    }
    close(ends[1]);
    std::string line;
    char buffer[1024];
    ssize_t got;
    while ((got = read(ends[0], buffer, sizeof buffer)) > 0)
        line.append(buffer, static_cast<size_t>(got));
    close(ends[0]);
    int status = 0;
    waitpid(child, &status, 0);
    if (line.rfind("SKIP ", 0) == 0) {
        report.skipReason = line.substr(5);
        return report;
    }
    if (line.rfind("OK", 0) != 0 || !WIFEXITED(status)) {
        report.skipReason = "the child died without a report";
        ADD_FAILURE() << "child status " << status << ", report [" << line << "]";
        return report;
    }
    std::istringstream values(line.substr(2));
    int32_t value;
    while (values >> value)
        report.values.push_back(value);
    report.ran = true;
    return report;
}

// Sets the console level for one scope (log lines are checked through captured standard output).
class ConsoleLevel {
public:
    explicit ConsoleLevel(int32_t level) : m_saved(consoleLogLevel) { ySetTestConsoleLevel(level); }
    ~ConsoleLevel() { ySetTestConsoleLevel(m_saved); }
    ConsoleLevel(const ConsoleLevel&) = delete;
    ConsoleLevel& operator=(const ConsoleLevel&) = delete;

private:
    int32_t m_saved;
};

}  // namespace yfiletest
