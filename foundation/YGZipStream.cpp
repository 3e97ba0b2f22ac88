/*
 * Compresses written bytes through one codec and passes the output on to a destination stream.
 * write feeds input and forwards what the codec gives back; finish then drains what the codec
 * still holds. Both share m_outputBuffer and work under m_compressionLock, which
 * writeToDestination drops around the destination's own write. A destination has to be set before
 * either call, as both answer kYResultFail without one.
 */
#include "foundation/YGZipStream.h"

#include <cstring>

#include "foundation/YStreamPrivate.h"

namespace {

// zlib counts input in 32 bits: longer writes are compressed in pieces of at most this.
constexpr uint64_t kMaxPiece = UINT32_MAX;

}  // namespace

YGZipStream::YGZipStream(int32_t format) : m_format(format), m_codec(YZLibHelper::helper()) {}

YGZipStream::~YGZipStream() {}

YSmartPtr<YGZipStream> YGZipStream::streamWithFormat(int32_t format) {
    return YSmartPtr<YGZipStream>(new YGZipStream(format));
}

YResult YGZipStream::setDestinationStream(YOutputStream* destination) {
    YStreamLockHolder holder(&m_compressionLock);
    m_destination = destination;
    return kYResultOK;
}

void YGZipStream::setLevel(int32_t level) {
    YStreamLockHolder holder(&m_compressionLock);
    m_level = level;
}

void YGZipStream::setSyncFlush(bool syncFlush) {
    YStreamLockHolder holder(&m_compressionLock);
    m_syncFlush = syncFlush;
}

YResult YGZipStream::writeToDestination(const uint8_t* bytes, uint32_t length) {
    // The local reference keeps the destination alive while the lock is released, since
    // setDestinationStream may replace m_destination meanwhile.
    YSmartPtr<YOutputStream> destination = m_destination;
    if (!destination)
        return kYResultFail;
    // The codec may take input without giving output yet; that step counts as a success and causes
    // no destination write.
    if (length == 0)
        return kYResultOK;
    m_compressionLock.unlock();
    const YResult result = destination->write(bytes, length);
    m_compressionLock.lock();
    return result;
}

YResult YGZipStream::write(const void* bytes, uint64_t length) {
    if (length == 0)
        return kYResultFail;
    YStreamLockHolder holder(&m_compressionLock);
    if (!m_destination)
        return kYResultFail;
    const uint8_t* next = static_cast<const uint8_t*>(bytes);
    uint64_t unread = length;
    YResult result = kYResultOK;
    while (unread > 0) {
        // A write of 5368709120 bytes is cut into pieces of 4294967295 and 1073741825.
        uint32_t pieceLeft = static_cast<uint32_t>(unread < kMaxPiece ? unread : kMaxPiece);
        const uint32_t piece = pieceLeft;
        do {
            uint8_t* out = m_outputBuffer;
            uint32_t room = kOutputBufferSize;
            result =
                m_codec->compressBufferPart(&next, &pieceLeft, out, room, kYZLibNoFlush, m_format, m_level);
            if (result < 0)
                return result;
            // A copy leaves the shared buffer free for the next compression step while the
            // destination works with the lock released.
            uint8_t produced[kOutputBufferSize];
            // room comes back as the space left over: with 28 bytes left, 128 - 28 = 100 bytes
            // were produced.
            const uint32_t count = kOutputBufferSize - room;
            std::memcpy(produced, m_outputBuffer, count);
            result = writeToDestination(produced, count);
            if (result < 0)
                return result;
        } while (pieceLeft > 0);
        unread -= piece;
    }
    return result;
}

YResult YGZipStream::finish() {
    YStreamLockHolder holder(&m_compressionLock);
    if (!m_destination)
        return kYResultFail;
    YResult result = kYResultOK;
    bool last = false;
    do {
        uint8_t* out = m_outputBuffer;
        uint32_t room = kOutputBufferSize;
        YResult step = m_codec->compressBufferPart(
            nullptr, nullptr, out, room, m_syncFlush ? kYZLibSyncFlush : kYZLibFinish, m_format, m_level);
        if (step == kYResultEndOfStream) {
            // The ending step may still carry output, so it sets a flag and the loop stops after
            // those bytes are written.
            last = true;
        } else if (step == kYResultZlibBufError) {
            // Nothing more to flush.
            return kYResultOK;
        } else if (step < 0) {
            return step;
        }
        const uint32_t count = kOutputBufferSize - room;
        // A step that succeeds without output means nothing is left to drain.
        if (count == 0)
            break;
        uint8_t produced[kOutputBufferSize];
        std::memcpy(produced, m_outputBuffer, count);
        result = writeToDestination(produced, count);
    } while (result >= 0 && !last);
    return result;
}
