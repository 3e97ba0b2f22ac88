#pragma once

#include <cstdint>

#include "foundation/MStreamSocketInfo.h"
#include "foundation/YInherits.h"
#include "foundation/YResult.h"
#include "foundation/YSelector.h"
#include "foundation/YSmartPtr.h"

class YInputStream;
class YIOPlistStream;
class YIOStream;
class YMutableData;
class YOutputStream;
class YRunLoop;
class YSocket;

// Message completion: (message stream, the message's root object or null, result).
using YIOPlistStreamMessageSelector =
    YSelectorOf<void(YSmartPtr<YIOPlistStream>, YSmartPtr<YObject>, YResult)>;
// Write completion: (message stream, result of the write).
using YIOPlistStreamWriteSelector = YSelectorOf<void(YSmartPtr<YIOPlistStream>, YResult)>;

// Whole messages over a run-loop stream: each message is one binary property list behind its length.
//
// Frame layout (frames follow each other with nothing in between):
//   offset 0  4 bytes  body length L, unsigned 32-bit little-endian
//   offset 4  L bytes  body: one binary property list ("bplist00"), exactly one root object
//
// Trust boundary: the length and the body come from the peer. A length above maxMessageLength
// (64 MiB unless set otherwise; 0 lifts the limit) is refused before anything is allocated for it:
// the read ends with -1 and the connection is closed. The body is parsed by YPropertyList, which
// bounds its own nesting and references; any root kind is delivered, checking it is the caller's.
//
// Threads: none of its own; every operation and completion runs on the run loop's thread, the
// completions synchronously from the run-loop stream's callbacks. Callers read one message at a
// time, issuing the next readMessage from the message completion. Ownership: the internal
// selectors do not retain the message stream; its owner holds it while requests are pending and
// releases it on the run loop's thread. Destruction closes it.
//
// Slots: YObject's, then 11 socket (also MStreamSocketInfo's operation).
Y_STATICS(YIOPlistStream);

class YIOPlistStream final
    : public YInheritsImplements1<YObject, MStreamSocketInfo, YIOPlistStream_statics::typeNameVal> {
public:
    // Largest body accepted by default, bytes.
    static constexpr uint64_t kDefaultMaxMessageLength = 64ull * 1024 * 1024;
    // Bytes in front of every body.
    static constexpr uint64_t kHeaderLength = 4;

    ~YIOPlistStream() override;

    // `name` is the run-loop stream's debug name (a literal, not copied). Null when a stream or the
    // run loop is missing.
    static YSmartPtr<YIOPlistStream> streamWithStreams(YRunLoop* runLoop,
                                                       YInputStream* inputStream,
                                                       YOutputStream* outputStream,
                                                       const char* name);
    // Over the socket's input and output streams; null for a null socket.
    static YSmartPtr<YIOPlistStream> streamWithSocket(YRunLoop* runLoop, YSocket* socket, const char* name);

    // Slot 11: the socket behind the input stream (retained), or null.
    YSmartPtr<YSocket> socket() override;

    // Starts reading the next message; the completion is performed once with its outcome.
    void readMessage(YIOPlistStreamMessageSelector* completion);
    // Serialises the object (null writes an empty frame) and writes the frame; answers the run-loop
    // stream's result. Every failure reaches the completion once: an object that cannot be
    // serialised sends nothing, and it and a write refused at once perform the completion from
    // inside this call (with -1, or the refusal's code) besides answering the code.
    [[nodiscard]] YResult writeMessage(YObject* object, YIOPlistStreamWriteSelector* completion);
    // Stops the run-loop stream and drops both completions.
    void close();

    uint64_t maxMessageLength() const { return m_maxMessageLength; }
    void setMaxMessageLength(uint64_t length) { m_maxMessageLength = length; }
    YIOStream* stream() const { return m_stream.get(); }

private:
    YIOPlistStream(YRunLoop* runLoop,
                   YInputStream* inputStream,
                   YOutputStream* outputStream,
                   const char* name);
    YIOPlistStream(const YIOPlistStream&) = delete;
    YIOPlistStream& operator=(const YIOPlistStream&) = delete;

    void onHeader(YSmartPtr<YIOStream> stream, YSmartPtr<YMutableData> data, YResult result);
    void onBody(YSmartPtr<YIOStream> stream, YSmartPtr<YMutableData> data, YResult result);
    void onWritten(YSmartPtr<YIOStream> stream, YResult result);
    void performMessageCompletion(YObject* object, YResult result);

    YSmartPtr<YIOStream> m_stream;
    uint64_t m_maxMessageLength = kDefaultMaxMessageLength;
    YSmartPtr<YSelectorOf<void(YSmartPtr<YIOStream>, YSmartPtr<YMutableData>, YResult)>> m_headerSelector;
    YSmartPtr<YSelectorOf<void(YSmartPtr<YIOStream>, YSmartPtr<YMutableData>, YResult)>> m_bodySelector;
    YSmartPtr<YSelectorOf<void(YSmartPtr<YIOStream>, YResult)>> m_writtenSelector;
    YSmartPtr<YIOPlistStreamMessageSelector> m_messageCompletion;
    YSmartPtr<YIOPlistStreamWriteSelector> m_writeCompletion;
};
