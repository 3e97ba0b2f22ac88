// The video module beside x11vnc on one 1920x1080 Xvfb, each read over loopback TCP by a minimal
// viewer in this process:
// - ours: the process's X11 connection, the capture source and the module with YVS, or with
//   OpenH264 (video mode 0), read by a viewer of the video channel that acknowledges every frame
//   as soon as its FrameData is in;
// - x11vnc, started per case with -noshm (killed, it leaves its shared-memory segments behind),
//   read by an RFB 3.8 client that asks for ZRLE only, keeps one incremental update request
//   pending and skips each rectangle's zlib bytes without decoding them.
//
// Each case makes up to 200 changes (fewer when the case would pass about 60 s; the "changes"
// counter says how many), a 64x64 square or the whole screen in a colour never drawn before, each
// once the viewer has been silent for a while, so that nothing of the change before is in flight:
// - latency, from the return of the XSync after the drawing to the last byte of the frame that
//   carries it (the FrameMarker 0 closing the first frame after it) or of the update whose
//   rectangles, with those of the updates before it since the drawing, cover the changed area;
// - CPU per change over the same changes (the silent waits included): ours is the process's less
//   this bench's own two threads (the drawing one and the viewer's reader), x11vnc's is its utime
//   and stime. Xvfb's, which both make read the screen, is shown beside them.
// Idle: 10 s with nothing drawn, CPU of each side, and our encoder's calls: once the first frame
// is out every call of either encoder gives exactly one output, sent as one FrameData, so the
// viewer's count of FrameData is the count of calls. Ours is also split by thread: the video
// thread and the X11 connection's event loop, each beside a floor of its shape run in the same
// window (a 16 ms timed condition wait; a 0.01 s sleep with one pointer round trip).
//
// Options: the usual Google Benchmark flags; one repetition of each case unless they choose.

#include <X11/Xlib.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <poll.h>
#include <pthread.h>
#include <sys/resource.h>
#include <sys/socket.h>
#include <time.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <condition_variable>
#include <cstdio>
#include <cstring>
#include <dirent.h>
#include <fstream>
#include <functional>
#include <memory>
#include <mutex>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "Engine/VKP/Protocol/VKPChannelMessages.h"
#include "Engine/VKP/Protocol/Video/VKPVideo.h"
#include "Engine/VKP/Server/VKPChannelParams.h"
#include "Engine/VKP/Server/VKPServerParams.h"
#include "Engine/VKP/Server/VideoServer/VKPVideoServer.h"
#include "bench/YBenchCPU.h"
#include "bench/YBenchIdleFloor.h"
#include "bench/YBenchRatioReporter.h"
#include "foundation/YData.h"
#include "foundation/YRunLoop.h"
#include "media/MEncoderControls.h"
#include "media/YMediaTransform.h"
#include "modules/BinaryCoder/YBinaryDecoder.h"
#include "net/YSocket.h"
#include "net/YSocketAddress.h"
#include "net/YSocketOutputStream.h"
#include "tests/support/YTestChildProcess.h"
#include "tests/support/YTestXServer.h"

