#pragma once

#include <cstdint>

#include "Engine/VKP/VKPClock.h"
#include "Engine/VKP/VKPRecordingClock.h"
#include "foundation/YInherits.h"
#include "foundation/YResult.h"
#include "foundation/YSmartPtr.h"

class YData;
class YDictionary;
class YMutex;
class YOutputStream;

// Writes a session recording file. The reader plays it back (VKPTransportSrc::openPlayback).
//
// | part           | content                                                                  |
// |----------------|--------------------------------------------------------------------------|
// | greeting       | 15 bytes "VKP%03d.%03d.%03d" (major, minor, patch) and one zero byte     |
// | records        | [u8 type][varint channel][varint timestamp (us)][varint length][payload] |
// | end record     | type 132 on channel 0, empty payload                                     |
// | trailer body   | varint 2 (trailer version), then a binary property list (a dictionary)  |
// | trailer length | u32 little-endian: the byte length of the trailer body                   |
//
// Record payloads (varints zigzag):
//   128 data, on the data's channel: [varint message length][message] (one channel message)
//   129 channel open, on channel 0: [varint channel][varint n][n bytes of open parameters]
//   130 channel close, on channel 0: [varint channel]
//   131 marker, on channel 0: empty
// The trailer's dictionary holds the entries given to finish plus "duration": the recording clock
// at the end in milliseconds (32-bit integer).
//
// Timestamps come from the recording clock, which the first record starts at 0.
//
// Threads: any thread; one recursive mutex guards the stream and the clock, and each record goes
// out in one write. Lifecycle: open from construction until finish releases the stream; record
// operations after that do nothing and answer 0.
Y_STATICS(VKPRecording);

class VKPRecording final : public YInherits<YObject, VKPRecording_statics::typeNameVal> {
public:
    // The stream is retained until finish.
    explicit VKPRecording(YOutputStream* stream);
    ~VKPRecording() override;

    // Before the first record: the monotonic microsecond clock the recording clock runs on.
    void setClock(VKPClock clock);

    // The greeting for (major, minor) of `version` (major << 16 | minor) and `patch`, once: later
    // calls write nothing and answer 0.
    [[nodiscard]] YResult writeHeader(uint32_t version, uint32_t patch);
    [[nodiscard]] YResult recordChannelData(int64_t channel, const uint8_t* message, uint64_t length);
    [[nodiscard]] YResult recordChannelOpen(int64_t channel, YData* parameters);
    [[nodiscard]] YResult recordChannelClose(int64_t channel);
    [[nodiscard]] YResult recordMarker();
    // The end record and the trailer (info may be null), a flush, then the stream is released.
    [[nodiscard]] YResult finish(YDictionary* info);

    void pauseClock();
    void resumeClock();
    // The recording clock now, microseconds.
    int64_t clockValue();
    // Timestamp of the last record written, microseconds.
    int64_t lastTimestamp();

private:
    YResult writeRecord(uint8_t type, int64_t channel, const uint8_t* payload, uint64_t length);

    YSmartPtr<YMutex> m_mutex;
    YSmartPtr<YOutputStream> m_stream;
    VKPClock m_now;
    bool m_headerWritten = false;
    VKPRecordingClock m_clock;
    int64_t m_lastTimestamp = 0;
};
