/*
 * Connects either in one blocking call or as a chain of run-loop steps, through the same stages:
 * TCP connect, TLS wrapping for wss, upgrade request, check of the answer, frame streams. The
 * asynchronous chain goes from onConnected to onRequestWritten to onResponseHead, and
 * completeAsync ends it from whichever step fails or finishes it. A non-null m_completion marks an
 * asynchronous connect in progress, while the connector, output stream and reader kept in fields
 * tell its callbacks from those of an older one. m_lock guards this state and is given up before
 * blocking network calls and before the completion runs.
 */
#include "modules/HTTPProto/YWebSocketClientGeneric.h"

#include <cctype>
#include <cstring>
#include <string>

#include "foundation/YClassFactory.h"
#include "foundation/YConstantString.h"
#include "foundation/YData.h"
#include "foundation/YEnumerator.h"
#include "foundation/YLocker.h"
#include "foundation/YLogger.h"
#include "foundation/YNumber.h"
#include "foundation/YRandom.h"
#include "foundation/YRunLoop.h"
#include "foundation/YString.h"
#include "modules/HTTPProto/YHTTPHeader.h"
#include "modules/HTTPProto/YHTTPMessage.h"
#include "modules/HTTPProto/YHTTPResponse.h"
#include "modules/HTTPProto/YMutableHTTPRequest.h"
#include "modules/SSLStream/OpenSSL/YSSLStream.h"
#include "net/YBase64.h"
#include "net/YSHA.h"
#include "net/YSocketAddress.h"

namespace {

constexpr const char* kWebSocketClientGenericTag = "YWebSocketClientGeneric";
constexpr int32_t kWebSocketClientGenericInfo = 2;
constexpr int32_t kWebSocketClientGenericDebug = 3;
// Sixteen bytes become 24 Base64 characters, the last two of them padding.
constexpr uint64_t kKeyLength = 16;

// A field value lower-cased (ASCII) for the comparisons of the answer's check.
std::string webSocketClientGenericLowerASCII(YString* text) {
    std::string out = text ? text->UTF8String() : "";
    // The cast to unsigned char matters: std::tolower is undefined for negative values other than
    // EOF, and a byte of 0x80 or above is negative where char is signed.
    for (char& c : out)
        c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
    return out;
}

// Leaves both outputs untouched unless the URL has a host and a port; no default port is filled in
// here. Both connects call it before they look into the URL, so it is also their null check.
bool takeHostAndPort(YURL* url, YSmartPtr<YString>* outHost, int32_t* outPort) {
    if (!url)
        return false;
    YSmartPtr<YNumber> port = url->port();
    YSmartPtr<YString> host = url->host();
    if (!port || !host)
        return false;
    *outHost = host;
    *outPort = port->intValue();
    return true;
}

// Must not be given null, which both connects ensure by calling takeHostAndPort first.
bool isSecureScheme(YURL* url) {
    YSmartPtr<YString> scheme = url->scheme();
    return scheme && std::strcmp(scheme->UTF8String(), "wss") == 0;
}

}  // namespace

YObject* YWebSocketClientGeneric::create() {
    return new YWebSocketClientGeneric();
}

YWebSocketClientGeneric::YWebSocketClientGeneric() {
    uint8_t bytes[kKeyLength] = {};
    if (YRandom::readSystemRandom(bytes, sizeof bytes) != kYResultOK)
        logMessage(kWebSocketClientGenericTag, this, kWebSocketClientGenericDebug,
                   "no random bytes for the key");
    YSmartPtr<YData> data = YData::dataWithBytes(bytes, sizeof bytes);
    // The Base64 text is kept, not the raw bytes: the same string goes into the request and into
    // the hash made by checkResponse, so it must not change between the two.
    m_key = base64EncodeData(data.get());
}

YWebSocketClientGeneric::~YWebSocketClientGeneric() {}

// ---- setters and getters

void YWebSocketClientGeneric::setProxy(YProxyInfo* proxy) {
    YLocker locker(&m_lock);
    m_proxy = proxy;
}