namespace {

constexpr int kWidth = 1920;
constexpr int kHeight = 1080;
constexpr int kChanges = 200;
constexpr double kCaseSeconds = 60;
// A viewer that has received nothing for this long has nothing of the change before in flight:
// both sides send what they have within a few frame periods.
constexpr double kQuiet = 0.12;
constexpr double kIdleSeconds = 10;
constexpr double kChangeTimeout = 5;
constexpr int64_t kChannel = 3;
constexpr uint32_t kBackground = 0x303030;

double now() {
    timespec t{};
    clock_gettime(CLOCK_MONOTONIC, &t);
    return static_cast<double>(t.tv_sec) + static_cast<double>(t.tv_nsec) / 1e9;
}

double seconds(const timeval& t) { return static_cast<double>(t.tv_sec) + static_cast<double>(t.tv_usec) / 1e6; }

double usage(int who) {
    rusage u{};
    getrusage(who, &u);
    return seconds(u.ru_utime) + seconds(u.ru_stime);
}

// CPU seconds of another thread of this process.
double threadCpu(pthread_t thread) {
    clockid_t clock{};
    timespec t{};
    if (pthread_getcpuclockid(thread, &clock) != 0 || clock_gettime(clock, &t) != 0)
        return 0;
    return static_cast<double>(t.tv_sec) + static_cast<double>(t.tv_nsec) / 1e9;
}

// utime + stime of process `pid` from /proc (clock ticks), in seconds; 0 when it cannot be read.
double processCpu(int pid) {
    std::ifstream file("/proc/" + std::to_string(pid) + "/stat");
    std::string text((std::istreambuf_iterator<char>(file)), std::istreambuf_iterator<char>());
    const size_t end = text.rfind(')');
    if (end == std::string::npos)
        return 0;
    // Fields after the name: state (3), ppid (4), ... utime (14), stime (15).
    std::istringstream fields(text.substr(end + 2));
    std::string field;
    double ticks = 0;
    for (int index = 3; index <= 15 && fields >> field; ++index)
        if (index >= 14)
            ticks += std::strtod(field.c_str(), nullptr);
    return ticks / static_cast<double>(sysconf(_SC_CLK_TCK));
}

// The pid of this process's child named `name`; 0 when there is none.
int childNamed(const std::string& name) {
    DIR* proc = opendir("/proc");
    int found = 0;
    for (dirent* entry; proc && !found && (entry = readdir(proc));) {
        const int pid = std::atoi(entry->d_name);
        if (pid <= 0)
            continue;
        std::ifstream file("/proc/" + std::to_string(pid) + "/stat");
        std::string text((std::istreambuf_iterator<char>(file)), std::istreambuf_iterator<char>());
        const size_t open = text.find('('), close = text.rfind(')');
        if (open == std::string::npos || close == std::string::npos || close + 4 > text.size())
            continue;
        if (text.substr(open + 1, close - open - 1) == name && std::atoi(text.c_str() + close + 4) == getpid())
            found = pid;
    }
    if (proc)
        closedir(proc);
    return found;
}

// The module's two busiest threads, for where our time goes.
const char* const kOurThreads[] = {"video server", "X11 Events Loop"};
const char* const kOurThreadCounters[] = {"video_thread", "x11_loop"};

struct Area {
    int x = 0, y = 0, width = 0, height = 0;
};

enum class Change { kSquare, kFullScreen };

// Where change `n` of a case draws: squares wander over the screen.
Area changeArea(Change change, int n) {
    if (change == Change::kFullScreen)
        return {0, 0, kWidth, kHeight};
    return {64 + (n * 389) % (kWidth - 192), 64 + (n * 211) % (kHeight - 192), 64, 64};
}

// The Xvfb of the whole run and this process's own client that draws on its root.
struct Desktop {
    ytest::XServer server;
    Display* painter = nullptr;
    GC gc{};
    int xvfb = 0;
    uint32_t drawn = 1;

    bool start() {
        if (!server.startXvfb({"-screen", "0", std::to_string(kWidth) + "x" + std::to_string(kHeight) + "x24"}))
            return false;
        server.exportDisplay();
        painter = XOpenDisplay(server.display().c_str());
        if (!painter)
            return false;
        gc = XCreateGC(painter, DefaultRootWindow(painter), 0, nullptr);
        xvfb = childNamed("Xvfb");
        clear();
        return true;
    }
    ~Desktop() {
        if (painter) {
            XFreeGC(painter, gc);
            XCloseDisplay(painter);
        }
    }

    // A colour not drawn before in this run (an odd multiplier permutes the 24-bit values), so
    // every pixel of a change differs from what it covers.
    uint32_t newColour() {
        uint32_t colour = 0;
        do
            colour = (drawn++ * 2654435761u) & 0xFFFFFF;
        while (colour == kBackground);
        return colour;
    }
    void fill(uint32_t colour, const Area& area) {
        XSetForeground(painter, gc, colour);
        XFillRectangle(painter, DefaultRootWindow(painter), gc, area.x, area.y, static_cast<unsigned>(area.width),
                       static_cast<unsigned>(area.height));
        XSync(painter, False);
    }
    void clear() { fill(kBackground, {0, 0, kWidth, kHeight}); }
    // A change: drawn, and done by the server when this returns.
    void draw(const Area& area) { fill(newColour(), area); }
};

Desktop* gDesktop = nullptr;

// What both viewers share: the connection, a buffered reader that notes when each read returned,
// and the watch over one change, which the reader thread marks covered. The owner calls
// stopReading before it destroys the viewer.
class Viewer {
public:
    Viewer() = default;
    Viewer(const Viewer&) = delete;
    Viewer& operator=(const Viewer&) = delete;
    virtual ~Viewer() {
        if (m_fd >= 0)
            ::close(m_fd);
    }

    void startReading() {
        m_thread = std::thread([this] {
            while (readMessage()) {
            }
            std::lock_guard<std::mutex> lock(m_mutex);
            m_ended = true;
            m_changed.notify_all();
        });
    }
    // Ends the reader (the peer's bytes after this are not read) and joins it.
    void stopReading() {
        if (m_fd >= 0)
            ::shutdown(m_fd, SHUT_RDWR);
        if (m_thread.joinable())
            m_thread.join();
    }

