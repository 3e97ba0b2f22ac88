#pragma once

// Helpers of the transport tests: an output stream that records what it is given (with a gate
// that holds writes back and an injected failure), a clock the test drives, and a parser of
// multichannel packets. Every wait here is bounded.

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <algorithm>
#include <cstring>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "Engine/VKP/VKPClock.h"
#include "foundation/Common/YReadByteBuffer.h"
#include "foundation/MStreamSocketInfo.h"
#include "foundation/YInputStream.h"
#include "foundation/YOutputStream.h"
#include "net/YSocket.h"

namespace vkpTest {

using Bytes = std::vector<uint8_t>;

// A clock the test sets; copies of clock() read the same value.
struct FakeClock {
    std::shared_ptr<std::atomic<int64_t>> now = std::make_shared<std::atomic<int64_t>>(1000);
    VKPClock clock() const {
        auto value = now;
        return [value] { return value->load(); };
    }
    void set(int64_t value) { now->store(value); }
};

Y_STATICS(CaptureOutputStream);

// Records every write; a gather write is recorded as one write of its pieces together. With the
// gate closed a write waits (the test sees it started) until the gate opens; failWith makes every
// later write answer the code. Made `socketLike`, it answers MStreamSocketInfo (with no socket), as
// a stream straight onto a socket does.
class CaptureOutputStream final
    : public YInheritsImplements1<YOutputStream, MStreamSocketInfo, CaptureOutputStream_statics::typeNameVal> {
public:
    explicit CaptureOutputStream(bool socketLike = false) : m_socketLike(socketLike) {}
    void* queryClass(const char* typeName) override {
        if (!m_socketLike && typeName == MStreamSocketInfo::typeNameVal)
            return nullptr;
        return YInheritsImplements1::queryClass(typeName);
    }
    YSmartPtr<YSocket> socket() override { return nullptr; }
    YResult writeGather(const YWritePiece* pieces, uint64_t count) override {
        Bytes joined;
        for (uint64_t i = 0; i < count; ++i) {
            const uint8_t* p = static_cast<const uint8_t*>(pieces[i].bytes);
            joined.insert(joined.end(), p, p + pieces[i].length);
        }
        return write(joined.data(), joined.size());
    }
    YResult write(const void* bytes, uint64_t length) override {
        std::unique_lock<std::mutex> hold(m_mutex);
        ++m_writesStarted;
        m_changed.notify_all();
        m_changed.wait(hold, [&] { return m_gateOpen || m_cancelled; });
        if (m_cancelled)
            return kYResultCancelled;
        if (m_failure < 0)
            return m_failure;
        const uint8_t* p = static_cast<const uint8_t*>(bytes);
        m_bytes.insert(m_bytes.end(), p, p + length);
        m_writes.push_back(length);
        m_changed.notify_all();
        return kYResultOK;
    }
    // Until setRoom, as the base: -7. Then as a socket with that much room: takes what fits (a
    // write of its own), -101 when nothing does. Writes that wait (write, writeGather) pass the
    // gate and never use the room.
    YResult writeWithoutWaiting(const YWritePiece* pieces, uint64_t count, uint64_t* accepted) override {
        *accepted = 0;
        std::lock_guard<std::mutex> hold(m_mutex);
        if (!m_hasRoom)
            return kYResultNotImplemented;
        if (m_cancelled)
            return kYResultCancelled;
        if (m_room == 0)
            return kYResultWouldBlockWrite;
        for (uint64_t i = 0; i < count && *accepted < m_room; ++i) {
            const uint8_t* p = static_cast<const uint8_t*>(pieces[i].bytes);
            const uint64_t take = std::min(pieces[i].length, m_room - *accepted);
            m_bytes.insert(m_bytes.end(), p, p + take);
            *accepted += take;
        }
        m_room -= *accepted;
        m_writes.push_back(*accepted);
        m_changed.notify_all();
        return kYResultOK;
    }
    void cancel() override {
        YOutputStream::cancel();
        std::lock_guard<std::mutex> hold(m_mutex);
        m_cancelled = true;
        m_changed.notify_all();
    }

    void setRoom(uint64_t bytes) {
        std::lock_guard<std::mutex> hold(m_mutex);
        m_hasRoom = true;
        m_room = bytes;
    }
    void closeGate() {
        std::lock_guard<std::mutex> hold(m_mutex);
        m_gateOpen = false;
    }
    void openGate() {
        std::lock_guard<std::mutex> hold(m_mutex);
        m_gateOpen = true;
        m_changed.notify_all();
    }
    void failWith(YResult code) {
        std::lock_guard<std::mutex> hold(m_mutex);
        m_failure = code;
    }
    // Waits at most 10 s until `count` writes have begun.
    bool waitForWritesStarted(uint64_t count) {
        std::unique_lock<std::mutex> hold(m_mutex);
        return m_changed.wait_for(hold, std::chrono::seconds(10), [&] { return m_writesStarted >= count; });
    }
    // Waits at most 10 s until `count` bytes were written.
    bool waitForLength(uint64_t count) {
        std::unique_lock<std::mutex> hold(m_mutex);
        return m_changed.wait_for(hold, std::chrono::seconds(10), [&] { return m_bytes.size() >= count; });
    }
    bool waitForWrites(uint64_t count) {
        std::unique_lock<std::mutex> hold(m_mutex);
        return m_changed.wait_for(hold, std::chrono::seconds(10), [&] { return m_writes.size() >= count; });
    }
    Bytes bytes() {
        std::lock_guard<std::mutex> hold(m_mutex);
        return m_bytes;
    }
    std::vector<uint64_t> writes() {
        std::lock_guard<std::mutex> hold(m_mutex);
        return m_writes;
    }

private:
    std::mutex m_mutex;
    std::condition_variable m_changed;
    Bytes m_bytes;
    std::vector<uint64_t> m_writes;
    uint64_t m_writesStarted = 0;
    bool m_gateOpen = true;
    bool m_cancelled = false;
    bool m_hasRoom = false;
    uint64_t m_room = 0;
    YResult m_failure = kYResultOK;
    const bool m_socketLike;
};

struct Packet {
    uint8_t type;
    int64_t channel;
    Bytes payload;
};

// Every whole packet of `bytes`, in order (types of 128 and above carry a timestamp).
inline std::vector<Packet> parsePackets(const Bytes& bytes) {
    std::vector<Packet> packets;
    YReadByteBuffer reader(bytes.data(), bytes.size());
    while (reader.remaining() > 0) {
        Packet packet;
        packet.type = *reader.currentBytes();
        int64_t timestamp = 0;
        int64_t length = 0;
        if (reader.setPosition(reader.position() + 1) < 0 || reader.readVarint(&packet.channel) < 0 ||
            (packet.type >= 128 && reader.readVarint(&timestamp) < 0) || reader.readVarint(&length) < 0 ||
            length < 0 || static_cast<uint64_t>(length) > reader.remaining()) {
            ADD_FAILURE() << "cut packet at " << reader.position();
            break;
        }
        packet.payload.assign(reader.currentBytes(), reader.currentBytes() + length);
        (void)reader.setPosition(reader.position() + static_cast<uint64_t>(length));
        packets.push_back(std::move(packet));
    }
    return packets;
}

// Appends the zigzag varint of the value.
inline void appendVarint(Bytes* out, int64_t value) {
    uint64_t u = (static_cast<uint64_t>(value) << 1) ^ static_cast<uint64_t>(value >> 63);
    while (u >= 0x80) {
        out->push_back(static_cast<uint8_t>(u | 0x80));
        u >>= 7;
    }
    out->push_back(static_cast<uint8_t>(u));
}

// [type][varint channel][varint timestamp when type >= 128][varint n][payload].
inline Bytes packet(uint8_t type, int64_t channel, const Bytes& payload, int64_t timestamp = 0) {
    Bytes out{type};
    appendVarint(&out, channel);
    if (type >= 128)
        appendVarint(&out, timestamp);
    appendVarint(&out, static_cast<int64_t>(payload.size()));
    out.insert(out.end(), payload.begin(), payload.end());
    return out;
}

inline Bytes le32s(std::initializer_list<uint32_t> values) {
    Bytes out;
    for (uint32_t v : values) {
        for (int i = 0; i < 4; ++i)
            out.push_back(static_cast<uint8_t>(v >> (8 * i)));
    }
    return out;
}

Y_STATICS(ChunkedInputStream);

// A stream over fixed bytes, handed out in pieces of the given sizes (cycled), with -102 before
// every piece. At a stall offset the stream has nothing until the next wait after the one that
// found it empty (so a read step with a time-out of 0 times out there once). -103 at the end.
class ChunkedInputStream final : public YInherits<YInputStream, ChunkedInputStream_statics::typeNameVal> {
public:
    ChunkedInputStream(Bytes bytes, std::vector<size_t> chunks, std::vector<size_t> stalls = {})
        : m_bytes(std::move(bytes)), m_chunks(std::move(chunks)), m_stalls(std::move(stalls)) {}

