// The X11 connection against raw Xlib, each on the same server in the same run:
// - a frame after damage: lockFrameBuffer (which reads the screen once per damage) beside one
//   XShmGetImage of the whole screen, at 1920x1080 (Xvfb) and 3840x1080 (Xorg, dummy driver);
// - damage to notification: the connection's polling loop beside a loop blocked in XNextEvent;
// - the CPU the connection's loop takes while one screen-content observer waits and nothing moves,
//   beside the floor of such a pass on this machine (the wake-up, and the wake-up with the pointer
//   round trip).
#include <X11/Xlib.h>
#include <X11/Xutil.h>
#include <X11/extensions/XShm.h>
#include <X11/extensions/Xdamage.h>
#include <sys/ipc.h>
#include <sys/shm.h>
#include <time.h>

#include <algorithm>
#include <atomic>
#include <cstdio>
#include <memory>
#include <thread>

#include "bench/YBenchCPU.h"
#include "bench/YBenchIdleFloor.h"
#include "bench/YBenchRatioReporter.h"
#include "foundation/YThread.h"
#include "platform/linux/winsrv/YX11Connection.h"
#include "tests/support/YTestXServer.h"

namespace {

double nowSeconds() {
    timespec now{};
    clock_gettime(CLOCK_MONOTONIC, &now);
    return static_cast<double>(now.tv_sec) + static_cast<double>(now.tv_nsec) / 1e9;
}

// Counts the connection's damage notifications and keeps the time of the last one.
Y_STATICS(BenchObserver);

class BenchObserver final
    : public YInheritsImplements1<YObject, MWinSrvScreenContentChangeMonitor, BenchObserver_statics::typeNameVal> {
public:
    void screenContentChanged(uint32_t, const YIntRect*) override {
        lastTime.store(nowSeconds());
        count.fetch_add(1);
    }
    std::atomic<uint64_t> count{0};
    std::atomic<double> lastTime{0};
};

// One server with the connection under test, a second client that paints, and the peer's own
// XShm image.
struct Bench {
    ytest::XServer server;
    YSmartPtr<YX11Connection> connection;
    YSmartPtr<BenchObserver> observer;
    Display* painter = nullptr;
    GC gc{};
    int width = 0;
    int height = 0;
    unsigned long color = 0;

    bool start(bool xorg) {
        if (xorg) {
            if (!server.startXorgDummy())
                return false;
            server.exportDisplay();
            ytest::runProcess({"xrandr", "--newmode", "1920x1080_b", "148.50", "1920", "2008", "2052", "2200", "1080",
                               "1084", "1089", "1125", "+hsync", "+vsync"});
            ytest::runProcess({"xrandr", "--addmode", "DUMMY0", "1920x1080_b"});
            ytest::runProcess({"xrandr", "--addmode", "DUMMY1", "1920x1080_b"});
            ytest::runProcess({"xrandr", "--output", "DUMMY0", "--mode", "1920x1080_b", "--pos", "0x0", "--output",
                               "DUMMY1", "--mode", "1920x1080_b", "--right-of", "DUMMY0"});
        } else {
            if (!server.startXvfb({"-screen", "0", "1920x1080x24"}))
                return false;
            server.exportDisplay();
        }
        connection = YSmartPtr<YX11Connection>(new YX11Connection());
        if (connection->connect() != 0 || connection->monitorCount() == 0)
            return false;
        observer = YSmartPtr<BenchObserver>(new BenchObserver());
        connection->addMonitor(observer.get());
        painter = XOpenDisplay(server.display().c_str());
        if (!painter)
            return false;
        gc = XCreateGC(painter, DefaultRootWindow(painter), 0, nullptr);
        width = DisplayWidth(painter, 0);
        height = DisplayHeight(painter, 0);
        return true;
    }