    // Watches `area` from here on; the frames or updates received before are not counted.
    void arm(const Area& area) {
        std::lock_guard<std::mutex> lock(m_mutex);
        m_area = area;
        m_mask.assign(static_cast<size_t>(area.width) * static_cast<size_t>(area.height), 0);
        m_uncovered = m_mask.size();
        m_armed = true;
    }
    // When the armed area was covered (at most `timeout` seconds from now); -1 when it was not.
    double waitCovered(double timeout) {
        std::unique_lock<std::mutex> lock(m_mutex);
        m_changed.wait_for(lock, std::chrono::duration<double>(timeout), [&] { return !m_armed || m_ended; });
        const bool covered = !m_armed;
        m_armed = false;
        return covered ? m_coveredAt : -1;
    }
    // Waits until nothing came for `quiet` seconds; false when that did not happen within `timeout`.
    bool waitQuiet(double quiet, double timeout) {
        const double deadline = now() + timeout;
        std::unique_lock<std::mutex> lock(m_mutex);
        for (;;) {
            const double silentUntil = m_lastActivity + quiet;
            const double at = now();
            if (at >= silentUntil || m_ended)
                return !m_ended;
            if (at >= deadline)
                return false;
            m_changed.wait_for(lock, std::chrono::duration<double>(std::min(silentUntil, deadline) - at));
        }
    }
    // Waits until `count` frames or updates have come in all.
    bool waitForDisplays(uint64_t count, double timeout) {
        std::unique_lock<std::mutex> lock(m_mutex);
        return m_changed.wait_for(lock, std::chrono::duration<double>(timeout),
                                  [&] { return m_displays >= count || m_ended; }) &&
               !m_ended;
    }
    uint64_t displays() {
        std::lock_guard<std::mutex> lock(m_mutex);
        return m_displays;
    }
    uint64_t bytesRead() const { return m_bytesRead.load(); }
    double readerCpu() { return threadCpu(m_thread.native_handle()); }

protected:
    // One message of the peer, read and handled on the reader thread; false at the end of the
    // connection or on bytes this viewer does not understand.
    virtual bool readMessage() = 0;

    bool readExact(void* out, size_t length) {
        uint8_t* to = static_cast<uint8_t*>(out);
        while (length > 0) {
            if (m_at == m_end && !fill())
                return false;
            const size_t n = std::min(length, m_end - m_at);
            if (to) {
                std::memcpy(to, m_buffer + m_at, n);
                to += n;
            }
            m_at += n;
            length -= n;
        }
        return true;
    }
    bool skip(size_t length) { return readExact(nullptr, length); }

    // A frame or an update is complete: its bytes came with the last read. `rects` are where it
    // changed the screen (null: all of it).
    void displayed(const Area* rects, size_t count) {
        std::lock_guard<std::mutex> lock(m_mutex);
        ++m_displays;
        m_lastActivity = now();
        if (m_armed) {
            if (!rects)
                m_uncovered = 0;
            for (size_t i = 0; i < count && m_uncovered > 0; ++i)
                cover(rects[i]);
            if (m_uncovered == 0) {
                m_coveredAt = m_lastRead;
                m_armed = false;
            }
        }
        m_changed.notify_all();
    }
    // Any other message: only the silence is broken.
    void noteActivity() {
        std::lock_guard<std::mutex> lock(m_mutex);
        m_lastActivity = now();
    }

    int m_fd = -1;

private:
    bool fill() {
        const ssize_t n = ::recv(m_fd, m_buffer, sizeof m_buffer, 0);
        if (n <= 0)
            return false;
        m_lastRead = now();
        m_bytesRead.fetch_add(static_cast<uint64_t>(n));
        m_at = 0;
        m_end = static_cast<size_t>(n);
        return true;
    }
    // Marks the part of `r` inside the watched area; under m_mutex.
    void cover(const Area& r) {
        const int left = std::max(r.x, m_area.x), right = std::min(r.x + r.width, m_area.x + m_area.width);
        const int top = std::max(r.y, m_area.y), bottom = std::min(r.y + r.height, m_area.y + m_area.height);
        for (int y = top; y < bottom; ++y) {
            uint8_t* row = m_mask.data() + static_cast<size_t>(y - m_area.y) * static_cast<size_t>(m_area.width);
            for (int x = left; x < right; ++x) {
                m_uncovered -= row[x - m_area.x] == 0;
                row[x - m_area.x] = 1;
            }
        }
    }

    std::thread m_thread;
    uint8_t m_buffer[1 << 16];
    size_t m_at = 0, m_end = 0;
    double m_lastRead = 0;  // reader thread only
    std::atomic<uint64_t> m_bytesRead{0};

    std::mutex m_mutex;  // guards everything below
    std::condition_variable m_changed;
    bool m_armed = false;
    bool m_ended = false;
    Area m_area;
    std::vector<uint8_t> m_mask;
    size_t m_uncovered = 0;
    double m_coveredAt = 0;
    double m_lastActivity = 0;
    uint64_t m_displays = 0;
};

// The viewer's messages on the video channel: the zigzag-varint length, then the record.
std::vector<uint8_t> framed(MDataCoding* message) {
    YSmartPtr<YMutableData> data;
    std::vector<uint8_t> out;
    if (vkpEncodeChannelMessage(message, &data) < 0)
        return out;
    for (uint64_t u = data->length() << 1;; u >>= 7) {
        out.push_back(static_cast<uint8_t>(u >= 0x80 ? (u & 0x7F) | 0x80 : u));
        if (u < 0x80)
            break;
    }
    const uint8_t* bytes = static_cast<const uint8_t*>(data->bytes());
    out.insert(out.end(), bytes, bytes + data->length());
    return out;
}

// Our viewer: cuts the channel's framing, answers every FrameData that asks for it with a FrameAck
// (handed to the module as the connection's reader would), and counts a frame at each FrameMarker 0.
class KiteViewer final : public Viewer {
public:
    KiteViewer(int fd, VKPVideoServer* module) : m_module(module) {
        m_fd = fd;
        YSmartPtr<VKPVideoMessageFrameAck> ack(new VKPVideoMessageFrameAck());
        m_ack = framed(ack.get());
    }
    uint64_t frameData() const { return m_frameData.load(); }

private:
    static constexpr uint64_t kMaxMessage = uint64_t{64} << 20;

