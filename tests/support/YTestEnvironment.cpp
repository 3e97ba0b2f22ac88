/*
 * Finds out whether a tool is installed and, through requirePeer, turns a missing one into a
 * skipped test or, under CI, a failed one.
 */
#include "tests/support/YTestEnvironment.h"

#include <gtest/gtest.h>
#include <unistd.h>

#include <cstdlib>
#include <cstring>

namespace ytest {

bool inContinuousIntegration() {
    const char* value = getenv("CI");
    return value && *value && strcmp(value, "0") != 0;
}

bool requirePeer(bool available, const std::string& what) {
    if (available)
        return true;
    // Both macros return void, which a bool function cannot compile; the lambda takes that return,
    // and the caller gets false below.
    if (inContinuousIntegration())
        [&] { GTEST_FAIL() << what << " is not available, and CI is set: the CI image must provide it "
                                      "(scripts/install-deps.sh)"; }();
    else
        [&] { GTEST_SKIP() << what << " is not available (with CI set this test fails)"; }();
    return false;
}

bool haveProgram(const std::string& program) {
    if (program.find('/') != std::string::npos)
        return access(program.c_str(), X_OK) == 0;
    const char* path = getenv("PATH");
    std::string dirs = path ? path : "/usr/bin:/bin";
    size_t start = 0;
    // The <= keeps a trailing empty entry: for "/bin:" the second round has start 5, equal to the
    // size, and looks in the current directory.
    while (start <= dirs.size()) {
        size_t end = dirs.find(':', start);
        if (end == std::string::npos)
            end = dirs.size();
        const std::string dir = end > start ? dirs.substr(start, end - start) : ".";
        if (access((dir + "/" + program).c_str(), X_OK) == 0)
            return true;
        start = end + 1;
    }
    return false;
}

std::string peerScript(const std::string& name) {
    std::string path = YK_TEST_PEERS_DIR;
    path += '/';
    path += name;
    return path;
}

}  // namespace ytest
