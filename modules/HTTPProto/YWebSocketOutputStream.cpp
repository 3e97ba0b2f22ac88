/*
 * Builds each outgoing frame in one reused buffer and passes it on to the destination stream in a
 * single write. The blocking and asynchronous paths meet in buildFrame, which lays out the header,
 * takes a key when masking is on and lets applyMask fill in the payload. The asynchronous calls
 * differ only in the opcode and payload they give sendAsync. Both paths build under m_lock; the
 * blocking write then runs without it, while an asynchronous write is started with it still held.
 */
#include "modules/HTTPProto/YWebSocketOutputStream.h"

#include <cstring>
#include <vector>

#include "foundation/YData.h"
#include "foundation/YInputStream.h"
#include "foundation/YLocker.h"
#include "foundation/YLogger.h"
#include "foundation/YLoggerOutput.h"
#include "net/YRandomStream.h"

namespace {

constexpr const char* kWebSocketOutputStreamTag = "YWebSocketOutputStream";

}  // namespace

YWebSocketOutputStream::YWebSocketOutputStream(YOutputStream* destination, bool mask)
    : m_destination(destination), m_mask(mask), m_frame(YMutableData::data()) {
    if (destination)
        m_asyncDestination = yQuery<MOutputStreamAsyncWrite>(destination);
    m_frame->setKeepCapacity();
}

YWebSocketOutputStream::~YWebSocketOutputStream() {}

YSmartPtr<YWebSocketOutputStream> YWebSocketOutputStream::streamWithDestination(YOutputStream* destination,
                                                                                bool mask) {
    return YSmartPtr<YWebSocketOutputStream>(new YWebSocketOutputStream(destination, mask));
}

// Builds an eight-byte pattern from the key, XORs whole words with it and finishes the last 0 to 7
// bytes singly. With keyOffset 1 the pattern is key bytes 1, 2, 3, 0, 1, 2, 3, 0, so a payload can
// be resumed in the middle of the key.
void YWebSocketOutputStream::applyMask(uint8_t* destination,
                                       const uint8_t* source,
                                       uint64_t length,
                                       const uint8_t key[4],
                                       uint8_t keyOffset) {
    // The key repeated from keyOffset on, as eight bytes in memory order.
    uint8_t pattern[8];
    for (int i = 0; i < 8; ++i)
        pattern[i] = key[(i + keyOffset) & 3];
    uint64_t word;
    // Copying the pattern through memory keeps its byte order, so the XOR gives the same bytes on
    // little-endian and big-endian machines. memcpy also lets source and destination be unaligned.
    memcpy(&word, pattern, sizeof word);
    uint64_t i = 0;
    for (; i + 8 <= length; i += 8) {
        uint64_t bytes;
        memcpy(&bytes, source + i, sizeof bytes);
        bytes ^= word;
        memcpy(destination + i, &bytes, sizeof bytes);
    }
    // i is a multiple of 8, so the tail continues the pattern from its start.
    for (uint64_t k = 0; i < length; ++i, ++k)
        destination[i] = static_cast<uint8_t>(source[i] ^ pattern[k]);
}

// Hands out the batch from front to back. A failed fetch leaves m_keysUsed at kKeysPerFetch, so
// the next masked frame tries to fetch again instead of using the buffer's old contents.
YResult YWebSocketOutputStream::takeMaskingKey() {
    if (m_keysUsed == kKeysPerFetch) {
        if (!m_random)
            m_random = YRandomStream::randomStream();
        if (!m_random) {
            logMessage(kWebSocketOutputStreamTag, this, kYLogLevelDebug, "no random stream for masking keys");
            return Y_FAIL(kYResultFail);
        }
        Y_RETURN_IF_FAILED(m_random->readFully(m_keys, sizeof m_keys, nullptr));
        m_keysUsed = 0;
    }
    // Keys lie back to back: with three used, the next one is bytes 12 to 15.
    uint8_t* key = m_keys + 4 * m_keysUsed++;
    memcpy(m_maskingKey, key, sizeof m_maskingKey);
    memset(key, 0, 4);  // each key serves one frame
    m_keyOffset = 0;
    return kYResultOK;
}

// The length picks the shortest header form: 125 fits in byte 1, 300 becomes 126, 0x01, 0x2C, and
// 65536 takes code 127 with eight length bytes.
YResult YWebSocketOutputStream::buildFrame(uint8_t opcode, const void* bytes, uint64_t length) {
    // Room for the longest header: 2 fixed bytes, 8 length bytes and 4 key bytes.
    uint8_t header[14];
    uint64_t headerLength = 2;
    header[0] = static_cast<uint8_t>(0x80 | opcode);
    if (length <= 125) {
        header[1] = static_cast<uint8_t>(length);
    } else if (length <= 65535) {
        header[1] = 126;
        header[2] = static_cast<uint8_t>(length >> 8);
        header[3] = static_cast<uint8_t>(length);
        headerLength = 4;
    } else {
        header[1] = 127;
        for (int i = 0; i < 8; ++i)
            header[2 + i] = static_cast<uint8_t>(length >> (56 - 8 * i));
        headerLength = 10;
    }
    if (m_mask) {
        header[1] |= 0x80;
        // Taken before m_frame is touched, so a failure here leaves no half-built frame behind.
        Y_RETURN_IF_FAILED(takeMaskingKey());
        memcpy(header + headerLength, m_maskingKey, 4);
        headerLength += 4;
    }
    m_frame->setLength(headerLength + length);
    uint8_t* frame = m_frame->mutableBytes();
    memcpy(frame, header, headerLength);
    // Control frames come with a null pointer and length 0, so the copy must be skipped for them.
    if (length > 0) {
        // Copied and masked in one pass.
        if (m_mask)
            applyMask(frame + headerLength, static_cast<const uint8_t*>(bytes), length, m_maskingKey,
                      m_keyOffset);
        else
            memcpy(frame + headerLength, bytes, length);
    }
    return kYResultOK;
}

