// The input module against direct XTEST on the same Xvfb in the same run:
// - latency from a Mouse message handed to the module as bytes to its raw motion event at an XI2
//   client of the bench, beside XTestFakeMotionEvent plus XFlush from the bench (median and p99
//   of 10,000 moves each);
// - typing a 1,000-character mixed text as one Unicode message, beside the same characters typed
//   directly through spare keycodes (until the last raw key release arrives).
#include <X11/Xlib.h>
#include <X11/extensions/XInput2.h>
#include <X11/extensions/XTest.h>
#include <time.h>

#include <algorithm>
#include <cstdio>
#include <memory>
#include <string>
#include <vector>

#include "Engine/VKP/Protocol/Input/VKPInput.h"
#include "Engine/VKP/Protocol/VKPChannelMessages.h"
#include "Engine/VKP/Server/InputServer/VKPInputServer.h"
#include "Engine/VKP/Server/VKPChannelParams.h"
#include "Engine/VKP/Server/VKPServerParams.h"
#include "bench/YBenchRatioReporter.h"
#include "foundation/YData.h"
#include "foundation/YString.h"
#include "platform/linux/winsrv/VKDisplayManager.h"
#include "platform/linux/winsrv/YWinSrvConnection.h"
#include "platform/linux/winsrv/YWinSrvUTF8.h"
#include "tests/support/YTestXServer.h"

namespace {

constexpr int kMoves = 10000;
constexpr double kWaitLimit = 5;  // seconds for one expected event

double nowSeconds() {
    timespec now{};
    clock_gettime(CLOCK_MONOTONIC, &now);
    return static_cast<double>(now.tv_sec) + static_cast<double>(now.tv_nsec) / 1e9;
}

// 1,000 characters: ASCII, Latin-1 and others (more than the 10 spare keycodes, so keycodes are
// remapped as the text goes).
std::string mixedText() {
    const std::string pieces[] = {"hello ",
                                  "h\xC3\xA9llo ",
                                  "w\xC3\xB6rld ",
                                  "\xE2\x82\xAC\xC3\xBC ",
                                  "\xCE\xB1\xCE\xB2\xCE\xB3 ",
                                  "\xD0\xB4\xD0\xB0 ",
                                  "xyz\xC3\xA7 "};
    std::string text;
    size_t characters = 0;
    for (size_t i = 0; characters < 1000; ++i) {
        const std::string& piece = pieces[i % std::size(pieces)];
        for (size_t at = 0; at < piece.size() && characters < 1000;) {
            const auto lead = static_cast<uint8_t>(piece[at]);
            const size_t n = lead < 0x80 ? 1 : lead < 0xE0 ? 2 : 3;
            text.append(piece, at, n);
            at += n;
            ++characters;
        }
    }
    return text;
}

struct Bench {
    ytest::XServer server;
    Display* listener = nullptr;  // the XI2 client that sees raw events
    Display* injector = nullptr;  // the peer's XTEST client
    int xiOpcode = 0;
    YSmartPtr<YWinSrvConnection> connection;
    YSmartPtr<VKPServerParams> params;
    YSmartPtr<VKPInputServer> module;
    std::vector<KeyCode> spareKeycodes;

    bool start() {
        if (!server.startXvfb({"-screen", "0", "1280x720x24"}))
            return false;
        server.exportDisplay();
        listener = XOpenDisplay(server.display().c_str());
        injector = XOpenDisplay(server.display().c_str());
        int event = 0;
        int error = 0;
        if (!listener || !injector ||
            !XQueryExtension(listener, "XInputExtension", &xiOpcode, &event, &error))
            return false;
        unsigned char bits[XIMaskLen(XI_LASTEVENT)] = {};
        XISetMask(bits, XI_RawMotion);
        XISetMask(bits, XI_RawKeyRelease);
        XIEventMask mask{XIAllMasterDevices, sizeof bits, bits};
        XISelectEvents(listener, DefaultRootWindow(listener), &mask, 1);
        XSync(listener, False);

        connection = YWinSrvConnection::sharedConnection();
        if (!connection || connection->connect() != 0)
            return false;
        params = YSmartPtr<VKPServerParams>(new VKPServerParams());
        YSmartPtr<VKDisplayManager> manager = VKDisplayManager::create();
        if (!manager)
            return false;
        params->setDisplayManager(manager.get());
        module = YSmartPtr<VKPInputServer>(new VKPInputServer());
        YSmartPtr<YData> tag = YData::dataWithBytes("INPUT", 5);
        YSmartPtr<VKPChannelParams> channel(
            new VKPChannelParams(params.get(), 3, tag.get(), nullptr, nullptr, nullptr));
        if (!module->acceptChannel(3, tag.get()) || module->start(channel.get()) != 0)
            return false;

        // The peer's spare keycodes: those without any symbol, highest first, as the connection
        // picks its own. Where fewer than 20 are free the two share some; the peer's remapping
        // then leaves the connection's last mapped character stale, which changes the symbols
        // typed but not how many key events arrive.
        int minimum = 0;
        int maximum = 0;
        XDisplayKeycodes(injector, &minimum, &maximum);
        int perKeycode = 0;
        KeySym* mapping =
            XGetKeyboardMapping(injector, static_cast<KeyCode>(minimum), maximum - minimum + 1, &perKeycode);
        std::vector<KeyCode> free;
        for (int keycode = maximum; keycode >= minimum; --keycode) {
            const KeySym* symbols = mapping + static_cast<ptrdiff_t>(keycode - minimum) * perKeycode;
            if (std::all_of(symbols, symbols + perKeycode, [](KeySym s) { return s == NoSymbol; }))
                free.push_back(static_cast<KeyCode>(keycode));
        }
        XFree(mapping);
        if (free.size() < 10)
            return false;
        spareKeycodes.assign(free.end() - 10, free.end());
        return true;
    }

