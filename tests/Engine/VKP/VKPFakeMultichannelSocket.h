/*
 * Carries channel-numbered byte chunks over one end of a socket pair, with a plain function pair
 * for the test's raw end. Outgoing data goes through a per-channel stream, which cuts it into
 * frames and sends them under one lock shared by the socket's streams. Incoming bytes are drained
 * without blocking into a single buffer, from which each read hands out bytes of the frame at the
 * front. Waiting for input looks at that buffer first and polls the descriptor only when no chunk
 * can be delivered from it. Cancelling shuts the descriptor down, which also wakes a waiting poll.
 */
#pragma once

// A stand-in for a socket that multiplexes channels itself, until that socket exists: a YSocket
// over one end of a socket pair that is also MMultichannelSource, MMultichannelDest and
// MNetworkRateInfo. Its own framing on the pair is [u8 channel][u16 LE length][bytes]; the test
// speaks it on the other end.

#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cstring>
#include <mutex>
#include <vector>

#include "Engine/VKP/MMultichannelDest.h"
#include "Engine/VKP/MMultichannelSource.h"
#include "Engine/VKP/MNetworkRateInfo.h"
#include "foundation/YOutputStream.h"
#include "net/YSocket.h"

namespace vkpTest {

// Sends every byte on a blocking socket pair end; false on failure.
inline bool sendEvery(int fd, const uint8_t* bytes, size_t length) {
    while (length > 0) {
        // A send may take only part of the bytes, so the loop moves on by what was accepted.
        // MSG_NOSIGNAL turns a closed peer into an error return; without it SIGPIPE would end the
        // test process.
        const ssize_t sent = ::send(fd, bytes, length, MSG_NOSIGNAL);
        if (sent <= 0)
            return false;
        bytes += sent;
        length -= static_cast<size_t>(sent);
    }
    return true;
}

// Reads exactly n bytes from a blocking descriptor, waiting at most 10 s between pieces.
inline std::vector<uint8_t> receiveExactly(int fd, size_t n) {
    // A timeout, an end of stream or an error ends the loop early, so the result can be shorter
    // than n and the caller has to check its size.
    std::vector<uint8_t> out;
    while (out.size() < n) {
        pollfd entry{fd, POLLIN, 0};
        if (::poll(&entry, 1, 10000) <= 0)
            break;
        uint8_t chunk[4096];
        const ssize_t got = ::recv(fd, chunk, std::min(sizeof chunk, n - out.size()), 0);
        if (got <= 0)
            break;
        out.insert(out.end(), chunk, chunk + got);
    }
    return out;
}

// The length field has 16 bits, so callers pass at most 65,535 bytes. For 300 bytes (0x012C) on
// channel 3 the header is 03 2C 01.
inline std::vector<uint8_t> fakeFrame(uint8_t channel, const std::vector<uint8_t>& bytes) {
    std::vector<uint8_t> frame(3 + bytes.size());
    frame[0] = channel;
    frame[1] = static_cast<uint8_t>(bytes.size());
    frame[2] = static_cast<uint8_t>(bytes.size() >> 8);
    std::copy(bytes.begin(), bytes.end(), frame.begin() + 3);
    return frame;
}

Y_STATICS(VKPFakeSocketBase);
class VKPFakeSocketBase
    : public YInheritsImplements1<YSocket, MMultichannelSource, VKPFakeSocketBase_statics::typeNameVal> {};

class VKPFakeMultichannelSocket;

Y_STATICS(VKPFakeChannelStream);
// One channel's output stream: every write is one frame of that channel (pieces of at most
// 65,535 bytes).
class VKPFakeChannelStream final : public YInherits<YOutputStream, VKPFakeChannelStream_statics::typeNameVal> {
public:
    // Descriptor and mutex are borrowed from the socket, which has to outlive every write.
    VKPFakeChannelStream(int fd, std::mutex* sendLock, uint8_t channel)
        : m_fd(fd), m_sendLock(sendLock), m_channel(channel) {}
    YResult write(const void* bytes, uint64_t length) override {
        if (isCancelled())
            return kYResultCancelled;
        const uint8_t* p = static_cast<const uint8_t*>(bytes);
        // Held across all pieces, so a long write stays contiguous and no other channel's bytes
        // land between a header and its payload.
        std::lock_guard<std::mutex> hold(*m_sendLock);
        // The body runs once even for length 0, which sends a bare header. 70,000 bytes go out as
        // frames of 65,535 and 4,465.
        do {
            const size_t piece = length > 65535 ? 65535 : static_cast<size_t>(length);
            const std::vector<uint8_t> frame = fakeFrame(m_channel, std::vector<uint8_t>(p, p + piece));
            if (!sendEvery(m_fd, frame.data(), frame.size()))
                return kYResultConnectionReset;
            p += piece;
            length -= piece;
        } while (length > 0);
        return kYResultOK;
    }

private:
    int m_fd;
    std::mutex* m_sendLock;
    uint8_t m_channel;
};

Y_STATICS(VKPFakeMultichannelSocket);
class VKPFakeMultichannelSocket final : public YInheritsImplements2<VKPFakeSocketBase,
                                                                    MMultichannelDest,
                                                                    MNetworkRateInfo,
                                                                    VKPFakeMultichannelSocket_statics::typeNameVal> {
public:
    // Takes the descriptor (closed with the object); reads never block.
    explicit VKPFakeMultichannelSocket(int fd) : m_fd(fd) {}
    ~VKPFakeMultichannelSocket() override { ::close(m_fd); }

    // --- MMultichannelSource --------------------------------------------------------------------
    YResult readChannelData(int64_t* outChannel, void* buffer, uint64_t capacity, uint64_t* outCount) override {
        std::lock_guard<std::mutex> hold(m_receiveLock);
        fill();
        // End of stream is reported only once nothing more can be delivered; bytes buffered before
        // the peer closed are still handed out first.
        if (m_received.size() < 3)
            return m_ended ? kYResultEndOfStream : kYResultWouldBlockRead;
        const size_t length = m_received[1] | (m_received[2] << 8);
        const size_t held = m_received.size() - 3;
        // A header whose payload has not arrived yet must wait, but a frame of length 0 passes
        // through and yields a count of 0.
        if (held == 0 && length > 0)
            return m_ended ? kYResultEndOfStream : kYResultWouldBlockRead;
        // A frame need not be complete to be read. With length 300, 120 bytes held and capacity
        // 100, this read returns 100 bytes.
        size_t n = std::min<size_t>({length, held, static_cast<size_t>(capacity)});
        *outChannel = m_received[0];
        std::memcpy(buffer, m_received.data() + 3, n);
        *outCount = n;
        // The rest of a frame stays as a frame of its own.
        const size_t left = length - n;
        m_received.erase(m_received.begin() + 3, m_received.begin() + 3 + static_cast<std::ptrdiff_t>(n));
        if (left == 0) {
            m_received.erase(m_received.begin(), m_received.begin() + 3);
        } else {
            // The channel byte stays in place and only the length shrinks: after 100 of 300 bytes
            // the header says 200, so bytes still to arrive are counted correctly.
            m_received[1] = static_cast<uint8_t>(left);
            m_received[2] = static_cast<uint8_t>(left >> 8);
        }
        return kYResultOK;
    }

    // --- MMultichannelDest ----------------------------------------------------------------------
    YSmartPtr<YOutputStream> streamForChannel(int64_t channel) override {
        // Repeated calls for a channel return the same stream. This lock is separate from the send
        // lock, so a lookup doesn't wait behind a blocked send.
        std::lock_guard<std::mutex> hold(m_streamsLock);
        for (auto& [number, stream] : m_streams) {
            if (number == channel)
                return stream;
        }
        YSmartPtr<YOutputStream> stream(new VKPFakeChannelStream(m_fd, &m_sendLock, static_cast<uint8_t>(channel)));
        m_streams.emplace_back(channel, stream);
        return stream;
    }
    YResult sendTimedMessage(int64_t channel, const void* bytes, uint64_t length, double) override {
        return streamForChannel(channel)->write(bytes, length);
    }

    // --- MNetworkRateInfo -----------------------------------------------------------------------
    YNetworkRate networkRateInfo() override { return {1234, 5678, 0, 42}; }

    // --- YSocket: the waits the socket streams use; the rest is not needed here -----------------
    YResult pollReadWithTimeout(double seconds) override {
        {
            // A chunk already buffered is there to read.
            std::lock_guard<std::mutex> hold(m_receiveLock);
            // Mirrors what readChannelData can deliver: a payload byte or an empty frame. A lone
            // header announcing bytes falls through to the poll. The lock is released before
            // polling, which may block for long.
            if (m_received.size() > 3 || (m_received.size() == 3 && m_received[1] == 0 && m_received[2] == 0))
                return kYResultOK;
        }
        pollfd entry{m_fd, POLLIN, 0};
        // Negative seconds wait without limit; fractions are cut to whole milliseconds, so 0.25
        // becomes 250.
        const int ready = ::poll(&entry, 1, seconds < 0 ? -1 : static_cast<int>(seconds * 1000));
        // Checked before the poll result, because the shutdown in cancel makes the descriptor look
        // readable.
        if (m_cancelled)
            return kYResultCancelled;
        return ready > 0 ? kYResultOK : kYResultWouldBlockRead;
    }
    YResult receiveFrom(void*, uint64_t, uint64_t*, YSmartPtr<YSocketEndpoint>*) override {
        return kYResultWouldBlockRead;
    }
    YResult sendTo(const void*, uint64_t, uint64_t*, YSocketEndpoint*) override { return kYResultNotImplemented; }
    void cancel() override {
        // Set before the shutdown, so a poll woken by it already sees the flag.
        m_cancelled = true;
        ::shutdown(m_fd, SHUT_RDWR);
    }
    YResult bind(YSocketEndpoint*) override { return kYResultNotImplemented; }
    YResult connect(YSocketEndpoint*) override { return kYResultNotImplemented; }
    YResult connectWithTimeout(YSocketEndpoint*, double) override { return kYResultNotImplemented; }
    YResult connectAsync(YRunLoop*, YSocketEndpoint*, YSocketConnectCompletion*, const char*) override {
        return kYResultNotImplemented;
    }
    void cancelConnectAsync() override {}
    YResult waitWritable(double) override { return kYResultOK; }
    YResult pollWriteWithTimeout(double) override { return kYResultOK; }
    YResult waitReadWrite(bool*, bool*, double) override { return kYResultNotImplemented; }
    YSmartPtr<YSocketEndpoint> localEndpoint() override { return nullptr; }
    YSmartPtr<YSocketEndpoint> peerEndpoint() override { return nullptr; }
    int32_t nativeHandle() override { return m_fd; }

private:
    // Takes what the pair has now into the receive buffer.
    void fill() {
        // The caller holds m_receiveLock. MSG_DONTWAIT applies to this call alone, leaving the
        // descriptor's mode unchanged for sends.
        uint8_t chunk[4096];
        for (;;) {
            const ssize_t n = ::recv(m_fd, chunk, sizeof chunk, MSG_DONTWAIT);
            if (n > 0) {
                m_received.insert(m_received.end(), chunk, chunk + n);
                continue;
            }
            if (n == 0)
                m_ended = true;
            return;
        }
    }

    int m_fd;
    std::atomic<bool> m_cancelled{false};
    std::mutex m_receiveLock;
    // Starts at a frame header whenever m_receiveLock is free; partial reads rewrite that header
    // to keep this true.
    std::vector<uint8_t> m_received;
    bool m_ended = false;
    std::mutex m_sendLock;
    std::mutex m_streamsLock;
    std::vector<std::pair<int64_t, YSmartPtr<YOutputStream>>> m_streams;
};

}  // namespace vkpTest
