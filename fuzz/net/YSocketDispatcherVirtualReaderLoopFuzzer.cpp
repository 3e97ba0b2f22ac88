// Feeds the input as the byte stream a virtual-socket dispatcher reads frames from, with a
// listener on channel 0 (backlog 1), one on channel 1 (no limit) and one outgoing connection
// (id 1, waiting for its acceptance), then accepts and reads whatever the frames left behind. The
// reader must end with a code (-103 at the end of the input, -1 for a malformed or error frame),
// and every frame the dispatcher wrote in answer must be well formed (the last one may be cut off
// by the cancel at the end).
#include <cstdint>
#include <cstdlib>
#include <vector>

#include "foundation/YData.h"
#include "foundation/YDataInputStream.h"
#include "foundation/YDataOutputStream.h"
#include "net/YSocketAddress.h"
#include "net/YSocketDispatcherVirtual.h"
#include "net/YSocketVirtual.h"

namespace {

// Larger inputs could fill a channel's ring, where the reader waits for an application read.
constexpr size_t kMaxInput = 65536;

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
        // Cancel drops what the writer thread had not sent yet, so the last frame may be cut.
        if (length - offset < YSocketDispatcherVirtual::kHeaderLength)
            return;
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
        if (length - offset < payload)
            return;
        offset += payload;
    }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    if (size > kMaxInput)
        return 0;
    YSmartPtr<YMutableData> written = YMutableData::data();
    YSmartPtr<YSocketDispatcherVirtual> dispatcher = YSocketDispatcherVirtual::dispatcherWithStreams(
        YDataInputStream::inputStreamWithBytes(data, size), YDataOutputStream::outputStreamToData(written));
    checkOrDie(dispatcher);
    YSmartPtr<YSocketVirtual> zero = dispatcher->openSocket(0);
    YSmartPtr<YSocketVirtual> one = dispatcher->openSocket(1);
    checkOrDie(zero->listen(1) == kYResultOK && one->listen(-1) == kYResultOK);
    YSmartPtr<YSocketVirtual> outgoing = dispatcher->openUnboundSocket();
    checkOrDie(outgoing->connect(YSocketEndpoint::endpointWithIPv4(0, 5)) == kYResultWouldBlockWrite);

    const YResult end = dispatcher->readerLoop();
    checkOrDie(end == kYResultEndOfStream || end == kYResultFail);
    checkOrDie(dispatcher->readerResult() == end);

    // What the frames left: queued requests and received bytes.
    std::vector<uint8_t> buffer(4096);
    for (YSocketVirtual* listener : {zero.get(), one.get()}) {
        YSmartPtr<YSocket> accepted;
        while (listener->accept(&accepted) == kYResultOK) {
            uint64_t count = 0;
            checkOrDie(accepted->read(buffer.data(), buffer.size(), &count, nullptr) < 0);
        }
    }
    uint64_t count = 0;
    while (outgoing->read(buffer.data(), buffer.size(), &count, nullptr) == kYResultOK)
        checkOrDie(count > 0 && count <= buffer.size());

    // Cancel joins the writer thread, after which the written data has no other user.
    dispatcher->cancel();
    checkWrittenFrames(written);
    return 0;
}