    ~Bench() {
        module = nullptr;
        if (connection)
            connection->terminate();
        if (listener)
            XCloseDisplay(listener);
        if (injector)
            XCloseDisplay(injector);
    }

    // Waits for `count` raw events of the type; false after the limit.
    bool waitForRaw(int type, int count) {
        const double deadline = nowSeconds() + kWaitLimit;
        while (count > 0) {
            while (XPending(listener) == 0) {
                if (nowSeconds() > deadline)
                    return false;
            }
            XEvent event;
            XNextEvent(listener, &event);
            if (event.xcookie.type == GenericEvent && event.xcookie.extension == xiOpcode &&
                event.xcookie.evtype == type)
                --count;
        }
        return true;
    }

    void sendToModule(MDataCoding* message) {
        YSmartPtr<YMutableData> encoded;
        if (vkpEncodeChannelMessage(message, &encoded) < 0)
            return;
        std::vector<uint8_t> framed;
        uint64_t u = encoded->length() << 1;
        while (u >= 0x80) {
            framed.push_back(static_cast<uint8_t>(u | 0x80));
            u >>= 7;
        }
        framed.push_back(static_cast<uint8_t>(u));
        const auto* bytes = static_cast<const uint8_t*>(encoded->bytes());
        framed.insert(framed.end(), bytes, bytes + encoded->length());
        module->dataReceived(3, framed.data(), framed.size());
    }
};

std::unique_ptr<Bench> gBench;

Bench* bench() {
    if (!gBench) {
        gBench = std::make_unique<Bench>();
        if (!gBench->start())
            gBench->module = nullptr;
    }
    return gBench->module ? gBench.get() : nullptr;
}

// The median latency of each repetition, module [0] and XTEST [1], for the closing ratio.
std::vector<double> gMedians[2];

void reportLatencies(benchmark::State& state, std::vector<double>* latencies, int side) {
    if (latencies->empty())
        return;
    std::sort(latencies->begin(), latencies->end());
    const double median = (*latencies)[latencies->size() / 2];
    gMedians[side].push_back(median);
    state.counters["median_us"] = median * 1e6;
    state.counters["p99_us"] = (*latencies)[latencies->size() * 99 / 100] * 1e6;
}

// `moves` latencies of move(x, y) to the raw motion it causes, one an iteration; `side` 0 is the
// module, 1 the peer.
template <class Move>
void measureMoves(benchmark::State& state, int side, Move move) {
    Bench* b = bench();
    if (!b) {
        state.SkipWithError("Xvfb not available");
        return;
    }
    std::vector<double> latencies;
    int64_t i = 0;
    for (auto _ : state) {
        const int x = static_cast<int>(100 + i % 500);
        const int y = static_cast<int>(100 + (i / 500) % 2);
        ++i;
        const double start = nowSeconds();
        move(b, x, y);
        if (!b->waitForRaw(XI_RawMotion, 1)) {
            state.SkipWithError("no raw motion");
            return;
        }
        const double elapsed = nowSeconds() - start;
        latencies.push_back(elapsed);
        state.SetIterationTime(elapsed);
    }
    reportLatencies(state, &latencies, side);
}

void BM_ModuleMouseToRawMotion(benchmark::State& state) {
    YSmartPtr<VKPInputMessageMouse> message(new VKPInputMessageMouse());
    measureMoves(state, 0, [&](Bench* b, int x, int y) {
        message->x = x;
        message->y = y;
        b->sendToModule(message.get());
    });
}

void BM_XTestMotionToRawMotion(benchmark::State& state) {
    measureMoves(state, 1, [](Bench* b, int x, int y) {
        XTestFakeMotionEvent(b->injector, -1, x, y, CurrentTime);
        XFlush(b->injector);
    });
}

// The time type() takes to bring the 1,000 raw key releases of the text, one an iteration.
template <class Type>
void measureTyping(benchmark::State& state, Type type) {
    Bench* b = bench();
    if (!b) {
        state.SkipWithError("Xvfb not available");
        return;
    }
    for (auto _ : state) {
        const double start = nowSeconds();
        type(b);
        if (!b->waitForRaw(XI_RawKeyRelease, 1000)) {
            state.SkipWithError("characters missing");
            return;
        }
        state.SetIterationTime(nowSeconds() - start);
    }
    state.counters["chars_per_s"] =
        benchmark::Counter(1000.0 * static_cast<double>(state.iterations()), benchmark::Counter::kIsRate);
}

void BM_ModuleTyping(benchmark::State& state) {
    YSmartPtr<VKPInputMessageUnicode> message(new VKPInputMessageUnicode());
    message->text = YString::stringWithUTF8String(mixedText().c_str());
    measureTyping(state, [&](Bench* b) { b->sendToModule(message.get()); });
}

// The same characters typed straight through XTEST: each new character mapped onto the next spare
// keycode, pressed and released, flushed once per character.
void BM_XTestTyping(benchmark::State& state) {
    const std::string text = mixedText();
    measureTyping(state, [&](Bench* b) {
        size_t spare = 0;
        KeySym last = NoSymbol;
        for (size_t at = 0; at < text.size();) {
            const auto lead = static_cast<uint8_t>(text[at]);
            const size_t n = lead < 0x80 ? 1 : lead < 0xE0 ? 2 : 3;
            uint32_t codePoint = 0;
            YWinSrvUTF8::firstCharacter(text.data() + at, n, false, &codePoint);
            at += n;
            const KeySym keysym = codePoint < 0x100 ? codePoint : (0x1000000 | codePoint);
            if (keysym != last) {
                last = keysym;
                spare = (spare + 1) % b->spareKeycodes.size();
                KeySym levels[2] = {keysym, keysym};
                XChangeKeyboardMapping(b->injector, b->spareKeycodes[spare], 2, levels, 1);
            }
            XTestFakeKeyEvent(b->injector, b->spareKeycodes[spare], True, CurrentTime);
            XTestFakeKeyEvent(b->injector, b->spareKeycodes[spare], False, CurrentTime);
            XFlush(b->injector);
        }
    });
}

BENCHMARK(BM_ModuleMouseToRawMotion)
    ->Iterations(kMoves)
    ->Repetitions(3)
    ->UseManualTime()
    ->Unit(benchmark::kMicrosecond);
BENCHMARK(BM_XTestMotionToRawMotion)
    ->Iterations(kMoves)
    ->Repetitions(3)
    ->UseManualTime()
    ->Unit(benchmark::kMicrosecond);
BENCHMARK(BM_ModuleTyping)->Iterations(5)->Repetitions(3)->UseManualTime()->Unit(benchmark::kMillisecond);
BENCHMARK(BM_XTestTyping)->Iterations(5)->Repetitions(3)->UseManualTime()->Unit(benchmark::kMillisecond);

}  // namespace