// The pieces are joined first because each write makes its own frame; writing them one by one
// would split the data over several frames. A count of 0 gives one empty frame.
YResult YWebSocketOutputStream::writeGather(const YWritePiece* pieces, uint64_t count) {
    std::vector<uint8_t> joined;
    for (uint64_t i = 0; i < count; ++i) {
        const uint8_t* bytes = static_cast<const uint8_t*>(pieces[i].bytes);
        joined.insert(joined.end(), bytes, bytes + pieces[i].length);
    }
    return write(joined.data(), joined.size());
}

YResult YWebSocketOutputStream::write(const void* bytes, uint64_t length) {
    YSmartPtr<YOutputStream> destination;
    const void* frame;
    uint64_t frameLength;
    {
        YLocker locker(&m_lock);
        if (!m_destination)
            return kYResultFail;
        Y_RETURN_IF_FAILED(buildFrame(kOpcodeBinary, bytes, length));
        // This reference keeps the destination alive once the lock is released.
        destination = m_destination;
        frame = m_frame->bytes();
        frameLength = m_frame->length();
    }
    // Without the lock: the write may block up to the destination's time-out.
    YResult result = destination->write(frame, frameLength);
    // Only payload bytes are counted, not the header or key: 5 masked bytes put 11 on the wire but
    // add 5.
    if (result >= 0)
        addBytesWritten(length);
    return result;
}

void YWebSocketOutputStream::cancel() {
    YSmartPtr<YOutputStream> destination;
    {
        YLocker locker(&m_lock);
        destination = m_destination;
    }
    if (destination)
        destination->cancel();
    YOutputStream::cancel();
}

// The asynchronous destination is checked before the frame is built, so an unsupported call uses
// up no masking key. The lock stays held until asyncWrite returns, because the frame passed to it
// lies in the shared m_frame.
YResult YWebSocketOutputStream::sendAsync(uint8_t opcode,
                                          YRunLoop* runLoop,
                                          const void* bytes,
                                          uint64_t length,
                                          YOutputStreamWriteCompletion* completion) {
    YLocker locker(&m_lock);
    if (!m_asyncDestination)
        return kYResultNotImplemented;
    Y_RETURN_IF_FAILED(buildFrame(opcode, bytes, length));
    // The destination copies the frame before it returns.
    return m_asyncDestination->asyncWrite(runLoop, m_frame->bytes(), m_frame->length(), completion);
}

YResult YWebSocketOutputStream::asyncWrite(YRunLoop* runLoop,
                                           const void* bytes,
                                           uint64_t length,
                                           YOutputStreamWriteCompletion* completion) {
    return sendAsync(kOpcodeBinary, runLoop, bytes, length, completion);
}

// Takes a reference under the lock and cancels after releasing it, as cancel does.
void YWebSocketOutputStream::cancelAsyncWrite() {
    YSmartPtr<MOutputStreamAsyncWrite> destination;
    {
        YLocker locker(&m_lock);
        destination = m_asyncDestination;
    }
    if (destination)
        destination->cancelAsyncWrite();
}

YResult YWebSocketOutputStream::writeTextAsync(YRunLoop* runLoop,
                                               const void* bytes,
                                               uint64_t length,
                                               YOutputStreamWriteCompletion* completion) {
    return sendAsync(kOpcodeText, runLoop, bytes, length, completion);
}

// With no payload, an unmasked ping is the two bytes 0x89, 0x00; a masked one is 0x89, 0x80 and
// the four key bytes.
YResult YWebSocketOutputStream::writePingAsync(YRunLoop* runLoop, YOutputStreamWriteCompletion* completion) {
    return sendAsync(kOpcodePing, runLoop, nullptr, 0, completion);
}

YResult YWebSocketOutputStream::writePongAsync(YRunLoop* runLoop, YOutputStreamWriteCompletion* completion) {
    return sendAsync(kOpcodePong, runLoop, nullptr, 0, completion);
}

// The payload is empty, so the peer gets no status code or reason with the close.
YResult YWebSocketOutputStream::writeCloseAsync(YRunLoop* runLoop, YOutputStreamWriteCompletion* completion) {
    return sendAsync(kOpcodeClose, runLoop, nullptr, 0, completion);
}
