// Feeds the input as the byte stream a virtual-socket dispatcher reads frames from, with a
// listener on channel 0 (backlog 1), one on channel 1 (no limit) and one outgoing connection
// (id 1, waiting for its acceptance), then accepts and reads whatever the frames left behind. The
// reader must end with a code (-103 at the end of the input, -1 for a failing or error frame),
// and every frame the dispatcher wrote in answer must be whole and well formed. Everything runs on
// this thread: the reader's loop is called here and frames are written to memory as they are sent.
//
// Each input is read whole and again trickled in pieces of 1 to 7 bytes (for long inputs of no
// fewer bytes than keep the reads to about kMaxReads), with an empty read before every piece: where
// the pieces are cut must change nothing of what the reader ends with or delivers. The trickle cuts
// headers at every offset of a short input, hands payloads over piece by piece and waits between
// pieces, and a large payload still goes straight from the input into its channel's ring (that
// path depends on what the receive buffer holds, not on the piece size): one cut reading reaches
// the reader's paths for cut headers, split payloads and direct reads alike.
#include <algorithm>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <vector>

#include "foundation/YData.h"
#include "foundation/YDataInputStream.h"
#include "foundation/YDataOutputStream.h"
#include "fuzz/YFuzzKeptData.h"
#include "fuzz/YFuzzTrickleInputStream.h"
#include "net/YSocketAddress.h"
#include "net/YSocketDispatcherVirtual.h"
#include "net/YSocketVirtual.h"

namespace {

// Larger inputs could fill a channel's ring, where the reader waits for an application read.
constexpr size_t kMaxInput = 65536;
// About how many pieces the trickled reading cuts a long input into: each piece costs a read, an
// empty read and a wait, and more pieces only cut the same frames at more places.
constexpr size_t kMaxReads = 64;

void checkOrDie(bool ok) {
    if (!ok)
        std::abort();
}

// Walks the frames the dispatcher wrote: each must have a known type and a length that fits it.
void checkWrittenFrames(YData* data) {
    const uint8_t* bytes = static_cast<const uint8_t*>(data->bytes());
    const uint64_t length = data->length();
    uint64_t offset = 0;
    while (offset < length) {
        checkOrDie(length - offset >= YSocketDispatcherVirtual::kHeaderLength);
        const uint8_t type = bytes[offset];
        const uint16_t payload = static_cast<uint16_t>(bytes[offset + 3] | (bytes[offset + 4] << 8));
        checkOrDie(type <= kYVirtualFrameError);
        if (type == kYVirtualFrameConnectionRequest)
            checkOrDie(payload == 2);
        else if (type == kYVirtualFrameData)
            checkOrDie(payload >= 1 && payload <= YSocketDispatcherVirtual::kMaxDataPayload);
        else
            checkOrDie(payload == 0);
        offset += YSocketDispatcherVirtual::kHeaderLength;
        checkOrDie(length - offset >= payload);
        offset += payload;
    }
}

// What one reading of the input ended with and left behind. The storage is kept from reading to
// reading (clear keeps the capacity).
struct Outcome {
    YResult end = kYResultOK;
    int accepted = 0;
    std::vector<YResult> acceptedReads;
    std::vector<uint8_t> outgoingBytes;
    YResult outgoingEnd = kYResultOK;

    void clear() {
        end = kYResultOK;
        accepted = 0;
        acceptedReads.clear();
        outgoingBytes.clear();
        outgoingEnd = kYResultOK;
    }
    bool operator==(const Outcome& other) const {
        return end == other.end && accepted == other.accepted && acceptedReads == other.acceptedReads &&
               outgoingBytes == other.outgoingBytes && outgoingEnd == other.outgoingEnd;
    }
};

void readStream(YInputStream* input, Outcome* outcome) {
    // What the dispatcher writes, in one buffer for every reading that keeps its room.
    static YMutableData* written = yFuzzKeptData();
    written->setLength(0);
    YSmartPtr<YSocketDispatcherVirtual> dispatcher =
        YSocketDispatcherVirtual::dispatcherWithStreamsWritingInline(
            input, YDataOutputStream::outputStreamToData(written));
    checkOrDie(dispatcher);
    YSmartPtr<YSocketVirtual> zero = dispatcher->openSocket(0);
    YSmartPtr<YSocketVirtual> one = dispatcher->openSocket(1);
    checkOrDie(zero->listen(1) == kYResultOK && one->listen(-1) == kYResultOK);
    YSmartPtr<YSocketVirtual> outgoing = dispatcher->openUnboundSocket();
    checkOrDie(outgoing->connect(YSocketEndpoint::endpointWithIPv4(0, 5)) == kYResultWouldBlockWrite);

    outcome->clear();
    outcome->end = dispatcher->readerLoop();
    checkOrDie(outcome->end == kYResultEndOfStream || outcome->end == kYResultFail);
    checkOrDie(dispatcher->readerResult() == outcome->end);

    // What the frames left: queued requests and received bytes.
    uint8_t buffer[4096];
    for (YSocketVirtual* listener : {zero.get(), one.get()}) {
        YSmartPtr<YSocket> accepted;
        while (listener->accept(&accepted) == kYResultOK) {
            ++outcome->accepted;
            uint64_t count = 0;
            const YResult read = accepted->read(buffer, sizeof buffer, &count, nullptr);
            checkOrDie(read < 0);
            outcome->acceptedReads.push_back(read);
        }
    }
    for (;;) {
        uint64_t count = 0;
        outcome->outgoingEnd = outgoing->read(buffer, sizeof buffer, &count, nullptr);
        if (outcome->outgoingEnd != kYResultOK)
            break;
        checkOrDie(count > 0 && count <= sizeof buffer);
        outcome->outgoingBytes.insert(outcome->outgoingBytes.end(), buffer, buffer + count);
    }

    dispatcher->cancel();
    checkWrittenFrames(written);
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    if (size > kMaxInput)
        return 0;
    static Outcome whole, cut;
    readStream(YDataInputStream::inputStreamWithBytes(data, size), &whole);
    // (A data stream over no bytes at all answers -1 rather than the end.)
    if (size == 0)
        return 0;
    YSmartPtr<YFuzzTrickleInputStream> input(
        new YFuzzTrickleInputStream(data, size, std::max(size_t(1), size / kMaxReads)));
    readStream(input, &cut);
    checkOrDie(cut == whole);
    return 0;
}
