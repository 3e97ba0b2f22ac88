/*
 * Feeds encoded viewer messages to the input channel module and checks what comes out. A builder
 * encodes one message, InputChannel::send() frames it and hands it to dataReceived(), and the
 * effects show in three places: calls on the injector, framed replies in `sent`, and codes in the
 * failure recorder. The earlier tests use an injector that records; the later ones run on an X
 * server, where Witness reads what xinput or xev prints. Settings in `params` go in before open(),
 * and open() comes before send(). take(), replies() and segment() drain what they return, so later
 * checks see later events.
 */
#include "Engine/VKP/Server/InputServer/VKPInputServer.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdio>
#include <string>
#include <vector>

#include "Engine/VKP/Protocol/Input/VKPInput.h"
#include "Engine/VKP/Protocol/VKPChannelMessages.h"
#include "Engine/VKP/Server/VKPChannelParams.h"
#include "Engine/VKP/Server/VKPServerParams.h"
#include "foundation/YDataOutputStream.h"
#include "foundation/YString.h"
#include "foundation/YThread.h"
#include "platform/linux/winsrv/VKDisplayManager.h"
#include "platform/linux/winsrv/YSystemEventInjection.h"
#include "platform/linux/winsrv/YWinSrvConnection.h"
#include "tests/support/YTestLogging.h"
#include "tests/support/YTestXServer.h"

