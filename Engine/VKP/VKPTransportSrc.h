#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <vector>

#include "Engine/VKP/VKPClock.h"
#include "Engine/VKP/VKPRecordingClock.h"
#include "foundation/MCancellable.h"
#include "foundation/YDelegateList.h"
#include "foundation/YInherits.h"
#include "foundation/YResult.h"
#include "foundation/YSelector.h"
#include "foundation/YSmartPtr.h"

class MMultichannelSource;
class MVKPTransportCallback;
class VKPCmdHello;
class VKPTransportDest;
class YCondition;
class YData;
class YDictionary;
class YInputStream;
class YMutableArray;
class YMutex;
class YString;
class YThread;

// The reader's states; the numbers appear in log lines.
enum VKPTransportSrcState : int32_t {
    kVKPTransportSrcPaused = 0,
    kVKPTransportSrcRunning = 1,
    kVKPTransportSrcDropped = 2,  // the stream went to a relay
    kVKPTransportSrcStopped = 3,
};

// One entry of the reader's channel table: the channel, its receiver (retained) and the channel's
// open parameters (retained for the owners; the reader never reads them).
Y_STATICS(VKPTransportChannelInfo);

class VKPTransportChannelInfo final
    : public YInherits<YObject, VKPTransportChannelInfo_statics::typeNameVal> {
public:
    VKPTransportChannelInfo(int64_t channel, MVKPTransportCallback* receiver, YObject* parameters);
    ~VKPTransportChannelInfo() override;

    int64_t channel() const { return m_channel; }
    MVKPTransportCallback* receiver() const { return m_receiver.get(); }
    YObject* parameters() const { return m_parameters.get(); }

private:
    int64_t m_channel;
    YSmartPtr<MVKPTransportCallback> m_receiver;
    YSmartPtr<YObject> m_parameters;
};

// The receiving half of one protocol connection. Its thread "VKPTransportSrc" reads the input
// stream and turns it into channel-zero commands (onCommand), channel bytes (the channel table's
// receivers) and control packets (one delegate list per packet type). It holds the transport
// writer to send its own acknowledgements and to hand it the acknowledgements and rate reports
// it receives.
//
// Modes: command records in the fixed or the varint framing (layouts in VKPTransportDest.h);
// multichannel packets (VKPPacketType.h), whose channel 0 carries command records in the same
// framings; or, when the stream's socket multiplexes channels itself (MMultichannelSource),
// (channel, bytes) chunks from the socket.
//
// Trust boundary: every byte comes from the peer. A varint-framed record announcing more than
// kMaxCommandRecord bytes or a packet announcing more than kMaxPacketPayload ends the reader with
// -4 before anything is allocated for it; a length varint of more than 10 bytes ends it ("bad
// varint" -1 in the varint framing, -4 in packets); malformed control packets, unknown packet
// types and data for channels without a receiver are logged and dropped. What the reader holds
// is bounded by one packet (or record) and one read.
//
// Threads: one thread reads; any thread may call the control operations. The recursive mutex
// guards everything; the thread releases it while it blocks on the stream and while it calls
// command delegates and channel receivers (which may call back into the reader). Every other
// delegate list is performed with the mutex held: owners that need another thread use
// thread-bound selectors. Command payloads are valid only during the call. Delegate lists are
// filled before start.
//
// Playback (openPlayback): the stream is a recording file (layout in VKPRecording.h). Only the
// recorded packet types 128 to 132 are dispatched; each waits until the reader's recording clock
// reaches its timestamp, in waits of at most kPlaybackMaxWait, and a packet more than
// kPlaybackLateLimit late is delivered at once with the clock moved to it. The end record pauses
// the reader for good (resume refuses).
//
// Lifecycle: created running without a thread; start starts it. pause and resume move between
// paused and running (a paused reader finishes the packet or record in hand, then waits);
// dropStream and stop are final. A failing read step ends the thread with onFinished; a stop or
// drop while blocked ends it without.
Y_STATICS(VKPTransportSrc);