    bool readMessage() override {
        uint64_t u = 0;
        for (int shift = 0;; shift += 7) {
            uint8_t byte = 0;
            if (shift > 63 || !readExact(&byte, 1))
                return false;
            u |= uint64_t{byte & 0x7Fu} << shift;
            if (!(byte & 0x80))
                break;
        }
        const uint64_t length = u >> 1;
        if ((u & 1) || length > kMaxMessage)
            return false;
        m_message.resize(length);
        if (!readExact(m_message.data(), length))
            return false;
        YBinaryDecoder decoder;
        uint8_t type = 0;
        if (decoder.parse(m_message.data(), length) < 0 || decoder.decodeUInt8(&type, 0, 0) < 0)
            return false;
        if (type == 7) {
            m_frameData.fetch_add(1);
            uint8_t ack = 0;
            if (decoder.decodeUInt8(&ack, 4, 0) >= 0 && ack)
                m_module->dataReceived(kChannel, m_ack.data(), m_ack.size());
        }
        int64_t marker = 1;
        if (type == 14 && decoder.decodeInt64(&marker, 1, 0) >= 0 && marker == 0)
            displayed(nullptr, 0);
        else
            noteActivity();
        return true;
    }

    VKPVideoServer* m_module;
    std::vector<uint8_t> m_ack;
    std::vector<uint8_t> m_message;
    std::atomic<uint64_t> m_frameData{0};
};

uint16_t be16(const uint8_t* p) { return static_cast<uint16_t>(p[0] << 8 | p[1]); }
uint32_t be32(const uint8_t* p) { return uint32_t{p[0]} << 24 | uint32_t{p[1]} << 16 | uint32_t{p[2]} << 8 | p[3]; }

// The RFB client: security type None, ZRLE only, one incremental request for the whole screen
// pending at all times (the next goes out as soon as an update is in).
class RfbViewer final : public Viewer {
public:
    explicit RfbViewer(int fd) { m_fd = fd; }

    // Version, security, initialisation and the encodings, on the calling thread; then the first
    // request (not incremental), answered with the whole screen.
    bool handshake() {
        uint8_t version[12];
        if (!readExact(version, 12) || std::memcmp(version, "RFB 003.", 8) != 0 || !send("RFB 003.008\n", 12))
            return false;
        uint8_t count = 0;
        if (!readExact(&count, 1) || count == 0)
            return false;
        uint8_t types[255];
        if (!readExact(types, count) || std::find(types, types + count, 1) == types + count)
            return false;
        const uint8_t none = 1, shared = 1;
        uint8_t result[4];
        if (!send(&none, 1) || !readExact(result, 4) || be32(result) != 0 || !send(&shared, 1))
            return false;
        uint8_t init[24];
        if (!readExact(init, 24) || !skip(be32(init + 20)))
            return false;
        m_width = be16(init);
        m_height = be16(init + 2);
        m_bytesPerPixel = init[4] / 8;
        const uint8_t encodings[] = {2, 0, 0, 1, 0, 0, 0, 16};
        return m_bytesPerPixel > 0 && send(encodings, sizeof encodings) && request(false);
    }

private:
    bool send(const void* bytes, size_t length) {
        return ::send(m_fd, bytes, length, MSG_NOSIGNAL) == static_cast<ssize_t>(length);
    }
    bool request(bool incremental) {
        const uint8_t message[] = {3,
                                   static_cast<uint8_t>(incremental),
                                   0,
                                   0,
                                   0,
                                   0,
                                   static_cast<uint8_t>(m_width >> 8),
                                   static_cast<uint8_t>(m_width),
                                   static_cast<uint8_t>(m_height >> 8),
                                   static_cast<uint8_t>(m_height)};
        return send(message, sizeof message);
    }

