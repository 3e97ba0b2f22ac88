// Drives a multichannel writer's acknowledgement handling with an arbitrary sequence: each
// operation is one byte, then its arguments. 0: a data packet of n (next byte) + 1 bytes sent at
// the current clock; 1: an acknowledgement (next 12 bytes); 2: the clock moves by the next two
// bytes of microseconds. Round trip, rate and history must stay within their bounds.

#include <atomic>
#include <cstdint>
#include <cstdlib>
#include <memory>
#include <thread>

#include "Engine/VKP/VKPMultichannelDest.h"
#include "Engine/VKP/VKPMultichannelWriter.h"
#include "foundation/YOutputStream.h"

namespace {

Y_STATICS(VKPFuzzDiscardStream);

class VKPFuzzDiscardStream final : public YInherits<YOutputStream, VKPFuzzDiscardStream_statics::typeNameVal> {
public:
    YResult write(const void*, uint64_t) override { return isCancelled() ? kYResultCancelled : kYResultOK; }
};

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    auto now = std::make_shared<std::atomic<int64_t>>(1000);
    YSmartPtr<VKPMultichannelWriter> writer(new VKPMultichannelWriter(new VKPFuzzDiscardStream));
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
            if (stream->write(payload, length) != kYResultOK)
                abort();
            written += length;
            // The total counts the packet in the same step that adds its history entry.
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
