/*
 * Turns a run-loop byte stream into a two-step message read and a framed write. readMessage asks
 * for the length bytes, onHeader checks them and asks for the body, onBody parses it, and
 * performMessageCompletion hands the outcome to the caller. writeMessage builds header and body in
 * one buffer, and onWritten reports how the write ended. The callbacks find the caller's
 * completion in one member per direction, so a second request of the same kind replaces the
 * completion of the first.
 */
#include "net/YIOPlistStream.h"

#include "foundation/YData.h"
#include "foundation/YInputStream.h"
#include "foundation/YLogger.h"
#include "foundation/YOutputStream.h"
#include "foundation/YPropertyList.h"
#include "foundation/YPropertyListWriter.h"
#include "foundation/YRunLoop.h"
#include "net/YIOStream.h"
#include "net/YSocket.h"
#include "net/YSocketInputStream.h"
#include "net/YSocketOutputStream.h"

namespace {

constexpr const char* kIOPlistStreamTag = "YIOPlistStream";
constexpr int32_t kIOPlistStreamDebug = 3;

// Each byte is widened before its shift: a uint8_t promotes to signed int, where a top byte of
// 0x80 or more shifted by 24 would not fit. Bytes 2C 01 00 00 give 44 + 1 * 256 = 300.
uint32_t readLength(const uint8_t* bytes) {
    return static_cast<uint32_t>(bytes[0]) | static_cast<uint32_t>(bytes[1]) << 8 |
           static_cast<uint32_t>(bytes[2]) << 16 | static_cast<uint32_t>(bytes[3]) << 24;
}

// Inverse of readLength, whatever the host's byte order: 300 is stored as 2C 01 00 00, each cast
// keeping only the low eight bits.
void storeLength(uint8_t* bytes, uint32_t length) {
    bytes[0] = static_cast<uint8_t>(length);
    bytes[1] = static_cast<uint8_t>(length >> 8);
    bytes[2] = static_cast<uint8_t>(length >> 16);
    bytes[3] = static_cast<uint8_t>(length >> 24);
}

}  // namespace

YIOPlistStream::YIOPlistStream(YRunLoop* runLoop,
                               YInputStream* inputStream,
                               YOutputStream* outputStream,
                               const char* name)
    : m_stream(YIOStream::streamWithStreams(runLoop, inputStream, outputStream, name)) {
    m_headerSelector = ySelector(this, &YIOPlistStream::onHeader);
    m_bodySelector = ySelector(this, &YIOPlistStream::onBody);
    m_writtenSelector = ySelector(this, &YIOPlistStream::onWritten);
}

YIOPlistStream::~YIOPlistStream() {
    close();
}

YSmartPtr<YIOPlistStream> YIOPlistStream::streamWithStreams(YRunLoop* runLoop,
                                                            YInputStream* inputStream,
                                                            YOutputStream* outputStream,
                                                            const char* name) {
    YSmartPtr<YIOPlistStream> stream(new YIOPlistStream(runLoop, inputStream, outputStream, name));
    // The constructor cannot answer a failure, so a missing inner stream is noticed here; the
    // half-built object is discarded, and its destructor's close() copes with the null m_stream.
    if (!stream->m_stream)
        return nullptr;
    return stream;
}

YSmartPtr<YIOPlistStream> YIOPlistStream::streamWithSocket(YRunLoop* runLoop,
                                                           YSocket* socket,
                                                           const char* name) {
    YSmartPtr<YSocketInputStream> input = YSocketInputStream::inputStreamWithSocket(socket);
    YSmartPtr<YSocketOutputStream> output = YSocketOutputStream::outputStreamWithSocket(socket);
    if (!input || !output)
        return nullptr;
    return streamWithStreams(runLoop, input, output, name);
}

YSmartPtr<YSocket> YIOPlistStream::socket() {
    if (!m_stream)
        return nullptr;
    MStreamSocketInfo* info = yQuery<MStreamSocketInfo>(m_stream->inputStream());
    return info ? info->socket() : nullptr;
}

void YIOPlistStream::readMessage(YIOPlistStreamMessageSelector* completion) {
    m_messageCompletion = completion;
    m_stream->readBytes(kHeaderLength, m_headerSelector, nullptr);
}

