/*
 * Copies bytes both ways between a client and an agent with two independent one-way pumps. Each
 * pump cycles from start to onRead to onWritten and back to start, so its single buffer is either
 * being filled or being written, never both. m_reading and m_writing record which step is
 * outstanding, and stop uses them to decide what to withdraw. A failure breaks the cycle and goes
 * through fail to the relay's onSingleFailed, which logs it and passes it to the relay's own
 * listeners.
 */
#include "net/YIORelay.h"

#include "foundation/MOutputStreamAsyncWrite.h"
#include "foundation/YData.h"
#include "foundation/YInputStream.h"
#include "foundation/YInputStreamAsyncReader.h"
#include "foundation/YLogger.h"
#include "foundation/YOutputStream.h"
#include "foundation/YRunLoop.h"
#include "foundation/YString.h"
#include "net/YSocket.h"
#include "net/YSocketInputStream.h"
#include "net/YSocketOutputStream.h"

namespace {
constexpr const char kRelayTag[] = "YIORelay";
constexpr const char kClientToAgent[] = "c->a";
constexpr const char kAgentToClient[] = "a->c";
}  // namespace

// --- one direction -------------------------------------------------------------------------------

YIORelaySingle::YIORelaySingle(YRunLoop* runLoop,
                               YInputStream* inputStream,
                               YOutputStream* outputStream,
                               const char* name)
    : m_runLoop(runLoop),
      m_name(name),
      m_inputStream(inputStream),
      m_outputStream(outputStream),
      m_asyncWriter(yQuery<MOutputStreamAsyncWrite>(outputStream)),
      m_buffer(YMutableData::dataWithLength(kChunkCapacity)) {
    m_buffer->setKeepCapacity();
    m_writeDoneSelector = ySelector(this, &YIORelaySingle::onWritten);
}

YIORelaySingle::~YIORelaySingle() {
    stop();
}

void YIORelaySingle::start() {
    // Set before the read is issued, so that onRead's clearing of it would stand even if the
    // completion ran inside the call.
    m_reading = true;
    // The reader and its selector are made on the first start and reused for every later chunk, as
    // onWritten comes back through here each time.
    if (!m_reader)
        m_reader = YInputStreamAsyncReader::reader();
    if (!m_readDoneSelector)
        m_readDoneSelector = ySelector(this, &YIORelaySingle::onRead);
    // The reader gets the address of m_lastReadCount, and onRead takes the chunk's size from that
    // member; the member and the buffer must therefore outlive the pending read, which is why the
    // destructor calls stop().
    m_reader->readFromStream(m_inputStream, m_runLoop, m_buffer->mutableBytes(), kChunkCapacity,
                             &m_lastReadCount, m_readDoneSelector);
}

// Withdraws only what the flags mark as outstanding, so calling it again, or on a direction that
// was never started, does nothing.
void YIORelaySingle::stop() {
    if (m_reading) {
        if (m_reader)
            m_reader->stop();
        m_reading = false;
    }
    if (m_writing) {
        if (m_asyncWriter)
            m_asyncWriter->cancelAsyncWrite();
        m_writing = false;
    }
}

void YIORelaySingle::onRead(YResult result) {
    // Keeps the direction alive to the end of the method, since a failure selector may drop the
    // last outside reference.
    YSmartPtr<YIORelaySingle> self(this);
    // m_reading is still set on this path, so a later stop() also stops the reader.
    if (result != kYResultOK) {
        fail(result);
        return;
    }
    m_reading = false;
    m_lastReadTime = m_runLoop->now();
    // A missing asynchronous writer shows only here, after a chunk has been read; that chunk is
    // not passed on.
    if (!m_asyncWriter) {
        fail(kYResultNotImplemented);
        return;
    }
    m_writing = true;
    // The cast cannot lose anything, as a read asks for at most kChunkCapacity, 32768 bytes.
    m_pendingWriteLength = static_cast<int32_t>(m_lastReadCount);
    // The chunk is handed over in place. No new read is issued before onWritten, so the bytes are
    // not overwritten while the writer may still need them.
    const YResult queued =
        m_asyncWriter->asyncWrite(m_runLoop, m_buffer->mutableBytes(), m_lastReadCount, m_writeDoneSelector);
    // Refused at once: no completion follows.
    if (queued < 0)
        fail(queued);
}