class VKPTransportSrc final
    : public YInheritsImplements1<YObject, MCancellable, VKPTransportSrc_statics::typeNameVal> {
public:
    // Time-out of the thread's read steps, seconds.
    static constexpr double kStepTimeout = 60.0;
    // Bytes read per packet step at most.
    static constexpr uint64_t kReadSize = 524288;
    // The largest varint-framed command record taken (the largest legitimate one is a DH
    // response of 65,535 bytes).
    static constexpr uint64_t kMaxCommandRecord = 1 << 20;
    // The largest packet payload taken (data packets carry at most 65,536 bytes).
    static constexpr uint64_t kMaxPacketPayload = 16 << 20;

    // Longest single wait of playback pacing, seconds.
    static constexpr double kPlaybackMaxWait = 0.1;
    // A recorded packet later than this (microseconds) moves the clock to its timestamp.
    static constexpr int64_t kPlaybackLateLimit = 100000;
    // The largest trailer of a recording file taken.
    static constexpr uint64_t kMaxPlaybackTrailer = 16 << 20;

    // A wait of playback pacing: `seconds` at most, or until woken when negative. Called on the
    // reader's thread with its mutex held; the default waits on the reader's condition. Tests
    // install one that advances their clock.
    using PlaybackWait = std::function<void(double seconds)>;

    using CommandSelector = YSelectorOf<void(int32_t, const uint8_t*, uint64_t)>;

    // writer, mutex and condition may be null (own mutex and condition then).
    VKPTransportSrc(VKPTransportDest* writer, YMutex* mutex, YCondition* condition);
    ~VKPTransportSrc() override;

    // Before start: the clock of the last receive time and of acknowledgements.
    void setClock(VKPClock clock);
    // Before start: the wait of playback pacing (null: the condition's timed wait).
    void setPlaybackWait(PlaybackWait wait);
    // Takes the stream (retained), and the multiplexing source of its socket when it has one.
    void replaceInputStream(YInputStream* stream);
    void start();
    // Checks the recording file on `stream` (greeting, trailer length, trailer version, trailer
    // dictionary); on success the reader plays it from the first record, answers 0 and sets
    // version (may be null) and info. A refused file answers -10143 with the reader untouched.
    [[nodiscard]] YResult openPlayback(YInputStream* stream, VKPCmdHello* version, YSmartPtr<YDictionary>* info);
    // The playback rate, numerator over denominator (2/1 plays twice as fast); from now on,
    // without a jump of the clock. A zero denominator answers -5.
    [[nodiscard]] YResult setPlaybackRate(int32_t numerator, int32_t denominator);
    // The reader's recording clock, microseconds.
    int64_t playbackClock();
    void startMultichannel();
    void switchToVarintFraming();
    void pause();
    void resume();
    bool isPaused();
    VKPTransportSrcState state();
    // Releases the stream for a relay and wakes every waiter; the thread ends at its next check.
    void dropStream();
    // Cancels the stream and the thread, empties the channel table, wakes every waiter.
    void stop();
    void cancel() override { stop(); }
    // Waits for the thread to end; not on the thread itself.
    void join();
    // Time of the last data packet (monotonic microseconds), 0 before any.
    int64_t lastReceiveTime();
    // Payload bytes of every data packet so far.
    int64_t receivedBytes();
    // One read step under the mutex: 0 to go on, or the failure that ends the reader.
    [[nodiscard]] YResult readStep(double timeoutSeconds);

    void addChannelHandler(int64_t channel, MVKPTransportCallback* receiver, YObject* parameters);
    void removeChannelHandler(MVKPTransportCallback* receiver);
    void removeChannelHandlerForChannel(int64_t channel);
    void removeAllChannelHandlers();
    YSmartPtr<VKPTransportChannelInfo> channelInfoForChannel(int64_t channel);

    // Delegate lists, filled before start.
    YDelegateList<int32_t, const uint8_t*, uint64_t>& onCommand() { return m_onCommand; }
    YDelegateList<YResultValue>& onFinished() { return m_onFinished; }
    YDelegateList<int64_t>& onNetInfoRequest() { return m_onNetInfoRequest; }
    YDelegateList<int64_t, YSmartPtr<YDictionary>>& onAskAuthRequest() { return m_onAskAuthRequest; }
    YDelegateList<int64_t>& onAuthResult() { return m_onAuthResult; }
    YDelegateList<int64_t, int32_t>& onChannelPriority() { return m_onChannelPriority; }
    YDelegateList<>& onLocalSAS() { return m_onLocalSAS; }
    YDelegateList<bool, YSmartPtr<YString>>& onLockScreenRequest() { return m_onLockScreenRequest; }
    YDelegateList<bool, bool, int64_t>& onLockScreenAnswer() { return m_onLockScreenAnswer; }
    YDelegateList<>& onCurtainModeQuery() { return m_onCurtainModeQuery; }
    YDelegateList<YSmartPtr<YDictionary>>& onPeerInfo() { return m_onPeerInfo; }
    YDelegateList<int64_t, YSmartPtr<YData>>& onRecordedChannelOpen() { return m_onRecordedChannelOpen; }
    YDelegateList<int64_t>& onRecordedChannelClose() { return m_onRecordedChannelClose; }
    YDelegateList<>& onRecordedMarker() { return m_onRecordedMarker; }
    YDelegateList<>& onRecordedEnd() { return m_onRecordedEnd; }

private:
    void threadBody();
    bool isFinal() const;
    // Waits in 10 ms steps while paused.
    void waitWhilePaused();
    YResult readStepLocked(double timeoutSeconds);
    YResult fixedRecordStep();
    YResult varintRecordStep();
    YResult nativePacketStep(double timeoutSeconds);
    YResult packetStep(double timeoutSeconds);
    void sendAckIfDue();
    YResult checkPlayback(YInputStream* stream, VKPCmdHello* version, YSmartPtr<YDictionary>* info);
    // Waits until the recording clock reaches the timestamp: 0, or -3 once stopped or dropped.
    YResult pacePlayback(int64_t timestamp);
    // Room for one read at the end of the packet buffer.
    void makeReadRoom();
    // Parses the whole packets off the packet buffer (an incomplete last one stays): 0, or a
    // failure that ends the reader.
    YResult parsePackets();
    YResult dispatchPacket(uint8_t type, int64_t channel, const uint8_t* payload, uint64_t length);
    YResult dispatchData(int64_t channel, const uint8_t* payload, uint64_t length);
    void dispatchControl(uint8_t type, const uint8_t* payload, uint64_t length);
    // Parses command records off the channel-zero buffer: 0 (an incomplete one stays) or a
    // failure that ends the reader.
    YResult parseChannelZero();
    // Calls the command delegates with the mutex released.
    void deliverCommand(int32_t command, const uint8_t* payload, uint64_t length);

    YSmartPtr<YMutex> m_mutex;
    YSmartPtr<YCondition> m_condition;
    VKPClock m_clock;
    VKPTransportSrcState m_state = kVKPTransportSrcRunning;
    YSmartPtr<YInputStream> m_input;
    YSmartPtr<MMultichannelSource> m_source;
    YSmartPtr<VKPTransportDest> m_writer;
    bool m_multichannel = false;
    bool m_varintFraming = false;
    // Received packet bytes: [m_packetStart, m_packetEnd) is not parsed yet. Left uninitialised:
    // only bytes that reads wrote are ever looked at.
    std::unique_ptr<uint8_t[]> m_packetBuffer;
    uint64_t m_packetCapacity = 0;
    uint64_t m_packetStart = 0;
    uint64_t m_packetEnd = 0;
    // The last packet read took its whole size: the next step reads without waiting first.
    bool m_lastReadFull = false;
    std::vector<uint8_t> m_zeroBuffer;
    // One chunk of a multiplexing source.
    std::vector<uint8_t> m_chunkBuffer;
    // A fixed-framing header cut by a time-out.
    uint8_t m_header[4] = {};
    uint64_t m_headerCount = 0;
    YSmartPtr<YMutableArray> m_channels;
    int64_t m_receivedBytes = 0;
    int64_t m_lastReceiveTime = 0;
    bool m_ackEnabled = false;
    int64_t m_ackInterval = 0;
    int64_t m_lastAckTime = 0;
    bool m_playbackEnded = false;
    bool m_playback = false;
    VKPRecordingClock m_playbackClock;
    PlaybackWait m_playbackWait;
    YSmartPtr<YThread> m_thread;

    YDelegateList<int32_t, const uint8_t*, uint64_t> m_onCommand;
    YDelegateList<YResultValue> m_onFinished;
    YDelegateList<int64_t> m_onNetInfoRequest;
    YDelegateList<int64_t, YSmartPtr<YDictionary>> m_onAskAuthRequest;
    YDelegateList<int64_t> m_onAuthResult;
    YDelegateList<int64_t, int32_t> m_onChannelPriority;
    YDelegateList<> m_onLocalSAS;
    YDelegateList<bool, YSmartPtr<YString>> m_onLockScreenRequest;
    YDelegateList<bool, bool, int64_t> m_onLockScreenAnswer;
    YDelegateList<> m_onCurtainModeQuery;
    YDelegateList<YSmartPtr<YDictionary>> m_onPeerInfo;
    YDelegateList<int64_t, YSmartPtr<YData>> m_onRecordedChannelOpen;
    YDelegateList<int64_t> m_onRecordedChannelClose;
    YDelegateList<> m_onRecordedMarker;
    YDelegateList<> m_onRecordedEnd;
};