namespace {

using Bytes = std::vector<uint8_t>;
using Calls = std::vector<std::string>;

// ---- messages as the viewer sends them ---------------------------------------------------------

Bytes payload(MDataCoding* message) {
    // Gives the bare encoded body; the length prefix is added later by InputChannel::send(), so
    // tests can cut or alter the body first and still send a well-formed frame.
    YSmartPtr<YMutableData> data;
    EXPECT_EQ(vkpEncodeChannelMessage(message, &data), kYResultOK);
    const auto* p = static_cast<const uint8_t*>(data->bytes());
    return Bytes(p, p + data->length());
}

// The fill function sets fields through a raw pointer; the smart pointer here owns the message
// until it has been encoded.
template <class Message, class Fill>
Bytes message(Fill fill) {
    YSmartPtr<Message> m(new Message());
    fill(m.get());
    return payload(m.get());
}

// Takes the full 32-bit button field, so a test can send bits above the low eight, such as 0x100.
Bytes mouse(double x, double y, uint32_t buttons) {
    return message<VKPInputMessageMouse>([&](VKPInputMessageMouse* m) {
        m->x = x;
        m->y = y;
        m->buttons = buttons;
    });
}
// Takes X keysyms: 0x61 is the letter a, 0xFFE3 is Control_L.
Bytes key(int32_t keysym, bool down) {
    return message<VKPInputMessageKeyboard>([&](VKPInputMessageKeyboard* m) {
        m->keysym = keysym;
        m->down = down;
    });
}
Bytes text(const char* utf8) {
    return message<VKPInputMessageUnicode>(
        [&](VKPInputMessageUnicode* m) { m->text = YString::stringWithUTF8String(utf8); });
}
// The deltas travel as floats while the position stays double, so a delta like -35.99 arrives
// rounded to float precision.
Bytes wheel(double dx, double dy, double x = 0, double y = 0, bool flag = false) {
    return message<VKPInputMessageWheel>([&](VKPInputMessageWheel* m) {
        m->deltaX = static_cast<float>(dx);
        m->deltaY = static_cast<float>(dy);
        m->x = x;
        m->y = y;
        m->flag = flag;
    });
}
Bytes setDisplay(uint32_t id) {
    return message<VKPInputMessageSetDisplay>([&](VKPInputMessageSetDisplay* m) { m->displayId = id; });
}
// The name is an arbitrary one: no test here expects a shortcut to run, just that it is dropped
// or, in observe mode, refused.
Bytes shortcut() {
    return message<VKPInputMessageShortcut>(
        [](VKPInputMessageShortcut* m) { m->name = YString::stringWithUTF8String("lock"); });
}
// The fields get different values, so a mix-up between them would change the recorded call.
Bytes tabletPoint(double x, double y) {
    return message<VKPInputMessageTabletPoint>([&](VKPInputMessageTabletPoint* m) {
        m->x = x;
        m->y = y;
        m->time = 2.5;
        m->device6 = 6;
    });
}
Bytes tabletProximity(double x, double y) {
    return message<VKPInputMessageTabletProximity>([&](VKPInputMessageTabletProximity* m) {
        m->device1 = 1;
        m->mask = 0x80;
        m->x = x;
        m->y = y;
        m->device5 = 5;
    });
}
Bytes clientCaps() {
    return message<VKPInputMessageClientCaps>([](VKPInputMessageClientCaps*) {});
}
// A message of key 0 alone: u8 type at key 0 (tag 00, zigzag value).
Bytes typeOnly(uint8_t type) {
    // Doubling is the zigzag form of a non-negative number: type 2 becomes 0x04, type 60 becomes
    // 0x78. It fits one byte with the top bit clear as long as the type is below 64.
    return Bytes{0x00, static_cast<uint8_t>(type * 2)};
}

// ---- a recording injector -----------------------------------------------------------------------

std::string format(const char* pattern, double a, double b) {
    // The patterns use %g, which prints 20 as "20" and 10.5 as "10.5", so expected calls can be
    // written without trailing zeros. Output longer than the buffer would be cut, not overrun.
    char text[96];
    std::snprintf(text, sizeof text, pattern, a, b);
    return text;
}

// Has to stand before the class, whose base list already uses typeNameVal from these statics.
Y_STATICS(RecordingInjector);

// Takes the place of the system's event injection and turns calls into short strings, in the order
// they arrive. A test compares these with a literal list, which checks number, order and arguments
// together.
class RecordingInjector final
    : public YInheritsImplements1<YObject, MSystemEventInjection, RecordingInjector_statics::typeNameVal> {
public:
    // The three trailing doubles are left out of the record, so no test here notices their values.
    YResult mouseEvent(uint32_t buttons, int32_t flag, double x, double y, double, double, double) override {
        return record("mouse " + std::to_string(buttons) + " " + std::to_string(flag) +
                      format(" %g,%g", x, y));
    }
    YResult scroll(int32_t flag, double x, double y, double dx, double dy) override {
        return record("scroll " + std::to_string(flag) + format(" %g,%g", x, y) + format(" %g,%g", dx, dy));
    }
    // The modifiers are printed first, then the keysym in decimal: keysym 0x61 without modifiers,
    // pressed, gives "key 0 97 down".
    YResult keyEvent(uint32_t modifiers, uint32_t keysym, bool down) override {
        return record("key " + std::to_string(modifiers) + " " + std::to_string(keysym) +
                      (down ? " down" : " up"));
    }
    YResult typeUnicodeChar(YString* character) override {
        return record(std::string("char ") + character->UTF8String());
    }
    // Answers the origin and leaves no record, so a query by the module would not upset an
    // expected list of calls.
    YPoint pointerPosition() override { return {0, 0}; }
    // Recorded like the others, which lets a test see when the release happens relative to the key
    // events before it.
    void releaseAll() override { calls.push_back("release"); }
    YResult tabletPointEvent(const YTabletPoint* p) override {
        return record("tablet point" + format(" %g,%g", p->x, p->y) +
                      format(" time %g device6 %g", p->time, p->device6));
    }
    YResult tabletProximityEvent(const YTabletProximity* p) override {
        return record("tablet proximity" + format(" %g,%g", p->x, p->y) +
                      format(" entering %g device5 %g", p->entering, p->device5));
    }

    // Returns the calls and empties the list in one step, so the next check starts from nothing.
    Calls take() { return std::exchange(calls, {}); }
    Calls calls;

private:
    // Every recorded event reports failure. The tests that then find the failure recorder empty
    // thereby show that a failing injection does not count as a failure of the module.
    YResult record(const std::string& call) {
        calls.push_back(call);
        return -1;  // the module ignores what the injection answers
    }
};

Y_STATICS(FailureRecorder);

// Has to be an object with a method, since ySelector() binds a target and a member function. It
// keeps the codes in order and drops the module and the text.
class FailureRecorder final : public YInherits<YObject, FailureRecorder_statics::typeNameVal> {
public:
    void onFailure(YSmartPtr<VKPServerModule>, YResultValue code, YSmartPtr<YString>) {
        codes.push_back(code);
    }
    std::vector<YResult> codes;
};

// ---- one input channel on an in-memory stream -------------------------------------------------

class InputChannel {
public:
    // Without an injector the params keep the one they came with; the X server tests rely on that.
    // The parameter is a plain YObject so that a test can also store an object that is no
    // injector.
    explicit InputChannel(YObject* injector = nullptr) {
        if (injector)
            params->eventInjection = injector;
    }
    // Members are destroyed in reverse order, so `failures` goes before `module`. Removing the
    // delegates first leaves the module none that points at the recorder. The module may already
    // be null, as some tests drop it to run its destructor.
    ~InputChannel() {
        if (module)
            module->onModuleFailure().removeAll();
    }