int main(int argc, char** argv) {
    benchmark::Initialize(&argc, argv);
    if (benchmark::ReportUnrecognizedArguments(argc, argv))
        return 1;
    YBenchRatioReporter reporter("module / direct XTEST");
    benchmark::RunSpecifiedBenchmarks(&reporter);
    reporter.printRatio("Mouse message to raw motion (mean latency)",
                        "BM_ModuleMouseToRawMotion/iterations:10000/repeats:3/manual_time",
                        "BM_XTestMotionToRawMotion/iterations:10000/repeats:3/manual_time");
    if (!gMedians[0].empty() && !gMedians[1].empty()) {
        std::sort(gMedians[0].begin(), gMedians[0].end());
        std::sort(gMedians[1].begin(), gMedians[1].end());
        std::printf(
            "Mouse message to raw motion (median latency): module / direct XTEST = %.2f (median of %zu); "
            "target at most 2.00\n",
            gMedians[0][gMedians[0].size() / 2] / gMedians[1][gMedians[1].size() / 2],
            std::min(gMedians[0].size(), gMedians[1].size()));
    }
    reporter.printRatio("1,000 mixed characters", "BM_ModuleTyping/iterations:5/repeats:3/manual_time",
                        "BM_XTestTyping/iterations:5/repeats:3/manual_time");
    gBench.reset();
    benchmark::Shutdown();
    return 0;
}