    bool readMessage() override {
        uint8_t type = 0;
        if (!readExact(&type, 1))
            return false;
        uint8_t header[7];
        switch (type) {
        case 0: {  // FramebufferUpdate
            if (!readExact(header, 3))
                return false;
            m_rects.clear();
            for (uint16_t i = 0, n = be16(header + 1); i < n; ++i) {
                uint8_t rect[12];
                if (!readExact(rect, 12))
                    return false;
                const Area area{be16(rect), be16(rect + 2), be16(rect + 4), be16(rect + 6)};
                const int32_t encoding = static_cast<int32_t>(be32(rect + 8));
                uint8_t length[4];
                if (encoding == -224)  // LastRect
                    break;
                if (encoding == 16) {
                    if (!readExact(length, 4) || !skip(be32(length)))
                        return false;
                } else if (encoding == 0) {
                    if (!skip(static_cast<size_t>(area.width) * static_cast<size_t>(area.height) * m_bytesPerPixel))
                        return false;
                } else if (encoding == 1) {
                    if (!skip(4))
                        return false;
                } else {
                    return false;
                }
                m_rects.push_back(area);
            }
            // The next request first: the update's time is that of its last read, already taken.
            if (!request(true))
                return false;
            displayed(m_rects.data(), m_rects.size());
            return true;
        }
        case 1:  // SetColourMapEntries
            if (!readExact(header, 5) || !skip(size_t{6} * be16(header + 3)))
                return false;
            break;
        case 2:  // Bell
            break;
        case 3:  // ServerCutText
            if (!readExact(header, 7) || !skip(be32(header + 3)))
                return false;
            break;
        default:
            return false;
        }
        noteActivity();
        return true;
    }

    int m_width = 0, m_height = 0;
    size_t m_bytesPerPixel = 0;
    std::vector<Area> m_rects;
};

// A connected loopback TCP pair: the descriptor accepted by `listener` for the client `socket`.
int connectLoopback(ytest::LoopbackListener* listener, YSmartPtr<YSocket>* socket) {
    *socket = YSocket::tcpSocket(kYSocketAddressFamilyIPv4);
    YSmartPtr<YSocketEndpoint> endpoint =
        YSocketEndpoint::endpointWithAddress(YSocketAddress::loopbackIPv4Address().get(), listener->port());
    if (!*socket || (*socket)->connectWithTimeout(endpoint.get(), 5.0) < 0 || (*socket)->setNoDelay() < 0)
        return -1;
    pollfd ready = {listener->fd(), POLLIN, 0};
    const int fd = ::poll(&ready, 1, 5000) == 1 ? ::accept(listener->fd(), nullptr, nullptr) : -1;
    const int on = 1;
    if (fd >= 0)
        (void)::setsockopt(fd, IPPROTO_TCP, TCP_NODELAY, &on, sizeof on);
    return fd;
}

// One side under test: its viewer, started, with the first frame in; the CPU the side has used.
class Side {
public:
    virtual ~Side() = default;
    virtual Viewer* viewer() = 0;
    virtual double cpu() = 0;
    virtual const char* failure() const { return m_failure; }

protected:
    const char* m_failure = nullptr;
};

// The module on channel 3 of a connection of its own, with the callback run loop on a thread.
class OurSide final : public Side {
public:
    explicit OurSide(bool h264) : m_loop(YRunLoop::newRunLoop()), m_params(new VKPServerParams()) {
        // As on a machine without an OpenCL driver: YVS runs on the processor from the start.
        m_params->disableOpenCL = true;
        YSmartPtr<YRunLoop> loop = m_loop;
        m_loopThread = std::thread([loop] { (void)loop->run(); });
        YSmartPtr<YSocket> socket;
        const int fd = m_listener.open() ? connectLoopback(&m_listener, &socket) : -1;
        if (fd < 0) {
            m_failure = "no loopback connection";
            return;
        }
        m_viewer = std::make_unique<KiteViewer>(fd, m_module.get());
        YSmartPtr<YData> parameters = YData::dataWithBytes("VIDEO1", 6);
        YSmartPtr<VKPChannelParams> channel(
            new VKPChannelParams(m_params.get(), kChannel, parameters.get(), nullptr, nullptr, m_loop.get()));
        if (!m_module->acceptChannel(kChannel, parameters.get()) || m_module->start(channel.get()) < 0) {
            m_failure = "the module did not start";
            return;
        }
        m_started = true;
        m_module->setChannelStream(YSocketOutputStream::outputStreamWithSocket(socket.get()).get());
        m_viewer->startReading();

        YSmartPtr<VKPVideoMessageClientInfo> info(new VKPVideoMessageClientInfo());
        info->formats = h264 ? std::vector<int64_t>{2, 1} : std::vector<int64_t>{1};
        info->maxH264Width = kWidth;
        info->maxH264Height = kHeight;
        info->cursorCacheSize = 8;
        YSmartPtr<VKPVideoMessageStartVideo> start(new VKPVideoMessageStartVideo());
        start->displayId = 0;
        start->sourceRect = {0, 0, kWidth, kHeight};
        start->destinationSize = {kWidth, kHeight};
        start->videoMode = h264 ? 0 : -1;
        for (MDataCoding* message : {static_cast<MDataCoding*>(info.get()), static_cast<MDataCoding*>(start.get())}) {
            const std::vector<uint8_t> bytes = framed(message);
            m_module->dataReceived(kChannel, bytes.data(), bytes.size());
        }
        if (!m_viewer->waitForDisplays(1, 30))
            m_failure = "no first frame";
        else if (h264 != isH264())
            m_failure = "the module chose another codec";
    }
    ~OurSide() override {
        if (m_started)
            m_module->stop();
        if (m_viewer)
            m_viewer->stopReading();
        m_loop->stop();
        m_loopThread.join();
    }