    // Follows the order of a real channel: accept the tag, start with the channel's params, attach
    // the output stream. An ASSERT returns from this function alone, so a failed open is reported
    // while the test body runs on.
    void open() {
        ASSERT_TRUE(module->acceptChannel(3, YData::dataWithBytes("INPUT", 5)));
        YSmartPtr<VKPChannelParams> channel(new VKPChannelParams(
            params.get(), 3, YData::dataWithBytes("INPUT", 5), nullptr, nullptr, nullptr));
        ASSERT_EQ(module->start(channel.get()), 0);
        // Whatever the module writes lands in `sent`, where replies() picks it up.
        module->setChannelStream(YDataOutputStream::outputStreamToData(sent));
        module->onModuleFailure().add(ySelector(failures.get(), &FailureRecorder::onFailure).get());
    }
    // Puts the body's length in front as a varint, seven bits a byte with the low ones first. The
    // length is shifted left by one, as zigzag coding does for a non-negative number. A body of
    // 100 bytes gives 200, sent as 0xC8 0x01; one of 5 bytes gives the single byte 0x0A. The whole
    // frame goes over in one call, on the channel number used in open().
    void send(const Bytes& message) {
        Bytes framed;
        uint64_t u = message.size() << 1;
        while (u >= 0x80) {
            framed.push_back(static_cast<uint8_t>(u | 0x80));
            u >>= 7;
        }
        framed.push_back(static_cast<uint8_t>(u));
        framed.insert(framed.end(), message.begin(), message.end());
        module->dataReceived(3, framed.data(), framed.size());
    }
    // The messages the module sent since the last call.
    std::vector<YSmartPtr<MDataCoding>> replies() {
        std::vector<YSmartPtr<MDataCoding>> out;
        const auto* p = static_cast<const uint8_t*>(sent->bytes());
        uint64_t at = 0;
        // The buffer may hold several frames back to back, so decoding runs until its end.
        while (at < sent->length()) {
            uint64_t u = 0;
            int shift = 0;
            // Bytes with the top bit set carry seven more bits of the length; the first byte
            // without it is the last. This mirrors send(): 0xC8 0x01 gives 72 + 128 = 200.
            while (p[at] & 0x80) {
                u |= uint64_t{p[at++] & 0x7Fu} << shift;
                shift += 7;
            }
            u |= uint64_t{p[at++]} << shift;
            // Undoes the shift by one: 200 stands for a body of 100 bytes.
            const uint64_t length = u >> 1;
            YSmartPtr<MDataCoding> reply;
            EXPECT_EQ(vkpDecodeChannelMessage(kVKPChannelInput, p + at, length, &reply), 0);
            out.push_back(reply);
            at += length;
        }
        // The buffer is emptied in place and not replaced, because the stream made in open()
        // writes to this very object.
        sent->setLength(0);
        return out;
    }
    // The codes of the Error messages since the last call; any other reply fails the test.
    std::vector<int32_t> errors() {
        std::vector<int32_t> codes;
        for (const auto& reply : replies()) {
            auto* error = yQuery<VKPInputMessageError>(reply.get());
            EXPECT_TRUE(error);
            // EXPECT_TRUE does not stop the function, so the null pointer has to be skipped by
            // hand.
            if (!error)
                continue;
            // A missing text is compared as an empty one, which fails the check instead of handing
            // a null string on.
            EXPECT_STREQ(error->text ? error->text->UTF8String() : "", "Observe mode");
            codes.push_back(error->code);
        }
        return codes;
    }

