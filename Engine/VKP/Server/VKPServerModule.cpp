#include "Engine/VKP/Server/VKPServerModule.h"

#include <cstring>

#include "foundation/Common/YReadByteBuffer.h"
#include "foundation/Common/YWriteByteBuffer.h"
#include "foundation/YData.h"
#include "foundation/YLocker.h"
#include "foundation/YLogger.h"
#include "foundation/YOutputStream.h"
#include "foundation/YString.h"

namespace {

constexpr char kTag[] = "VKPServerModule";
constexpr int32_t kLogDebug = 3;
constexpr char kDecodingFailed[] = "decoding message failed";

}  // namespace

VKPServerModule::VKPServerModule() : m_buffer(YMutableData::data()) {
    m_buffer->setKeepCapacity();
}

VKPServerModule::~VKPServerModule() = default;

YResult VKPServerModule::handleMessage(const uint8_t*, uint64_t) {
    return kYResultNotImplemented;
}

void VKPServerModule::setChannelStream(YOutputStream* stream) {
    YLocker lock(&m_mutex);
    m_channelStream = stream;
}

uint64_t VKPServerModule::bufferedLength() {
    YLocker lock(&m_mutex);
    return m_buffer->length();
}

bool VKPServerModule::parametersStartWithTag(YData* parameters, const char* tag) {
    const size_t n = std::strlen(tag);
    return parameters && parameters->length() >= n && std::memcmp(parameters->bytes(), tag, n) == 0;
}

void VKPServerModule::sendMessageData(const void* bytes, uint64_t length) {
    YSmartPtr<YOutputStream> stream;
    {
        YLocker lock(&m_mutex);
        stream = m_channelStream;
    }
    if (!stream)
        return;
    uint8_t prefix[YWriteByteBuffer::kMaxVarintLength];
    // Zigzag base-128 of the length (below 2^63 for any real buffer).
    uint64_t u = length << 1;
    size_t n = 0;
    while (u >= 0x80) {
        prefix[n++] = static_cast<uint8_t>(u | 0x80);
        u >>= 7;
    }
    prefix[n++] = static_cast<uint8_t>(u);
    (void)stream->write(prefix, n);
    (void)stream->write(bytes, length);
}

void VKPServerModule::dataReceived(int64_t, const uint8_t* bytes, uint64_t length) {
    YLocker lock(&m_mutex);
    if (m_broken || length == 0)
        return;
    // The common case takes messages straight from the received run; only an incomplete tail is
    // buffered. Once something is buffered, the run is appended and the buffer is cut instead.
    YSmartPtr<YMutableData> buffer = m_buffer;
    if (buffer->length() == 0) {
        const uint64_t used = handleMessages(bytes, length);
        if (!m_broken && used < length)
            buffer->appendBytes(bytes + used, length - used);
        return;
    }
    buffer->appendBytes(bytes, length);
    const uint64_t used = handleMessages(buffer->mutableBytes(), buffer->length());
    if (m_broken)
        buffer->setLength(0);
    else if (used > 0)
        buffer->removeBytesInRange(0, used);
}

uint64_t VKPServerModule::handleMessages(const uint8_t* bytes, uint64_t length) {
    YReadByteBuffer reader(bytes, length);
    while (reader.remaining() > 0) {
        const uint64_t start = reader.position();
        int64_t announced = 0;
        YResult result = reader.readVarint(&announced);
        if (result == kYResultInsufficientData)
            return start;
        if (result < 0) {
            logMessage(kTag, this, kLogDebug, "read varint failed");
            m_broken = true;
            reportFailure(result, "read varint failed");
            return length;
        }
        if (announced < 0 || static_cast<uint64_t>(announced) > m_maxMessageLength) {
            logMessage(kTag, this, kLogDebug, "message length %lld over the cap of %llu",
                       static_cast<long long>(announced), static_cast<unsigned long long>(m_maxMessageLength));
            m_broken = true;
            reportFailure(kYResultOverflow, kDecodingFailed);
            return length;
        }
        const uint64_t messageLength = static_cast<uint64_t>(announced);
        if (reader.remaining() < messageLength)
            return start;
        result = handleMessage(reader.currentBytes(), messageLength);
        if (result < 0) {
            logMessage(kTag, this, kLogDebug, kDecodingFailed);
            reportFailure(result, kDecodingFailed);
        }
        (void)reader.setPosition(reader.position() + messageLength);
    }
    return reader.position();
}

void VKPServerModule::reportFailure(YResult code, const char* text) {
    // Selectors may drop the protocol server's reference to this module.
    YSmartPtr<VKPServerModule> self(this);
    m_onModuleFailure.performAll(self, YResultValue(code), YString::stringWithUTF8String(text));
}
