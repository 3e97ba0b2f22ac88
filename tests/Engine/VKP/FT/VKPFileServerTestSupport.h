#pragma once

// A file-transfer channel for the module tests: the module on a collecting channel stream, fed
// framed messages as the viewer sends them, with the answers parsed back.

#include <sys/stat.h>

#include <chrono>
#include <condition_variable>
#include <functional>
#include <mutex>
#include <string>
#include <vector>

#include "Engine/VKP/FT/VKPFileServer.h"
#include "Engine/VKP/MOutputStreamBufferInfo.h"
#include "Engine/VKP/Protocol/File/VKPFileMessage.h"
#include "foundation/YOutputStream.h"

namespace ftest {

using Bytes = std::vector<uint8_t>;

// The channel stream: collects every write under its own lock. With a hold set it reports that
// many bytes as queued (and what was written too, when it counts writes), so a send session waits
// for room until the hold is lifted.
Y_STATICS(CollectingStream);
class CollectingStream final
    : public YInheritsImplements1<YOutputStream, MOutputStreamBufferInfo, CollectingStream_statics::typeNameVal> {
public:
    YResult write(const void* bytes, uint64_t length) override {
        std::lock_guard<std::mutex> hold(m_lock);
        const uint8_t* p = static_cast<const uint8_t*>(bytes);
        m_bytes.insert(m_bytes.end(), p, p + length);
        m_changed.notify_all();
        return kYResultOK;
    }
    uint64_t bufferedBytes() override {
        std::lock_guard<std::mutex> hold(m_lock);
        ++m_bufferQueries;
        m_changed.notify_all();
        return m_hold + (m_countsWrites ? m_bytes.size() : 0);
    }
    void waitUntilBufferedBelow(uint64_t threshold, int64_t timeoutMicroseconds) override {
        std::unique_lock<std::mutex> hold(m_lock);
        m_changed.wait_for(hold, std::chrono::microseconds(timeoutMicroseconds), [&] {
            return m_hold + (m_countsWrites ? m_bytes.size() : 0) <= threshold;
        });
    }
    void setHold(uint64_t bytes) {
        std::lock_guard<std::mutex> hold(m_lock);
        m_hold = bytes;
        m_changed.notify_all();
    }
    // Every byte written counts as queued on top of the hold, as in a channel that never drains.
    void setCountsWrites(bool counts) {
        std::lock_guard<std::mutex> hold(m_lock);
        m_countsWrites = counts;
    }
    Bytes bytes() {
        std::lock_guard<std::mutex> hold(m_lock);
        return m_bytes;
    }
    // Waits (at most 60 s) until the predicate over the bytes holds; whether it did.
    bool waitFor(const std::function<bool(const Bytes&, int bufferQueries)>& predicate) {
        std::unique_lock<std::mutex> hold(m_lock);
        return m_changed.wait_for(hold, std::chrono::seconds(60), [&] { return predicate(m_bytes, m_bufferQueries); });
    }

private:
    std::mutex m_lock;
    std::condition_variable m_changed;
    Bytes m_bytes;
    uint64_t m_hold = 0;
    bool m_countsWrites = false;
    int m_bufferQueries = 0;
};

Y_STATICS(FixedShares);
class FixedShares final : public YInheritsImplements1<YObject, MVKPFileShareProvider, FixedShares_statics::typeNameVal> {
public:
    std::optional<std::vector<VKPFileServerShare>> fileShares() override { return shares; }
    std::optional<std::vector<VKPFileServerShare>> shares;
};

// One answer of the module.
struct Reply {
    uint8_t type = 0;
    int64_t id = 0;
    Bytes body;
    // Type 3.
    VKPFileMessageStatus status() const;
    template <class T>
    T as() const {
        T message;
        YReadByteBuffer reader(body.data(), body.size());
        EXPECT_EQ(message.readFrom(&reader), kYResultOK);
        message.requestId = id;
        return message;
    }
};

std::vector<Reply> parseReplies(const Bytes& stream);
Bytes encode(const VKPFileMessage& message);

class Channel {
public:
    Channel();
    ~Channel();
    // Frames and feeds one message as the viewer sends it.
    void send(const VKPFileMessage& message);
    void sendRaw(const Bytes& message);
    std::vector<Reply> replies() { return parseReplies(stream->bytes()); }
    // Waits until `count` answers have come in.
    std::vector<Reply> waitForReplies(size_t count);
    // Waits for an answer with this id that ends a task or session (status, stats with final,
    // finished).
    std::vector<Reply> waitForEnd(int64_t id);
    // The answers since the last call (or since the start).
    std::vector<Reply> take();
    void setShares(std::vector<VKPFileServerShare> shares);

    YSmartPtr<VKPFileServer> module;
    YSmartPtr<CollectingStream> stream;
    YSmartPtr<FixedShares> shares;
    std::vector<YResult> failures;

private:
    size_t m_taken = 0;
    YSmartPtr<YObject> m_sink;  // the failure selector's target, which it does not retain
};

// Shorthands for the requests.
template <class T>
T request(int64_t id) {
    T message;
    message.requestId = id;
    return message;
}

mode_t processUmask();
std::string readFile(const std::string& path);
bool exists(const std::string& path);
// The names in a folder, sorted; empty when it cannot be listed.
std::vector<std::string> names(const std::string& directory);

}  // namespace ftest