void YWebSocketClientGeneric::setExtraHeaders(YDictionary* extraHeaders) {
    YLocker locker(&m_lock);
    // The caller's dictionary itself is held, not a copy, and it is read only when the request is
    // built. That happens after the TCP connect, so a change made while a connect waits for the
    // network still reaches its request.
    m_extraHeaders = extraHeaders;
}

void YWebSocketClientGeneric::setTLSOptions(uint64_t tlsOptions) {
    YLocker locker(&m_lock);
    // Read after the TCP connect, just before the TLS stream is opened, whereas the proxy is
    // handed to the connector at the start of a connect.
    m_tlsOptions = tlsOptions;
}

YSmartPtr<YURL> YWebSocketClientGeneric::url() {
    YLocker locker(&m_lock);
    return m_url;
}

YSmartPtr<YWebSocketInputStream> YWebSocketClientGeneric::inputStream() {
    YLocker locker(&m_lock);
    return m_inputStream;
}

YSmartPtr<YWebSocketOutputStream> YWebSocketClientGeneric::outputStream() {
    YLocker locker(&m_lock);
    return m_outputStream;
}

YSmartPtr<YString> YWebSocketClientGeneric::key() {
    YLocker locker(&m_lock);
    return m_key;
}

// ---- the upgrade request and the answer's check

YSmartPtr<YData> YWebSocketClientGeneric::buildUpgradeRequest(YURL* url) {
    // Both connects call this with the lock already held, which works because the mutex is
    // recursive. Holding it also keeps setExtraHeaders from swapping the dictionary during the
    // enumeration below.
    YLocker locker(&m_lock);
    YSmartPtr<YMutableHTTPRequest> request = YMutableHTTPRequest::requestWithURL(url);
    if (!request)
        return nullptr;
    YSmartPtr<YHTTPHeader> header = request->header();
    header->setValue(YSTR("websocket"), YSTR("Upgrade"));
    header->setValue(m_key.get(), YSTR("Sec-WebSocket-Key"));
    header->setValue(YSTR("13"), YSTR("Sec-WebSocket-Version"));
    header->setValue(YSTR("Upgrade"), YSTR("Connection"));
    // Applied after the standard fields, so that an extra field named like one of them replaces
    // the value set above.
    if (m_extraHeaders) {
        YSmartPtr<YEnumerator> keys = m_extraHeaders->keyEnumerator();
        while (YSmartPtr<YObject> key = keys->nextObject()) {
            // Entries whose key or value is not a string are skipped without failing the request.
            YString* name = yQuery<YString>(key.get());
            if (!name)
                continue;
            YSmartPtr<YString> value = yQueryPtr<YString>(m_extraHeaders->objectForKey(key.get()).get());
            if (value)
                header->setValue(value.get(), name);
        }
    }
    return request->serializedData(false);
}

YResult YWebSocketClientGeneric::checkResponse(YHTTPResponse* response) {
    // A null response counts as a refusal, which lets onResponseHead pass on what the reader gives
    // it without a check of its own.
    if (!response || response->statusCode() != 101)
        return kYResultFail;
    YSmartPtr<YHTTPHeader> header = response->header();
    YSmartPtr<YString> connection = header->valueForName("connection");
    YSmartPtr<YString> upgrade = header->valueForName("upgrade");
    YSmartPtr<YString> accept = header->valueForName("sec-websocket-accept");
    // The whole field value is compared, so "Upgrade" and "upgrade" both match, while a list of
    // several tokens does not.
    if (!connection || webSocketClientGenericLowerASCII(connection.get()) != "upgrade" || !upgrade ||
        webSocketClientGenericLowerASCII(upgrade.get()) != "websocket" || !accept) {
        logMessage(kWebSocketClientGenericTag, this, kWebSocketClientGenericDebug,
                   "web socket response fail");
        return kYResultFail;
    }
    // The hash covers the key's Base64 text as sent, not the 16 bytes behind it: 24 key characters
    // plus the 36 of the GUID make 60 bytes, which SHA-1 turns into a 20-byte digest.
    std::string keyAndGUID = key()->UTF8String();
    keyAndGUID += kAcceptGUID;
    YSmartPtr<YData> input = YData::dataWithBytes(keyAndGUID.data(), keyAndGUID.size());
    YSmartPtr<YMutableData> expected = YSHA::sha1OfData(input.get());
    YSmartPtr<YMutableData> received = base64DecodeString(accept.get());
    // The digests are compared as bytes after decoding. Lengths come first, so that memcmp cannot
    // run past a received value shorter than the 20 expected bytes.
    if (!expected || !received || expected->length() != received->length() ||
        std::memcmp(expected->bytes(), received->bytes(), expected->length()) != 0) {
        logMessage(kWebSocketClientGenericTag, this, kWebSocketClientGenericDebug, "accept key fail");
        return kYResultFail;
    }
    return kYResultOK;
}

