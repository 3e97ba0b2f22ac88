/*
 * Checks how mouse, wheel, key and tablet input is turned into calls on a desktop connection. A
 * recording connection takes the place of the real desktop and writes each overridden input call
 * down as text, so a test can compare the exact calls and their order. The injector keeps state
 * between events, namely the last button mask, the pointer position and the wheel remainders, so
 * the order of events within a test matters. Failures are provoked by naming the start of a call's
 * text.
 */
#include "platform/linux/winsrv/YSystemEventInjectionLinux.h"

#include <gtest/gtest.h>

#include <cmath>
#include <string>
#include <vector>

#include "foundation/YString.h"
#include "tests/support/YTestWinSrvConnection.h"

namespace {

// A desktop connection that records the input it is given, as "move 10,20", "button 1 down",
// "click 4", "scroll 3,-4", "key 97 up", "char é", "release"; a call whose text starts with
// failOn answers -1.
Y_STATICS(RecordingConnection);

class RecordingConnection final
    : public YInherits<ytest::NullWinSrvConnection, RecordingConnection_statics::typeNameVal> {
public:
    // Chooses the path under test: false makes the injector turn wheel deltas into clicks, true
    // makes it pass them to scrollAxis.
    bool supportsSmoothScroll() override { return smooth; }
    YResult movePointer(const YPoint* point) override {
        return record("move " + number(point->x) + "," + number(point->y));
    }
    YResult pointerButton(int32_t button, bool down) override {
        return record("button " + std::to_string(button) + (down ? " down" : " up"));
    }
    YResult clickButton(int32_t button) override { return record("click " + std::to_string(button)); }
    YResult scrollAxis(const double* deltas) override {
        return record("scroll " + number(deltas[0]) + "," + number(deltas[1]));
    }
    YResult keyEvent(int32_t keysym, bool down) override {
        return record("key " + std::to_string(keysym) + (down ? " down" : " up"));
    }
    YResult typeUnicodeChar(YString* character) override {
        return record(std::string("char ") + character->UTF8String());
    }
    YSmartPtr<YString> name() override { return YString::constantString("Recording"); }

    // Empties the list as it returns it, so each expectation sees only the calls made since the
    // previous take.
    std::vector<std::string> take() { return std::exchange(calls, {}); }

    bool smooth = false;
    // No recorded text begins with "-", so this value means that nothing fails. An empty string
    // would match as a prefix of every call and fail them all.
    std::string failOn = "-";
    std::vector<std::string> calls;

private:
    // std::to_string gives six decimals, so 100.5 becomes "100.500000" and is trimmed to "100.5".
    // For 200 the trimming stops at the decimal point, giving "200.", and the point is then
    // removed; the zeros before it are kept.
    static std::string number(double value) {
        std::string text = std::to_string(value);
        text.erase(text.find_last_not_of('0') + 1);
        if (text.back() == '.')
            text.pop_back();
        return text;
    }
    // The call is stored before the result is chosen, so a refused call still appears in the list.
    // Searching backwards from position 0 can only match at the start of the text.
    YResult record(const std::string& call) {
        calls.push_back(call);
        return call.rfind(failOn, 0) == 0 ? -1 : 0;
    }
};

using Calls = std::vector<std::string>;

// The injector is built from the connection, so m_desktop must be declared first. Each test gets a
// new pair, with no buttons held and both remainders at zero.
class YSystemEventInjectionLinuxTest : public ::testing::Test {
protected:
    YSmartPtr<RecordingConnection> m_desktop{new RecordingConnection()};
    YSmartPtr<YSystemEventInjectionLinux> m_injector{new YSystemEventInjectionLinux(m_desktop.get())};
};

TEST_F(YSystemEventInjectionLinuxTest, ButtonMasks) {
    // At the same position: the button changes, then the move to that position.
    EXPECT_EQ(m_injector->mouseEvent(0x01, 0, 0, 0, 0, 0, 0), 0);
    EXPECT_EQ(m_desktop->take(), (Calls{"button 1 down", "move 0,0"}));
    EXPECT_EQ(m_injector->mouseEvent(0x00, 0, 0, 0, 0, 0, 0), 0);
    EXPECT_EQ(m_desktop->take(), (Calls{"button 1 up", "move 0,0"}));

    // Bits 0 to 4 are buttons 1, 2, 3, 8 and 9.
    EXPECT_EQ(m_injector->mouseEvent(0x1F, 0, 0, 0, 0, 0, 0), 0);
    EXPECT_EQ(m_desktop->take(), (Calls{"button 1 down", "button 2 down", "button 3 down", "button 8 down",
                                        "button 9 down", "move 0,0"}));
    EXPECT_EQ(m_injector->mouseEvent(0x00, 0, 0, 0, 0, 0, 0), 0);
    EXPECT_EQ(m_desktop->take(),
              (Calls{"button 1 up", "button 2 up", "button 3 up", "button 8 up", "button 9 up", "move 0,0"}));

    // Bit 5 names no button: -1, no move, and the mask stays 0 for the next comparison.
    EXPECT_EQ(m_injector->mouseEvent(0x20, 0, 50, 60, 0, 0, 0), -1);
    EXPECT_TRUE(m_desktop->take().empty());
    EXPECT_EQ(m_injector->mouseEvent(0x00, 0, 0, 0, 0, 0, 0), 0);
    EXPECT_EQ(m_desktop->take(), (Calls{"move 0,0"}));
}

TEST_F(YSystemEventInjectionLinuxTest, APressWithANewPositionLandsThere) {
    EXPECT_EQ(m_injector->mouseEvent(0x04, 0, 100.5, 200, 0, 0, 0), 0);
    // The move comes before the press, otherwise the click would land at the old position. When
    // the position is unchanged, the button goes first instead.
    EXPECT_EQ(m_desktop->take(), (Calls{"move 100.5,200", "button 3 down"}));
    EXPECT_EQ(m_injector->pointerPosition().x, 100.5);
    EXPECT_EQ(m_injector->pointerPosition().y, 200);
    EXPECT_EQ(m_injector->mouseEvent(0x04, 0, 110, 200, 0, 0, 0), 0);
    // The mask is still 0x04, so button 3 is not pressed a second time.
    EXPECT_EQ(m_desktop->take(), (Calls{"move 110,200"}));
}

// A button the desktop refused is sent again with the next mask: the mask was not stored.
TEST_F(YSystemEventInjectionLinuxTest, AFailedButtonIsRetried) {
    m_desktop->failOn = "button 1";
    EXPECT_EQ(m_injector->mouseEvent(0x03, 0, 0, 0, 0, 0, 0), -1);
    // The first refusal ends the event: neither button 2 nor the move is sent.
    EXPECT_EQ(m_desktop->take(), (Calls{"button 1 down"}));
    m_desktop->failOn = "-";
    EXPECT_EQ(m_injector->mouseEvent(0x03, 0, 0, 0, 0, 0, 0), 0);
    EXPECT_EQ(m_desktop->take(), (Calls{"button 1 down", "button 2 down", "move 0,0"}));
}

TEST_F(YSystemEventInjectionLinuxTest, WheelStepsOf36Units) {
    // All rows go through one injector, so each starts from the remainder the row before it left,
    // and they cannot be reordered. 20 + 20 = 40 gives one step of 36 and leaves 4; 4 - 84 = -80
    // gives two steps down and leaves -8. Steps are cut towards zero, so -35.99 gives no click,
    // and -0.02 more reaches -36.01 for one click. Buttons 4, 5, 6 and 7 stand for up, down, right
    // and left.
    const struct {
        const char* name;
        double horizontal;
        double vertical;
        Calls calls;
        double horizontalLeft;
        double verticalLeft;
    } rows[] = {
        {"20 is no step yet", 0, 20, {}, 0, 20},
        {"another 20 makes one up", 0, 20, {"click 4"}, 0, 4},
        {"-80 from 4 is two down", 0, -84, {"click 5", "click 5"}, 0, -8},
        {"8 back to zero", 0, 8, {}, 0, 0},
        {"36 right", 36, 0, {"click 6"}, 0, 0},
        {"35.99 left is none", -35.99, 0, {}, -35.99, 0},
        {"0.02 more makes one left", -0.02, 0, {"click 7"}, -0.01, 0},
        {"0.01 back is nothing left", 0.01, 0, {}, 0, 0},
        {"both axes, horizontal first", 72, -36, {"click 6", "click 6", "click 5"}, 0, 0},
        {"no number counts as nothing", NAN, INFINITY, {}, 0, 0},
    };
    for (const auto& row : rows) {
        SCOPED_TRACE(row.name);
        EXPECT_EQ(m_injector->scroll(0, 0, 0, row.horizontal, row.vertical), 0);
        EXPECT_EQ(m_desktop->take(), row.calls);
        // Compared with a tolerance because sums such as -35.99 - 0.02 are not exact in binary.
        EXPECT_NEAR(m_injector->horizontalRemainder(), row.horizontalLeft, 1e-9);
        EXPECT_NEAR(m_injector->verticalRemainder(), row.verticalLeft, 1e-9);
    }
}

TEST_F(YSystemEventInjectionLinuxTest, WheelFailuresAndHugeDeltas) {
    // A failing horizontal click ends the event; the vertical remainder is still given out.
    m_desktop->failOn = "click 6";
    // 72 would be two clicks right, but the first one fails and the second is not tried. The
    // vertical 40 is still reduced to 4, although its click 4 is never sent, so that step is lost
    // and not repeated later.
    EXPECT_EQ(m_injector->scroll(0, 0, 0, 72, 40), -1);
    EXPECT_EQ(m_desktop->take(), (Calls{"click 6"}));
    EXPECT_NEAR(m_injector->verticalRemainder(), 4, 1e-9);
    m_desktop->failOn = "-";

    // A delta no wheel could turn is cut to 100 clicks, its fraction of a step kept.
    EXPECT_EQ(m_injector->scroll(0, 0, 0, 0, 1e30), 0);
    EXPECT_EQ(m_desktop->take(), Calls(100, "click 4"));
    // Only the range is checked: doubles near 1e30 lie much further apart than 36, so the exact
    // remainder means little.
    EXPECT_GE(m_injector->verticalRemainder(), 0);
    EXPECT_LT(m_injector->verticalRemainder(), 36);
}

TEST_F(YSystemEventInjectionLinuxTest, SmoothScrollingPassesTheDeltasOn) {
    m_desktop->smooth = true;
    EXPECT_EQ(m_injector->scroll(0, 5, 5, 3, -20), 0);
    EXPECT_EQ(m_injector->scroll(0, 5, 5, 0, -20), 0);
    // Two deltas of -20 would add up to a click down on the other path; here both arrive unchanged
    // and nothing is kept as a remainder.
    EXPECT_EQ(m_desktop->take(), (Calls{"scroll 3,-20", "scroll 0,-20"}));
    EXPECT_EQ(m_injector->verticalRemainder(), 0);
    m_desktop->failOn = "scroll";
    EXPECT_EQ(m_injector->scroll(0, 5, 5, 1, 1), -1);
}

TEST_F(YSystemEventInjectionLinuxTest, KeysCharactersAndTablets) {
    EXPECT_EQ(m_injector->keyEvent(0, 0x61, true), 0);
    EXPECT_EQ(m_injector->keyEvent(0, 0x61, false), 0);
    EXPECT_EQ(m_injector->typeUnicodeChar(YString::stringWithUTF8String("\xC3\xA9").get()), 0);
    // The keysym is passed on unchanged, 0x61 being 97 in decimal, and the two UTF-8 bytes arrive
    // as one character.
    EXPECT_EQ(m_desktop->take(), (Calls{"key 97 down", "key 97 up", "char \xC3\xA9"}));
    YTabletPoint point;
    YTabletProximity proximity;
    // Both tablet events answer -7 without calling the desktop, as the empty list below confirms.
    EXPECT_EQ(m_injector->tabletPointEvent(&point), -7);
    EXPECT_EQ(m_injector->tabletProximityEvent(&proximity), -7);
    EXPECT_TRUE(m_desktop->take().empty());
}

}  // namespace
