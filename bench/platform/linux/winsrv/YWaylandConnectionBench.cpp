// The Wayland connection's copy of a frame from the stream into its monitor's last-frame buffer
// (frameReceived), beside a plain memcpy of the same 1920x1080 BGRx frame. The monitors come from a
// headless Mutter with one 1920x1080 output; the session is ended before measuring (the monitors
// stay), so that only the bench's frames arrive.
#include <cstring>
#include <vector>

#include "bench/YBenchRatioReporter.h"
#include "platform/linux/winsrv/YWaylandConnection.h"
#include "tests/support/YTestWaylandSession.h"

namespace {

constexpr int64_t kWidth = 1920;
constexpr int64_t kHeight = 1080;
constexpr int64_t kStride = kWidth * 4;

struct Bench {
    ytest::WaylandSession session;
    YSmartPtr<YWaylandConnection> connection{new YWaylandConnection()};
    std::vector<uint8_t> frame = std::vector<uint8_t>(kStride * kHeight);
    bool ready = false;

    Bench() {
        if (!ytest::WaylandSession::available() || !session.start({"1920x1080"}))
            return;
        session.exportEnvironment();
        if (connection->connect() != 0 || connection->monitorCount() != 1)
            return;
        connection->terminate();
        for (size_t i = 0; i < frame.size(); ++i)
            frame[i] = static_cast<uint8_t>(i * 31);
        ready = true;
    }
};

Bench& bench() {
    static Bench b;
    return b;
}

void BM_FrameReceived(benchmark::State& state) {
    Bench& b = bench();
    if (!b.ready) {
        state.SkipWithError("no Wayland session");
        return;
    }
    for (auto _ : state)
        b.connection->frameReceived(0, {kWidth, kHeight}, kStride, kStride * kHeight, b.frame.data());
    // The copy is checked once, outside the timed loop.
    YIntSize size;
    int64_t bytesPerRow = 0;
    int32_t bits = 0;
    uint8_t* pixels = nullptr;
    const bool same = b.connection->lockFrameBuffer(0, &size, &bytesPerRow, &bits, &pixels) == 0 &&
                      std::memcmp(pixels, b.frame.data(), b.frame.size()) == 0;
    b.connection->unlockFrameBuffer();
    if (!same)
        state.SkipWithError("the frame buffer does not hold the frame");
}

void BM_Memcpy(benchmark::State& state) {
    Bench& b = bench();
    std::vector<uint8_t> target(b.frame.size());
    for (auto _ : state) {
        std::memcpy(target.data(), b.frame.data(), b.frame.size());
        benchmark::ClobberMemory();
    }
}

BENCHMARK(BM_FrameReceived)->Unit(benchmark::kMicrosecond);
BENCHMARK(BM_Memcpy)->Unit(benchmark::kMicrosecond);

}  // namespace

int main(int argc, char** argv) {
    YBenchRatioReporter reporter("frameReceived / memcpy");
    if (!reporter.run(argc, argv))
        return 1;
    reporter.printRatio("1920x1080 frame copy", "BM_FrameReceived", "BM_Memcpy");
    benchmark::Shutdown();
    return 0;
}
