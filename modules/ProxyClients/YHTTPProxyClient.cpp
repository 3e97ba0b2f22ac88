/*
 * Prepares a proxy connection for use, over a given pair of streams. For type "http" the streams
 * are ready at once; for "https" a CONNECT request is written, the response head is read and only
 * status 200 counts as success. The synchronous call does this in one pass. The asynchronous one
 * goes from didWriteConnectRequest to repeated rounds of readNextByte and didReadConnectResponse,
 * and ends in finish. m_completion, guarded by m_lock, marks a handshake as live: callbacks that
 * find it null do nothing.
 */
#include "modules/ProxyClients/YHTTPProxyClient.h"

#include <cstring>

#include "foundation/MOutputStreamAsyncWrite.h"
#include "foundation/YInputStreamAsyncReader.h"
#include "foundation/YLocker.h"
#include "foundation/YLogger.h"
#include "foundation/YLoggerOutput.h"
#include "foundation/YNumber.h"
#include "foundation/YRunLoop.h"
#include "foundation/YURL.h"
#include "modules/HTTPProto/YHTTPMessage.h"
#include "modules/HTTPProto/YHTTPRequest.h"
#include "net/YSocketAddress.h"

namespace {

constexpr const char kHTTPProxyClientTag[] = "YHTTPProxyClient";
// Source name and places of the handshake's failure records.
constexpr const char kFailureSource[] = "YHTTPProxy";
constexpr int kFailureLineWrite = 35;
constexpr int kFailureLineRead = 41;
constexpr int32_t kHTTPProxyClientLogDebug = kYLogLevelDebug;
constexpr int32_t kStatusOK = 200;

// The match is exact and case-sensitive, so "HTTPS" is not "https". A null text matches nothing.
bool typeIs(YString* type, const char* name) {
    const char* text = YString::UTF8String(type);
    return text && strcmp(text, name) == 0;
}

// A host that can stand in the request line and the "Host" field without changing them.
bool isSafeHost(YString* host) {
    // An empty host is refused, as is one holding a space, a control character or DEL. A CR LF
    // inside the host would otherwise end the request line early and turn the rest into header
    // fields.
    const char* text = YString::UTF8String(host);
    if (!text || !*text)
        return false;
    // Read as unsigned so that bytes from 0x80 up compare as large values and pass; as signed char
    // they could be negative and fall under the 0x20 test.
    for (const unsigned char* p = reinterpret_cast<const unsigned char*>(text); *p; ++p) {
        if (*p <= 0x20 || *p == 0x7F)
            return false;
    }
    return true;
}

}  // namespace

YHTTPProxyClient::YHTTPProxyClient() = default;

YHTTPProxyClient::~YHTTPProxyClient() {
    // A handshake abandoned without cancelConnectAsync must not call back into freed memory.
    if (m_reader)
        m_reader->stop();
    // Cancelled only while this client's own write is pending, so destroying the client after the
    // handshake leaves the output stream's later writes alone.
    if (m_writePending) {
        if (MOutputStreamAsyncWrite* writer = yQuery<MOutputStreamAsyncWrite>(outputStream().get()))
            writer->cancelAsyncWrite();
    }
}

bool YHTTPProxyClient::canHandleProxy(YProxyInfo* proxy) {
    if (!proxy)
        return false;
    YSmartPtr<YString> type = proxy->type();
    return typeIs(type.get(), "http") || typeIs(type.get(), "https");
}

// Puts the target's host and port into a URL and serializes a CONNECT request for it. Null means
// no request can be made, and both handshakes turn that into kYResultFail before writing anything.
YSmartPtr<YData> YHTTPProxyClient::connectRequestData(YHostEndpoint* target) {
    if (!target)
        return nullptr;
    YSmartPtr<YString> host = target->host();
    if (!isSafeHost(host.get()))
        return nullptr;
    YSmartPtr<YURL> url = YURL::URLWithComponents(YString::stringWithUTF8String("http").get(), host.get(),
                                                  YNumber::numberWithInt(target->port()).get(), nullptr,
                                                  nullptr, nullptr, nullptr);
    YSmartPtr<YHTTPRequest> request =
        YHTTPRequest::requestWithURL(url.get(), YString::stringWithUTF8String("CONNECT").get());
    if (!request)
        return nullptr;
    return request->serializedData(false);
}

// Any status but 200 is refused, including other 2xx codes such as 204; a 407 asking for
// credentials gives the same result.
YResult YHTTPProxyClient::resultForResponse(YHTTPMessage* response) {
    if (!response || !response->isHeadComplete() || response->statusCode() != kStatusOK)
        return kYResultProxyInvalidResponse;
    return kYResultOK;
}

// ---- synchronous handshake ------------------------------------------------------------------------

YResult YHTTPProxyClient::connectThroughProxy(YString* type,
                                              YInputStream* input,
                                              YOutputStream* output,
                                              YHostEndpoint* target,
                                              YString*,
                                              YString*) {
    if (!input || !output)
        return kYResultInvalidArguments;
    // The streams are kept before the type is looked at, since "http" returns right after this
    // with no exchange.
    setStreams(input, output);
    if (typeIs(type, "http"))
        return kYResultOK;
    if (!typeIs(type, "https"))
        return kYResultFail;
    YSmartPtr<YData> request = connectRequestData(target);
    if (!request)
        return kYResultFail;

    YResult result = output->write(request->bytes(), request->length());
    if (result < 0)
        return yReportFailure(kFailureSource, kFailureLineWrite, result);
    YSmartPtr<YHTTPMessage> response = YHTTPMessage::emptyResponseMessage();
    // A negative result here means the head could not be read; a head that was read but refuses
    // the tunnel is judged by resultForResponse below.
    result = response->readHeadFromStream(input);
    if (result < 0)
        return yReportFailure(kFailureSource, kFailureLineRead, result);
    logObject(kHTTPProxyClientTag, this, kHTTPProxyClientLogDebug, response.get());
    return resultForResponse(response.get());
}