    YSmartPtr<VKPServerParams> params{new VKPServerParams()};
    YSmartPtr<VKPInputServer> module{new VKPInputServer()};
    YSmartPtr<YMutableData> sent = YMutableData::data();
    YSmartPtr<FailureRecorder> failures{new FailureRecorder()};
};

// ---- against a recording injector --------------------------------------------------------------

TEST(VKPInputServerTest, AcceptsItsTagOnly) {
    // The length is given apart from the bytes because one row has a zero byte inside:
    // "INPUT\0extra" is 5 + 1 + 5 = 11 bytes, and a string length would stop at 5.
    const struct {
        const char* name;
        const char* bytes;
        size_t length;
        bool accepted;
    } rows[] = {
        {"the tag", "INPUT", 5, true},
        {"four bytes of it", "INPU", 4, false},
        {"the tag and more", "INPUT\0extra", 11, true},
        {"another channel", "VIDEO", 5, false},
        {"nothing", "", 0, false},
    };
    for (const auto& row : rows) {
        SCOPED_TRACE(row.name);
        // Each row needs a new module, since one that has accepted a channel refuses the next, as
        // the end of this test shows.
        YSmartPtr<VKPInputServer> module(new VKPInputServer());
        EXPECT_EQ(module->acceptChannel(7, YData::dataWithBytes(row.bytes, row.length)), row.accepted);
        // A refused tag must leave the module without a channel, which reads as -1.
        EXPECT_EQ(module->channel(), row.accepted ? 7 : -1);
    }
    YSmartPtr<VKPInputServer> module(new VKPInputServer());
    EXPECT_FALSE(module->acceptChannel(7, nullptr));
    EXPECT_TRUE(module->needsRCPermission());
    // One channel a module.
    EXPECT_TRUE(module->acceptChannel(7, YData::dataWithBytes("INPUT", 5)));
    EXPECT_FALSE(module->acceptChannel(8, YData::dataWithBytes("INPUT", 5)));
}

TEST(VKPInputServerTest, ServerCapsWithoutShortcuts) {
    YSmartPtr<RecordingInjector> injector(new RecordingInjector());
    InputChannel channel(injector.get());
    channel.open();
    channel.send(clientCaps());
    auto replies = channel.replies();
    ASSERT_EQ(replies.size(), 1u);
    auto* caps = yQuery<VKPInputMessageServerCaps>(replies[0].get());
    ASSERT_TRUE(caps);
    EXPECT_EQ(caps->flag, 1);
    EXPECT_EQ(caps->shortcuts()->count(), 0u);
    // Comparing whole vectors fixes the order of the types as well as the set.
    EXPECT_EQ(caps->acceptedTypes, (std::vector<int64_t>{2, 3, 4, 5, 14, 7, 9}));
}

// Positions unchanged with the display manager switched off; each field reaches the injector.
TEST(VKPInputServerTest, EachMessageReachesTheInjectorOnce) {
    YSmartPtr<RecordingInjector> injector(new RecordingInjector());
    InputChannel channel(injector.get());
    channel.params->setUsesDisplayManager(false);
    channel.open();
    Bytes noFlag = wheel(3, -4, 10, 20);
    // The two bytes are the field's key and its value, so what is left is a complete message that
    // merely lacks the flag, not a cut one. The module then scrolls with flag 0.
    noFlag.resize(noFlag.size() - 2);  // key 6 is the last field
    // Numbers in the expected calls are decimal: 0x61 is 97 and 0xFFE3 is 65507. The text row
    // holds characters of one, two, three and four UTF-8 bytes, so splitting by bytes or by 16-bit
    // units would show. An empty list means the message must not reach the injector.
    const struct {
        const char* name;
        Bytes message;
        Calls calls;
    } rows[] = {
        {"mouse", mouse(10.5, 20, 0x05), {"mouse 5 0 10.5,20"}},
        {"buttons beyond 8 bits are dropped", mouse(1, 2, 0x100), {"mouse 0 0 1,2"}},
        {"key", key(0x61, true), {"key 0 97 down"}},
        {"key up", key(0xFFE3, false), {"key 0 65507 up"}},
        {"text, a character a call",
         text("h\xC3\xA9\xE2\x82\xAC\xF0\x9F\x98\x80"),
         {"char h", "char \xC3\xA9", "char \xE2\x82\xAC", "char \xF0\x9F\x98\x80"}},
        {"empty text", text(""), {}},
        {"wheel", wheel(3, -4, 10, 20, true), {"scroll 1 10,20 3,-4"}},
        {"wheel without its flag", noFlag, {"scroll 0 10,20 3,-4"}},
        {"tablet point", tabletPoint(5, 6), {"tablet point 5,6 time 2.5 device6 6"}},
        {"tablet proximity", tabletProximity(7, 8), {"tablet proximity 7,8 entering 1 device5 5"}},
        {"shortcut without shortcut support", shortcut(), {}},
        {"set display", setDisplay(4), {}},
    };
    for (const auto& row : rows) {
        SCOPED_TRACE(row.name);
        // All rows share one open channel; take() and replies() empty their records after each, so
        // a row sees its own effects alone.
        channel.send(row.message);
        EXPECT_EQ(injector->take(), row.calls);
        EXPECT_TRUE(channel.replies().empty());
    }
    // The id from the last row is stored even though positions are not converted here.
    EXPECT_EQ(channel.module->displayId(), 4);
    EXPECT_TRUE(channel.failures->codes.empty());
}

TEST(VKPInputServerTest, UnknownAndUndecodableMessages) {
    YSmartPtr<RecordingInjector> injector(new RecordingInjector());
    InputChannel channel(injector.get());
    channel.params->setUsesDisplayManager(false);
    channel.open();
    ytest::LogCapture log;
    for (uint8_t type : {1, 6, 8, 10, 11, 14, 60}) {
        SCOPED_TRACE(type);
        channel.send(typeOnly(type));
        // The pattern ends with the exclamation mark, so the one for type 1 cannot match the lines
        // for 10, 11 or 14.
        EXPECT_EQ(log.count(("unknown input message " + std::to_string(type) + "!").c_str()), 1);
    }
    EXPECT_TRUE(injector->take().empty());
    EXPECT_TRUE(channel.replies().empty());
    // An unknown type is logged and skipped; unlike a message that cannot be decoded, it is not
    // reported as a failure.
    EXPECT_TRUE(channel.failures->codes.empty());

    // A Mouse message without its fields, a cut record, an empty message: the decoder's codes.
    channel.send(typeOnly(2));
    // The body is cut before send() computes the length, so the frame itself is whole and the
    // error lies in the record inside it.
    Bytes cut = mouse(1, 2, 1);
    cut.resize(cut.size() - 1);
    channel.send(cut);
    channel.send({});
    // Three codes for three messages also show that the module goes on decoding after a failure.
    EXPECT_EQ(channel.failures->codes.size(), 3u);
    for (YResult code : channel.failures->codes)
        EXPECT_LT(code, 0);
    EXPECT_TRUE(injector->take().empty());
    EXPECT_TRUE(channel.replies().empty());
}

// Until the video channel stores a display manager, no position can be placed: pointer, wheel and
// tablet events are dropped; keys and text need no position.
TEST(VKPInputServerTest, WithoutDisplayManagerPositionsAreDropped) {
    YSmartPtr<RecordingInjector> injector(new RecordingInjector());
    InputChannel channel(injector.get());
    channel.open();
    ytest::LogCapture log;
    channel.send(mouse(1, 2, 1));
    channel.send(wheel(0, 36));
    channel.send(tabletPoint(1, 2));
    channel.send(tabletProximity(1, 2));
    // Mouse and wheel share this log text, hence two lines for one message of each kind.
    EXPECT_EQ(log.count("failed to convert mouse"), 2);
    EXPECT_EQ(log.count("failed to convert tablet point"), 1);
    EXPECT_EQ(log.count("failed to convert tablet proximity"), 1);
    channel.send(key(0x61, true));
    channel.send(text("a"));
    EXPECT_EQ(injector->take(), (Calls{"key 0 97 down", "char a"}));
}

TEST(VKPInputServerTest, WithoutInjectorNothingIsAnswered) {
    // A plain object without the injection interface stands where the injector should be.
    YSmartPtr<YObject> notAnInjector(new YObject());
    InputChannel channel(notAnInjector.get());
    channel.params->setUsesDisplayManager(false);
    channel.open();
    ytest::LogCapture log;
    for (const Bytes& message : {mouse(1, 2, 1), key(0x61, true), text("a"), wheel(0, 36), shortcut()})
        channel.send(message);
    EXPECT_TRUE(channel.replies().empty());
    EXPECT_TRUE(channel.failures->codes.empty());
    // Five messages but four lines: text("a") is one character, and a shortcut makes no injector
    // call, as the table of messages above shows.
    EXPECT_EQ(log.count("no event injection"), 4);
    channel.send(clientCaps());
    // The capabilities exchange does not depend on an injector.
    EXPECT_EQ(channel.replies().size(), 1u);
}

TEST(VKPInputServerTest, DestructionReleasesTheModifiers) {
    YSmartPtr<RecordingInjector> injector(new RecordingInjector());
    {
        InputChannel channel(injector.get());
        channel.open();
        channel.send(key(0xFFE3, true));
        channel.module->stop();
        // Messages after stop are still handled; their replies go nowhere.
        channel.send(key(0xFFE3, true));
        channel.send(clientCaps());
        EXPECT_EQ(channel.sent->length(), 0u);
        ytest::LogCapture log;
        // Drops the module here, inside the scope of the log capture, so the destructor's log line
        // can be counted.
        channel.module = nullptr;
        EXPECT_EQ(log.count("~VKPInputServer"), 1);
    }
    // The release comes after the second key press, which was sent after stop(). So destruction
    // releases the modifiers, not stop().
    EXPECT_EQ(injector->take(), (Calls{"key 0 65507 down", "key 0 65507 down", "release"}));
}

// ---- on Xvfb, with the X clients as witnesses --------------------------------------------------

// One event a witness printed: xinput's "EVENT type 15 (RawButtonPress)" with its detail, or
// xev's "ButtonPress event" with its button (or keysym) and position.
struct WitnessEvent {
    std::string name;
    // The button number for button events. For keys it is the keycode from xinput but the keysym
    // from xev. It stays -1 until a line with the value has been read.
    int64_t detail = -1;
    int x = -1;
    int y = -1;
};

// An X client that prints the events it sees. Ready once it has shown a press of F11 (sent until
// one shows); each segment of its output ends with a click of button 10 that the test sends.
class Witness {
public:
    // The release name is how this client spells a button release, "RawButtonRelease" or
    // "ButtonRelease"; segment() needs it to recognise its end.
    bool start(const std::vector<std::string>& argv, const std::string& releaseName) {
        m_releaseName = releaseName;
        ytest::ChildProcess::Options options;
        if (!m_child.start(argv, options))
            return false;
        const double deadline = ytest::monotonicSeconds() + 20;
        while (ytest::monotonicSeconds() < deadline) {
            // The press is repeated in each round because a client that has not yet selected its
            // events does not see the earlier ones.
            if (ytest::runProcess({"xdotool", "key", "F11"}).status != 0)
                return false;
            const double until = ytest::monotonicSeconds() + 0.5;
            std::vector<WitnessEvent> events;
            while (ytest::monotonicSeconds() < until) {
                if (!readEvent(until - ytest::monotonicSeconds(), &events))
                    continue;
                // xinput names the raw press, xev the keysym.
                for (const WitnessEvent& event : events)
                    if (event.name == "RawKeyPress" || (event.name == "KeyPress" && event.detail == 0xFFC8))
                        return true;
            }
        }
        return false;
    }

