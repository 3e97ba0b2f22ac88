#pragma once

#include <chrono>
#include <cstdint>
#include <optional>
#include <string>

#include "foundation/YInherits.h"
#include "foundation/YRecursiveMutex.h"
#include "foundation/YSmartPtr.h"
#include "media/YAudioIn.h"

class YMediaSampleBufferPool;
class YMediaType;
class YPulse;
class YThread;
struct pa_simple;

// The system audio source: records the monitor of a PulseAudio output device (what is being
// played) as 16-bit PCM in 20 ms blocks, delivered to the sample listeners on the thread
// "PulseAudio Loop". The monitor is that of the server's default sink, or the first monitor the
// server lists when it names no default.
//
// Lifecycle: setOutputType opens the recording stream, setState(1) starts the loop that consumes
// it, pauses and resumptions between, setState(0) at the end. The stream lives until its loop
// ends (cancelled, a read failure, or at once when started without a stream); a stream that no
// loop consumed is freed by the next type change.
//
// Threads: type and state changes on the owner's thread; reading and delivery on the loop. The
// recursive mutex guards every field and is never held across a read, a sleep, a listener call
// or a join. A stop ends a read blocked in the library by shutting the stream's server socket down
// (the simple API hands out no connection), so the read fails and the error listeners hear -1.
Y_STATICS(YPulseAudioIn);

class YPulseAudioIn final : public YInherits<YAudioIn, YPulseAudioIn_statics::typeNameVal> {
public:
    YPulseAudioIn();
    ~YPulseAudioIn() override;

    YPulseAudioIn(const YPulseAudioIn&) = delete;
    YPulseAudioIn& operator=(const YPulseAudioIn&) = delete;

    // No device can be chosen: -1.
    [[nodiscard]] YResult setDevice(YString* device) override;
    // Mono and stereo at 44100 Hz, then at 48000 Hz, 16 bits.
    YSmartPtr<YArray> supportedOutputTypes() override;
    // An equal type changes nothing. Otherwise stops the capture, then opens a stream for a 16-bit
    // pcm type with channels and rate: -1 when it is refused or cannot be opened.
    [[nodiscard]] YResult setOutputType(YMediaType* type) override;
    // 0 stops, 1 starts, 2 pauses; -1 for other values and for changes that cannot apply.
    [[nodiscard]] YResult setState(int32_t state) override;

    int32_t state();
    // Bytes of one 20 ms block of the open stream.
    int32_t blockSize();
    // The name of the source the last successful open recorded.
    std::string recordedSource();

private:
    // Answers the result; the mutex held.
    YResult openStream(int32_t rate, int32_t channels);
    void stop();
    void captureLoop();
    // The monitor to record, or "" when the server lists none.
    std::string findMonitorSource();

    YRecursiveMutex m_mutex;
    YSmartPtr<YPulse> m_pulse;
    YSmartPtr<YThread> m_thread;
    int32_t m_state = kStateStop;
    pa_simple* m_stream = nullptr;  // freed by the loop that consumed it, or by the next open
    int m_streamSocket = -1;        // the stream's server connection, owned by the library
    // When the loop's read in progress began; unset between reads.
    std::optional<std::chrono::steady_clock::time_point> m_readStarted;
    YSmartPtr<YMediaType> m_outputType;
    YSmartPtr<YMediaSampleBufferPool> m_pool;
    int32_t m_rate = 0;
    int32_t m_channels = 0;
    int32_t m_blockSize = 0;
    std::string m_sourceName;
};
