// Opens the input as a recording file and, when the reader takes it, plays it to its end on a
// clock that every pacing wait advances (no sleeping). A refused file must leave the reader without
// a stream; a taken one must dispatch only recorded packets.

#include <cstdint>
#include <cstdlib>
#include <memory>

#include "Engine/VKP/MVKPTransportCallback.h"
#include "Engine/VKP/Protocol/VKP.h"
#include "Engine/VKP/VKPTransportSrc.h"
#include "foundation/YData.h"
#include "foundation/YDataInputStream.h"
#include "foundation/YDictionary.h"

namespace {

Y_STATICS(VKPPlaybackFuzzEvents);

class VKPPlaybackFuzzEvents final
    : public YInheritsImplements1<YObject, MVKPTransportCallback, VKPPlaybackFuzzEvents_statics::typeNameVal> {
public:
    explicit VKPPlaybackFuzzEvents(VKPTransportSrc* reader) : m_reader(reader) {}

    void dataReceived(int64_t, const uint8_t*, uint64_t) override {}
    void live() { abort(); }
    void liveValue(int64_t) { abort(); }
    void end() { m_reader->stop(); }

private:
    VKPTransportSrc* m_reader;
};

// Waits a file may ask for before the run is cut short: each is 0.1 s of its clock at most.
constexpr int kMaxWaits = 1000;

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    YSmartPtr<VKPTransportSrc> reader(new VKPTransportSrc(nullptr, nullptr, nullptr));
    YSmartPtr<VKPPlaybackFuzzEvents> events(new VKPPlaybackFuzzEvents(reader));
    // Live control packets in a file are never dispatched.
    reader->onNetInfoRequest().add(ySelector(events.get(), &VKPPlaybackFuzzEvents::liveValue));
    reader->onAuthResult().add(ySelector(events.get(), &VKPPlaybackFuzzEvents::liveValue));
    reader->onLocalSAS().add(ySelector(events.get(), &VKPPlaybackFuzzEvents::live));
    reader->onCurtainModeQuery().add(ySelector(events.get(), &VKPPlaybackFuzzEvents::live));
    reader->onRecordedEnd().add(ySelector(events.get(), &VKPPlaybackFuzzEvents::end));
    reader->addChannelHandler(1, events, nullptr);
    auto now = std::make_shared<int64_t>(1);
    auto waits = std::make_shared<int>(0);
    reader->setClock([now] { return *now; });
    VKPTransportSrc* raw = reader.get();
    reader->setPlaybackWait([now, waits, raw](double seconds) {
        if (++*waits > kMaxWaits || seconds < 0) {
            raw->stop();
            return;
        }
        *now += static_cast<int64_t>(seconds * 1e6) + 1;
    });
    YSmartPtr<YData> file = YData::dataWithBytes(data, size);
    VKPCmdHello version;
    YSmartPtr<YDictionary> info;
    const YResult opened = reader->openPlayback(YDataInputStream::inputStreamWithData(file.get()), &version, &info);
    if (opened < 0) {
        if (opened != -10143 || info)
            abort();
        // Untouched: no stream to read.
        if (reader->readStep(0.0) >= 0)
            abort();
        return 0;
    }
    if (!info)
        abort();
    for (size_t step = 0; step < size + 16; ++step) {
        if (reader->readStep(0.0) < 0 || reader->state() == kVKPTransportSrcStopped)
            break;
    }
    reader->stop();
    return 0;
}
