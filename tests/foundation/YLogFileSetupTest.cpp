#include "foundation/YLogFileSetup.h"

#include <gtest/gtest.h>

#include <regex>
#include <string>

#include "foundation/YLogger.h"
#include "foundation/YString.h"
#include "tests/foundation/YFileTestSupport.h"

namespace {

using yfiletest::readFile;
using yfiletest::str;
using yfiletest::TemporaryDirectory;

// setUpLogFile installs an output in the shared logger for the rest of the process, so it runs in
// a child: the child sets the file up, logs one record at debug and one at info, and exits.
TEST(YLogFileSetupTest, InstallsTheRotatingFileAndLogsTheStartLines) {
    TemporaryDirectory directory;
    ASSERT_TRUE(directory.valid());
    const std::string base = directory / "var log";
    const ytest::ChildRun run = ytest::runInChild([&](std::string&) {
        setUpLogFile(str(base), str("service.log"), "daemon");
        int object = 0;
        logMessage("YTester", &object, kYLogLevelDebug, "debug %d", 3);
        logMessage("YTester", nullptr, kYLogLevelInfo, "info");
        return 0;
    });
    ASSERT_TRUE(run.started && !run.timedOut && run.status == 0) << run.status << " signal " << run.signal;

    const std::string log = readFile(base + "/com.tessmar.vkagentlinux/service.log");
    const std::string stamp = R"(\d{4}-\d\d-\d\d \d\d:\d\d:\d\d\.\d{3} [0-9a-f]{8} )";
    const std::regex expected(stamp + R"(\[main            \] \*{51}\n)" +                          //
                              stamp + R"(\[main            \] daemon 1\.0 \(24671\) starting\n)" +  //
                              stamp + R"(\[YTester         \] \[[0-9a-f]+\] debug 3\n)" +           //
                              stamp + R"(\[YTester         \] info\n)");
    EXPECT_TRUE(std::regex_match(log, expected)) << log;
}

}  // namespace
