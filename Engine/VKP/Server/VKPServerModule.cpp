#include "Engine/VKP/Server/VKPServerModule.h"

#include <algorithm>
#include <cstring>
#include <utility>

#include "Engine/VKP/VKPWirePrivate.h"
#include "foundation/Common/YReadByteBuffer.h"
#include "foundation/YAssert.h"
#include "foundation/YData.h"
#include "foundation/YLocker.h"
#include "foundation/YLogger.h"
#include "foundation/YOutputStream.h"
#include "foundation/YString.h"

namespace {

constexpr char kVKPServerModuleTag[] = "VKPServerModule";
constexpr int32_t kVKPServerModuleLogDebug = 3;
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
    YSmartPtr<YOutputStream> previous;  // released after the lock
    YLocker lock(&m_streamMutex);
    previous = std::exchange(m_channelStream, YSmartPtr<YOutputStream>(stream));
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
    const YWritePiece piece{bytes, length};
    sendMessagePieces(&piece, 1);
}

void VKPServerModule::sendMessagePieces(const YWritePiece* pieces, size_t count) {
    Y_ASSERT(count <= kMaxMessagePieces);
    count = std::min(count, kMaxMessagePieces);
    YSmartPtr<YOutputStream> stream;
    {
        YLocker lock(&m_streamMutex);
        stream = m_channelStream;
    }
    if (!stream)
        return;
    uint64_t length = 0;
    for (size_t i = 0; i < count; ++i)
        length += pieces[i].length;
    uint8_t prefix[kVKPMaxVarintLength];
    // The length is below 2^63 for any real buffer.
    YWritePiece all[kMaxMessagePieces + 1] = {{prefix, vkpPutVarint(prefix, static_cast<int64_t>(length))}};
    std::copy(pieces, pieces + count, all + 1);
    // One gather write: a channel stream of the multichannel writer takes every piece under one
    // lock and wakes its writer once.
    (void)stream->writeGather(all, count + 1);
}

void VKPServerModule::dataReceived(int64_t, const uint8_t* bytes, uint64_t length) {
    YLocker lock(&m_mutex);
    if (m_broken || length == 0)
        return;
    // Messages are taken straight from the received run; only a message cut by the end of a run
    // is buffered, and the next run adds just what completes it.
    YSmartPtr<YMutableData> buffer = m_buffer;
    uint64_t taken = 0;
    // The buffered message is looked at again after every byte it gains, also after the run's last
    // byte: a length completed by it may already be refused, or announce an empty message.
    while (buffer->length() > 0) {
        YReadByteBuffer header(buffer->bytes(), buffer->length());
        int64_t announced = 0;
        YResult result = header.readVarint(&announced);
        if (result == kYResultInsufficientData) {
            if (taken == length)
                return;
            // The length itself is cut: one byte more at a time (at most ten).
            buffer->appendBytes(bytes + taken, 1);
            ++taken;
            continue;
        }
        if (result < 0 || announced < 0 || static_cast<uint64_t>(announced) > m_maxMessageLength) {
            // Reported and the channel broken there.
            (void)handleMessages(buffer->mutableBytes(), buffer->length());
            buffer->setLength(0);
            return;
        }
        const uint64_t whole = header.position() + static_cast<uint64_t>(announced);
        const uint64_t part = std::min(whole - buffer->length(), length - taken);
        buffer->appendBytes(bytes + taken, part);
        taken += part;
        if (buffer->length() < whole)
            return;  // the whole run went into the buffered message
        (void)handleMessages(buffer->mutableBytes(), whole);
        buffer->setLength(0);
    }
    if (taken == length)
        return;
    const uint64_t used = handleMessages(bytes + taken, length - taken);
    if (!m_broken && taken + used < length)
        buffer->appendBytes(bytes + taken + used, length - taken - used);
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
            logMessage(kVKPServerModuleTag, this, kVKPServerModuleLogDebug, "read varint failed");
            m_broken = true;
            reportFailure(result, "read varint failed");
            return length;
        }
        if (announced < 0 || static_cast<uint64_t>(announced) > m_maxMessageLength) {
            logMessage(kVKPServerModuleTag, this, kVKPServerModuleLogDebug,
                       "message length %lld over the cap of %llu", static_cast<long long>(announced),
                       static_cast<unsigned long long>(m_maxMessageLength));
            m_broken = true;
            reportFailure(kYResultOverflow, kDecodingFailed);
            return length;
        }
        const uint64_t messageLength = static_cast<uint64_t>(announced);
        if (reader.remaining() < messageLength)
            return start;
        result = handleMessage(reader.currentBytes(), messageLength);
        if (result < 0) {
            logMessage(kVKPServerModuleTag, this, kVKPServerModuleLogDebug, kDecodingFailed);
            reportFailure(result, kDecodingFailed);
        }
        (void)reader.skip(messageLength);
    }
    return reader.position();
}

void VKPServerModule::reportFailure(YResult code, const char* text) {
    // Selectors may drop the protocol server's reference to this module.
    YSmartPtr<VKPServerModule> self(this);
    m_onModuleFailure.performAll(self, YResultValue(code), YString::stringWithUTF8String(text));
}
