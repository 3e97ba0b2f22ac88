// Decodes the input as one file-transfer message (type byte, request id, body) with the class of
// its type; a first byte of 0xFF decodes the rest as a bare attribute block instead. Whatever
// decodes is encoded, decoded and encoded again: both encodings must be equal.

#include <cstdint>
#include <vector>

#include "Engine/VKP/Protocol/File/VKPFileMessage.h"
#include "fuzz/YFuzzCheck.h"

namespace {

std::vector<uint8_t> bytesOf(YWriteByteBuffer& writer) {
    return std::vector<uint8_t>(writer.bytes(), writer.bytes() + writer.length());
}

void attributeBlock(const uint8_t* data, size_t size) {
    YReadByteBuffer reader(data, size);
    VKPFileAttributes first;
    if (VKPFileProto::decodeAttributes(&reader, &first) != kYResultOK)
        return;
    YWriteByteBuffer once;
    yFuzzCheck(VKPFileProto::encodeAttributes(first, &once) == kYResultOK);
    const std::vector<uint8_t> onceBytes = bytesOf(once);
    YReadByteBuffer again(onceBytes.data(), onceBytes.size());
    VKPFileAttributes second;
    yFuzzCheck(VKPFileProto::decodeAttributes(&again, &second) == kYResultOK);
    YWriteByteBuffer twice;
    yFuzzCheck(VKPFileProto::encodeAttributes(second, &twice) == kYResultOK);
    yFuzzCheck(bytesOf(twice) == onceBytes);
}

std::unique_ptr<VKPFileMessage> decode(const uint8_t* data, size_t size) {
    uint8_t type = 0;
    int64_t id = 0;
    YReadByteBuffer body(nullptr, 0);
    vkpFileReadHeader(data, size, &type, &id, &body);
    std::unique_ptr<VKPFileMessage> message = vkpFileMessageForType(type);
    if (!message)
        return nullptr;
    message->requestId = id;
    if (message->readFrom(&body) != kYResultOK)
        return nullptr;
    yFuzzCheck(body.position() <= body.length());
    return message;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    if (size > 0 && data[0] == 0xFF) {
        attributeBlock(data + 1, size - 1);
        return 0;
    }
    std::unique_ptr<VKPFileMessage> first = decode(data, size);
    if (!first)
        return 0;
    YWriteByteBuffer once;
    yFuzzCheck(vkpFileEncodeMessage(*first, &once) == kYResultOK);
    const std::vector<uint8_t> onceBytes = bytesOf(once);
    std::unique_ptr<VKPFileMessage> second = decode(onceBytes.data(), onceBytes.size());
    yFuzzCheck(second != nullptr);
    YWriteByteBuffer twice;
    yFuzzCheck(vkpFileEncodeMessage(*second, &twice) == kYResultOK);
    yFuzzCheck(bytesOf(twice) == onceBytes);
    return 0;
}
