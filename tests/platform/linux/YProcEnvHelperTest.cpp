/*
 * Checks how YProcEnvHelper derives the session type from DISPLAY and WAYLAND_DISPLAY.
 */
#include "platform/linux/YProcEnvHelper.h"

#include <gtest/gtest.h>

#include <cstdlib>

namespace {

TEST(YProcEnvHelperTest, SessionTypeFromTheEnvironment) {
    struct Row {
        const char* name;
        const char* display;
        const char* wayland;
        YSessionType expected;
    } rows[] = {
        {"Wayland is tested first", ":0", "wayland-0", YSessionTypeWayland},
        {"Wayland alone", nullptr, "wayland-1", YSessionTypeWayland},
        {"X11", ":1", nullptr, YSessionTypeX11},
        {"an empty Wayland name is no Wayland", ":1", "", YSessionTypeX11},
        {"nothing", nullptr, nullptr, YSessionTypeHeadless},
    };
    // One helper serves all rows, so currentSessionType() has to follow the environment as it
    // changes between calls.
    YSmartPtr<YProcEnvHelper> helper = YProcEnvHelper::sharedHelper();
    ASSERT_TRUE(helper);
    for (const Row& row : rows) {
        SCOPED_TRACE(row.name);
        // A null entry must remove the variable, or a value from an earlier row would remain: the
        // X11 row has to clear "wayland-1".
        row.display ? setenv("DISPLAY", row.display, 1) : unsetenv("DISPLAY");
        row.wayland ? setenv("WAYLAND_DISPLAY", row.wayland, 1) : unsetenv("WAYLAND_DISPLAY");
        EXPECT_EQ(helper->currentSessionType(), row.expected);
    }
}

}  // namespace
