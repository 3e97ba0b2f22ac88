#pragma once

#include "foundation/YRecursiveMutex.h"

#include <cstdint>

#include "Engine/VKP/VKPClock.h"
#include "foundation/MCancellable.h"
#include "foundation/YDelegateList.h"
#include "foundation/YInherits.h"
#include "foundation/YResult.h"
#include "foundation/YSelector.h"
#include "foundation/YSmartPtr.h"

class MMultichannelDest;
class MNetworkRateInfo;
class VKPCmd;
class VKPMultichannelWriter;
class VKPTransportDestFailureRelay;
class YOutputStream;
class YString;

// The sending half of one protocol connection. It writes channel-zero command records in the
// connection's framing, hands out the channel streams once multichannel is on, sends control
// packets and says where the connection's network figures come from.
//
// Command records:
//   fixed framing   [u16 LE command][u16 LE payload length][payload]  (payload below 65,536)
//   varint framing  [varint L][varint command][payload], L counting command and payload
// Before multichannel on a plain stream they go through a YDestStreamingBuffer of 32,768 bytes
// that drains on demand (a record goes to the socket on the sender's thread while nothing waits,
// and the buffer's drain thread starts only once bytes have to); afterwards they are channel 0 of the multichannel writer (or of a socket that multiplexes
// channels itself), still in the current framing. Control packets, [u8 type][varint 0][varint n]
// [payload], go only through an own multichannel writer (before multichannel, or on a socket
// that multiplexes itself, they are not sent).
//
// Threads: any thread may send. The recursive mutex serialises record building and the choice of
// stream; it is released during the stream write, so every record is one write, whole. The own
// writer's failure crosses to the main run loop (multichannelWriterFailed), then to onFailure.
//
// Lifecycle: replaceOutputStream installs the stream (any number of times); switchToVarintFraming
// and startMultichannel are one-way; stop cancels the streams and the own writer for good and
// waits for the writer's thread to end (the raw stream is cancelled first, so a write in progress
// returns); the destructor cancels the own writer without waiting. The writer reports its failure through a relay object of this writer's, not through
// this object: a report already on its way to the main run loop holds only the relay, and the
// destructor detaches the relay, so such a report is dropped once this object is gone. onFailure
// selectors must not release this object's last reference while they run (thread-bound selectors
// post the call and return).
Y_STATICS(VKPTransportDest);

class VKPTransportDest final
    : public YInheritsImplements1<YObject, MCancellable, VKPTransportDest_statics::typeNameVal> {
public:
    static constexpr uint64_t kStreamingBufferSize = 32768;
    // The fixed framing's 16-bit length.
    static constexpr uint64_t kMaxFixedPayload = 65535;

    using FailureSelector = YSelectorOf<void(YResultValue)>;

    VKPTransportDest();
    ~VKPTransportDest() override;

    // Before startMultichannel: the clock of the own writer and of the proxy figures.
    void setClock(VKPClock clock);

    // Installs the connection's output stream. Leaving the streaming buffer, its queued bytes are
    // flushed to the old stream first. useProxyRate: the figures come from rate-information
    // packets (a session agent's server).
    void replaceOutputStream(YOutputStream* stream, bool useProxyRate);
    void switchToVarintFraming();
    // Switches to multichannel packets; on a plain stream starts the own multichannel writer.
    void startMultichannel();
    // Waits at most timeoutSeconds until the streaming buffer has handed every queued record to the
    // stream (nothing to wait for otherwise): 0, or -101 when records are still queued. For a close
    // whose last answer must reach the wire.
    [[nodiscard]] YResult flush(double timeoutSeconds);
    // Cancels the raw and the command stream and the own multichannel writer.
    void stop();
    void cancel() override { stop(); }

    // Null before multichannel on a plain stream.
    YSmartPtr<MMultichannelDest> multichannelDest();
    // The rate source when set, else the own writer's, else null.
    YSmartPtr<MNetworkRateInfo> networkRateInfo();
    // The own multichannel writer, or null.
    YSmartPtr<VKPMultichannelWriter> multichannelWriter();
    bool isMultichannel();
    bool isVarintFraming();

    // One command; a null record sends no payload. 0 once handed to the stream (write failures
    // show as the reader's end of stream or the writer's failure); -4 for a fixed-framing payload
    // of 65,536 bytes or more; -5 for a command number the fixed framing cannot carry; the
    // record's encoding failure; -1 without a stream.
    [[nodiscard]] YResult sendCommand(int32_t command, VKPCmd* record);
    [[nodiscard]] YResult sendRawCommand(int32_t command, const void* bytes, uint64_t length);

    // A control packet through the own writer: its result, or -1 without one.
    [[nodiscard]] YResult sendControlPacket(uint8_t type, const void* payload, uint64_t length);
    // Also switches on the own writer's send history, which the round trip needs.
    [[nodiscard]] YResult sendAckRequest(int64_t intervalMicroseconds);
    // Each value's low 32 bits.
    [[nodiscard]] YResult sendAck(int64_t bytesReceived, int64_t lastReceiveTime, int64_t now);
    [[nodiscard]] YResult sendNetInfoRequest(int64_t intervalMicroseconds);
    [[nodiscard]] YResult sendAuthResult(int64_t result);
    [[nodiscard]] YResult sendChannelPriority(int64_t channel, uint8_t priority);
    [[nodiscard]] YResult sendLocalSAS();
    // A null text sends the flag alone.
    [[nodiscard]] YResult sendLockScreenRequest(bool flag, YString* text);
    [[nodiscard]] YResult sendCurtainModeQuery();

    // The 12 bytes of a received acknowledgement, to the own writer; ignored without one.
    void handleAck(const uint8_t* ack);
    // A received rate report, into the proxy record; ignored when the figures come from elsewhere.
    void setProxyRateInfo(int64_t roundTripTime, int64_t rate, int64_t bufferedBytes);

    void addFailureDelegate(FailureSelector* selector);
    void removeFailureDelegatesWithTarget(const YObject* target);
    // On the main run loop, through the relay: logs "mcwriter fail %d" and performs onFailure.
    void multichannelWriterFailed(YResultValue code);

private:
    // Flushes and leaves the streaming buffer (queued answers reach the wire first, in order).
    void leaveStreamingBuffer();
    // Takes the relay off the own writer's failure list, cancels the writer and, with `wait`,
    // waits for its thread to end (once the raw stream is cancelled).
    static void stopWriter(VKPMultichannelWriter* writer, VKPTransportDestFailureRelay* relay, bool wait);

    YRecursiveMutex m_lock;  // recursive
    VKPClock m_clock;
    bool m_multichannel = false;
    bool m_varintFraming = false;
    bool m_nativeMultichannel = false;
    YSmartPtr<YOutputStream> m_rawStream;
    YSmartPtr<YOutputStream> m_commandStream;
    YSmartPtr<MMultichannelDest> m_multichannelDest;
    YSmartPtr<VKPMultichannelWriter> m_writer;
    YSmartPtr<VKPTransportDestFailureRelay> m_failureRelay;  // made with the own writer
    YSmartPtr<MNetworkRateInfo> m_rateSource;
    YDelegateList<YResultValue> m_onFailure;
};
