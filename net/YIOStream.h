#pragma once

#include <cstdint>

#include "foundation/MOutputStreamAsyncWrite.h"
#include "foundation/MRunLoopSource.h"
#include "foundation/YInherits.h"
#include "foundation/YResult.h"
#include "foundation/YSelector.h"
#include "foundation/YSmartPtr.h"

class MStreamSocketInfo;
class YInputStream;
class YIOStream;
class YMutableData;
class YOutputStream;
class YRunLoop;
class YSocket;

// Read completion: (stream, data, result). On success result is 0 and data is the stream's read
// buffer holding the requested bytes (null when a partial-data selector was given); on failure data
// is null and result is the negative code. The partial-data selector gets (stream, buffer holding
// exactly this chunk, 0). The buffer is lent, not copied: valid until the next readBytes or chunk.
using YIOStreamReadSelector = YSelectorOf<void(YSmartPtr<YIOStream>, YSmartPtr<YMutableData>, YResult)>;
// Write completion: (stream, result of the asynchronous writer).
using YIOStreamWriteSelector = YSelectorOf<void(YSmartPtr<YIOStream>, YResult)>;

// Exact-length reads and asynchronous writes over a pair of non-blocking streams, driven by one run
// loop. A read request registers the input's run-loop source for readability only while bytes are
// owed; a write goes to the output's asynchronous writer (MOutputStreamAsyncWrite).
//
// An output stream without an asynchronous writer (a file or pipe stream) is written with its
// blocking write from the run loop's thread and the completion is performed from a queued step;
// that suits short writes into a pipe with room, not a slow peer.
//
// Threads: no lock; every operation, event and completion runs on the run loop's thread. The
// completions are performed synchronously from the stream's callbacks, so a completion may issue
// the next readBytes or writeBytes directly.
// Ownership: the selectors the stream makes for itself do not retain it; the owner keeps it while
// requests are pending and releases it on the run loop's thread. Destruction stops the stream.
// At most one read request and one write are outstanding; the next is issued from the completion of
// the previous one.
Y_STATICS(YIOStream);

class YIOStream final : public YInherits<YObject, YIOStream_statics::typeNameVal> {
public:
    // Capacity of the read buffer, made on the first read and reused.
    static constexpr uint64_t kReadBufferCapacity = 32768;

    // `name` is the debug name of the read registration (a literal, not copied; null: "YIOStream").
    YIOStream(YRunLoop* runLoop, YInputStream* inputStream, YOutputStream* outputStream, const char* name);
    ~YIOStream() override;

    // Null when a stream or the run loop is missing.
    static YSmartPtr<YIOStream> streamWithStreams(YRunLoop* runLoop,
                                                  YInputStream* inputStream,
                                                  YOutputStream* outputStream,
                                                  const char* name);
    // Over the socket's input and output streams; null for a null socket.
    static YSmartPtr<YIOStream> streamWithSocket(YRunLoop* runLoop, YSocket* socket, const char* name);

    // Adds `length` to the bytes owed (added, not assigned), replaces both selectors, empties the
    // buffer and reads what is waiting, from a queued step when data is there already.
    void readBytes(int64_t length, YIOStreamReadSelector* completion, YIOStreamReadSelector* partialData);
    // Hands the bytes to the asynchronous writer, which copies what it cannot send at once; answers
    // its result (0 accepted, negative refused at once, then no completion follows). `completion`
    // may be null.
    [[nodiscard]] YResult writeBytes(const void* bytes, uint64_t length, YIOStreamWriteSelector* completion);
    // Ends the read registration and any pending write and drops both completions. Not used for
    // reading again afterwards.
    void stop();

    // The socket behind the input stream (retained), or null.
    YSmartPtr<YSocket> socket();
    uint64_t bytesRead();
    uint64_t bytesWritten();

    YInputStream* inputStream() const { return m_inputStream.get(); }
    YOutputStream* outputStream() const { return m_outputStream.get(); }
    bool isWatchingReadable() const { return m_watchingReadable; }

private:
    YIOStream(const YIOStream&) = delete;
    YIOStream& operator=(const YIOStream&) = delete;

    void watchReadable();
    void unwatchReadable();
    // The read loop; answers 0 or the read's failure code (after the completion got it).
    YResult readAvailable();
    // Reads that arrive after an error or end-of-stream event: completes the pending request with
    // that code.
    void failPendingRead(YResult code);
    // Run-loop callbacks.
    void onReadable(YSmartPtr<MRunLoopSource> source, uint32_t events);
    void onPump();
    void onWriteDone(YSmartPtr<YOutputStream> stream, YResult result);
    void onSyncWriteDone(uint64_t generation, YResult result);

    YSmartPtr<YInputStream> m_inputStream;
    YSmartPtr<YOutputStream> m_outputStream;
    MOutputStreamAsyncWrite* m_asyncWriter = nullptr;  // part of m_outputStream, or null
    YSmartPtr<MRunLoopSource> m_source;                // what the read registration watches
    const char* m_name;
    YSmartPtr<YRunLoop> m_runLoop;
    YSmartPtr<YIOStreamReadSelector> m_readCompletion;
    YSmartPtr<YIOStreamReadSelector> m_partialDataSelector;
    YSmartPtr<YIOStreamWriteSelector> m_writeCompletion;
    YSmartPtr<YSelectorOf<void(YSmartPtr<MRunLoopSource>, uint32_t)>> m_readableSelector;
    YSmartPtr<YSelectorOf<void()>> m_pumpSelector;
    YSmartPtr<YOutputStreamWriteCompletion> m_writeDoneSelector;
    int64_t m_bytesToRead = 0;
    YSmartPtr<YMutableData> m_readBuffer;
    uint64_t m_readGeneration = 0;  // changes with every request and stop
    bool m_watchingReadable = false;
    bool m_writePending = false;
    uint64_t m_writeGeneration = 0;  // writes without an asynchronous writer
};
