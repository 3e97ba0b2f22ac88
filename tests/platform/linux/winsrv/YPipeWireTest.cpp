/*
 * Covers loading the PipeWire client library from a list of candidate files, and what a stream
 * reports when no daemon can be reached. The load test needs the real library installed, while the
 * stream test points the runtime directory at an empty one.
 */
#include "platform/linux/winsrv/YPipeWire.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <string>

#include "platform/linux/winsrv/YLibPipeWire.h"
#include "tests/platform/linux/winsrv/YTestRemoteDesktopObserver.h"
#include "tests/support/YTestTemporaryDirectory.h"

namespace {

TEST(YLibPipeWireTest, LoadsTheFirstFileThatOpensAndHasEveryName) {
    struct Row {
        const char* name;
        std::vector<std::string> files;
        bool loads;
    } rows[] = {
        {"the versioned name", {"libpipewire-0.3.so.0"}, true},
        {"falls back to the development name",
         {"/nonexistent/libpipewire-0.3.so.0", "libpipewire-0.3.so"},
         true},
        {"a library without the names", {"libz.so.1"}, false},
        {"nothing opens", {"/nonexistent/libpipewire-0.3.so.0"}, false},
    };
    // A file that opens is not enough: libz.so.1 is a real library but lacks the needed names, so
    // the result must be null.
    for (const Row& row : rows) {
        SCOPED_TRACE(row.name);
        EXPECT_EQ(YLibPipeWire::load(row.files) != nullptr, row.loads);
    }
    EXPECT_NE(YLibPipeWire::sharedLibrary(), nullptr);
}

TEST(YPipeWireTest, NoDaemonIsReportedForTheMonitorAndNothingRuns) {
    ytest::TemporaryDirectory empty("ypw");
    ::setenv("XDG_RUNTIME_DIR", empty.path().c_str(), 1);
    ::unsetenv("PIPEWIRE_REMOTE");
    YSmartPtr<ytest::TestRemoteDesktopObserver> observer(new ytest::TestRemoteDesktopObserver());
    YSmartPtr<YPipeWire> stream = YPipeWire::create(observer.get(), 1);
    stream->connectToNode(42);
    // The failure is there as soon as connectToNode returns, with no event pumping, and carries
    // the monitor number given to create.
    ASSERT_EQ(observer->failures().size(), 1u);
    EXPECT_EQ(observer->failures()[0].first, 1);
    EXPECT_EQ(observer->failures()[0].second, "Failed to connect to PipeWire remote");
    // The second call checks that stopping an already stopped stream is harmless.
    stream->stop();
    stream->stop();
}

}  // namespace