    Viewer* viewer() override { return m_viewer.get(); }
    KiteViewer* kiteViewer() { return m_viewer.get(); }
    // The process's CPU less the drawing thread's (this one) and the reader's.
    double cpu() override { return usage(RUSAGE_SELF) - usage(RUSAGE_THREAD) - m_viewer->readerCpu(); }

private:
    bool isH264() {
        YSmartPtr<YVideoEncoder> encoder = m_module->currentEncoder();
        return encoder && yQuery<MH264EncoderParams>(encoder.get()) != nullptr;
    }

    YSmartPtr<YRunLoop> m_loop;
    YSmartPtr<VKPServerParams> m_params;
    std::thread m_loopThread;
    ytest::LoopbackListener m_listener;
    YSmartPtr<VKPVideoServer> m_module{new VKPVideoServer()};
    std::unique_ptr<KiteViewer> m_viewer;
    bool m_started = false;
};

// x11vnc on the run's Xvfb, on a port found free just before.
class X11vncSide final : public Side {
public:
    X11vncSide() {
        int port = 0;
        {
            ytest::LoopbackListener probe;
            port = probe.open() ? probe.port() : 0;
        }
        // Its log goes to /dev/null; the shell gives x11vnc its own pid.
        if (!port ||
            !m_child.start({"/bin/sh", "-c", "exec \"$0\" \"$@\" 2>/dev/null", "x11vnc", "-display",
                            gDesktop->server.display(), "-localhost", "-rfbport", std::to_string(port), "-nopw",
                            "-shared", "-forever", "-noshm"}) ||
            m_child.waitForLine("PORT=", 30).empty()) {
            m_failure = "x11vnc did not listen";
            return;
        }
        sockaddr_in address{};
        address.sin_family = AF_INET;
        address.sin_port = htons(static_cast<uint16_t>(port));
        address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        const int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
        const int on = 1;
        if (fd < 0 || ::connect(fd, reinterpret_cast<sockaddr*>(&address), sizeof address) != 0 ||
            ::setsockopt(fd, IPPROTO_TCP, TCP_NODELAY, &on, sizeof on) != 0) {
            if (fd >= 0)
                ::close(fd);
            m_failure = "no connection to x11vnc";
            return;
        }
        m_viewer = std::make_unique<RfbViewer>(fd);
        if (!m_viewer->handshake()) {
            m_failure = "RFB handshake failed";
            return;
        }
        m_viewer->startReading();
        if (!m_viewer->waitForDisplays(1, 30))
            m_failure = "no first update";
    }
    ~X11vncSide() override {
        if (m_viewer)
            m_viewer->stopReading();
        m_child.stop();
    }