void YIORelaySingle::onWritten(YSmartPtr<YOutputStream> /*stream*/, YResult result) {
    YSmartPtr<YIORelaySingle> self(this);
    // Only negative results count as failures here, whereas onRead accepts nothing but kYResultOK.
    if (result < 0) {
        fail(result);
        return;
    }
    m_writing = false;
    m_pendingWriteLength = 0;
    start();
}

// Changes no state itself: after a failed write of 500 bytes m_writing is still set and 500 is
// still pending, so the owner's stop() cancels the write.
void YIORelaySingle::fail(YResult result) {
    failureSelectors.performAll(YSmartPtr<YIORelaySingle>(this), result);
}

uint64_t YIORelaySingle::throughput() {
    const double now = m_runLoop->now();
    // The average runs from the previous sample to this one, so its window is the gap between
    // calls and not a fixed second. With 3000000 bytes at time 10 and 5000000 at time 12 the rate
    // is 2000000 / 2 = 1000000; a call at 12.5 gets that same stored value.
    if (m_rateTime < 0.0 || now - m_rateTime > 1.0) {
        const uint64_t bytes = m_outputStream->bytesWritten();
        m_rate = static_cast<uint64_t>(static_cast<double>(bytes - m_rateBytes) / (now - m_rateTime));
        m_rateBytes = bytes;
        m_rateTime = now;
    }
    return m_rate;
}

uint64_t YIORelaySingle::bytesWritten() {
    return m_outputStream->bytesWritten();
}

YSmartPtr<YString> YIORelaySingle::description() {
    // The pending length, not m_writing, chooses the longer form: with 4096 bytes pending the text
    // is "RS: isRead 0 write pending 4096" followed by the output.
    if (m_pendingWriteLength > 0) {
        return YString::stringWithUTF8Format("RS: isRead %d write pending %d%N", m_reading ? 1 : 0,
                                             m_pendingWriteLength, m_outputStream.get());
    }
    return YString::stringWithUTF8Format("RS: isRead %d write pending %d", m_reading ? 1 : 0,
                                         m_pendingWriteLength);
}

// --- the two-way relay ----------------------------------------------------------------------------

YIORelay::YIORelay(YRunLoop* runLoop,
                   YInputStream* clientInput,
                   YOutputStream* clientOutput,
                   YInputStream* agentInput,
                   YOutputStream* agentOutput,
                   const char* name)
    : m_clientToAgent(new YIORelaySingle(runLoop, clientInput, agentOutput, kClientToAgent)),
      m_agentToClient(new YIORelaySingle(runLoop, agentInput, clientOutput, kAgentToClient)),
      m_name(name) {
    // Both directions report to one handler, which tells them apart by comparing pointers.
    m_clientToAgent->failureSelectors.add(ySelector(this, &YIORelay::onSingleFailed));
    m_agentToClient->failureSelectors.add(ySelector(this, &YIORelay::onSingleFailed));
}

YIORelay::~YIORelay() {
    // The directions may outlive the relay (a caller holding one): their selectors name this.
    m_clientToAgent->failureSelectors.removeByTarget(this);
    m_agentToClient->failureSelectors.removeByTarget(this);
    // An explicit stop is needed because a direction held elsewhere would go on copying after the
    // relay is gone. It comes after the selectors are removed, so nothing can call back into a
    // relay under destruction.
    m_clientToAgent->stop();
    m_agentToClient->stop();
}