YResult YWebSocketClientGeneric::openTLS(YSmartPtr<YInputStream>* input,
                                         YSmartPtr<YOutputStream>* output,
                                         YString* host,
                                         uint64_t tlsOptions,
                                         YSmartPtr<YSSLStream>* outStream,
                                         bool* outNoClass) {
    *outNoClass = false;
    YSmartPtr<YSSLStream> tls =
        YClassFactory::shared()->createInstanceAs<YSSLStream>(YSSLStream_statics::typeNameVal, 0);
    // The flag lets the callers tell a missing TLS class, which they log in their own words, from
    // an open that fails with the same code.
    if (!tls) {
        *outNoClass = true;
        return kYResultFail;
    }
    YResult result = tls->openClient(input->get(), output->get(), host, static_cast<uint32_t>(tlsOptions));
    // Up to here the caller's pointers still name the plain TCP streams; they are replaced only
    // once the open has succeeded.
    if (result < 0)
        return result;
    *input = tls->inputStream();
    *output = tls->outputStream();
    if (!*input || !*output)
        return kYResultFail;
    *outStream = tls;
    return kYResultOK;
}

// ---- blocking connect

YResult YWebSocketClientGeneric::connect(YURL* url, double timeoutSeconds) {
    YLocker locker(&m_lock);
    m_url = url;
    YSmartPtr<YString> host;
    int32_t port = 0;
    if (!takeHostAndPort(url, &host, &port))
        return kYResultFail;
    m_secureScheme = isSecureScheme(url);

    YSmartPtr<YSocketConnector> connector = YSocketConnector::connector();
    connector->setProxy(m_proxy.get());
    // Stored before the lock is released, because cancel finds the connector to abort through this
    // field. The local reference keeps the connector usable below even if another connect replaces
    // the field meanwhile.
    m_connector = connector;
    YSmartPtr<YHostEndpoint> target = YHostEndpoint::endpointWithHost(host.get(), port);
    locker.unlock();
    YResult result = connector->connectToHost(target.get(), nullptr, timeoutSeconds);
    locker.lock();
    Y_RETURN_IF_FAILED(result);

    YSmartPtr<YInputStream> input = connector->inputStream();
    YSmartPtr<YOutputStream> output = connector->outputStream();
    if (!input || !output)
        return kYResultFail;
    YSmartPtr<YSSLStream> tls;
    if (m_secureScheme) {
        bool noClass = false;
        result = openTLS(&input, &output, host.get(), m_tlsOptions, &tls, &noClass);
        if (noClass) {
            logMessage(kWebSocketClientGenericTag, this, kWebSocketClientGenericInfo,
                       "SSL requested, but failed to create SSL stream");
            return kYResultFail;
        }
        Y_RETURN_IF_FAILED(result);
    }
    // For a ws URL tls is null here, which drops the TLS stream of an earlier connection. The raw
    // fields hold the TLS streams when the URL is wss, and the TCP streams otherwise.
    m_tlsStream = tls;
    m_rawInput = input;
    m_rawOutput = output;
    // The blocking path writes without a run loop, so a later stop must not find the asynchronous
    // writer of an earlier connection here.
    m_asyncOutput = nullptr;

    YSmartPtr<YData> request = buildUpgradeRequest(url);
    if (!request)
        return kYResultFail;
    locker.unlock();
    result = output->write(request->bytes(), request->length());
    locker.lock();
    Y_RETURN_IF_FAILED(result);

    YSmartPtr<YHTTPMessage> message = YHTTPMessage::emptyResponseMessage();
    locker.unlock();
    // One byte at a time: the frame bytes a server sends right after its head stay in the stream.
    result = message->readHeadFromStream(input.get());
    locker.lock();
    Y_RETURN_IF_FAILED(result);
    YSmartPtr<YHTTPResponse> response = YHTTPResponse::responseFromMessage(message.get());
    if (!response)
        return kYResultFail;
    if (checkResponse(response.get()) != kYResultOK) {
        logMessage(kWebSocketClientGenericTag, this, kWebSocketClientGenericDebug, "Check response failed");
        logObject(kWebSocketClientGenericTag, this, kWebSocketClientGenericDebug, response.get());
        return kYResultFail;
    }
    // The frame streams are replaced only at this point, so a connect that fails at an earlier
    // stage leaves those of the last successful one in place. They are built on the same input and
    // output that carried the upgrade, TLS included.
    m_inputStream = YWebSocketInputStream::streamWithSource(input.get());
    m_outputStream = YWebSocketOutputStream::streamWithDestination(output.get(), true);
    return kYResultOK;
}