    using YInputStream::waitForData;
    YResult waitForData(double) override {
        if (isCancelled())
            return kYResultCancelled;
        if (stalledHere()) {
            m_stallDone.push_back(m_offset);
            return kYResultWouldBlockRead;
        }
        return m_offset < m_bytes.size() ? kYResultOK : kYResultEndOfStream;
    }
    YResult read(void* destination, uint64_t maxLength, uint64_t* outCount) override {
        if (outCount)
            *outCount = 0;
        if (m_offset >= m_bytes.size())
            return kYResultEndOfStream;
        if (stalledHere())
            return kYResultWouldBlockRead;
        m_gap = !m_gap;
        if (m_gap)
            return kYResultWouldBlockRead;
        size_t n = m_chunks.empty() ? m_bytes.size() : m_chunks[m_chunkIndex++ % m_chunks.size()];
        n = std::min<size_t>({n, m_bytes.size() - m_offset, static_cast<size_t>(maxLength)});
        // A stall point ends the piece before it.
        for (size_t stall : m_stalls) {
            if (stall > m_offset && stall < m_offset + n && !stallDone(stall))
                n = stall - m_offset;
        }
        std::memcpy(destination, m_bytes.data() + m_offset, n);
        m_offset += n;
        if (outCount)
            *outCount = n;
        return kYResultOK;
    }
    size_t offset() const { return m_offset; }

private:
    bool stallDone(size_t at) const {
        for (size_t done : m_stallDone)
            if (done == at)
                return true;
        return false;
    }
    bool stalledHere() const {
        for (size_t stall : m_stalls)
            if (stall == m_offset && !stallDone(stall))
                return true;
        return false;
    }