    // The events up to the next click of button 10, that click and the F11 presses excluded.
    std::vector<WitnessEvent> segment() {
        std::vector<WitnessEvent> events;
        if (ytest::runProcess({"xdotool", "click", "10"}).status != 0)
            return events;
        const double deadline = ytest::monotonicSeconds() + 20;
        while (ytest::monotonicSeconds() < deadline) {
            // A read that gives nothing is no error here; the deadline of the loop decides when to
            // give up.
            readEvent(deadline - ytest::monotonicSeconds(), &events);
            // The segment ends on the line that gives the button number of the release, not on the
            // event's first line, whose detail is still -1. The event's remaining lines are read
            // by the next segment() and dropped there, as its list is still empty.
            if (!events.empty() && events.back().name == m_releaseName && events.back().detail == 10 &&
                m_complete) {
                // Events are left out by their detail alone, so a test cannot look for button 10
                // or, with xinput, for keycode 10.
                std::vector<WitnessEvent> kept;
                for (const WitnessEvent& event : events)
                    if (event.detail != 10 && event.detail != 0xFFC8 && !isF11(event))
                        kept.push_back(event);
                return kept;
            }
        }
        // On a timeout the test fails and gets the events read so far, unfiltered.
        ADD_FAILURE() << "no end of segment";
        return events;
    }

    // Events named `name`, their details in order.
    static std::vector<int64_t> details(const std::vector<WitnessEvent>& events, const std::string& name) {
        std::vector<int64_t> out;
        for (const WitnessEvent& event : events)
            if (event.name == name)
                out.push_back(event.detail);
        return out;
    }

private:
    bool isF11(const WitnessEvent& event) const { return event.detail == m_f11Keycode; }

