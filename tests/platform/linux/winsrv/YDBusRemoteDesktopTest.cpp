/*
 * Exercises the press tracking of the D-Bus remote desktop base class through a subclass that
 * writes outgoing calls to a string list where a real back end would send them. The tests feed in
 * button and key notifications, which come back through the private send overrides, then stop the
 * object and compare the list with the releases they expect. No bus or desktop session takes part.
 */
#include "platform/linux/winsrv/YDBusRemoteDesktop.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "tests/platform/linux/winsrv/YTestRemoteDesktopObserver.h"

namespace {

// The calls a back end would send, recorded in order ("button 272 down", "key 97 up", "stop").
Y_STATICS(RecordingRemoteDesktop);

class RecordingRemoteDesktop final
    : public YInherits<YDBusRemoteDesktop, RecordingRemoteDesktop_statics::typeNameVal> {
public:
    explicit RecordingRemoteDesktop(MDBusRemoteDesktopMonitor* observer) : YInherits(observer) {}
    // Stopping here lets the virtual calls made by stop() still reach these overrides; once this
    // destructor has ended, they would go to the base class.
    ~RecordingRemoteDesktop() override { stop(); }

    std::vector<std::string> sent;

    void stopSession() override { sent.push_back("stop"); }
    YResult start() override { return 0; }
    void notifyPointerMotionAbsolute(double, double) override {}
    void notifyPointerAxis(double, double) override {}

private:
    void sendPointerButton(uint32_t button, bool pressed) override {
        sent.push_back("button " + std::to_string(button) + (pressed ? " down" : " up"));
    }
    void sendKeyboardKeysym(uint32_t keysym, bool pressed) override {
        sent.push_back("key " + std::to_string(keysym) + (pressed ? " down" : " up"));
    }
};

// One notification: `key` picks the keyboard or the pointer call, and `track` tells the base class
// whether to remember the press for its release at stop.
struct Step {
    bool key;
    uint32_t code;
    bool pressed;
    bool track;
};

struct TrackingRow {
    const char* name;
    std::vector<Step> steps;
    std::vector<std::string> releasedAtStop;
};

TEST(YDBusRemoteDesktopTest, StopReleasesWhatWasTrackedAsPressedInPressOrder) {
    const TrackingRow rows[] = {
        {"pressed twice, released once: nothing left",
         {{false, 272, true, true}, {false, 272, true, true}, {false, 272, false, true}},
         {}},
        {"a key left down is released before the session ends", {{true, 97, true, true}}, {"key 97 up"}},
        {"press order is kept",
         {{true, 98, true, true}, {true, 97, true, true}, {false, 273, true, true}},
         {"button 273 up", "key 98 up", "key 97 up"}},
        {"an untracked press is not remembered", {{true, 97, true, false}}, {}},
        {"a release of what was never pressed changes nothing",
         {{true, 97, false, true}, {true, 98, true, true}},
         {"key 98 up"}},
    };
    ytest::TestRemoteDesktopObserver observer;
    for (const TrackingRow& row : rows) {
        SCOPED_TRACE(row.name);
        YSmartPtr<RecordingRemoteDesktop> desktop(new RecordingRemoteDesktop(&observer));
        for (const Step& step : row.steps) {
            if (step.key)
                desktop->notifyKeyboardKeysym(step.code, step.pressed, step.track);
            else
                desktop->notifyPointerButton(step.code, step.pressed, step.track);
        }
        // Every call is sent, tracked or not.
        ASSERT_EQ(desktop->sent.size(), row.steps.size());
        // Drops the calls made by the steps, so that the list holds only what stop() sends.
        desktop->sent.clear();
        desktop->stop();
        // Held buttons are released before held keys, whatever the order between the two kinds:
        // pressing key 98, key 97 and button 273 gives button 273, key 98, key 97. The session
        // ends after the last release, hence "stop" at the end of each row.
        std::vector<std::string> expected = row.releasedAtStop;
        expected.push_back("stop");
        EXPECT_EQ(desktop->sent, expected);
    }
}

TEST(YDBusRemoteDesktopTest, PressedKeysAreListedAndPauseNeedsAStream) {
    ytest::TestRemoteDesktopObserver observer;
    YSmartPtr<RecordingRemoteDesktop> desktop(new RecordingRemoteDesktop(&observer));
    desktop->notifyKeyboardKeysym(0xFFE1, true, true);
    desktop->notifyKeyboardKeysym(97, true, true);
    // The 7 shows that the call appends and keeps what the vector held.
    std::vector<int32_t> keys{7};
    desktop->appendPressedKeys(&keys);
    EXPECT_EQ(keys, (std::vector<int32_t>{7, 0xFFE1, 97}));
    EXPECT_EQ(desktop->pauseStream(), -1);
    EXPECT_EQ(desktop->resumeStream(), -1);
}

}  // namespace
