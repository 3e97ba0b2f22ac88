// Decodes the input as one channel message: the first byte picks the channel (bits 5-7, modulo 4)
// and the type (bits 0-4, written as key 0), the rest follows as the other fields. Every message
// that decodes is encoded, decoded and encoded again; both encodings must be equal. Clipboard
// dictionaries are written in their enumeration order, which may differ between two dictionaries
// of the same entries, so for them only the lengths are compared.

#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <vector>

#include "Engine/VKP/Protocol/Clipboard/VKPClipboard.h"
#include "Engine/VKP/Protocol/VKPChannelMessages.h"
#include "foundation/YLogger.h"

namespace {

YSmartPtr<YMutableData> encodeOrDie(MDataCoding* message) {
    YSmartPtr<YMutableData> out;
    if (vkpEncodeChannelMessage(message, &out) != kYResultOK)
        abort();
    return out;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    if (size == 0)
        return 0;
    const VKPChannelKind channel = static_cast<VKPChannelKind>((data[0] >> 5) % 4);
    const uint8_t type = data[0] & 31;
    std::vector<uint8_t> message = {0x00, static_cast<uint8_t>(type << 1)};
    message.insert(message.end(), data + 1, data + size);
    YSmartPtr<MDataCoding> first;
    if (vkpDecodeChannelMessage(channel, message.data(), message.size(), &first) != kYResultOK)
        return 0;
    YSmartPtr<YMutableData> once = encodeOrDie(first);
    YSmartPtr<MDataCoding> second;
    if (vkpDecodeChannelMessage(channel, once->bytes(), once->length(), &second) != kYResultOK)
        abort();
    YSmartPtr<YMutableData> twice = encodeOrDie(second);
    if (once->length() != twice->length())
        abort();
    const bool ordered = !yQuery<VKPClipboardMessage>(first.get()) || type == VKPClipboardMessageStatus::kType;
    if (ordered && std::memcmp(once->bytes(), twice->bytes(), once->length()) != 0)
        abort();
    return 0;
}
