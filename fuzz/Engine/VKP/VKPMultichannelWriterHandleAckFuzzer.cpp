// Drives a multichannel writer's acknowledgement handling with an arbitrary sequence: each
// operation is one byte, then its arguments. 0: a data packet of n (next byte) + 1 bytes sent at
// the current clock; 1: an acknowledgement (next 12 bytes); 2: the clock moves by the next two
// bytes of microseconds. Round trip, rate and history must stay within their bounds.

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <cstdlib>
#include <memory>
#include <mutex>
#include <thread>

#include "Engine/VKP/VKPMultichannelDest.h"
#include "Engine/VKP/VKPMultichannelWriter.h"
#include "foundation/YOutputStream.h"

namespace {

Y_STATICS(VKPFuzzDiscardStream);

// Drops every byte and counts the writes, so that the target sleeps until the writer thread has
// written instead of spinning for it.
class VKPFuzzDiscardStream final : public YInherits<YOutputStream, VKPFuzzDiscardStream_statics::typeNameVal> {
public:
    YResult write(const void*, uint64_t) override {
        {
            std::lock_guard<std::mutex> hold(m_mutex);
            ++m_writes;
        }
        m_written.notify_all();
        return isCancelled() ? kYResultCancelled : kYResultOK;
    }
    uint64_t writes() {
        std::lock_guard<std::mutex> hold(m_mutex);
        return m_writes;
    }
    // Until a write after the first `seen` ones (ten seconds at most: a stuck writer shows in the
    // totals checked after).
    void waitForWriteAfter(uint64_t seen) {
        std::unique_lock<std::mutex> hold(m_mutex);
        m_written.wait_for(hold, std::chrono::seconds(10), [&] { return m_writes > seen; });
    }

private:
    std::mutex m_mutex;
    std::condition_variable m_written;
    uint64_t m_writes = 0;
};

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    auto now = std::make_shared<std::atomic<int64_t>>(1000);
    YSmartPtr<VKPFuzzDiscardStream> output(new VKPFuzzDiscardStream);
    YSmartPtr<VKPMultichannelWriter> writer(new VKPMultichannelWriter(output.get()));
    writer->setClock([now] { return now->load(); });
    writer->setSendHistoryEnabled(true);
    writer->start();
    YSmartPtr<VKPMultichannelDest> stream = writer->channelStream(1);
    uint8_t payload[256] = {};
    uint64_t written = 0;
    size_t i = 0;
    while (i < size) {
        const uint8_t op = data[i++] % 3;
        if (op == 0 && i < size) {
            const uint64_t length = data[i++] + 1u;
            const uint64_t seen = output->writes();
            if (stream->write(payload, length) != kYResultOK)
                abort();
            written += length;
            output->waitForWriteAfter(seen);
            // The total counts the packet in the same step that adds its history entry, just
            // after the write.
            for (int spin = 0; spin < 10000000 && writer->totalWritten() != static_cast<int64_t>(written); ++spin)
                std::this_thread::yield();
        } else if (op == 1 && i + 12 <= size) {
            writer->handleAck(data + i);
            i += 12;
        } else if (op == 2 && i + 2 <= size) {
            now->fetch_add(data[i] | (data[i + 1] << 8));
            i += 2;
        } else {
            break;
        }
        const YNetworkRate rate = writer->networkRateInfo();
        if (rate.roundTripTime < 0 || rate.rate < 0 || writer->historyCount() > VKPMultichannelWriter::kMaxHistoryEntries)
            abort();
    }
    writer->cancel();
    writer->join();
    return 0;
}
