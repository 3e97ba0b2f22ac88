// Feeds the input module a channel stream: the first byte chooses observe mode (bit 0) and whether
// positions go through a display manager that was never stored (bit 1), the rest is the stream of
// framed messages. Each message reaches the injector at most once (a Unicode message once per
// character of its text); in observe mode nothing is injected and every reply is an Error.

#include <cstdint>
#include <cstdlib>
#include <cstring>

#include "Engine/VKP/Protocol/Input/VKPInput.h"
#include "Engine/VKP/Protocol/VKPChannelMessages.h"
#include "Engine/VKP/Server/InputServer/VKPInputServer.h"
#include "Engine/VKP/Server/VKPChannelParams.h"
#include "Engine/VKP/Server/VKPServerParams.h"
#include "foundation/YDataOutputStream.h"
#include "platform/linux/winsrv/YSystemEventInjection.h"

namespace {

Y_STATICS(FuzzInjector);

class FuzzInjector final : public YInheritsImplements1<YObject, MSystemEventInjection, FuzzInjector_statics::typeNameVal> {
public:
    YResult mouseEvent(uint32_t buttons, int32_t, double, double, double, double, double) override {
        if (buttons > 0xFF)
            abort();
        return count();
    }
    YResult scroll(int32_t, double, double, double, double) override { return count(); }
    YResult keyEvent(uint32_t, uint32_t, bool) override { return count(); }
    YResult typeUnicodeChar(YString* character) override {
        if (!character || !character->UTF8String())
            abort();
        return count();
    }
    YPoint pointerPosition() override { return {0, 0}; }
    void releaseAll() override {}
    YResult tabletPointEvent(const YTabletPoint*) override { return count(); }
    YResult tabletProximityEvent(const YTabletProximity*) override { return count(); }

    uint64_t calls = 0;

private:
    YResult count() {
        ++calls;
        return 0;
    }
};

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    if (size < 1)
        return 0;
    const bool observe = data[0] & 1;
    YSmartPtr<FuzzInjector> injector(new FuzzInjector());
    YSmartPtr<VKPServerParams> params(new VKPServerParams());
    params->eventInjection = injector.get();
    params->observeMode = observe;
    params->setUsesDisplayManager((data[0] & 2) != 0);
    YSmartPtr<YMutableData> sent = YMutableData::data();
    {
        YSmartPtr<VKPInputServer> module(new VKPInputServer());
        YSmartPtr<YData> tag = YData::dataWithBytes("INPUT", 5);
        YSmartPtr<VKPChannelParams> channel(new VKPChannelParams(params.get(), 1, tag.get(), nullptr, nullptr, nullptr));
        if (!module->acceptChannel(1, tag.get()) || module->start(channel.get()) != 0)
            abort();
        module->setMaxMessageLength(4096);
        module->setChannelStream(YDataOutputStream::outputStreamToData(sent));
        module->dataReceived(1, data + 1, size - 1);
    }
    // No more calls than bytes: each injected event takes at least one byte of the stream.
    if (injector->calls > size || (observe && injector->calls != 0))
        abort();
    // The replies are whole messages of the channel; in observe mode Errors or capabilities.
    const auto* p = static_cast<const uint8_t*>(sent->bytes());
    uint64_t at = 0;
    while (at < sent->length()) {
        uint64_t u = 0;
        int shift = 0;
        while (at < sent->length() && (p[at] & 0x80) && shift < 63) {
            u |= uint64_t{p[at++] & 0x7Fu} << shift;
            shift += 7;
        }
        if (at >= sent->length())
            abort();
        u |= uint64_t{p[at++]} << shift;
        const uint64_t length = u >> 1;
        if (length > sent->length() - at)
            abort();
        YSmartPtr<MDataCoding> reply;
        if (vkpDecodeChannelMessage(kVKPChannelInput, p + at, length, &reply) < 0)
            abort();
        if (!yQuery<VKPInputMessageError>(reply.get()) && !yQuery<VKPInputMessageServerCaps>(reply.get()))
            abort();
        at += length;
    }
    return 0;
}