    Viewer* viewer() override { return m_viewer.get(); }
    double cpu() override { return processCpu(m_child.pid()); }

private:
    ytest::ChildProcess m_child;
    std::unique_ptr<RfbViewer> m_viewer;
};

enum class Peer { kYVS, kH264, kX11vnc };

std::unique_ptr<Side> startSide(Peer peer) {
    if (peer == Peer::kX11vnc)
        return std::make_unique<X11vncSide>();
    return std::make_unique<OurSide>(peer == Peer::kH264);
}

double percentile(std::vector<double> values, double fraction) {
    std::sort(values.begin(), values.end());
    const size_t index = std::min(values.size() - 1, static_cast<size_t>(fraction * static_cast<double>(values.size())));
    return values[index];
}

void BM_Changes(benchmark::State& state, Peer peer, Change change) {
    for (auto _ : state) {
        gDesktop->clear();
        std::unique_ptr<Side> side = startSide(peer);
        Viewer* viewer = side->viewer();
        if (side->failure() || !viewer->waitQuiet(kQuiet, 10)) {
            state.SkipWithError(side->failure() ? side->failure() : "the viewer did not fall silent");
            return;
        }
        std::vector<double> latencies;
        const double cpuBefore = side->cpu(), xvfbBefore = processCpu(gDesktop->xvfb), started = now();
        const uint64_t bytesBefore = viewer->bytesRead(), displaysBefore = viewer->displays();
        const bool ours = peer != Peer::kX11vnc;
        const double threadsBefore[2] = {yBenchThreadsCpuNamed(kOurThreads[0]), yBenchThreadsCpuNamed(kOurThreads[1])};
        for (int n = 0; n < kChanges && now() - started < kCaseSeconds; ++n) {
            // A pause of up to 10 ms more, so that the drawing falls anywhere in the polling
            // periods of either side.
            if (!viewer->waitQuiet(kQuiet + static_cast<double>((n * 37) % 100) / 10000.0, 10)) {
                state.SkipWithError("the viewer did not fall silent");
                return;
            }
            // The watch is armed before the drawing: a reply may come before the XSync returns.
            const Area area = changeArea(change, n);
            viewer->arm(area);
            gDesktop->draw(area);
            const double drawn = now();
            const double covered = viewer->waitCovered(kChangeTimeout);
            if (covered < 0) {
                state.SkipWithError("a change did not reach the viewer within 5 s");
                return;
            }
            latencies.push_back(std::max(covered - drawn, 0.0));
        }
        const double cpu = side->cpu() - cpuBefore, xvfb = processCpu(gDesktop->xvfb) - xvfbBefore;
        const double changes = static_cast<double>(latencies.size());
        const double median = percentile(latencies, 0.5);
        state.SetIterationTime(median);
        state.counters["changes"] = changes;
        state.counters["median_ms"] = median * 1e3;
        state.counters["p95_ms"] = percentile(latencies, 0.95) * 1e3;
        state.counters["cpu_ms_per_change"] = cpu / changes * 1e3;
        state.counters["xvfb_cpu_ms_per_change"] = xvfb / changes * 1e3;
        state.counters["kB_per_change"] = static_cast<double>(viewer->bytesRead() - bytesBefore) / changes / 1e3;
        state.counters["displays_per_change"] = static_cast<double>(viewer->displays() - displaysBefore) / changes;
        for (int i = 0; i < 2 && ours; ++i)
            state.counters[std::string(kOurThreadCounters[i]) + "_ms_per_change"] =
                (yBenchThreadsCpuNamed(kOurThreads[i]) - threadsBefore[i]) / changes * 1e3;
    }
}

void BM_Idle(benchmark::State& state, Peer peer) {
    for (auto _ : state) {
        gDesktop->clear();
        std::unique_ptr<Side> side = startSide(peer);
        Viewer* viewer = side->viewer();
        if (side->failure() || !viewer->waitQuiet(0.5, 20)) {
            state.SkipWithError(side->failure() ? side->failure() : "the viewer did not fall silent");
            return;
        }
        auto* ours = dynamic_cast<OurSide*>(side.get());
        const uint64_t framesBefore = ours ? ours->kiteViewer()->frameData() : 0;
        const uint64_t displaysBefore = viewer->displays();
        // Ours runs beside the floor of its two polling threads' shapes in the same window, on
        // threads whose CPU is taken out of ours: a 0.01 s sleep with one pointer round trip on a
        // display connection of its own, and a 16 ms timed condition wait.
        Display* floorDisplay = ours ? XOpenDisplay(gDesktop->server.display().c_str()) : nullptr;
        const double cpuBefore = side->cpu(), xvfbBefore = processCpu(gDesktop->xvfb), started = now();
        const double threadsBefore[2] = {yBenchThreadsCpuNamed(kOurThreads[0]), yBenchThreadsCpuNamed(kOurThreads[1])};
        std::unique_ptr<YBenchIdleFloor> floors[2];
        if (floorDisplay) {
            floors[0] = std::make_unique<YBenchIdleFloor>(0.016, YBenchIdleFloor::Wait::kConditionTimeout, nullptr);
            floors[1] = std::make_unique<YBenchIdleFloor>(0.01, YBenchIdleFloor::Wait::kSleep, floorDisplay);
        }
        std::this_thread::sleep_for(std::chrono::duration<double>(kIdleSeconds));
        double floorCpu[2] = {0, 0};
        for (int i = 0; i < 2 && floorDisplay; ++i) {
            floors[i]->finish();
            floorCpu[i] = floors[i]->cpu();
        }
        const double elapsed = now() - started;
        const double cpu = side->cpu() - cpuBefore - floorCpu[0] - floorCpu[1];
        const double xvfb = processCpu(gDesktop->xvfb) - xvfbBefore;
        if (floorDisplay)
            XCloseDisplay(floorDisplay);
        state.SetIterationTime(elapsed);
        state.counters["cpu_percent_of_core"] = cpu / elapsed * 100;
        state.counters["xvfb_cpu_percent_of_core"] = xvfb / elapsed * 100;
        state.counters["displays"] = static_cast<double>(viewer->displays() - displaysBefore);
        if (!ours)
            continue;
        state.counters["encoder_calls"] = static_cast<double>(ours->kiteViewer()->frameData() - framesBefore);
        for (int i = 0; i < 2; ++i) {
            state.counters[std::string(kOurThreadCounters[i]) + "_cpu_percent"] =
                (yBenchThreadsCpuNamed(kOurThreads[i]) - threadsBefore[i]) / elapsed * 100;
            state.counters[std::string(kOurThreadCounters[i]) + "_floor_cpu_percent"] = floorCpu[i] / elapsed * 100;
        }
    }
}

struct Case {
    const char* name;
    Peer peer;
};
const Case kPeers[] = {{"YVS", Peer::kYVS}, {"H264", Peer::kH264}, {"x11vnc", Peer::kX11vnc}};
const Case kOurs[] = {{"YVS", Peer::kYVS}, {"H264", Peer::kH264}};

std::string changesName(const char* peer, const char* change) {
    return std::string("BM_Changes/") + peer + "/" + change + "/iterations:1/manual_time";
}
std::string idleName(const char* peer) { return std::string("BM_Idle/") + peer + "/iterations:1/manual_time"; }

}  // namespace