void YWebSocketClientGeneric::cancel() {
    YSmartPtr<YSocketConnector> connector;
    {
        // The copy holds a reference, so the connector outlives the unlock even if a new connect
        // replaces the field.
        YLocker locker(&m_lock);
        connector = m_connector;
    }
    // Outside the lock: the connector takes its own lock and cancels streams that a blocked
    // connect on another thread may hold.
    if (connector)
        connector->abortConnect();
}

// ---- asynchronous connect

YResult YWebSocketClientGeneric::connectAsync(YRunLoop* runLoop,
                                              YURL* url,
                                              YWebSocketClientCompletion* completion) {
    YLocker locker(&m_lock);
    YSmartPtr<YString> host;
    int32_t port = 0;
    // Checked before any field changes, so a refused URL leaves an asynchronous connect already in
    // progress undisturbed.
    if (!takeHostAndPort(url, &host, &port))
        return kYResultFail;
    m_url = url;
    // Must not be null: the steps take a null completion to mean that the connect was stopped, so
    // onConnected would return without sending the request.
    m_completion = completion;
    m_secureScheme = isSecureScheme(url);
    m_runLoop = runLoop;
    // Clearing the objects of the previous connect is what makes its late callbacks harmless:
    // onRequestWritten compares its stream with m_rawOutput, and onResponseHead its reader with
    // m_responseReader, and neither matches any more.
    m_responseReader = nullptr;
    m_rawInput = nullptr;
    m_rawOutput = nullptr;
    m_asyncOutput = nullptr;
    m_tlsStream = nullptr;

    YSmartPtr<YSocketConnector> connector = YSocketConnector::connector();
    connector->setProxy(m_proxy.get());
    // Stored before the start, since onConnected accepts only the connector it finds in this
    // field.
    m_connector = connector;
    YResult result = connector->connectToHostAsync(
        runLoop, host.get(), port, ySelector(this, &YWebSocketClientGeneric::onConnected).get(), nullptr);
    // A refused start brings no callback, so the completion is dropped here and the caller learns
    // of the failure from the return value alone.
    if (result < 0) {
        m_completion = nullptr;
        m_connector = nullptr;
    }
    return result;
}

