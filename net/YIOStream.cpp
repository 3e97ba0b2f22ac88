#include "net/YIOStream.h"

#include "foundation/MStreamSocketInfo.h"
#include "foundation/YData.h"
#include "foundation/YInputStream.h"
#include "foundation/YLogger.h"
#include "foundation/YOutputStream.h"
#include "foundation/YRunLoop.h"
#include "net/YSocket.h"
#include "net/YSocketInputStream.h"
#include "net/YSocketOutputStream.h"

namespace {

constexpr const char* kIOStreamTag = "YIOStream";
constexpr int32_t kIOStreamDebug = 3;

}  // namespace

YIOStream::YIOStream(YRunLoop* runLoop,
                     YInputStream* inputStream,
                     YOutputStream* outputStream,
                     const char* name)
    : m_inputStream(inputStream), m_outputStream(outputStream), m_name(name), m_runLoop(runLoop) {
    m_asyncWriter = yQuery<MOutputStreamAsyncWrite>(outputStream);
}

YIOStream::~YIOStream() {
    stop();
}

YSmartPtr<YIOStream> YIOStream::streamWithStreams(YRunLoop* runLoop,
                                                  YInputStream* inputStream,
                                                  YOutputStream* outputStream,
                                                  const char* name) {
    if (!runLoop || !inputStream || !outputStream)
        return nullptr;
    YSmartPtr<YIOStream> stream(new YIOStream(runLoop, inputStream, outputStream, name));
    return stream;
}

YSmartPtr<YIOStream> YIOStream::streamWithSocket(YRunLoop* runLoop, YSocket* socket, const char* name) {
    YSmartPtr<YSocketInputStream> input = YSocketInputStream::inputStreamWithSocket(socket);
    YSmartPtr<YSocketOutputStream> output = YSocketOutputStream::outputStreamWithSocket(socket);
    if (!input || !output)
        return nullptr;
    return streamWithStreams(runLoop, input, output, name);
}

void YIOStream::readBytes(int64_t length,
                          YIOStreamReadSelector* completion,
                          YIOStreamReadSelector* partialData) {
    if (length > 0)
        m_bytesToRead += length;
    m_readCompletion = completion;
    m_partialDataSelector = partialData;
    ++m_readGeneration;
    if (!m_readBuffer) {
        m_readBuffer = YMutableData::dataWithCapacity(kReadBufferCapacity);
        m_readBuffer->setKeepCapacity();
    }
    m_readBuffer->setLength(0);

    if (m_inputStream->waitForData(0.0) != kYResultOK) {
        // Nothing waiting, the end, or an error: the run loop reports which through onReadable.
        watchReadable();
        return;
    }
    unwatchReadable();
    if (!m_pumpSelector)
        m_pumpSelector = ySelector(this, &YIOStream::onPump);
    m_runLoop->performSelector(m_pumpSelector, false);
}

YResult YIOStream::writeBytes(const void* bytes, uint64_t length, YIOStreamWriteSelector* completion) {
    m_writeCompletion = completion;
    m_writePending = true;
    if (m_asyncWriter) {
        if (!m_writeDoneSelector)
            m_writeDoneSelector = ySelector(this, &YIOStream::onWriteDone);
        YResult result = m_asyncWriter->asyncWrite(m_runLoop, bytes, length, m_writeDoneSelector);
        if (result < 0)
            m_writePending = false;
        return result;
    }
    // No asynchronous writer: a blocking write, completed from a queued step so that the caller
    // sees the same order of events as with a socket.
    YResult result = m_outputStream->write(bytes, length);
    if (result < 0) {
        m_writePending = false;
        return result;
    }
    YSmartPtr<YSelectorWithTarget> done =
        ySelector(this, &YIOStream::onSyncWriteDone)->bindArguments(++m_writeGeneration, result);
    m_runLoop->performSelector(done, false);
    return kYResultOK;
}

void YIOStream::stop() {
    unwatchReadable();
    if (m_writePending) {
        if (m_asyncWriter)
            m_asyncWriter->cancelAsyncWrite();
        ++m_writeGeneration;
        m_writePending = false;
    }
    ++m_readGeneration;
    m_readCompletion = nullptr;
    m_writeCompletion = nullptr;
}

YSmartPtr<YSocket> YIOStream::socket() {
    MStreamSocketInfo* info = yQuery<MStreamSocketInfo>(m_inputStream.get());
    return info ? info->socket() : nullptr;
}

uint64_t YIOStream::bytesRead() {
    return m_inputStream->bytesRead();
}

uint64_t YIOStream::bytesWritten() {
    return m_outputStream->bytesWritten();
}

void YIOStream::watchReadable() {
    if (m_watchingReadable)
        return;
    if (!m_readableSelector)
        m_readableSelector = ySelector(this, &YIOStream::onReadable);
    if (!m_source) {
        // A descriptor-backed stream is watched natively; any other input stream is polled.
        m_source = m_inputStream->runLoopSource();
        if (!m_source)
            m_source = static_cast<MRunLoopSourcePoll*>(m_inputStream.get());
    }
    YResult result = m_runLoop->addSource(m_source, m_readableSelector, 1, m_name ? m_name : "YIOStream");
    if (result < 0) {
        // The loop refused the source (a closed descriptor): the request cannot make progress.
        failPendingRead(result);
        return;
    }
    m_watchingReadable = true;
}