YResult YIOPlistStream::writeMessage(YObject* object, YIOPlistStreamWriteSelector* completion) {
    YSmartPtr<YMutableData> frame = YMutableData::data();
    YResult encoded = frame ? kYResultOK : kYResultFail;
    if (frame) {
        // The header's place is reserved with zeros and filled in once the body's size is known,
        // so header and body leave in a single write. A null object leaves just these four zero
        // bytes.
        const uint8_t zero[kHeaderLength] = {};
        frame->appendBytes(zero, kHeaderLength);
        if (object)
            encoded = YPropertyListWriter::appendPropertyListToData(object, frame);
        // The length field has 32 bits, so a larger body cannot be announced. The caller still
        // sees kYResultFail for it, as for any other encoding failure.
        if (encoded >= 0 && frame->length() - kHeaderLength > UINT32_MAX)
            encoded = kYResultOverflow;
    }
    if (encoded < 0) {
        // Nothing of a message that cannot be encoded goes out.
        logMessage(kIOPlistStreamTag, this, kIOPlistStreamDebug, "epic");
        if (completion)
            completion->perform(YSmartPtr<YIOPlistStream>(this), kYResultFail);
        return kYResultFail;
    }
    // Stored only after encoding succeeded, so a message that cannot be encoded leaves the
    // completion of an earlier write in place.
    m_writeCompletion = completion;
    storeLength(frame->mutableBytes(), static_cast<uint32_t>(frame->length() - kHeaderLength));
    YResult result = m_stream->writeBytes(frame->bytes(), frame->length(), m_writtenSelector);
    if (result < 0) {
        // Refused at once: the writer performs nothing, so the completion learns of it here.
        YSmartPtr<YIOPlistStream> self(this);
        // The local reference keeps the selector alive during the call even if the completion
        // calls close(), which clears the member.
        YSmartPtr<YIOPlistStreamWriteSelector> refused(m_writeCompletion);
        if (refused)
            refused->perform(self, result);
    }
    return result;
}

void YIOPlistStream::close() {
    if (m_stream)
        m_stream->stop();
    // With both members null, a callback that still arrives finds no completion to perform.
    m_messageCompletion = nullptr;
    m_writeCompletion = nullptr;
}

void YIOPlistStream::performMessageCompletion(YObject* object, YResult result) {
    // Held for the call: the completion may release this stream. It stays set until the next
    // readMessage replaces it.
    YSmartPtr<YIOPlistStream> self(this);
    YSmartPtr<YIOPlistStreamMessageSelector> completion(m_messageCompletion);
    if (completion)
        completion->perform(self, YSmartPtr<YObject>(object), result);
}

void YIOPlistStream::onHeader(YSmartPtr<YIOStream>, YSmartPtr<YMutableData> data, YResult result) {
    // A positive result is not treated as an outcome: the completion stays set and unperformed.
    if (result > 0)
        return;
    if (result == kYResultOK) {
        if (!data || data->length() < kHeaderLength) {
            result = kYResultFail;
        } else {
            const uint32_t length = readLength(static_cast<const uint8_t*>(data->bytes()));
            // The limit itself is still accepted: by default a length of 67108864 is read and
            // 67108865 is refused. The comparison comes before readBytes, so a refused length
            // never becomes a read request.
            if (m_maxMessageLength == 0 || length <= m_maxMessageLength) {
                m_stream->readBytes(length, m_bodySelector, nullptr);
                return;
            }
            logMessage(kIOPlistStreamTag, this, kIOPlistStreamDebug, "corrupted");
            // A peer that announces more than we accept is not read from again: close the
            // connection (after the registration is gone) rather than leave its bytes unread.
            m_stream->stop();
            m_stream->inputStream()->cancel();
            performMessageCompletion(nullptr, kYResultFail);
            return;
        }
    }
    // Reached for a failed header read and for a header that came back short, which was turned
    // into kYResultFail above. The input is not cancelled here, unlike for a refused length.
    m_stream->stop();
    performMessageCompletion(nullptr, result);
}

void YIOPlistStream::onBody(YSmartPtr<YIOStream>, YSmartPtr<YMutableData> data, YResult result) {
    if (result != kYResultOK) {
        performMessageCompletion(nullptr, result);
        return;
    }
    // Missing data and a body that does not parse both end as kYResultFail, so kYResultOK always
    // comes with an object.
    YSmartPtr<YObject> object = data ? YPropertyList::propertyListWithData(data) : nullptr;
    performMessageCompletion(object, object ? kYResultOK : kYResultFail);
}

void YIOPlistStream::onWritten(YSmartPtr<YIOStream>, YResult result) {
    // Both are held for the call, since the completion may release this stream or replace
    // m_writeCompletion by writing the next message.
    YSmartPtr<YIOPlistStream> self(this);
    YSmartPtr<YIOPlistStreamWriteSelector> completion(m_writeCompletion);
    if (completion)
        completion->perform(self, result);
}
