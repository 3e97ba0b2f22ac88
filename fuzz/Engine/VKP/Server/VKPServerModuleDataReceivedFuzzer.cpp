// Feeds a channel stream to the test echo module in pieces: the first byte picks the channel
// (modulo 3), the second seeds the piece sizes (1 to 64 bytes, empty pieces included), the rest is
// the stream. What the module sends back and the failures it reports must equal what one
// delivery of the whole stream gives, and after a resynchronisation failure nothing stays
// buffered.

#include <cstdint>
#include <cstdlib>
#include <vector>

#include "foundation/YDataOutputStream.h"
#include "tests/Engine/VKP/Server/VKPServerModuleEcho.h"

namespace {

Y_STATICS(FuzzFailureCounter);

class FuzzFailureCounter final : public YInherits<YObject, FuzzFailureCounter_statics::typeNameVal> {
public:
    void onFailure(YSmartPtr<VKPServerModule>, YResultValue code, YSmartPtr<YString>) { codes.push_back(code); }
    std::vector<YResult> codes;
};

struct Run {
    YSmartPtr<VKPServerModuleEcho> module{new VKPServerModuleEcho()};
    YSmartPtr<YMutableData> sent = YMutableData::data();
    YSmartPtr<FuzzFailureCounter> failures{new FuzzFailureCounter()};

    explicit Run(const char* tag) {
        if (!module->acceptChannel(1, YData::dataWithBytes(tag, std::strlen(tag))))
            abort();
        // Small messages only: the cap's path is reached without large inputs.
        module->setMaxMessageLength(4096);
        module->setChannelStream(YDataOutputStream::outputStreamToData(sent));
        module->onModuleFailure().add(ySelector(failures.get(), &FuzzFailureCounter::onFailure).get());
    }
    ~Run() { module->onModuleFailure().removeAll(); }
};

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    if (size < 2)
        return 0;
    static const char* const kTags[] = {"ECHOVIDEO", "ECHOINPUT", "ECHOCLIPBOARD"};
    const char* tag = kTags[data[0] % 3];
    uint32_t seed = data[1] * 2654435761u + 1;
    const uint8_t* stream = data + 2;
    const size_t length = size - 2;

    Run whole(tag);
    whole.module->dataReceived(1, stream, length);

    Run pieces(tag);
    size_t at = 0;
    while (at < length) {
        seed = seed * 1103515245u + 12345u;
        size_t piece = (seed >> 16) % 65;
        if (piece > length - at)
            piece = length - at;
        pieces.module->dataReceived(1, stream + at, piece);
        at += piece;
    }
    if (whole.sent->length() != pieces.sent->length() ||
        (whole.sent->length() > 0 &&
         std::memcmp(whole.sent->bytes(), pieces.sent->bytes(), whole.sent->length()) != 0) ||
        whole.failures->codes != pieces.failures->codes ||
        whole.module->bufferedLength() != pieces.module->bufferedLength() ||
        whole.module->handled != pieces.module->handled)
        abort();
    return 0;
}