void YIOStream::unwatchReadable() {
    if (!m_watchingReadable)
        return;
    (void)m_runLoop->removeSource(m_source, 1);
    m_watchingReadable = false;
}

void YIOStream::failPendingRead(YResult code) {
    unwatchReadable();
    YSmartPtr<YIOStreamReadSelector> completion = std::move(m_readCompletion);
    if (completion)
        completion->perform(YSmartPtr<YIOStream>(this), nullptr, code);
}

YResult YIOStream::readAvailable() {
    while (m_bytesToRead > 0) {
        const uint64_t before = m_readBuffer->length();
        uint64_t offset = before;
        uint64_t want = static_cast<uint64_t>(m_bytesToRead);
        if (m_partialDataSelector) {
            // Only the current chunk is held, so a long request needs no more than one buffer.
            offset = 0;
            if (want > kReadBufferCapacity)
                want = kReadBufferCapacity;
        }
        m_readBuffer->setLength(offset + want);
        uint64_t count = 0;
        YResult result = m_inputStream->read(m_readBuffer->mutableBytes() + offset, want, &count);
        if (result == kYResultWouldBlockRead) {
            m_readBuffer->setLength(before);
            break;
        }
        if (result != kYResultOK) {
            m_readBuffer->setLength(before);
            logMessage(kIOStreamTag, this, kIOStreamDebug, "ERROR %d", result);
            failPendingRead(result);
            return result;
        }
        if (count > want)
            count = want;
        m_readBuffer->setLength(offset + count);
        m_bytesToRead -= static_cast<int64_t>(count);
        if (m_partialDataSelector && count > 0) {
            YSmartPtr<YIOStreamReadSelector> partial(m_partialDataSelector);
            partial->perform(YSmartPtr<YIOStream>(this), m_readBuffer, kYResultOK);
        }
        // A short read may have drained the input. Ask before reading again: not every stream's
        // read is non-blocking (a pipe's file stream waits unless its wait said it would not).
        if (m_bytesToRead > 0 && (count == 0 || m_inputStream->waitForData(0.0) != kYResultOK))
            break;
    }
    if (m_bytesToRead > 0) {
        watchReadable();
        return kYResultOK;
    }
    unwatchReadable();
    YSmartPtr<YIOStreamReadSelector> completion = std::move(m_readCompletion);
    if (completion) {
        YSmartPtr<YMutableData> data;
        if (!m_partialDataSelector)
            data = m_readBuffer;
        completion->perform(YSmartPtr<YIOStream>(this), data, kYResultOK);
    }
    return kYResultOK;
}

void YIOStream::onReadable(YSmartPtr<MRunLoopSource>, uint32_t events) {
    YSmartPtr<YIOStream> self(this);
    const uint64_t generation = m_readGeneration;
    const bool failed = (events & (kYRunLoopEventError | kYRunLoopEventEndOfStream)) != 0;
    const YResult failure = (events & kYRunLoopEventError) ? kYResultFail : kYResultEndOfStream;
    if (!m_readCompletion) {
        unwatchReadable();  // nobody waits for these bytes
        return;
    }
    // Bytes that are already readable are delivered before an end or error reported with them: a
    // peer that writes its last message and closes at once must not lose that message.
    if ((events & kYRunLoopEventReadable) && m_bytesToRead > 0) {
        if (readAvailable() < 0) {
            logMessage(kIOStreamTag, this, kIOStreamDebug, "stopping reads");
            return;
        }
        if (generation != m_readGeneration || !m_readCompletion)
            return;  // done; a new request from the completion probes the input itself
    }
    if (failed) {
        failPendingRead(failure);
        return;
    }
    if (events & kYRunLoopEventReadable) {
        if (m_bytesToRead <= 0)
            (void)readAvailable();  // a request for 0 bytes completes once input is readable
        return;
    }
    if (m_bytesToRead <= 0)
        unwatchReadable();
}

void YIOStream::onPump() {
    YSmartPtr<YIOStream> self(this);
    if (!m_readCompletion)
        return;  // stopped meanwhile
    (void)readAvailable();
}

void YIOStream::onWriteDone(YSmartPtr<YOutputStream>, YResult result) {
    YSmartPtr<YIOStream> self(this);
    m_writePending = false;
    // The completion stays set until the next writeBytes replaces it.
    YSmartPtr<YIOStreamWriteSelector> completion(m_writeCompletion);
    if (completion)
        completion->perform(self, result);
}

void YIOStream::onSyncWriteDone(uint64_t generation, YResult result) {
    if (generation != m_writeGeneration || !m_writePending)
        return;  // stopped, or a later write took over
    onWriteDone(m_outputStream, result);
}
