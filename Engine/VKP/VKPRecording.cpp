/*
 * Writes a recording to an output stream: a fixed-width text header, then timestamped records,
 * then an end record and a trailer. The record methods build a payload and hand it to writeRecord,
 * which stamps it from m_clock and writes it in one piece under the mutex. The caller must write
 * the header before the first record, since nothing here orders the two. finish lets go of
 * m_stream, after which the write methods return success without writing.
 */
#include "Engine/VKP/VKPRecording.h"

#include <cstdio>
#include <vector>

#include "Engine/VKP/VKPPacketType.h"
#include "Engine/VKP/VKPWirePrivate.h"
#include "Engine/VKP/Protocol/VKP.h"
#include "foundation/MOutputStreamFlush.h"
#include "foundation/YConstantString.h"
#include "foundation/YData.h"
#include "foundation/YDictionary.h"
#include "foundation/YLocker.h"
#include "foundation/YLogger.h"
#include "foundation/YMutex.h"
#include "foundation/YNumber.h"
#include "foundation/YOutputStream.h"
#include "foundation/YPropertyListWriter.h"

namespace {

constexpr const char* kVKPRecordingTag = "VKPRecording";
constexpr int32_t kVKPRecordingLogDebug = 3;
constexpr int64_t kTrailerVersion = 2;

}  // namespace

VKPRecording::VKPRecording(YOutputStream* stream)
    : m_mutex(new YMutex), m_stream(stream), m_now(vkpMonotonicClock()) {}

VKPRecording::~VKPRecording() = default;

void VKPRecording::setClock(VKPClock clock) {
    YLocker hold(m_mutex->mutex());
    m_now = std::move(clock);
}

YResult VKPRecording::writeHeader(uint32_t version, uint32_t patch) {
    YLocker hold(m_mutex->mutex());
    if (m_headerWritten || !m_stream)
        return kYResultOK;
    // The high 16 bits are the major version, the low 16 the minor: 0x00030008 with patch 7 gives
    // VKP003.008.007.
    const uint32_t major = version >> 16;
    const uint32_t minor = version & 0xFFFF;
    // A field above 999 would need a fourth digit and break the fixed width. A refused version
    // leaves m_headerWritten unset, so a later call can still write a header.
    if (major > 999 || minor > 999 || patch > 999)
        return Y_FAIL(kYResultInvalidArguments);
    char text[VKPCmdHello::kLength + 1];
    std::snprintf(text, sizeof text, "VKP%03u.%03u.%03u", major, minor, patch);
    // Set before the write, so a header whose write failed is not tried again.
    m_headerWritten = true;
    return m_stream->write(text, VKPCmdHello::kLength);
}

YResult VKPRecording::writeRecord(uint8_t type, int64_t channel, const uint8_t* payload, uint64_t length) {
    YLocker hold(m_mutex->mutex());
    if (!m_stream)
        return kYResultOK;
    const int64_t now = m_now();
    // The first record starts the clock at 0, so timestamps count from that record, not from the
    // object's creation.
    if (!m_clock.started)
        m_clock.restart(0, now);
    const int64_t timestamp = m_clock.value(now);
    std::vector<uint8_t> record;
    record.reserve(1 + 3 * kVKPMaxVarintLength + length);
    record.push_back(type);
    vkpAppendVarint(&record, channel);
    vkpAppendVarint(&record, timestamp);
    vkpAppendVarint(&record, static_cast<int64_t>(length));
    if (length > 0)
        record.insert(record.end(), payload, payload + length);
    m_lastTimestamp = timestamp;
    return m_stream->write(record.data(), record.size());
}

YResult VKPRecording::recordChannelData(int64_t channel, const uint8_t* message, uint64_t length) {
    std::vector<uint8_t> payload;
    // The message's own length goes inside the payload: a 5-byte message becomes a one-byte varint
    // and 5 bytes, and the record's length field says 6.
    vkpAppendVarint(&payload, static_cast<int64_t>(length));
    if (length > 0)
        payload.insert(payload.end(), message, message + length);
    return writeRecord(VKPC_RecordedData, channel, payload.data(), payload.size());
}