int main(int argc, char** argv) {
    // The hardware encoders' search finds no VA-API driver here; libva would say so at every start.
    setenv("LIBVA_MESSAGING_LEVEL", "0", 1);
    Desktop desktop;
    if (!desktop.start()) {
        std::fprintf(stderr, "Xvfb did not start\n");
        return 1;
    }
    gDesktop = &desktop;
    for (const Case& side : kPeers) {
        const Peer peer = side.peer;
        benchmark::RegisterBenchmark((std::string("BM_Changes/") + side.name + "/square").c_str(),
                                     [peer](benchmark::State& state) { BM_Changes(state, peer, Change::kSquare); })
            ->Iterations(1)
            ->UseManualTime()
            ->Unit(benchmark::kMillisecond);
        benchmark::RegisterBenchmark((std::string("BM_Changes/") + side.name + "/full").c_str(),
                                     [peer](benchmark::State& state) { BM_Changes(state, peer, Change::kFullScreen); })
            ->Iterations(1)
            ->UseManualTime()
            ->Unit(benchmark::kMillisecond);
        benchmark::RegisterBenchmark((std::string("BM_Idle/") + side.name).c_str(),
                                     [peer](benchmark::State& state) { BM_Idle(state, peer); })
            ->Iterations(1)
            ->UseManualTime()
            ->Unit(benchmark::kMillisecond);
    }

    YBenchRatioReporter reporter("ours / x11vnc");
    // One repetition of each case by default: a case takes up to a minute.
    if (!reporter.run(argc, argv, 1))
        return 1;
    for (const Case& ours : kOurs) {
        const std::string codec = ours.name;
        for (const char* change : {"square", "full"}) {
            const std::string label = codec + ", " + (std::strcmp(change, "square") ? "full screen" : "64x64 square");
            reporter.printCounterRatio((label + ", median latency").c_str(), "median_ms", changesName(ours.name, change),
                                       changesName("x11vnc", change), "below 1");
            reporter.printCounterRatio((label + ", p95 latency").c_str(), "p95_ms", changesName(ours.name, change),
                                       changesName("x11vnc", change), "none");
            reporter.printCounterRatio((label + ", CPU per change").c_str(), "cpu_ms_per_change",
                                       changesName(ours.name, change), changesName("x11vnc", change),
                                       std::strcmp(change, "full") ? "none" : "at most 1");
        }
        reporter.printCounterRatio((codec + ", idle CPU").c_str(), "cpu_percent_of_core", idleName(ours.name),
                                   idleName("x11vnc"), "below 1");
        const double calls = reporter.counterMedian(idleName(ours.name), "encoder_calls");
        std::printf("%s, encoder calls while idle: %.0f; target 0\n", ours.name, calls);
        std::printf("%s, idle CPU of the video thread %.2f %%, of the X11 connection's event loop %.2f %% of a core\n",
                    ours.name, reporter.counterMedian(idleName(ours.name), "video_thread_cpu_percent"),
                    reporter.counterMedian(idleName(ours.name), "x11_loop_cpu_percent"));
        const double floors[2] = {reporter.counterMedian(idleName(ours.name), "video_thread_floor_cpu_percent"),
                                  reporter.counterMedian(idleName(ours.name), "x11_loop_floor_cpu_percent")};
        if (floors[0] >= 0)
            std::printf("%s, idle floor of the two threads' shapes: %.2f %% of a core (16 ms condition waits %.2f %%, "
                        "0.01 s sleeps with a pointer round trip %.2f %%); x11vnc %.2f %%\n",
                        ours.name, floors[0] + floors[1], floors[0], floors[1],
                        reporter.counterMedian(idleName("x11vnc"), "cpu_percent_of_core"));
        for (const char* change : {"square", "full"}) {
            const double count = reporter.counterMedian(changesName(ours.name, change), "changes");
            if (count >= 0 && count < kChanges)
                std::printf("%s, %s: %.0f changes in the %.0f s of the case, not %d\n", ours.name, change, count,
                            kCaseSeconds, kChanges);
        }
    }
    for (const char* change : {"square", "full"}) {
        const double count = reporter.counterMedian(changesName("x11vnc", change), "changes");
        if (count >= 0 && count < kChanges)
            std::printf("x11vnc, %s: %.0f changes in the %.0f s of the case, not %d\n", change, count, kCaseSeconds,
                        kChanges);
    }
    benchmark::Shutdown();
    return 0;
}
