// The video module's displays on Xorg with the dummy driver: a layout change stops the video and
// sends a new DisplayInfo, SetDisplayMode reaches the X server, and closing the channel puts the
// original mode back. Each test needs a process of its own (the shared connection), as CTest runs
// them.
#include "Engine/VKP/Server/VideoServer/VKPVideoServer.h"

#include <gtest/gtest.h>

#include <chrono>
#include <cstdlib>
#include <regex>
#include <string>
#include <thread>
#include <vector>

#include "Engine/VKP/Protocol/Video/VKDisplayInfo.h"
#include "VideoChannelTestSupport.h"
#include "tests/support/YTestChildProcess.h"
#include "tests/support/YTestLogging.h"

using namespace vtest;

namespace {

bool xrandr(std::vector<std::string> arguments) {
    arguments.insert(arguments.begin(), "xrandr");
    return ytest::runProcess(arguments).status == 0;
}

// The "WxH" of DUMMY0's current mode in xrandr's listing, "" when off.
std::string currentMode() {
    const std::string listing = ytest::runProcess({"xrandr"}).out;
    const size_t line = listing.find("DUMMY0 connected");
    if (line == std::string::npos)
        return {};
    const size_t end = listing.find('\n', line);
    const std::string text = listing.substr(line, end - line);
    std::smatch match;
    if (std::regex_search(text, match, std::regex(R"(([0-9]+x[0-9]+)\+)")))
        return match[1];
    return {};
}

// Polls xrandr (the X server applies a mode change on its own time) for at most 10 s.
bool waitForMode(const std::string& mode) {
    for (int i = 0; i < 200; ++i) {
        if (currentMode() == mode)
            return true;
        std::this_thread::sleep_for(std::chrono::milliseconds(50));
    }
    return false;
}

class VKPVideoServerXorgTest : public ::testing::Test {
protected:
    void SetUp() override {
        if (!m_server.startXorgDummy())
            GTEST_SKIP() << "Xorg with the dummy driver cannot run here";
        m_server.exportDisplay();
        if (std::getenv("VIDEO_TEST_LOG"))
            ytest::setConsoleLevel(3);
        ASSERT_TRUE(xrandr({"--newmode", "1024x768_t", "65.00", "1024", "1048", "1184", "1344", "768", "771", "777",
                            "806", "-hsync", "-vsync"}));
        ASSERT_TRUE(xrandr({"--addmode", "DUMMY0", "1024x768_t"}));
        ASSERT_TRUE(xrandr({"--addmode", "DUMMY1", "1024x768_t"}));
        m_original = currentMode();
        ASSERT_FALSE(m_original.empty());
        ASSERT_NE(m_original, "1024x768");
    }

    ytest::XServer m_server;
    std::string m_original;
};

size_t displayInfos(const std::vector<Message>& all) { return ofType(all, 3).size(); }

}  // namespace

TEST_F(VKPVideoServerXorgTest, LayoutChangesModesAndRestore) {
    {
        Channel channel([](VKPServerParams* params) { params->disableOpenCL = true; });
        channel.acknowledgeAtOnce();
        channel.send(clientInfo({1}).get());
        channel.send(startVideo(640, 480).get());
        ASSERT_TRUE(channel.sink->waitFor([](const std::vector<Message>& all) { return !ofType(all, 7).empty(); }));
        VKPVideoMessageDisplayInfo* first = ofType(channel.sink->messages(), 3)[0].as<VKPVideoMessageDisplayInfo>();
        const uint64_t displays = first->displays()->count();

        // A second output: the video stops and a new DisplayInfo describes one display more.
        ASSERT_TRUE(xrandr({"--output", "DUMMY1", "--mode", "1024x768_t", "--right-of", "DUMMY0"}));
        ASSERT_TRUE(channel.sink->waitFor([](const std::vector<Message>& all) { return displayInfos(all) >= 2; }));
        ASSERT_TRUE(channel.barrier());
        EXPECT_FALSE(channel.module->isVideoRunning());
        VKPVideoMessageDisplayInfo* second = ofType(channel.sink->messages(), 3)[1].as<VKPVideoMessageDisplayInfo>();
        EXPECT_EQ(second->displays()->count(), displays + 1);
        // A new StartVideo resumes.
        const size_t frames = ofType(channel.sink->messages(), 7).size();
        channel.send(startVideo(640, 480).get());
        ASSERT_TRUE(channel.sink->waitFor(
            [&](const std::vector<Message>& all) { return ofType(all, 7).size() > frames; }));

        // SetDisplayMode with the 1024 x 768 mode of display 0.
        VKDisplayInfo* main = nullptr;
        for (uint64_t i = 0; i < second->displays()->count(); ++i)
            if (VKDisplayInfo* display = yQuery<VKDisplayInfo>(second->displays()->objectAtIndex(i).get()))
                if (display->displayId == 0)
                    main = display;
        ASSERT_TRUE(main);
        int64_t modeId = -1;
        for (uint64_t i = 0; i < main->modes()->count(); ++i)
            if (VKDisplayMode* mode = yQuery<VKDisplayMode>(main->modes()->objectAtIndex(i).get()))
                if (mode->physicalWidth == 1024 && mode->physicalHeight == 768)
                    modeId = mode->modeId;
        ASSERT_GE(modeId, 0);
        YSmartPtr<VKPVideoMessageSetDisplayMode> set(new VKPVideoMessageSetDisplayMode());
        set->displayId = 0;
        set->modeId = static_cast<uint32_t>(modeId);
        channel.send(set.get());
        EXPECT_TRUE(waitForMode("1024x768"));
        EXPECT_TRUE(channel.failures->codes().empty());
    }
    // Closing the channel put the original mode back.
    EXPECT_TRUE(waitForMode(m_original));
}
