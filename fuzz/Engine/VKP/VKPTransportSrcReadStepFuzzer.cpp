// Feeds the input to a transport reader in pieces, as command records or as multichannel packets.
// The first byte picks the mode (bits 0-1: fixed records, varint records, packets with fixed
// records, packets with varint records) and the piece size (bits 2-7, plus 1). The read steps run
// until one fails; the same input read in one piece must deliver the same events and end alike.

#include <cstdint>
#include <cstdlib>
#include <string>

#include "Engine/VKP/MVKPTransportCallback.h"
#include "Engine/VKP/VKPTransportSrc.h"
#include "foundation/YData.h"
#include "foundation/YDictionary.h"
#include "foundation/YString.h"
#include "fuzz/YFuzzChunkedInputStream.h"

namespace {

Y_STATICS(VKPFuzzEvents);

class VKPFuzzEvents final
    : public YInheritsImplements1<YObject, MVKPTransportCallback, VKPFuzzEvents_statics::typeNameVal> {
public:
    explicit VKPFuzzEvents(VKPTransportSrc* reader) : m_reader(reader) {}

    void command(int32_t command, const uint8_t* payload, uint64_t length) {
        events += 'C';
        events += std::to_string(command);
        events += ':';
        events.append(reinterpret_cast<const char*>(payload), length);
        lastData.clear();
    }
    void dataReceived(int64_t channel, const uint8_t* bytes, uint64_t length) override {
        // Runs of one channel are joined: how they are cut depends on the reads.
        std::string tag(1, 'D');
        tag += std::to_string(channel);
        tag += ':';
        if (lastData != tag)
            events += tag;
        events.append(reinterpret_cast<const char*>(bytes), length);
        lastData = tag;
    }
    void control(int64_t value) {
        events += 'K';
        events += std::to_string(value);
        lastData.clear();
    }
    void askAuth(int64_t method, YSmartPtr<YDictionary> dictionary) { control(method * 2 + (dictionary ? 1 : 0)); }
    void lockRequest(bool flag, YSmartPtr<YString> text) { control(flag ? 1 : 0); (void)text; }
    void end() {
        events += "E";
        // The end of a recording pauses the reader for good.
        m_reader->stop();
    }

    std::string events;
    std::string lastData;

private:
    VKPTransportSrc* m_reader;
};

std::string run(const uint8_t* data, size_t size, size_t piece, int mode, YResult* end) {
    YSmartPtr<VKPTransportSrc> reader(new VKPTransportSrc(nullptr, nullptr, nullptr));
    YSmartPtr<VKPFuzzEvents> events(new VKPFuzzEvents(reader));
    reader->onCommand().add(ySelector(events.get(), &VKPFuzzEvents::command));
    reader->onNetInfoRequest().add(ySelector(events.get(), &VKPFuzzEvents::control));
    reader->onAuthResult().add(ySelector(events.get(), &VKPFuzzEvents::control));
    reader->onAskAuthRequest().add(ySelector(events.get(), &VKPFuzzEvents::askAuth));
    reader->onLockScreenRequest().add(ySelector(events.get(), &VKPFuzzEvents::lockRequest));
    reader->onRecordedChannelClose().add(ySelector(events.get(), &VKPFuzzEvents::control));
    reader->onRecordedEnd().add(ySelector(events.get(), &VKPFuzzEvents::end));
    for (int64_t channel = 1; channel <= 4; ++channel)
        reader->addChannelHandler(channel, events, nullptr);
    YSmartPtr<YFuzzChunkedInputStream> input(new YFuzzChunkedInputStream(data, size, piece));
    reader->replaceInputStream(input);
    if (mode & 1)
        reader->switchToVarintFraming();
    if (mode & 2)
        reader->startMultichannel();
    *end = kYResultOK;
    for (size_t step = 0; step < 4 * size + 16; ++step) {
        *end = reader->readStep(0.0);
        if (*end < 0)
            break;
    }
    reader->stop();
    return events->events;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    if (size == 0)
        return 0;
    const int mode = data[0] & 3;
    const size_t piece = (data[0] >> 2) + 1;
    YResult pieceEnd = 0;
    YResult wholeEnd = 0;
    const std::string inPieces = run(data + 1, size - 1, piece, mode, &pieceEnd);
    const std::string whole = run(data + 1, size - 1, size, mode, &wholeEnd);
    if (inPieces != whole || pieceEnd != wholeEnd)
        abort();
    return 0;
}