YResult VKPRecording::recordChannelOpen(int64_t channel, YData* parameters) {
    const uint64_t count = parameters ? parameters->length() : 0;
    std::vector<uint8_t> payload;
    vkpAppendVarint(&payload, channel);
    vkpAppendVarint(&payload, static_cast<int64_t>(count));
    if (count > 0) {
        const uint8_t* bytes = static_cast<const uint8_t*>(parameters->bytes());
        payload.insert(payload.end(), bytes, bytes + count);
    }
    // The channel number travels in the payload; the record's own channel field stays 0.
    return writeRecord(VKPC_RecordedChannelOpen, 0, payload.data(), payload.size());
}

YResult VKPRecording::recordChannelClose(int64_t channel) {
    std::vector<uint8_t> payload;
    vkpAppendVarint(&payload, channel);
    return writeRecord(VKPC_RecordedChannelClose, 0, payload.data(), payload.size());
}

YResult VKPRecording::recordMarker() {
    return writeRecord(VKPC_RecordedMarker, 0, nullptr, 0);
}

YResult VKPRecording::finish(YDictionary* info) {
    YLocker hold(m_mutex->mutex());
    if (!m_stream)
        return kYResultOK;
    // writeRecord takes the mutex again while it is held here, so the mutex must stay recursive.
    YResult result = writeRecord(VKPC_RecordedEnd, 0, nullptr, 0);
    if (result == kYResultOK) {
        const int64_t clock = m_clock.value(m_now());
        YSmartPtr<YMutableDictionary> trailer = YMutableDictionary::dictionary();
        if (info)
            trailer->addEntriesFromDictionary(info);
        // Set after the caller's entries, so it replaces a duration among them. Microseconds
        // become milliseconds: 12,345,678 gives 12345.
        trailer->setObjectForKey(YNumber::numberWithInt(static_cast<int32_t>(clock / 1000)), YSTR("duration"));
        std::vector<uint8_t> body;
        vkpAppendVarint(&body, kTrailerVersion);
        YSmartPtr<YMutableData> list = YPropertyListWriter::dataWithPropertyList(trailer.get());
        if (!list) {
            result = Y_FAIL(kYResultFail);
        } else {
            const uint8_t* bytes = static_cast<const uint8_t*>(list->bytes());
            body.insert(body.end(), bytes, bytes + list->length());
            // The size counts the version and the list but not its own four bytes: 1 and 300 bytes
            // give 301. Coming last, it lets a reader find the trailer's start from the end.
            vkpAppendLE32(&body, static_cast<uint32_t>(body.size()));
            result = m_stream->write(body.data(), body.size());
        }
    }
    if (result < 0) {
        logMessage(kVKPRecordingTag, this, kVKPRecordingLogDebug, "Failed to write final header");
    } else if (MOutputStreamFlush* flusher = yQuery<MOutputStreamFlush>(m_stream.get())) {
        const YResult flushed = flusher->flush();
        if (flushed < 0) {
            logMessage(kVKPRecordingTag, this, kVKPRecordingLogDebug, "Failed to flush");
            result = flushed;
        }
    }
    // Dropped after a failure too, so a second finish returns success and writes nothing.
    m_stream = nullptr;
    return result;
}

void VKPRecording::pauseClock() {
    YLocker hold(m_mutex->mutex());
    const int64_t now = m_now();
    logMessage(kVKPRecordingTag, this, kVKPRecordingLogDebug, "pausing clock at %f",
               static_cast<double>(m_clock.value(now)) / 1e6);
    m_clock.freeze(now);
}

void VKPRecording::resumeClock() {
    YLocker hold(m_mutex->mutex());
    logMessage(kVKPRecordingTag, this, kVKPRecordingLogDebug, "resuming clock");
    m_clock.unfreeze(m_now());
}

int64_t VKPRecording::clockValue() {
    YLocker hold(m_mutex->mutex());
    return m_clock.value(m_now());
}

int64_t VKPRecording::lastTimestamp() {
    // Stays at the last record's time between records, while clockValue takes a fresh clock
    // reading.
    YLocker hold(m_mutex->mutex());
    return m_lastTimestamp;
}