    // Reads one line into the events: false when none came in time.
    bool readEvent(double seconds, std::vector<WitnessEvent>* events) {
        // Keeps the wait positive when the caller's deadline has just passed. An empty line also
        // counts as nothing read, which is harmless because the callers loop on.
        const std::string line = m_child.readLine(seconds > 0 ? seconds : 0.01);
        if (line.empty())
            return false;
        // Reset for every line, so the flag tells whether the line just read carried a detail or
        // button number.
        m_complete = false;
        char name[64];
        int type = 0;
        if (std::sscanf(line.c_str(), "EVENT type %d (%63[A-Za-z])", &type, name) == 2) {
            events->push_back({name});
            return true;
        }
        // Matches the first line of an xev event, such as "ButtonPress event, serial 28, ..."; its
        // first word is the name. The width of 63 leaves room for the closing zero in the buffer.
        if (line.find(" event, serial") != std::string::npos &&
            std::sscanf(line.c_str(), "%63s", name) == 1) {
            events->push_back({name});
            return true;
        }
        // Lines before the first event of a list belong to the client's start-up output or to the
        // event that ended the last segment.
        if (events->empty())
            return true;
        // The lines after an event's first one fill in the event added last.
        WitnessEvent& event = events->back();
        long long value = 0;
        unsigned long long keysym = 0;
        int x = 0;
        int y = 0;
        if (std::sscanf(line.c_str(), "    detail: %lld", &value) == 1) {
            event.detail = value;
            m_complete = true;
            // The raw press of the F11 that made the witness ready names its keycode.
            if (event.name == "RawKeyPress" && m_f11Keycode < 0)
                m_f11Keycode = value;
        }
        // xev puts the button in the middle of a line, as in "state 0x0, button 1, same_screen
        // YES", so the text is searched for first and parsed from there.
        if (const size_t at = line.find("button ");
            at != std::string::npos && std::sscanf(line.c_str() + at, "button %lld,", &value) == 1) {
            event.detail = value;
            m_complete = true;
        }
        // Does not mark the event complete; that matters for the end of a segment, which is a
        // button event.
        if (const size_t at = line.find("(keysym 0x");
            at != std::string::npos && std::sscanf(line.c_str() + at, "(keysym 0x%llx", &keysym) == 1)
            event.detail = static_cast<int64_t>(keysym);
        // The colon and bracket tell this pair from the root window's id on the same line. xev
        // prints it before the line with the button, so the position is known once the button is.
        if (const size_t at = line.find("root:(");
            at != std::string::npos && std::sscanf(line.c_str() + at, "root:(%d,%d)", &x, &y) == 2) {
            event.x = x;
            event.y = y;
        }
        return true;
    }

    ytest::ChildProcess m_child;
    std::string m_releaseName;
    int64_t m_f11Keycode = -1;
    bool m_complete = false;
};

// "x:100 y:200 ..." once the pointer is there (bounded).
bool waitForPointer(int x, int y) {
    // The space at the end makes the match exact: without it a wanted y of 20 would also accept
    // 200.
    const std::string wanted = "x:" + std::to_string(x) + " y:" + std::to_string(y) + " ";
    const double deadline = ytest::monotonicSeconds() + 10;
    while (ytest::monotonicSeconds() < deadline) {
        // rfind() with position 0 tests for a prefix, as xdotool prints the screen and window
        // after the position.
        if (ytest::runClient({"xdotool", "getmouselocation"}).rfind(wanted, 0) == 0)
            return true;
        YThread::sleepForTimeInterval(0.02);
    }
    return false;
}

// The module on the shared desktop connection of an X server, with its display manager stored as
// the video channel would, and the Linux injector from the class registry.
class VKPInputServerXvfbTest : public ::testing::Test {
protected:
    void SetUp() override {
        ASSERT_TRUE(m_server.startXvfb({"-screen", "0", "1280x720x24"}));
        // Comes before connectDesktop() and before any client is started, because they find the
        // server through the exported display.
        m_server.exportDisplay();
        connectDesktop();
    }
    // The shared connection on the exported display, and its display manager stored.
    void connectDesktop() {
        m_connection = YWinSrvConnection::sharedConnection();
        ASSERT_TRUE(m_connection);
        ASSERT_EQ(m_connection->connect(), 0);
        m_manager = VKDisplayManager::create();
        ASSERT_TRUE(m_manager);
        // Stored before the test calls open(), so positions can be converted from the first
        // message on.
        m_channel.params->setDisplayManager(m_manager.get());
    }
    void TearDown() override {
        // The module goes before the connection ends, because its destructor may still have to
        // release held keys through it.
        m_channel.module = nullptr;
        // gtest also runs TearDown after a SetUp that failed or was skipped, so there may be no
        // connection. Ending the shared one matters because the next test brings its own server.
        if (m_connection)
            m_connection->terminate();
    }

    bool startXinput() { return m_xinput.start({"xinput", "test-xi2", "--root"}, "RawButtonRelease"); }
    bool startXev() {
        // stdbuf -oL makes xev write line by line. Its output goes to a pipe, where C streams
        // normally hold text back until a block is full, and the witness would wait for lines
        // already printed.
        return m_xev.start({"stdbuf", "-oL", "xev", "-root", "-event", "keyboard", "-event", "button"},
                           "ButtonRelease");
    }