void YWebSocketClientGeneric::onConnected(YSmartPtr<YSocketConnector> connector, YResult result) {
    // Held across the step: a completion performed from inside it (at its end, or from a TLS
    // write that fails at once) may release the owner's last reference.
    YSmartPtr<YWebSocketClientGeneric> self(this);
    YLocker locker(&m_lock);
    // An older connector may still report after stop or after a newer connectAsync; it is ignored,
    // so that it cannot complete the wrong connect.
    if (!m_completion || connector != m_connector)
        return;
    if (result < 0) {
        logMessage(kWebSocketClientGenericTag, this, kWebSocketClientGenericDebug, "TCP connect failed");
        // completeAsync gives up the lock and runs the owner's code, so each call to it has to be
        // the last thing a step does.
        completeAsync(locker, result);
        return;
    }
    YSmartPtr<YInputStream> input = connector->inputStream();
    YSmartPtr<YOutputStream> output = connector->outputStream();
    if (!input || !output) {
        logMessage(kWebSocketClientGenericTag, this, kWebSocketClientGenericDebug, "TCP connect failed");
        completeAsync(locker, kYResultFail);
        return;
    }
    if (m_secureScheme) {
        YSmartPtr<YString> host = m_url->host();
        bool noClass = false;
        YSmartPtr<YSSLStream> tls;
        result = openTLS(&input, &output, host.get(), m_tlsOptions, &tls, &noClass);
        if (noClass) {
            logMessage(kWebSocketClientGenericTag, this, kWebSocketClientGenericDebug,
                       "Failed to create SSL stream");
            completeAsync(locker, kYResultFail);
            return;
        }
        if (result < 0) {
            logMessage(kWebSocketClientGenericTag, this, kWebSocketClientGenericDebug,
                       "SSL stream init fail");
            completeAsync(locker, result);
            return;
        }
        m_tlsStream = tls;
    }
    // With wss these are already the TLS streams, so the request, the answer and later the frames
    // all pass through TLS without further distinction.
    m_rawInput = input;
    m_rawOutput = output;
    // Not every output stream can write asynchronously. A blocking write would stall the run loop,
    // so a stream without this interface ends the connect.
    m_asyncOutput = yQueryPtr<MOutputStreamAsyncWrite>(output.get());
    if (!m_asyncOutput) {
        logMessage(kWebSocketClientGenericTag, this, kWebSocketClientGenericDebug, "async write is required");
        completeAsync(locker, kYResultFail);
        return;
    }
    YSmartPtr<YData> request = buildUpgradeRequest(m_url.get());
    if (!request) {
        logMessage(kWebSocketClientGenericTag, this, kWebSocketClientGenericDebug, "Write request failed");
        completeAsync(locker, kYResultFail);
        return;
    }
    // The write copies the bytes. Its completion normally comes later from the run loop, but a TLS
    // stream whose handshake fails at once performs it from inside asyncWrite: the lock is given up
    // first, so that step runs as it would from the loop.
    YSmartPtr<MOutputStreamAsyncWrite> asyncOutput = m_asyncOutput;
    // Copied to locals because stop or a newer connect may change the fields as soon as the lock
    // is released.
    YSmartPtr<YRunLoop> runLoop = m_runLoop;
    locker.unlock();
    result = asyncOutput->asyncWrite(runLoop.get(), request->bytes(), request->length(),
                                     ySelector(this, &YWebSocketClientGeneric::onRequestWritten).get());
    if (result < 0) {
        locker.lock();
        // Refused at once: nothing was queued and no completion follows. Unless stop (or a newer
        // connect) came in between, this connect ends here.
        if (!m_completion || connector != m_connector)
            return;
        logMessage(kWebSocketClientGenericTag, this, kWebSocketClientGenericDebug, "Write request failed");
        completeAsync(locker, result);
    }
}