YSmartPtr<YIORelay> YIORelay::relayWithStreams(YRunLoop* runLoop,
                                               YInputStream* clientInput,
                                               YOutputStream* clientOutput,
                                               YInputStream* agentInput,
                                               YOutputStream* agentOutput,
                                               const char* name) {
    // Checked before construction because the directions later use the run loop and the output
    // without a null test, for instance in throughput().
    if (!runLoop || !clientInput || !clientOutput || !agentInput || !agentOutput)
        return nullptr;
    YSmartPtr<YIORelay> relay(
        new YIORelay(runLoop, clientInput, clientOutput, agentInput, agentOutput, name));
    return relay;
}

YSmartPtr<YIORelay> YIORelay::relayWithSockets(YRunLoop* runLoop,
                                               YSocket* clientSocket,
                                               YSocket* agentSocket,
                                               const char* name) {
    if (!clientSocket || !agentSocket)
        return nullptr;
    YSmartPtr<YSocketInputStream> clientInput = YSocketInputStream::inputStreamWithSocket(clientSocket);
    YSmartPtr<YSocketOutputStream> clientOutput = YSocketOutputStream::outputStreamWithSocket(clientSocket);
    YSmartPtr<YSocketInputStream> agentInput = YSocketInputStream::inputStreamWithSocket(agentSocket);
    YSmartPtr<YSocketOutputStream> agentOutput = YSocketOutputStream::outputStreamWithSocket(agentSocket);
    // The four streams are not tested here: relayWithStreams answers null if one of them, or the
    // run loop, is missing.
    return relayWithStreams(runLoop, clientInput, clientOutput, agentInput, agentOutput, name);
}

void YIORelay::start() {
    m_clientToAgent->start();
    m_agentToClient->start();
}

void YIORelay::stop() {
    m_clientToAgent->stop();
    m_agentToClient->stop();
}

YInputStream* YIORelay::clientInputStream() const {
    return m_clientToAgent->inputStream();
}
// The pairs are crossed: the client's output belongs to the direction that reads from the agent,
// and the agent's output to the one that reads from the client.
YOutputStream* YIORelay::clientOutputStream() const {
    return m_agentToClient->outputStream();
}
YInputStream* YIORelay::agentInputStream() const {
    return m_agentToClient->inputStream();
}
YOutputStream* YIORelay::agentOutputStream() const {
    return m_clientToAgent->outputStream();
}
uint64_t YIORelay::clientToAgentThroughput() {
    return m_clientToAgent->throughput();
}
uint64_t YIORelay::agentToClientThroughput() {
    return m_agentToClient->throughput();
}
int32_t YIORelay::clientToAgentPendingWrite() const {
    return m_clientToAgent->pendingWriteLength();
}
int32_t YIORelay::agentToClientPendingWrite() const {
    return m_agentToClient->pendingWriteLength();
}
uint64_t YIORelay::clientToAgentBytes() {
    return m_clientToAgent->bytesWritten();
}
uint64_t YIORelay::agentToClientBytes() {
    return m_agentToClient->bytesWritten();
}

// Only successful reads move this time; finished writes do not. Last reads at 12.5 and 20.0 give
// 20.0, and 0 means that neither direction has read yet.
double YIORelay::lastActivityTime() const {
    const double clientRead = m_clientToAgent->lastReadTime();
    const double agentRead = m_agentToClient->lastReadTime();
    return clientRead > agentRead ? clientRead : agentRead;
}

YSmartPtr<YString> YIORelay::description() {
    return YString::stringWithUTF8Format("a2c: %N\nc2a: %N\n", m_agentToClient.get(), m_clientToAgent.get());
}

void YIORelay::onSingleFailed(YSmartPtr<YIORelaySingle> single, YResult result) {
    YSmartPtr<YIORelay> self(this);
    // isAgent 1 names the direction that reads the agent, so the error may equally come from
    // writing to the client. The listeners below get only the relay and the result; which
    // direction failed is told by this log line alone.
    logMessage(kRelayTag, this, 3, "relay %s fail %d, isAgent %d", m_name ? m_name : "(null)", result,
               single.get() == m_agentToClient.get() ? 1 : 0);
    failureSelectors.performAll(self, result);
}