    // Paints a small square and waits until the server has drawn it; answers when that was.
    double paint() {
        XSetForeground(painter, gc, color++ & 0xFFFFFF);
        XFillRectangle(painter, DefaultRootWindow(painter), gc, 100, 100, 64, 64);
        XSync(painter, False);
        return nowSeconds();
    }
    // Paints and waits (bounded) for the connection's notification of it.
    bool paintAndWait(double* latency) {
        const uint64_t before = observer->count.load();
        const double painted = paint();
        const double deadline = painted + 5;
        while (observer->count.load() == before) {
            if (nowSeconds() > deadline)
                return false;
            std::this_thread::yield();
        }
        if (latency)
            *latency = observer->lastTime.load() - painted;
        return true;
    }

    ~Bench() {
        if (connection) {
            connection->removeMonitor(observer.get());
            connection->terminate();
        }
        if (painter) {
            XFreeGC(painter, gc);
            XCloseDisplay(painter);
        }
    }
};

std::unique_ptr<Bench> gBenches[2];

Bench* bench(int which) {
    if (!gBenches[which]) {
        gBenches[which] = std::make_unique<Bench>();
        if (!gBenches[which]->start(which == 1))
            gBenches[which]->connection = nullptr;
    }
    return gBenches[which]->connection ? gBenches[which].get() : nullptr;
}

const char* kServerNames[] = {"Xvfb 1920x1080", "Xorg dummy 3840x1080"};

// A pause before a latency sample, spread over one loop period: painting right after a
// notification would always land just after the connection's pass and measure a full period.
void decorrelate(int64_t run) {
    YThread::sleepForTimeInterval(static_cast<double>((run * 37) % 100) / 10000.0);
}

void BM_LockFrameBuffer(benchmark::State& state) {
    Bench* b = bench(static_cast<int>(state.range(0)));
    if (!b) {
        state.SkipWithError("server not available");
        return;
    }
    state.SetLabel(kServerNames[state.range(0)]);
    int64_t checksum = 0;
    for (auto _ : state) {
        if (!b->paintAndWait(nullptr)) {
            state.SkipWithError("no damage notification");
            return;
        }
        YIntSize size{};
        int64_t bytesPerRow = 0;
        int32_t bitsPerPixel = 0;
        uint8_t* pixels = nullptr;
        const double start = nowSeconds();
        const YResult result = b->connection->lockFrameBuffer(0, &size, &bytesPerRow, &bitsPerPixel, &pixels);
        const double elapsed = nowSeconds() - start;
        if (result == 0)
            checksum += pixels[100 * bytesPerRow + 400];
        b->connection->unlockFrameBuffer();
        state.SetIterationTime(elapsed);
        if (result != 0) {
            state.SkipWithError("lockFrameBuffer failed");
            return;
        }
    }
    benchmark::DoNotOptimize(checksum);
}

void BM_RawShmGetImage(benchmark::State& state) {
    Bench* b = bench(static_cast<int>(state.range(0)));
    if (!b) {
        state.SkipWithError("server not available");
        return;
    }
    state.SetLabel(kServerNames[state.range(0)]);
    Display* display = XOpenDisplay(b->server.display().c_str());
    XShmSegmentInfo shm{};
    XImage* image = XShmCreateImage(display, DefaultVisual(display, 0), static_cast<unsigned>(DefaultDepth(display, 0)),
                                    ZPixmap, nullptr, &shm, static_cast<unsigned>(b->width),
                                    static_cast<unsigned>(b->height));
    shm.shmid = shmget(IPC_PRIVATE, static_cast<size_t>(image->bytes_per_line) * static_cast<size_t>(image->height),
                       IPC_CREAT | 0600);
    shm.shmaddr = image->data = static_cast<char*>(shmat(shm.shmid, nullptr, 0));
    shm.readOnly = False;
    XShmAttach(display, &shm);
    XSync(display, False);
    shmctl(shm.shmid, IPC_RMID, nullptr);
    bool ok = true;
    for (auto _ : state) {
        // Taken once the connection has told of the damage, as ours is (the connection fetches a
        // frame only once it knows of damage), so that both read a screen painted as long before.
        if (!b->paintAndWait(nullptr)) {
            state.SkipWithError("no damage notification");
            break;
        }
        const double start = nowSeconds();
        ok = ok && XShmGetImage(display, DefaultRootWindow(display), image, 0, 0, AllPlanes);
        state.SetIterationTime(nowSeconds() - start);
    }
    if (!ok)
        state.SkipWithError("XShmGetImage failed");
    XShmDetach(display, &shm);
    image->data = nullptr;
    XDestroyImage(image);
    shmdt(shm.shmaddr);
    XCloseDisplay(display);
}

void BM_DamageLatency(benchmark::State& state) {
    Bench* b = bench(0);
    if (!b) {
        state.SkipWithError("server not available");
        return;
    }
    double total = 0;
    int64_t runs = 0;
    for (auto _ : state) {
        decorrelate(runs);
        double latency = 0;
        if (!b->paintAndWait(&latency)) {
            state.SkipWithError("no damage notification");
            return;
        }
        state.SetIterationTime(latency);
        total += latency;
        ++runs;
    }
    state.counters["mean_ms"] = runs ? total / static_cast<double>(runs) * 1e3 : 0;
}

// The peer: a thread blocked in XNextEvent on a DAMAGE object of its own.
void BM_DamageLatencyBlockingLoop(benchmark::State& state) {
    Bench* b = bench(0);
    if (!b) {
        state.SkipWithError("server not available");
        return;
    }
    Display* display = XOpenDisplay(b->server.display().c_str());
    int eventBase = 0;
    int errorBase = 0;
    XDamageQueryExtension(display, &eventBase, &errorBase);
    int major = 1;
    int minor = 1;
    XDamageQueryVersion(display, &major, &minor);
    const Damage damage = XDamageCreate(display, DefaultRootWindow(display), XDamageReportRawRectangles);
    XSync(display, False);
    std::atomic<uint64_t> seen{0};
    std::atomic<double> lastTime{0};
    std::atomic<bool> stop{false};
    std::thread loop([&] {
        while (!stop.load()) {
            XEvent event;
            XNextEvent(display, &event);
            if (event.type == eventBase + XDamageNotify) {
                lastTime.store(nowSeconds());
                seen.fetch_add(1);
            }
        }
    });
    double total = 0;
    int64_t runs = 0;
    for (auto _ : state) {
        decorrelate(runs);
        const uint64_t before = seen.load();
        const double painted = b->paint();
        while (seen.load() == before && nowSeconds() < painted + 5)
            std::this_thread::yield();
        // The event may be read before the painter's round trip returns: no wait at all.
        const double latency = std::max(lastTime.load() - painted, 1e-9);
        state.SetIterationTime(latency);
        total += latency;
        ++runs;
    }
    state.counters["mean_ms"] = runs ? total / static_cast<double>(runs) * 1e3 : 0;
    stop.store(true);
    b->paint();  // one more event wakes the loop to see the stop
    loop.join();
    XDamageDestroy(display, damage);
    XCloseDisplay(display);
}

// CPU over 10 s of an idle desktop with one content observer registered (and one connection: the
// other server's is closed first): the process's, less the two floor loops that run beside it in
// the same window, and the connection's loop thread alone, as a share of a core and per pass. The
// loop's passes are counted by the floor with the round trip, whose pass has the same sleep and
// the same round trip.
void BM_IdleCpu(benchmark::State& state) {
    gBenches[1].reset();
    Bench* b = bench(0);
    if (!b) {
        state.SkipWithError("server not available");
        return;
    }
    Display* floorDisplay = XOpenDisplay(b->server.display().c_str());
    if (!floorDisplay) {
        state.SkipWithError("no display connection for the floor");
        return;
    }
    for (auto _ : state) {
        const double cpuStart = yBenchSelfCPUSeconds();
        const double loopStart = yBenchThreadsCpuNamed("X11 Events Loop");
        const double start = nowSeconds();
        YBenchIdleFloor wakeUp(0.01, YBenchIdleFloor::Wait::kSleep, nullptr);
        YBenchIdleFloor roundTrip(0.01, YBenchIdleFloor::Wait::kSleep, floorDisplay);
        YThread::sleepForTimeInterval(10.0);
        wakeUp.finish();
        roundTrip.finish();
        const double loop = yBenchThreadsCpuNamed("X11 Events Loop") - loopStart;
        const double elapsed = nowSeconds() - start;
        const double cpu = yBenchSelfCPUSeconds() - cpuStart - wakeUp.cpu() - roundTrip.cpu();
        const double passes = static_cast<double>(std::max<int64_t>(roundTrip.passes(), 1));
        state.SetIterationTime(elapsed);
        state.counters["cpu_percent_of_core"] = cpu / elapsed * 100;
        state.counters["loop_cpu_percent"] = loop / elapsed * 100;
        state.counters["loop_us_per_pass"] = loop / passes * 1e6;
        state.counters["floor_round_trip_us_per_pass"] = roundTrip.cpuPerPass() * 1e6;
        state.counters["floor_wake_up_us_per_pass"] = wakeUp.cpuPerPass() * 1e6;
    }
    XCloseDisplay(floorDisplay);
}

BENCHMARK(BM_LockFrameBuffer)->Arg(0)->Arg(1)->Iterations(200)->Repetitions(3)->UseManualTime()->Unit(benchmark::kMillisecond);
BENCHMARK(BM_RawShmGetImage)->Arg(0)->Arg(1)->Iterations(200)->Repetitions(3)->UseManualTime()->Unit(benchmark::kMillisecond);
BENCHMARK(BM_DamageLatency)->Iterations(100)->Repetitions(3)->UseManualTime()->Unit(benchmark::kMillisecond);
BENCHMARK(BM_DamageLatencyBlockingLoop)->Iterations(100)->Repetitions(3)->UseManualTime()->Unit(benchmark::kMillisecond);
BENCHMARK(BM_IdleCpu)->Iterations(1)->Repetitions(3)->UseManualTime()->Unit(benchmark::kMillisecond);

}  // namespace

