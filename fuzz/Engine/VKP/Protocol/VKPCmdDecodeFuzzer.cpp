// Decodes the input as one channel-zero record (the first byte picks the record type), and for
// every record that decodes: encode, decode again, encode again; both encodings must be equal.

#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <functional>

#include "Engine/VKP/Protocol/VKP.h"

namespace {

using Factory = YSmartPtr<VKPCmd> (*)();

template <class T>
YSmartPtr<VKPCmd> make() {
    return YSmartPtr<VKPCmd>(new T);
}

const Factory kFactories[] = {
    make<VKPCmdHello>,           make<VKPCmdStartRelay>,     make<VKPCmdRelayAnswer>,  make<VKPCmdStartEncryption>,
    make<VKPCmdEncryptionAnswer>, make<VKPCmdDispatcherAnswer>, make<VKPCmdIntent>,     make<VKPCmdAuthMethods>,
    make<VKPCmdAuthChoice>,      make<VKPCmdDHChallenge>,    make<VKPCmdDHResponse>,   make<VKPCmdAuthResult>,
    make<VKPCmdDHResponse2>,     make<VKPCmdClientInfo>,     make<VKPCmdServerInfo>,   make<VKPCmdSessionList>,
    make<VKPCmdSelectSession>,   make<VKPCmdSelectAnswer>,   make<VKPCmdOpenChannel>,  make<VKPCmdOpenAnswer>,
    make<VKPCmdCloseChannel>,    make<VKPCmdDisconnect>,     make<VKPCmdNetworkInfo>,  make<VKPCmdError>,
};

// Encodes the record; aborts when a decoded record does not encode.
YSmartPtr<YWriteByteBuffer> encodeOrDie(VKPCmd* record) {
    YSmartPtr<YWriteByteBuffer> writer = YWriteByteBuffer::writeByteBuffer();
    if (record->encode(writer) != kYResultOK)
        abort();
    return writer;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    if (size == 0)
        return 0;
    const Factory factory = kFactories[data[0] % (sizeof kFactories / sizeof kFactories[0])];
    YSmartPtr<VKPCmd> first = factory();
    YReadByteBuffer reader(data + 1, size - 1);
    if (first->decode(&reader) != kYResultOK)
        return 0;
    if (reader.position() > size - 1)
        abort();
    // A hello may carry numbers of more than three digits, which the encoder refuses (their text
    // would not be 15 bytes): nothing to compare then.
    if (VKPCmdHello* hello = yQuery<VKPCmdHello>(first.get())) {
        if (hello->major > 999 || hello->minor > 999 || hello->patch > 999)
            return 0;
    }
    YSmartPtr<YWriteByteBuffer> once = encodeOrDie(first);
    YSmartPtr<VKPCmd> second = factory();
    YReadByteBuffer again(once->bytes(), once->length());
    if (second->decode(&again) != kYResultOK || again.remaining() != 0)
        abort();
    YSmartPtr<YWriteByteBuffer> twice = encodeOrDie(second);
    if (once->length() != twice->length() ||
        (once->length() > 0 && std::memcmp(once->bytes(), twice->bytes(), once->length()) != 0))
        abort();
    return 0;
}
