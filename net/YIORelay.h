#pragma once

#include <cstdint>

#include "foundation/YDelegateList.h"
#include "foundation/YInherits.h"
#include "foundation/YResult.h"
#include "foundation/YSelector.h"
#include "foundation/YSmartPtr.h"

class MOutputStreamAsyncWrite;
class YInputStream;
class YInputStreamAsyncReader;
class YMutableData;
class YOutputStream;
class YRunLoop;
class YSocket;
class YString;

// Stream relays: bytes copied between stream pairs on one run loop until a direction fails.
//
// - YIORelaySingle pumps one direction: read a chunk (whatever is there, up to kChunkCapacity) from
//   the input, hand it to the output's asynchronous writer, and read again only once the chunk was
//   written, so a slow output holds its input back. The end of the input (-103) and every read or
//   write error go to failureSelectors; the direction then stays idle until stopped.
// - YIORelay joins two directions between a client side and an agent side: "c->a" reads the client
//   input and writes the agent output, "a->c" the reverse. It logs and passes on each direction's
//   failure and stops, closes or half-closes nothing by itself: the owner decides.
//
// Threads: no lock; construction, start, stop, the accessors and every completion run on the run
// loop's thread. Selectors are performed synchronously from the reader's and writer's completions.
// Ownership: the run loop and the streams are retained; the names are literals, not copied. The
// selectors a relay makes for itself do not retain it: the owner keeps the relay while it runs (a
// callback that drops the owner's reference is safe; the relay holds itself while it runs).
// Destroying a direction stops its pending read and write.
Y_STATICS(YIORelaySingle);

class YIORelaySingle final : public YInherits<YObject, YIORelaySingle_statics::typeNameVal> {
public:
    // Bytes of the one chunk buffer of a direction.
    static constexpr uint64_t kChunkCapacity = 32768;

    // The output should offer MOutputStreamAsyncWrite; without it the first chunk read fails the
    // direction with -7.
    YIORelaySingle(YRunLoop* runLoop,
                   YInputStream* inputStream,
                   YOutputStream* outputStream,
                   const char* name);
    ~YIORelaySingle() override;
    YIORelaySingle(const YIORelaySingle&) = delete;
    YIORelaySingle& operator=(const YIORelaySingle&) = delete;

    // Starts (or resumes) reading. Run-loop thread.
    void start();
    // Withdraws the pending read and cancels the write in progress; nothing more is performed.
    void stop();

    // Bytes per second written, recomputed at most once a second on the run loop's clock.
    uint64_t throughput();
    // The length of the write in progress, 0 when none.
    int32_t pendingWriteLength() const { return m_pendingWriteLength; }
    // The output stream's byte counter.
    uint64_t bytesWritten();
    // Run-loop clock time of the last chunk read; 0 before the first.
    double lastReadTime() const { return m_lastReadTime; }
    bool isReading() const { return m_reading; }
    bool isWriting() const { return m_writing; }
    const char* name() const { return m_name; }
    YInputStream* inputStream() const { return m_inputStream.get(); }
    YOutputStream* outputStream() const { return m_outputStream.get(); }

    // "RS: isRead <0|1> write pending <length>", then the output's description while a write is
    // in progress.
    YSmartPtr<YString> description() override;

    // Performed with (this direction, result) when it fails; the owner appends before start.
    YDelegateList<YSmartPtr<YIORelaySingle>, YResult> failureSelectors;

private:
    void onRead(YResult result);
    void onWritten(YSmartPtr<YOutputStream> stream, YResult result);
    void fail(YResult result);

    YSmartPtr<YRunLoop> m_runLoop;
    const char* m_name;
    YSmartPtr<YInputStream> m_inputStream;
    YSmartPtr<YInputStreamAsyncReader> m_reader;
    uint64_t m_lastReadCount = 0;
    YSmartPtr<YOutputStream> m_outputStream;
    MOutputStreamAsyncWrite* m_asyncWriter = nullptr;  // part of m_outputStream
    YSmartPtr<YMutableData> m_buffer;
    bool m_reading = false;
    bool m_writing = false;
    int32_t m_pendingWriteLength = 0;
    YSmartPtr<YSelectorOf<void(YResult)>> m_readDoneSelector;
    YSmartPtr<YSelectorOf<void(YSmartPtr<YOutputStream>, YResult)>> m_writeDoneSelector;
    double m_rateTime = -1.0;
    uint64_t m_rateBytes = 0;
    uint64_t m_rate = 0;
    double m_lastReadTime = 0.0;
};

Y_STATICS(YIORelay);

class YIORelay final : public YInherits<YObject, YIORelay_statics::typeNameVal> {
public:
    // "c->a" over (client input, agent output), "a->c" over (agent input, client output). `name`
    // appears in the failure log.
    YIORelay(YRunLoop* runLoop,
             YInputStream* clientInput,
             YOutputStream* clientOutput,
             YInputStream* agentInput,
             YOutputStream* agentOutput,
             const char* name);
    ~YIORelay() override;
    YIORelay(const YIORelay&) = delete;
    YIORelay& operator=(const YIORelay&) = delete;

    // Null when the run loop or a stream is missing.
    static YSmartPtr<YIORelay> relayWithStreams(YRunLoop* runLoop,
                                                YInputStream* clientInput,
                                                YOutputStream* clientOutput,
                                                YInputStream* agentInput,
                                                YOutputStream* agentOutput,
                                                const char* name);
    // Over the sockets' input and output streams; null when a socket is missing.
    static YSmartPtr<YIORelay> relayWithSockets(YRunLoop* runLoop,
                                                YSocket* clientSocket,
                                                YSocket* agentSocket,
                                                const char* name);

    // "c->a", then "a->c". Run-loop thread.
    void start();
    // "c->a", then "a->c".
    void stop();

    YInputStream* clientInputStream() const;
    YOutputStream* clientOutputStream() const;
    YInputStream* agentInputStream() const;
    YOutputStream* agentOutputStream() const;
    uint64_t clientToAgentThroughput();
    uint64_t agentToClientThroughput();
    int32_t clientToAgentPendingWrite() const;
    int32_t agentToClientPendingWrite() const;
    uint64_t clientToAgentBytes();
    uint64_t agentToClientBytes();
    // The later of the two directions' last read times.
    double lastActivityTime() const;

    YIORelaySingle* clientToAgent() const { return m_clientToAgent.get(); }
    YIORelaySingle* agentToClient() const { return m_agentToClient.get(); }

    // "a2c: <a->c>\nc2a: <c->a>\n".
    YSmartPtr<YString> description() override;

    // Performed with (relay, result) for every failure of either direction; the owner appends
    // before start.
    YDelegateList<YSmartPtr<YIORelay>, YResult> failureSelectors;

private:
    void onSingleFailed(YSmartPtr<YIORelaySingle> single, YResult result);

    YSmartPtr<YIORelaySingle> m_clientToAgent;
    YSmartPtr<YIORelaySingle> m_agentToClient;
    const char* m_name;
};