int main(int argc, char** argv) {
    benchmark::Initialize(&argc, argv);
    if (benchmark::ReportUnrecognizedArguments(argc, argv))
        return 1;
    YBenchRatioReporter reporter("connection / raw Xlib");
    benchmark::RunSpecifiedBenchmarks(&reporter);
    for (int server = 0; server < 2; ++server) {
        // Appended piece by piece: GCC 12 warns falsely of an overlap on the chained form.
        std::string suffix = "/";
        suffix += std::to_string(server);
        suffix += "/iterations:200/repeats:3/manual_time";
        reporter.printRatio(kServerNames[server], "BM_LockFrameBuffer" + suffix, "BM_RawShmGetImage" + suffix);
    }
    reporter.printRatio("damage to notification", "BM_DamageLatency/iterations:100/repeats:3/manual_time",
                        "BM_DamageLatencyBlockingLoop/iterations:100/repeats:3/manual_time");
    const std::string idle = "BM_IdleCpu/iterations:1/repeats:3/manual_time";
    const double pass = reporter.counterMedian(idle, "loop_us_per_pass");
    if (pass >= 0) {
        std::printf("idle, one content observer: %.2f %% of a core (median of 3); target below 1\n",
                    reporter.counterMedian(idle, "cpu_percent_of_core"));
        std::printf("idle pass: loop %.1f us (%.2f %% of a core); floor %.1f us with the pointer round trip, "
                    "%.1f us for the wake-up alone; loop / floor = %.2f\n",
                    pass, reporter.counterMedian(idle, "loop_cpu_percent"),
                    reporter.counterMedian(idle, "floor_round_trip_us_per_pass"),
                    reporter.counterMedian(idle, "floor_wake_up_us_per_pass"),
                    pass / reporter.counterMedian(idle, "floor_round_trip_us_per_pass"));
    }
    gBenches[0].reset();
    gBenches[1].reset();
    benchmark::Shutdown();
    return 0;
}
