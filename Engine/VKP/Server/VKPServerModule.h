#pragma once


#include <cstdint>

#include "Engine/VKP/MVKPTransportCallback.h"
#include "foundation/YRecursiveMutex.h"
#include "foundation/YDelegateList.h"
#include "foundation/YInherits.h"
#include "foundation/YResult.h"
#include "foundation/YSelector.h"
#include "foundation/YSmartPtr.h"
#include "foundation/YString.h"
#include "foundation/YWritePiece.h"

class VKPChannelParams;
class YData;
class YMutableData;
class YOutputStream;

// Base of every channel module. Cuts the channel's byte stream into messages and hands each to
// handleMessage; sends messages into the channel's output stream. Framing in both directions:
//
//   [zigzag varint L][L bytes of message]   repeated; L = 0 is an empty message
//
// Trust boundary: the bytes come from the viewer. An announced length above maxMessageLength
// (32 MiB unless set), a negative one, or a malformed varint cannot be resynchronised: it is
// reported once (-4, or the varint's code) and every later byte of the channel is dropped. The
// length is checked before anything of the message is buffered, so the buffer never holds more
// than one message below the cap; complete messages are handed on from the received bytes.
//
// A message that handleMessage refuses (a negative result) is reported once through
// onModuleFailure and then stepped over like a handled one, so one bad message does not stall the
// channel.
//
// Threads: dataReceived runs on the connection's reader thread under the module's recursive mutex,
// handleMessage inside it, and onModuleFailure selectors are performed with it held.
// sendMessageData takes no lock of the base: a module sending from several threads over a stream
// whose gather write may interleave (YOutputStream's) keeps a message's pieces together itself.
//
// Slots after YObject's: acceptChannel, needsRCPermission, dataReceived, channelClosed,
// handleMessage, start, stop.
Y_STATICS(VKPServerModule);

class VKPServerModule
    : public YInheritsImplements1<YObject, MVKPTransportCallback, VKPServerModule_statics::typeNameVal> {
public:
    static constexpr uint64_t kDefaultMaxMessageLength = uint64_t{32} << 20;

    // (module, result code, text)
    using FailureList = YDelegateList<YSmartPtr<VKPServerModule>, YResultValue, YSmartPtr<YString>>;
    using FailureSelector = FailureList::Selector;

    VKPServerModule();
    ~VKPServerModule() override;
    VKPServerModule(const VKPServerModule&) = delete;
    VKPServerModule& operator=(const VKPServerModule&) = delete;

    // True when the module takes the channel: the parameters start with the module's ASCII type
    // tag. A module that serves one channel at a time refuses while it runs.
    virtual bool acceptChannel(int64_t channel, YData* parameters) = 0;
    // True for channels that control or show the desktop.
    virtual bool needsRCPermission() = 0;
    // Reassembly; see above. Reader thread.
    void dataReceived(int64_t channel, const uint8_t* bytes, uint64_t length) override;
    void channelClosed() override {}
    // One complete message (valid only during the call). The base answers -7.
    [[nodiscard]] virtual YResult handleMessage(const uint8_t* bytes, uint64_t length);
    // Takes the channel's output stream (setChannelStream) and starts the module's work.
    [[nodiscard]] virtual YResult start(VKPChannelParams* channelParams) = 0;
    // Stops the work and cancels the channel stream.
    virtual void stop() = 0;

    // Writes [varint length][bytes] to the channel stream as one gather write; write failures are
    // not reported (a broken connection surfaces through the reader or the writer).
    void sendMessageData(const void* bytes, uint64_t length);
    // The same for a message held in up to kMaxMessagePieces pieces (a head and a payload that lies
    // elsewhere): the prefix counts them all, and the pieces follow it in the one gather write.
    static constexpr size_t kMaxMessagePieces = 3;
    void sendMessagePieces(const YWritePiece* pieces, size_t count);

    // The protocol server adds its selector when it starts the module.
    FailureList& onModuleFailure() { return m_onModuleFailure; }

    // -1 until the module accepted a channel.
    int64_t channel() const { return m_channel; }
    YOutputStream* channelStream() const { return m_channelStream.get(); }
    void setChannelStream(YOutputStream* stream);

    uint64_t maxMessageLength() const { return m_maxMessageLength; }
    void setMaxMessageLength(uint64_t length) { m_maxMessageLength = length; }
    // Bytes of an incomplete message kept for the next run.
    uint64_t bufferedLength();

protected:
    void setChannel(int64_t channel) { m_channel = channel; }
    // Compares the start of the parameters with tag (ASCII).
    static bool parametersStartWithTag(YData* parameters, const char* tag);
    // The module mutex that dataReceived holds around handleMessage: a handler may give it up
    // around a call that takes a platform lock, and must take it back before it returns.
    YRecursiveMutex& moduleMutex() { return m_mutex; }

private:
    // Handles every complete message at the start of [bytes, bytes + length) and answers how many
    // bytes they took. Sets m_broken on an unrecoverable length.
    uint64_t handleMessages(const uint8_t* bytes, uint64_t length);
    void reportFailure(YResult code, const char* text);

    YRecursiveMutex m_mutex;
    // Guards only m_channelStream and is never held around another call, so a module may send
    // from its own threads while the reader holds m_mutex and waits for that module.
    YRecursiveMutex m_streamMutex;
    YSmartPtr<YOutputStream> m_channelStream;
    YSmartPtr<YMutableData> m_buffer;
    int64_t m_channel = -1;
    uint64_t m_maxMessageLength = kDefaultMaxMessageLength;
    bool m_broken = false;  // a length could not be read: the channel's later bytes are dropped
    FailureList m_onModuleFailure;
};