    Bytes m_bytes;
    std::vector<size_t> m_chunks;
    std::vector<size_t> m_stalls;
    std::vector<size_t> m_stallDone;
    size_t m_offset = 0;
    size_t m_chunkIndex = 0;
    bool m_gap = false;
};

// A command record in the fixed framing.
inline Bytes fixedRecord(uint16_t command, const Bytes& payload) {
    Bytes out(4 + payload.size());
    out[0] = static_cast<uint8_t>(command);
    out[1] = static_cast<uint8_t>(command >> 8);
    out[2] = static_cast<uint8_t>(payload.size());
    out[3] = static_cast<uint8_t>(payload.size() >> 8);
    std::copy(payload.begin(), payload.end(), out.begin() + 4);
    return out;
}

// A command record in the varint framing.
inline Bytes varintRecord(int64_t command, const Bytes& payload) {
    Bytes body;
    appendVarint(&body, command);
    body.insert(body.end(), payload.begin(), payload.end());
    Bytes out;
    appendVarint(&out, static_cast<int64_t>(body.size()));
    out.insert(out.end(), body.begin(), body.end());
    return out;
}

inline Bytes concat(std::initializer_list<Bytes> parts) {
    Bytes out;
    for (const Bytes& part : parts)
        out.insert(out.end(), part.begin(), part.end());
    return out;
}

inline std::string hexText(const uint8_t* bytes, uint64_t length) {
    static const char digits[] = "0123456789abcdef";
    std::string out;
    for (uint64_t i = 0; i < length; ++i) {
        out.push_back(digits[bytes[i] >> 4]);
        out.push_back(digits[bytes[i] & 15]);
    }
    return out;
}

}  // namespace vkpTest