    // Declared first and so destroyed last, after the channel, the display manager and the
    // witnesses that use the server.
    ytest::XServer m_server;
    YSmartPtr<YWinSrvConnection> m_connection;
    YSmartPtr<VKDisplayManager> m_manager;
    InputChannel m_channel;
    Witness m_xinput;
    Witness m_xev;
};

// xinput and xev each get their own test: while xinput selects the X input extension's events on
// the root window, the server hands it the pointer and key events that xev would get.
TEST_F(VKPInputServerXvfbTest, PointerAndButtons) {
    ASSERT_TRUE(startXinput());
    m_channel.open();
    m_channel.send(mouse(100, 200, 0));
    EXPECT_TRUE(waitForPointer(100, 200));

    // Bits 0 to 4 press and release buttons 1, 2, 3, 8 and 9; bit 5 gives nothing; a field of
    // 0x100 is the mask 0.
    m_channel.send(mouse(100, 200, 0x1F));
    m_channel.send(mouse(100, 200, 0x100));
    m_channel.send(mouse(100, 200, 0x20));
    m_channel.send(mouse(100, 200, 0));
    const auto events = m_xinput.segment();
    // Bits 3 and 4 map to 8 and 9 because X uses buttons 4 to 7 for scrolling. The order in the
    // list is the order of the bits, from the lowest up.
    EXPECT_EQ(Witness::details(events, "RawButtonPress"), (std::vector<int64_t>{1, 2, 3, 8, 9}));
    EXPECT_EQ(Witness::details(events, "RawButtonRelease"), (std::vector<int64_t>{1, 2, 3, 8, 9}));
}

TEST_F(VKPInputServerXvfbTest, APressWithANewPositionHappensThere) {
    ASSERT_TRUE(startXev());
    m_channel.open();
    m_channel.send(mouse(100, 200, 0));
    EXPECT_TRUE(waitForPointer(100, 200));
    // One message carries both the move and the press. If the module pressed before moving, xev
    // would report the button at 100,200.
    m_channel.send(mouse(300, 400, 0x01));
    m_channel.send(mouse(300, 400, 0));
    const auto events = m_xev.segment();
    // Asserting exactly one press first keeps the loop below from passing without having checked
    // anything.
    ASSERT_EQ(Witness::details(events, "ButtonPress"), std::vector<int64_t>{1});
    for (const WitnessEvent& event : events) {
        if (event.name == "ButtonPress") {
            EXPECT_EQ(event.x, 300);
            EXPECT_EQ(event.y, 400);
        }
    }
}

TEST_F(VKPInputServerXvfbTest, WheelStepsAsButtonClicks) {
    ASSERT_TRUE(startXinput());
    m_channel.open();
    // A click stands for 36 units, and the rows share one channel, so the remainder carries over.
    // 20 + 20 = 40 gives one click and leaves 4; then 4 - 84 = -80 gives two clicks the other way
    // and leaves -8. The horizontal axis has its own sum: 36 gives one click and leaves 0, and
    // -35.99 falls just short.
    const struct {
        const char* name;
        std::vector<Bytes> messages;
        std::vector<int64_t> buttons;
    } rows[] = {
        {"20 and 20 up", {wheel(0, 20), wheel(0, 20)}, {4}},
        {"-80 down, from the 4 left", {wheel(0, -84)}, {5, 5}},
        {"36 right", {wheel(36, 0)}, {6}},
        {"35.99 left is none", {wheel(-35.99, 0)}, {}},
    };
    for (const auto& row : rows) {
        SCOPED_TRACE(row.name);
        for (const Bytes& message : row.messages)
            m_channel.send(message);
        EXPECT_EQ(Witness::details(m_xinput.segment(), "RawButtonPress"), row.buttons);
    }
}

TEST_F(VKPInputServerXvfbTest, KeysAndTheirReleaseAtClose) {
    ASSERT_TRUE(startXev());
    m_channel.open();
    m_channel.send(key(0x61, true));
    m_channel.send(key(0x61, false));
    // Ends the first segment, so the next one holds nothing but the events of Control_L.
    auto events = m_xev.segment();
    EXPECT_EQ(Witness::details(events, "KeyPress"), std::vector<int64_t>{0x61});
    EXPECT_EQ(Witness::details(events, "KeyRelease"), std::vector<int64_t>{0x61});

    // Closing the channel with Control_L held lets it go.
    m_channel.send(key(0xFFE3, true));
    m_channel.module->stop();
    // Dropping the last reference runs the destructor, which sends the key release that xev has to
    // show.
    m_channel.module = nullptr;
    events = m_xev.segment();
    EXPECT_EQ(Witness::details(events, "KeyPress"), std::vector<int64_t>{0xFFE3});
    EXPECT_EQ(Witness::details(events, "KeyRelease"), std::vector<int64_t>{0xFFE3});
}

TEST_F(VKPInputServerXvfbTest, TextTypesEachCharacterInOrder) {
    ASSERT_TRUE(startXev());
    m_channel.open();
    // Six distinct characters: fewer than the spare keycodes, so each keycode still holds its
    // character when xev looks the event up.
    m_channel.send(text("h\xC3\xA9llo\xE2\x82\xAC\xC3\xBC"));
    auto events = m_xev.segment();
    // Latin-1 characters have their code point as keysym, so é is 0xE9 and ü is 0xFC. Others are
    // 0x1000000 plus the code point: the euro sign U+20AC becomes 0x10020AC.
    EXPECT_EQ(Witness::details(events, "KeyPress"),
              (std::vector<int64_t>{0x68, 0xE9, 0x6C, 0x6C, 0x6F, 0x10020AC, 0xFC}));

    // Bytes that are no UTF-8 type nothing.
    Bytes invalid = text("\xC3\xA9");
    const Bytes good = {0xC3, 0xA9};
    auto at = std::search(invalid.begin(), invalid.end(), good.begin(), good.end());
    // Must stop the test when the bytes are not found, since the next line writes through the
    // iterator.
    ASSERT_NE(at, invalid.end());
    at[1] = 0x28;
    m_channel.send(invalid);
    EXPECT_TRUE(Witness::details(m_xev.segment(), "KeyPress").empty());
}

TEST_F(VKPInputServerXvfbTest, ObserveModeRefusesEachMessage) {
    ASSERT_TRUE(startXinput());
    m_channel.params->observeMode = true;
    m_channel.open();
    for (const Bytes& message : {mouse(50, 60, 1), key(0x61, true), text("a"), wheel(0, 72), shortcut(),
                                 tabletPoint(1, 1), tabletProximity(1, 1)})
        m_channel.send(message);
    // Seven messages, seven replies with code -8. The parentheses matter: with braces this would
    // be the two values 7 and -8. errors() also empties the buffer, so the count of replies below
    // starts from zero.
    EXPECT_EQ(m_channel.errors(), std::vector<int32_t>(7, -8));
    // SetDisplay and the capabilities are no input.
    m_channel.send(setDisplay(0));
    m_channel.send(clientCaps());
    // The one reply is that to the capabilities; SetDisplay has none.
    EXPECT_EQ(m_channel.replies().size(), 1u);
    const auto events = m_xinput.segment();
    EXPECT_TRUE(Witness::details(events, "RawButtonPress").empty());
    EXPECT_TRUE(Witness::details(events, "RawKeyPress").empty());
    // The refused mouse message also carried a position, so the pointer must not have moved
    // either.
    EXPECT_TRUE(Witness::details(events, "RawMotion").empty());
}

// Xorg with the dummy driver: DUMMY1 right of DUMMY0, 1024 pixels wide each.
class VKPInputServerXorgTest : public VKPInputServerXvfbTest {
protected:
    void SetUp() override {
        // Returns from SetUp at once and skips the test body, so machines without a usable Xorg do
        // not fail.
        if (!m_server.startXorgDummy())
            GTEST_SKIP() << "Xorg with the dummy driver cannot run here";
        m_server.exportDisplay();
        // The order is fixed by xrandr: a mode must exist before it can be added to an output, and
        // be added before the output can use it. All of it comes before connectDesktop(), so the
        // display manager is created with both displays in place.
        ASSERT_TRUE(xrandr({"--newmode", "1024x768_t", "65.00", "1024", "1048", "1184", "1344", "768", "771",
                            "777", "806", "-hsync", "-vsync"}));
        ASSERT_TRUE(xrandr({"--addmode", "DUMMY0", "1024x768_t"}));
        ASSERT_TRUE(xrandr({"--addmode", "DUMMY1", "1024x768_t"}));
        ASSERT_TRUE(xrandr({"--output", "DUMMY0", "--mode", "1024x768_t", "--pos", "0x0", "--output",
                            "DUMMY1", "--mode", "1024x768_t", "--right-of", "DUMMY0"}));
        connectDesktop();
    }
    // Takes the arguments by value because it puts the program's name in front of them.
    static bool xrandr(std::vector<std::string> arguments) {
        arguments.insert(arguments.begin(), "xrandr");
        return ytest::runProcess(arguments).status == 0;
    }
};

TEST_F(VKPInputServerXorgTest, PositionsAreOnTheChosenDisplay) {
    m_channel.open();
    m_channel.send(setDisplay(1));
    m_channel.send(mouse(10, 10, 0));
    // Positions are relative to the chosen display: DUMMY1 starts at x = 1024, so 10 becomes 1034,
    // and y stays the same.
    EXPECT_TRUE(waitForPointer(1034, 10));

    // An id no display has: events are dropped until a valid SetDisplay.
    ytest::LogCapture log;
    m_channel.send(setDisplay(7));
    m_channel.send(mouse(500, 500, 0));
    m_channel.send(wheel(0, 36, 500, 500));
    // One line for the mouse message and one for the wheel, which share the text. Display 1 from
    // before is not used as a fallback.
    EXPECT_EQ(log.count("failed to convert mouse"), 2);
    m_channel.send(setDisplay(0));
    m_channel.send(mouse(20, 30, 0));
    // DUMMY0 starts at 0,0, so the position comes out unchanged; it also shows that the bad id did
    // no lasting harm.
    EXPECT_TRUE(waitForPointer(20, 30));
    // Dropped events are logged on the server side, and the viewer is told nothing.
    EXPECT_TRUE(m_channel.replies().empty());
}

}  // namespace