void YWebSocketClientGeneric::onRequestWritten(YSmartPtr<YOutputStream> stream, YResult result) {
    YSmartPtr<YWebSocketClientGeneric> self(this);
    YLocker locker(&m_lock);
    // Only the write of the connect in progress counts: after stop, or once a newer connect has
    // replaced the connection, a late completion does nothing.
    if (!m_completion || m_responseReader || !stream || stream.get() != m_rawOutput.get())
        return;
    if (result < 0) {
        logMessage(kWebSocketClientGenericTag, this, kWebSocketClientGenericDebug, "Write request failed");
        completeAsync(locker, result);
        return;
    }
    YSmartPtr<YHTTPMessageInputStream> reader =
        YHTTPMessageInputStream::streamWithSource(m_rawInput.get(), YHTTPMessageInputStream::kResponse);
    // The listener is added and the reader stored before reading starts, because onResponseHead
    // drops a head whose reader is not m_responseReader.
    reader->headListeners().add(ySelector(this, &YWebSocketClientGeneric::onResponseHead).get());
    m_responseReader = reader;
    YSmartPtr<YRunLoop> runLoop = m_runLoop;
    locker.unlock();
    // The head listener runs from the run loop, never from inside readAsync.
    reader->readAsync(runLoop.get());
}

void YWebSocketClientGeneric::onResponseHead(YSmartPtr<YHTTPMessageInputStream> reader, YResult result) {
    YSmartPtr<YWebSocketClientGeneric> self(this);
    YLocker locker(&m_lock);
    if (!m_completion || reader != m_responseReader)
        return;
    if (result < 0) {
        logMessage(kWebSocketClientGenericTag, this, kWebSocketClientGenericDebug, "Read response failed");
        completeAsync(locker, result);
        return;
    }
    YSmartPtr<YHTTPResponse> response = reader->response();
    // The reader delivers any head that parses, so a refusal such as status 403 arrives with a
    // good result and is turned into a failure here.
    if (checkResponse(response.get()) != kYResultOK) {
        logMessage(kWebSocketClientGenericTag, this, kWebSocketClientGenericDebug, "check response failed");
        if (response)
            logObject(kWebSocketClientGenericTag, this, kWebSocketClientGenericDebug, response.get());
        completeAsync(locker, kYResultFail);
        return;
    }
    // Over the reader: bytes that came in the same read as the head are the first frame bytes.
    m_inputStream = YWebSocketInputStream::streamWithSource(reader.get());
    // Frames go out on the connection's own output; only the input side needs the reader in
    // between.
    m_outputStream = YWebSocketOutputStream::streamWithDestination(m_rawOutput.get(), true);
    completeAsync(locker, kYResultOK);
}

void YWebSocketClientGeneric::completeAsync(YLocker& locker, YResult result) {
    // Taken out before it is performed, so that it runs once, and so that a completion which calls
    // connectAsync again does not have its new m_completion cleared on return.
    YSmartPtr<YWebSocketClientCompletion> completion = std::move(m_completion);
    m_completion = nullptr;
    // Keeps the client alive through the completion even when its owner releases it there.
    YSmartPtr<YWebSocketClient> self(this);
    locker.unlock();
    if (completion)
        completion->perform(self, result);
}

void YWebSocketClientGeneric::stop() {
    YSmartPtr<YSocketConnector> connector;
    YSmartPtr<YHTTPMessageInputStream> reader;
    YSmartPtr<MOutputStreamAsyncWrite> asyncOutput;
    YSmartPtr<YWebSocketInputStream> input;
    YSmartPtr<YWebSocketOutputStream> output;
    {
        YLocker locker(&m_lock);
        // Cleared first and under the lock: a step that is already on its way then finds no
        // completion and returns, whatever the cancels below achieve.
        m_completion = nullptr;
        // The fields are copied, not cleared, so calling stop again repeats the same cancels. Each
        // copy also keeps its object alive during the call made without the lock.
        connector = m_connector;
        reader = m_responseReader;
        asyncOutput = m_asyncOutput;
        input = m_inputStream;
        output = m_outputStream;
    }
    // Outside the lock: each of these takes its own lock.
    if (connector)
        connector->cancel();
    if (reader)
        reader->stopReading();
    if (asyncOutput)
        asyncOutput->cancelAsyncWrite();
    // These are the streams of the last successful connect, so stop also ends frame traffic when
    // no connect is in progress.
    if (input)
        input->stopReadingFrames();
    if (output)
        output->cancelAsyncWrite();
}