// ---- asynchronous handshake -----------------------------------------------------------------------

YResult YHTTPProxyClient::connectThroughProxyAsync(YRunLoop* runLoop,
                                                   YString* type,
                                                   YInputStream* input,
                                                   YOutputStream* output,
                                                   YHostEndpoint* target,
                                                   YString*,
                                                   YString*,
                                                   YProxyClientCompletion* completion) {
    // A failure returned from this call is reported by the return value alone, without performing
    // the completion. Once the write has started, the outcome arrives through the completion
    // instead.
    if (!runLoop || !input || !output || !completion)
        return kYResultInvalidArguments;
    setStreams(input, output);
    YLocker lock(m_lock);
    m_runLoop = runLoop;
    if (typeIs(type, "http")) {
        // Nothing to exchange: done before the call returns.
        YSmartPtr<YProxyClientCompletion> done = completion;
        // Released first so that the completion runs without the lock and may call back into this
        // client.
        lock.unlock();
        done->perform(kYResultOK);
        return kYResultOK;
    }
    if (!typeIs(type, "https"))
        return kYResultFail;
    YSmartPtr<YData> request = connectRequestData(target);
    MOutputStreamAsyncWrite* writer = yQuery<MOutputStreamAsyncWrite>(output);
    // Checked before m_completion is set, so this return leaves no handshake marked as live.
    if (!request || !writer)
        return kYResultFail;
    // Both fields are set before the write starts, because didWriteConnectRequest relies on them
    // and gives up when m_completion is null.
    m_completion = completion;
    m_writePending = true;
    const YResult started =
        writer->asyncWrite(runLoop, request->bytes(), request->length(),
                           ySelector(this, &YHTTPProxyClient::didWriteConnectRequest).get());
    // The write never started, so the completion is dropped and the caller learns of the failure
    // only from the return value.
    if (started < 0) {
        m_writePending = false;
        m_completion = nullptr;
        return started;
    }
    return kYResultOK;
}

void YHTTPProxyClient::didWriteConnectRequest(YSmartPtr<YOutputStream>, YResult result) {
    {
        YLocker guard(m_lock);
        m_writePending = false;
        // The handshake was cancelled while the write was under way.
        if (!m_completion)
            return;
        if (result >= 0) {
            // A new message for each handshake, so no bytes of an earlier response are left in it;
            // the reader is made once and reused.
            m_response = YHTTPMessage::emptyResponseMessage();
            if (!m_reader)
                m_reader = YInputStreamAsyncReader::reader();
            readNextByte();
            return;
        }
    }
    finish(result);
}

// Lock held. One byte at a time: the head's end is found without reading past it.
void YHTTPProxyClient::readNextByte() {
    // Cleared so that a read that delivers nothing cannot pass off the previous round's count as a
    // new byte.
    m_readCount = 0;
    m_reader->readFromStream(inputStream().get(), m_runLoop.get(), &m_byte, 1, &m_readCount,
                             ySelector(this, &YHTTPProxyClient::didReadConnectResponse).get());
}

// Adds the byte to the response and either asks for the next one or ends the handshake. A head of
// "HTTP/1.1 200 OK" and a blank line is 19 bytes, so it takes 19 rounds.
void YHTTPProxyClient::didReadConnectResponse(YResult result) {
    YResult outcome = kYResultOK;
    {
        YLocker guard(m_lock);
        if (!m_completion || !m_response)
            return;
        // The outcome of yProxyReadAfterHangUp replaces the end-of-stream code, so a byte it
        // delivers goes through the same steps as any other.
        if (result == kYResultEndOfStream)
            result = yProxyReadAfterHangUp(inputStream().get(), &m_byte, 1, &m_readCount);
        if (result >= 0 && m_readCount > 0)
            result = m_response->appendBytes(&m_byte, m_readCount, nullptr, true);
        // Covers both a failed read and bytes that appendBytes refused.
        if (result < 0) {
            outcome = result;
        } else if (!m_response->isHeadComplete()) {
            readNextByte();
            return;
        } else {
            logObject(kHTTPProxyClientTag, this, kHTTPProxyClientLogDebug, m_response.get());
            outcome = resultForResponse(m_response.get());
        }
    }
    // Called outside the guarded block, so the completion is performed without the lock held.
    finish(outcome);
}

// Moves the completion out under the lock and performs it afterwards. Since the member is cleared
// first, a second call finds null and the completion runs at most once per handshake.
void YHTTPProxyClient::finish(YResult result) {
    YSmartPtr<YProxyClientCompletion> completion;
    {
        YLocker guard(m_lock);
        completion = m_completion;
        m_completion = nullptr;
        m_runLoop = nullptr;
    }
    if (completion)
        completion->perform(result);
}

void YHTTPProxyClient::cancelConnectAsync() {
    YSmartPtr<YInputStreamAsyncReader> reader;
    bool writePending;
    {
        YLocker guard(m_lock);
        // Dropped before the reader and write are stopped, so a callback already on its way finds
        // no completion and returns without reporting.
        m_completion = nullptr;
        reader = m_reader;
        // Copied and cleared under the lock, so the write is cancelled below only if it was still
        // pending, and by one caller only.
        writePending = m_writePending;
        m_writePending = false;
    }
    if (reader)
        reader->stop();
    if (writePending) {
        if (MOutputStreamAsyncWrite* writer = yQuery<MOutputStreamAsyncWrite>(outputStream().get()))
            writer->cancelAsyncWrite();
    }
}
