/*
 * Carries one request to a server and feeds the answer to the listeners, as a single sequence in
 * perform. exchangeHead sends the request and parses the head, chooseBody stacks streams over the
 * connection's bytes, readBody pulls from the top of that stack, and isReusable checks its bottom
 * to decide whether the connection is pooled. The stages share m_entry, m_responseMessage and
 * m_cancelled under one mutex, which is given up around the connect, the request write and the
 * head and body reads. A cancel can slip into those gaps, so m_cancelled is looked at again after
 * them. A negative code from a stage ends perform, and run turns it into the failure event.
 */
#include "modules/HTTPProto/YHTTPSimpleConnection.h"

#include <algorithm>

#include "foundation/YClassFactory.h"
#include "foundation/YConstantString.h"
#include "foundation/YDictionary.h"
#include "foundation/YGUnZipStream.h"
#include "foundation/YInputStream.h"
#include "foundation/YLocker.h"
#include "foundation/YLogger.h"
#include "foundation/YNumber.h"
#include "foundation/YOutputStream.h"
#include "foundation/YSelector.h"
#include "foundation/YThread.h"
#include "foundation/YURL.h"
#include "modules/HTTPProto/YHTTPBufferedInputStream.h"
#include "modules/HTTPProto/YHTTPChunkedInputStream.h"
#include "modules/HTTPProto/YHTTPConnectionEntry.h"
#include "modules/HTTPProto/YHTTPConnectionManager.h"
#include "modules/HTTPProto/YHTTPCookieManager.h"
#include "modules/HTTPProto/YHTTPMessage.h"
#include "modules/HTTPProto/YHTTPRequest.h"
#include "modules/HTTPProto/YMutableHTTPRequest.h"
#include "modules/ProxyClients/YProxyClient.h"
#include "modules/ProxyClients/YProxySettings.h"
#include "modules/SSLStream/OpenSSL/YSSLStream.h"
#include "net/YProxyInfo.h"
#include "net/YSocket.h"
#include "net/YSocketAddress.h"
#include "net/YSocketConnector.h"

namespace {

constexpr const char* kHTTPSimpleConnectionTag = "YHTTPSimpleConnection";
constexpr int32_t kHTTPSimpleConnectionDebug = 3;
// A proxy that no registered proxy client speaks: the request is not sent around it.
constexpr YResult kResultNoProxyClient = -700;
// TLS client flag: the server's certificate is not verified.
constexpr uint32_t kSSLSkipVerification = 0x10;
// Bytes of framing left after a decoded body that are read to reach the next response; more
// means the connection is not reused.
constexpr uint64_t kMaxDrainBytes = 65536;

// A null text equals no literal, so a missing header field or scheme can be passed straight in and
// simply selects no case.
bool stringEquals(YString* text, const char* literal) {
    return text && text->compareCString(literal, YStringEncodingUTF8) == 0;
}

// Replaces every field named name in any letter case by one field name: value.
void replaceField(YHTTPHeader* header, YString* name, YString* value) {
    YSmartPtr<YMutableDictionary> dictionary = header->dictionary();
    // The keys are collected into their own array first, so removing entries does not disturb the
    // walk.
    YSmartPtr<YMutableArray> keys = dictionary->allKeys();
    for (uint64_t i = 0; i < keys->count(); ++i) {
        YString* key = yQuery<YString>(keys->objectAtIndexNoRetain(i));
        if (key && key->compare(name, YCaseInsensitiveSearch) == 0)
            dictionary->removeObjectForKey(key);
    }
    // Set after the removals, so exactly one spelling is left: a header holding "host" and "HOST"
    // ends up with the single field "Host".
    header->setValue(value, name);
}

}  // namespace

// Hands out exactly `length` bytes of its source and then answers -103; a source that ends
// earlier makes the read answer -6 (a cut body). Single reader; no lock of its own.
Y_STATICS(YHTTPLengthInputStream);

class YHTTPLengthInputStream final
    : public YInherits<YInputStream, YHTTPLengthInputStream_statics::typeNameVal> {
public:
    // A length of 0 gives a stream that is at its end from the start; chooseBody uses that for
    // answers without a body.
    YHTTPLengthInputStream(YInputStream* source, uint64_t length) : m_source(source), m_remaining(length) {}

    uint64_t remaining() const { return m_remaining; }

    using YInputStream::waitForData;
    [[nodiscard]] YResult waitForData(double timeoutSeconds) override {
        if (isCancelled())
            return kYResultCancelled;
        // The end is known from the count, without asking the source. On a kept-alive connection
        // the server sends nothing more after the body, so waiting on the source here would last
        // until the time-out.
        if (m_remaining == 0)
            return kYResultEndOfStream;
        YResult rc = m_source->waitForData(timeoutSeconds);
        // The read tells a complete body from a cut one.
        return rc == kYResultEndOfStream ? kYResultOK : rc;
    }

    [[nodiscard]] YResult read(void* destination, uint64_t maxLength, uint64_t* outCount) override {
        // Cleared first, so the early return below leaves the caller a defined count.
        if (outCount)
            *outCount = 0;
        if (m_remaining == 0)
            return kYResultEndOfStream;
        // Capping the request keeps bytes beyond the body in the source. With 10000 bytes and
        // reads of 8192, the first read leaves 1808, the second asks for just 1808, and the third
        // answers the end of the stream.
        uint64_t want = std::min(maxLength, m_remaining);
        uint64_t count = 0;
        YResult rc = m_source->read(destination, want, &count);
        // m_remaining is unsigned: a count larger than what was asked for would wrap it around to
        // a huge value.
        count = std::min(count, want);
        m_remaining -= count;
        if (outCount)
            *outCount = count;
        // When the source ends together with the last bytes, the body is complete: this read
        // succeeds and the next one reports the end. With 500 of 2000 bytes still due, the same
        // end means a cut body.
        if (rc == kYResultEndOfStream)
            return m_remaining == 0 ? kYResultOK : kYResultIncomplete;
        return rc;
    }

    YSmartPtr<MRunLoopSource> runLoopSource() override { return m_source->runLoopSource(); }

private:
    YSmartPtr<YInputStream> m_source;
    uint64_t m_remaining;
};

// Gives the connection's mutex up for one blocking call and takes it again.
class YHTTPSimpleConnection::Unlocked {
public:
    // The mutex is recursive and is unlocked once here, so the thread must hold it exactly once.
    // run takes it once, and perform and the methods below it do not lock again; an extra lock on
    // that path would keep cancel out during the blocking call.
    explicit Unlocked(YHTTPSimpleConnection* owner) : m_lock(&owner->m_lock) { m_lock->unlock(); }
    // Runs on every way out of the scope, so the code after it reads the fields under the lock
    // again.
    ~Unlocked() { m_lock->lock(); }
    Unlocked(const Unlocked&) = delete;
    Unlocked& operator=(const Unlocked&) = delete;

private:
    // Borrowed from the owner, which must outlive this object; the self reference held in run
    // ensures that.
    YRecursiveMutex* m_lock;
};

YHTTPSimpleConnection::YHTTPSimpleConnection(YHTTPRequest* request, bool keepAlive)
    : m_request(request), m_keepAlive(keepAlive) {}

// After a failed or cancelled exchange m_entry can still be set. It is released here and not given
// back to the pool, since its streams may be in the middle of a response.
YHTTPSimpleConnection::~YHTTPSimpleConnection() {
    m_entry = nullptr;
    m_connector = nullptr;
    m_thread = nullptr;
}

YSmartPtr<YHTTPSimpleConnection> YHTTPSimpleConnection::connectionWithRequest(YHTTPRequest* request,
                                                                              bool keepAlive) {
    return YSmartPtr<YHTTPSimpleConnection>(new YHTTPSimpleConnection(request, keepAlive));
}

void YHTTPSimpleConnection::setUsesProxySettings(bool usesProxySettings) {
    YLocker locker(&m_lock);
    m_usesProxySettings = usesProxySettings;
}

void YHTTPSimpleConnection::setVerifiesCertificate(bool verifiesCertificate) {
    YLocker locker(&m_lock);
    m_verifiesCertificate = verifiesCertificate;
}

// The waits copy m_timeout just before they begin, so a change applies from the next wait on. The
// streams' own time-outs are set when a connection is taken from the pool or opened, and are not
// updated by this call.
void YHTTPSimpleConnection::setTimeout(double seconds) {
    YLocker locker(&m_lock);
    m_timeout = seconds;
}

void YHTTPSimpleConnection::setCookieManager(YHTTPCookieManager* cookieManager) {
    YLocker locker(&m_lock);
    m_cookieManager = cookieManager;
}

bool YHTTPSimpleConnection::isCancelled() {
    YLocker locker(&m_lock);
    return m_cancelled;
}

void YHTTPSimpleConnection::start() {
    YLocker locker(&m_lock);
    if (m_started)
        return;
    // Set under the lock and before the thread is made, so two threads calling start at once
    // create one worker.
    m_started = true;
    m_thread = YThread::threadWithSelector(ySelector(this, &YHTTPSimpleConnection::run).get(),
                                           kHTTPSimpleConnectionTag, true);
    if (m_thread)
        m_thread->start();
}

YResult YHTTPSimpleConnection::runSynchronously() {
    // run takes the mutex itself: taking it here as well would keep it held (recursively) across
    // the blocking calls, where a cancel from another thread must get through.
    run();
    return kYResultOK;
}

void YHTTPSimpleConnection::cancel() {
    YSmartPtr<YInputStream> input;
    YSmartPtr<YOutputStream> output;
    YSmartPtr<YSocketConnector> connector;
    {
        // The flag is raised and the references are taken in one locked section. Either the
        // exchange sees the flag before it pools the connection and keeps it out, or it has
        // already cleared m_entry and this call finds no streams. A late cancel therefore cannot
        // hit streams that another request has taken from the pool.
        YLocker locker(&m_lock);
        m_cancelled = true;
        // What there is to cancel depends on the stage: during a connect only the connector, on a
        // pooled connection only the streams, on a new one possibly both.
        if (m_entry) {
            input = m_entry->inputStream();
            output = m_entry->outputStream();
        }
        connector = m_connector;
    }
    // Outside the lock: a stream's cancel may wait for its reader's own lock.
    if (input)
        input->cancel();
    if (output)
        output->cancel();
    if (connector)
        connector->abortConnect();
}

void YHTTPSimpleConnection::run() {
    // Declared before the locker so that it is destroyed after it: the mutex lives in this object,
    // which must still exist when the locker releases it, even if a listener dropped the last
    // outside reference.
    YSmartPtr<YHTTPSimpleConnection> self(this);
    YLocker locker(&m_lock);
    YResult rc = perform();
    // Tested before the result, because a listener may have cancelled while the exchange itself
    // went on to succeed; neither finish nor failure is reported then.
    if (m_cancelled)
        return;
    if (rc < 0)
        reportFailure(rc);
    else
        finishListeners.performAll(self);
}

void YHTTPSimpleConnection::reportFailure(YResult code) {
    if (m_cancelled)
        return;
    YSmartPtr<YHTTPSimpleConnection> self(this);
    failureListeners.performAll(self, YError::errorWithCode(code, nullptr));
}

// How the body of one response is read: `body` is what the listeners are fed from; `framing` (null
// when the body runs to the end of the connection) ends where the response ends.
struct YHTTPSimpleConnection::BodyChoice {
    // The same object as framing when no content coding is removed. The two differ when an
    // inflater sits on top, or when framing is null, and perform and isReusable compare them to
    // tell these cases apart.
    YSmartPtr<YInputStream> body;
    YSmartPtr<YInputStream> framing;
    // chunked and bounded are typed views of the framing stream, at most one of them set, kept so
    // that isReusable can ask whether the framing ended exactly.
    YSmartPtr<YHTTPChunkedInputStream> chunked;
    YSmartPtr<YHTTPLengthInputStream> bounded;
    bool toEndOfStream = false;
    bool noBody = false;
};

YResult YHTTPSimpleConnection::perform() {
    YSmartPtr<YHTTPSimpleConnection> self(this);
    YSmartPtr<YURL> url = m_request ? m_request->url() : nullptr;
    // A null request, a null URL and a URL without a port all end up as a null number here and
    // share one failure.
    YSmartPtr<YNumber> portNumber = url ? url->port() : nullptr;
    if (!portNumber) {
        logMessage(kHTTPSimpleConnectionTag, this, kHTTPSimpleConnectionDebug,
                   "Don't know which port to connect, failing");
        return kYResultFail;
    }
    const int32_t port = portNumber->intValue();
    YSmartPtr<YString> host = url->host();
    // Used in this method just for storing cookies, so an empty path counts as "/".
    YSmartPtr<YString> path = url->path();
    if (!path || path->length() == 0)
        path = YSTR("/");
    // Must be set before exchangeHead, which looks up the pool with it and labels a new entry with
    // it.
    m_key = YHostEndpoint::endpointWithHost(host, port);

    YSmartPtr<YString> method = m_request->method();
    // Only these may be written a second time after a pooled connection failed.
    const bool idempotent = stringEquals(method, "GET") || stringEquals(method, "HEAD");
    const bool isHead = stringEquals(method, "HEAD");

    YSmartPtr<YHTTPConnectionManager> pool = YHTTPConnectionManager::sharedManager();
    YSmartPtr<YHTTPBufferedInputStream> input;
    YResult rc = exchangeHead(url, port, idempotent, pool.get(), &input);
    if (rc < 0)
        return rc;

    // Performed once the head has arrived, not when the connection is chosen: if a pooled
    // connection failed and was replaced, listeners see just the one that answered.
    socketListeners.performAll(self, m_entry->socket());

    YSmartPtr<YHTTPMessage> message = m_responseMessage;
    YSmartPtr<YHTTPHeader> header = message->header();
    // The response keeps its own copy of the header, while the framing and reuse decisions below
    // read the parsed message. A listener that edits the response's header does not change how the
    // body is read.
    YSmartPtr<YHTTPResponse> response = YHTTPResponse::responseWithStatus(
        message->statusCode(), message->reason(), message->version(), header);

    // Cookies are stored before the response listeners run, so a listener that looks in the cookie
    // manager already finds them.
    if (m_cookieManager) {
        YSmartPtr<YMutableArray> setCookies = header->valuesForName(YSTR("Set-Cookie"));
        if (setCookies->count() > 0)
            m_cookieManager->setCookiesFromFieldValues(setCookies, host, path);
    }

    BodyChoice choice;
    // Done before the response event, so a malformed length ends in a failure without the response
    // listeners having been performed.
    rc = chooseBody(message, input.get(), isHead, &choice);
    if (rc < 0)
        return rc;

    bool closeAfter = false;
    // The value is lowercased, so "Close" counts too. An HTTP/1.0 answer takes the second branch
    // even when it says "Keep-Alive", and its connection is not reused.
    YSmartPtr<YString> connectionValue = header->valueForName(YSTR("Connection"));
    if (connectionValue && stringEquals(connectionValue->lowercaseString(), "close"))
        closeAfter = true;
    else if (stringEquals(message->version(), "HTTP/1.0"))
        closeAfter = true;

    // The mutex has been held since the head was read, so a cancel seen here came from this
    // thread, for example from a socket listener calling back.
    if (!m_cancelled)
        responseListeners.performAll(self, response);

    // An empty body framed by a length has nothing to wait for.
    const bool empty =
        choice.bounded && choice.body.get() == choice.framing.get() && choice.bounded->remaining() == 0;
    // With an inflater on top, even a zero length goes through readBody, and the result is the
    // inflater's to give.
    rc = empty ? kYResultOK : readBody(choice.body.get());
    if (m_cancelled)
        return kYResultCancelled;
    if (rc < 0)
        return rc;

    const bool reusable = isReusable(choice, closeAfter, pool.get(), input.get());
    // Draining inside isReusable gives the mutex up, so a cancel may have reached the streams
    // meanwhile; such a connection must not go into the pool.
    if (m_cancelled)
        return kYResultCancelled;
    if (reusable)
        pool->returnConnection(m_entry);
    // Cleared whether or not the connection was pooled. From here on cancel finds nothing to act
    // on, and a connection that was not returned loses this reference.
    m_entry = nullptr;
    m_connector = nullptr;
    return kYResultOK;
}

YResult YHTTPSimpleConnection::exchangeHead(YURL* url,
                                            int32_t port,
                                            bool idempotent,
                                            YHTTPConnectionManager* pool,
                                            YSmartPtr<YHTTPBufferedInputStream>* input) {
    bool reused = false;
    if (m_keepAlive && pool) {
        m_entry = pool->takeConnection(m_key);
        if (m_entry) {
            // A pooled connection still carries the time-outs of the exchange that used it before.
            m_entry->inputStream()->setTimeout(m_timeout);
            m_entry->outputStream()->setTimeout(m_timeout);
            reused = true;
        }
    }

    YResult rc = kYResultOK;
    // Runs at most twice. A GET on a stale pooled connection fails with reused true, drops m_entry
    // and comes round again; openEntry then sets up a new connection and reused becomes false, so
    // a second failure is returned.
    while (true) {
        if (!m_entry) {
            rc = openEntry(url, port);
            if (m_cancelled)
                return kYResultCancelled;
            if (rc < 0) {
                logMessage(kHTTPSimpleConnectionTag, this, kHTTPSimpleConnectionDebug,
                           "failed to create entry with error [%d].", rc);
                return rc;
            }
            reused = false;
        }
        // The request is built anew on each pass, since its form depends on the entry it goes out
        // on.
        rc = sendRequest(url, port);
        if (m_cancelled)
            return kYResultCancelled;
        if (rc < 0) {
            if (!reused) {
                logMessage(kHTTPSimpleConnectionTag, this, kHTTPSimpleConnectionDebug,
                           "failed sendRequest, not pipelining");
                return rc;
            }
            logMessage(kHTTPSimpleConnectionTag, this, kHTTPSimpleConnectionDebug,
                       "%p sending request fail %d, pipelined", this, rc);
            // A null m_entry is what makes the next pass open a new connection. For a method such
            // as POST the code is returned instead, because the server may already have acted on
            // what it received.
            m_entry = nullptr;
            if (!idempotent)
                return rc;
            continue;
        }
        // A new message for each attempt, so header fields from a head that broke off do not mix
        // with those of the next one.
        YSmartPtr<YHTTPMessage> message = YHTTPMessage::emptyResponseMessage();
        m_responseMessage = message;
        // The head is read in blocks; what came after it stays in this stream for the body
        // readers. A new one per response: nothing read here outlives the exchange.
        *input = YHTTPBufferedInputStream::streamWithSource(m_entry->inputStream());
        if (!*input)
            return kYResultFail;
        (*input)->setTimeout(m_timeout);
        {
            Unlocked unlocked(this);
            rc = (*input)->readHead(message.get());
        }
        if (m_cancelled)
            return kYResultCancelled;
        if (rc < 0) {
            logMessage(kHTTPSimpleConnectionTag, this, kHTTPSimpleConnectionDebug,
                       "%p reading response fail %d (%s), no pipeline", this, rc, resultName(rc));
            // On a pooled connection any failure counts, a time-out as much as an end of stream.
            // Servers commonly close idle connections, which often shows up only when the answer
            // is read.
            if (!reused)
                return rc;
            m_entry = nullptr;
            if (!idempotent)
                return rc;
            continue;
        }
        return kYResultOK;
    }
}

// Builds the stack from the bottom up: raw bytes, then a framing stream that knows where the body
// ends, then an inflater if the content is coded. Each layer reads from the one below it.
YResult YHTTPSimpleConnection::chooseBody(YHTTPMessage* message,
                                          YInputStream* raw,
                                          bool isHead,
                                          BodyChoice* choice) {
    YSmartPtr<YHTTPHeader> header = message->header();
    // Stays -1 when the field is missing, which differs from a length of 0: the first leads to
    // reading until the connection ends, the second to an empty body.
    int64_t contentLength = -1;
    YSmartPtr<YString> lengthText = header->valueForName(YSTR("Content-Length"));
    if (lengthText) {
        uint64_t magnitude = 0;
        bool negative = false;
        // "-0" is accepted as 0 and "-5" fails. 9223372036854775807 is the largest length taken;
        // one more is an overflow. The check comes before the framing is chosen, so a bad value
        // fails the exchange even for a HEAD or chunked answer.
        YResult parsed = yHTTPParseDecimal(lengthText, &magnitude, &negative);
        if (parsed >= 0 && negative && magnitude != 0)
            parsed = kYResultFail;
        else if (parsed >= 0 && magnitude > static_cast<uint64_t>(INT64_MAX))
            parsed = kYResultOverflow;
        if (parsed < 0) {
            logMessage(kHTTPSimpleConnectionTag, this, kHTTPSimpleConnectionDebug, "bad content length %s",
                       lengthText->UTF8String());
            return parsed;
        }
        contentLength = static_cast<int64_t>(magnitude);
    }

    // Answers that never carry a body, whatever their fields say.
    const int32_t status = message->statusCode();
    choice->noBody = isHead || (status >= 100 && status < 200) || status == 204 || status == 304;

    // A HEAD answer with "Content-Length" 5000 gets a stream of length 0, so nothing is waited for
    // and the framing counts as ended.
    if (choice->noBody) {
        choice->bounded = YSmartPtr<YHTTPLengthInputStream>(new YHTTPLengthInputStream(raw, 0));
        choice->framing = choice->bounded;
    } else if (stringEquals(header->valueForName(YSTR("Transfer-Encoding")), "chunked")) {
        choice->chunked = YHTTPChunkedInputStream::streamWithSource(nullptr);
        const YResult rc = choice->chunked->setSourceStream(raw);
        if (rc < 0)
            return rc;
        choice->framing = choice->chunked;
    } else if (contentLength >= 0) {
        choice->bounded = YSmartPtr<YHTTPLengthInputStream>(
            new YHTTPLengthInputStream(raw, static_cast<uint64_t>(contentLength)));
        choice->framing = choice->bounded;
    } else {
        // framing stays null here, so the body falls back to the raw stream and isReusable rules
        // the connection out.
        choice->toEndOfStream = true;
    }
    choice->body = choice->framing ? choice->framing : YSmartPtr<YInputStream>(raw);

    YSmartPtr<YString> coding = header->valueForName(YSTR("Content-Encoding"));
    const bool gzip = stringEquals(coding, "gzip");
    const bool deflate = stringEquals(coding, "deflate");
    // An answer without a body may still name a coding, as a 304 can; there is nothing to inflate,
    // so no decoder is added.
    if (!choice->noBody && (gzip || deflate)) {
        YSmartPtr<YGUnZipStream> inflating = YGUnZipStream::streamWithFormat(gzip ? 2 : 1);
        const YResult rc = inflating->setSourceStream(choice->body.get());
        if (rc < 0)
            return rc;
        // The framing stream bounds what the inflater may take; its own count is a 32-bit one.
        inflating->setContentLength(-1);
        choice->body = inflating;
    }
    return kYResultOK;
}

bool YHTTPSimpleConnection::isReusable(const BodyChoice& choice,
                                       bool closeAfter,
                                       YHTTPConnectionManager* pool,
                                       YHTTPBufferedInputStream* input) {
    // A body that runs to the end of the connection has no framing stream, so it must be excluded
    // before the branches below look at one.
    bool reusable = m_keepAlive && !closeAfter && !choice.toEndOfStream && pool;
    // An inflater can finish before the framing does, for instance with the closing zero-size
    // chunk still unread. Those bytes have to be consumed, or they would be taken for the start of
    // the next response.
    if (reusable && choice.body.get() != choice.framing.get())
        reusable = drainFraming(choice.framing.get());
    else if (reusable)
        reusable = (choice.chunked && choice.chunked->isAtEnd()) ||
                   (choice.bounded && choice.bounded->remaining() == 0);
    // Requests are never pipelined, so a byte read past the response is one the server sent
    // beyond its own framing (a body after a HEAD or 204, a wrong length): the connection is no
    // longer at a response boundary, and what follows must not be taken as the next answer.
    const uint64_t leftover = input->bufferedLength();
    // Meaningful only after the drain, which reads through this same buffer.
    if (reusable && leftover > 0) {
        logMessage(kHTTPSimpleConnectionTag, this, kHTTPSimpleConnectionDebug,
                   "%p %llu bytes after the response, not reused", this,
                   static_cast<unsigned long long>(leftover));
        reusable = false;
    }
    return reusable;
}

YResult YHTTPSimpleConnection::readBody(YInputStream* body) {
    YSmartPtr<YHTTPSimpleConnection> self(this);
    YSmartPtr<YInputStream> stream(body);
    // A read comes first and the wait only when it found nothing: a body that streams in saves a
    // poll per piece.
    bool mustWait = false;
    bool sawEnd = false;
    int32_t idleEnds = 0;
    while (!m_cancelled) {
        YResult rc;
        if (mustWait) {
            // Copied while the mutex is held, because setTimeout may change the field during the
            // wait.
            const double timeout = m_timeout;
            {
                Unlocked unlocked(this);
                rc = stream->waitForData(timeout);
            }
            if (m_cancelled) {
                logMessage(kHTTPSimpleConnectionTag, this, kHTTPSimpleConnectionDebug,
                           "pollFail or cancel %d", 1);
                return kYResultCancelled;
            }
            // An end reported by the wait is not yet the result: the read that follows may still
            // deliver bytes, and it decides whether the body was complete.
            sawEnd = rc == kYResultEndOfStream;
            if (rc < 0 && !sawEnd) {
                logMessage(kHTTPSimpleConnectionTag, this, kHTTPSimpleConnectionDebug,
                           "pollFail or cancel %d", 0);
                return rc;
            }
        }
        // A new buffer for each piece, since it is handed to the listeners, which may keep it.
        YSmartPtr<YMutableData> buffer = YMutableData::dataWithCapacity(kBodyPieceSize);
        uint64_t count = 0;
        {
            Unlocked unlocked(this);
            rc = stream->read(buffer->mutableBytes(), kBodyPieceSize, &count);
        }
        if (m_cancelled)
            return kYResultCancelled;
        // Delivered before the code is judged, so bytes that arrive together with the end or an
        // error still reach the listeners.
        if (count > 0) {
            buffer->setLength(std::min<uint64_t>(count, kBodyPieceSize));
            dataListeners.performAll(self, buffer);
            if (m_cancelled)
                return kYResultCancelled;
        }
        if (rc == kYResultEndOfStream) {
            if (sawEnd)
                logMessage(kHTTPSimpleConnectionTag, this, kHTTPSimpleConnectionDebug, "eof finish poll");
            return kYResultOK;
        }
        // Nothing there yet, which is no failure: the next pass waits before it reads.
        if (rc == kYResultWouldBlockRead) {
            mustWait = true;
            continue;
        }
        if (rc < 0) {
            logMessage(kHTTPSimpleConnectionTag, this, kHTTPSimpleConnectionDebug, "read fail poll");
            return rc;
        }
        // A stream that reports its end to the wait but neither data nor its end to the read does
        // not get to spin this loop.
        if (sawEnd && count == 0) {
            // 64 such passes in a row are tolerated and the 65th fails as a cut body; a pass that
            // brings data starts the count again.
            if (++idleEnds > 64)
                return kYResultIncomplete;
        } else {
            idleEnds = 0;
        }
        // After data the next pass reads at once; an empty successful read leads to a wait, so the
        // loop does not spin.
        mustWait = count == 0;
    }
    return kYResultCancelled;
}

bool YHTTPSimpleConnection::drainFraming(YInputStream* framing) {
    if (!framing)
        return false;
    YSmartPtr<YInputStream> stream(framing);
    uint8_t scratch[2048];
    uint64_t drained = 0;
    // The limit is tested before each read, so at exactly 65536 drained bytes one more read of up
    // to 2048 may follow. If that does not reach the end, the answer is false.
    while (!m_cancelled && drained <= kMaxDrainBytes) {
        const double timeout = m_timeout;
        YResult rc;
        uint64_t count = 0;
        {
            // The wait and the read share one unlocked section. An end reported by the wait still
            // goes on to the read, whose code is the one judged below.
            Unlocked unlocked(this);
            rc = stream->waitForData(timeout);
            if (rc == kYResultOK || rc == kYResultEndOfStream)
                rc = stream->read(scratch, sizeof scratch, &count);
        }
        drained += count;
        if (rc == kYResultEndOfStream)
            return true;
        // A read that would block just leads to another wait; other negative codes mean that the
        // position in the stream is unknown.
        if (rc < 0 && rc != kYResultWouldBlockRead)
            return false;
    }
    return false;
}

YResult YHTTPSimpleConnection::sendRequest(YURL* url, int32_t port) {
    // The fields are changed on a copy, so the caller's request stays as it was and a second
    // attempt starts from the same state.
    YSmartPtr<YObject> copyObject = m_request->mutableCopy();
    YSmartPtr<YMutableHTTPRequest> copy = yQueryPtr<YMutableHTTPRequest>(copyObject.get());
    if (!copy)
        return kYResultFail;
    YSmartPtr<YHTTPHeader> header = copy->header();
    YSmartPtr<YString> host = url->host();
    // The port is written even when it is the scheme's default: host "h" on port 443 gives
    // "h:443".
    replaceField(header, YSTR("Host"),
                 YString::stringWithUTF8Format("%s:%d", host ? host->UTF8String() : "", port));
    // Replaces whatever the caller asked for, so that a server is offered a coding chooseBody can
    // remove.
    replaceField(header, YSTR("Accept-Encoding"), YSTR("gzip"));
    replaceField(header, YSTR("Connection"), m_keepAlive ? YSTR("Keep-Alive") : YSTR("Close"));
    if (m_cookieManager) {
        YSmartPtr<YString> path = url->path();
        if (!path || path->length() == 0)
            path = YSTR("/");
        // Secure cookies only over TLS.
        const bool secure = stringEquals(url->scheme(), "https");
        // Null means that no cookie applies, and then a "Cookie" field set by the caller stays in
        // place.
        YSmartPtr<YString> cookie = m_cookieManager->cookieHeaderValueForRequest(host, path, secure);
        if (cookie)
            replaceField(header, YSTR("Cookie"), cookie);
    }
    // The form of the request line was fixed when the entry was opened, so a pooled connection to
    // a proxy keeps the form it needs.
    YSmartPtr<YData> bytes = copy->serializedData(m_entry->usesAbsoluteURI());
    if (!bytes)
        return kYResultFail;
    YSmartPtr<YOutputStream> output = m_entry->outputStream();
    // Declared last, so that everything that reads the fields is done under the lock. The write
    // finishes before the mutex is taken again, and exchangeHead then checks for a cancel.
    Unlocked unlocked(this);
    return output->write(bytes->bytes(), bytes->length());
}

YResult YHTTPSimpleConnection::openEntry(YURL* url, int32_t port) {
    YSmartPtr<YString> scheme = url->scheme();
    YSmartPtr<YString> host = url->host();
    YSmartPtr<YProxyInfo> proxy;
    if (m_usesProxySettings) {
        YSmartPtr<YProxySettings> settings = YProxySettings::currentSettings();
        if (settings)
            proxy = settings->proxyForScheme(scheme);
    }
    YSmartPtr<YSocketConnector> connector = YSocketConnector::connector();
    // Stored before the connect begins, because it is the one handle through which cancel can
    // abort it.
    m_connector = connector;
    YSmartPtr<YHostEndpoint> target = YHostEndpoint::endpointWithHost(host, port);
    bool usesAbsoluteURI = false;
    if (proxy) {
        // Requests through a proxy of type "http" carry the absolute URI in their request line,
        // also inside the tunnel that an https URL takes through it.
        usesAbsoluteURI = stringEquals(proxy->type(), "http");
        if (usesAbsoluteURI && stringEquals(scheme, "http")) {
            // A plain-HTTP URL goes to the proxy itself, which forwards the request (standard
            // proxies refuse a tunnel to port 80).
            target = YHostEndpoint::endpointWithHost(proxy->host(), proxy->port());
        } else {
            // Everything else goes through a tunnel of the proxy client that speaks the type;
            // without one the request is not sent around the proxy.
            if (!YProxyClient::proxyClientForProxy(proxy.get())) {
                logMessage(kHTTPSimpleConnectionTag, this, kHTTPSimpleConnectionDebug,
                           "no proxy client for proxy %N", proxy.get());
                return kResultNoProxyClient;
            }
            connector->setProxy(proxy);
        }
    }
    const double timeout = m_timeout;
    YResult rc;
    {
        Unlocked unlocked(this);
        rc = connector->connectToHost(target.get(), nullptr, timeout);
    }
    // Checked before the code, since an aborted connect would otherwise pass for an ordinary
    // connection failure.
    if (m_cancelled)
        return kYResultCancelled;
    if (rc < 0)
        return rc;
    YSmartPtr<YInputStream> input = connector->inputStream();
    YSmartPtr<YOutputStream> output = connector->outputStream();
    if (!input || !output)
        return kYResultFail;
    if (stringEquals(scheme, "https")) {
        // Created by type name through the class factory; without such an instance an https
        // request fails and is not sent unencrypted.
        YSmartPtr<YSSLStream> tls =
            YClassFactory::shared()->createInstanceAs<YSSLStream>(YSSLStream_statics::typeNameVal, 0);
        if (!tls) {
            logMessage(kHTTPSimpleConnectionTag, this, kHTTPSimpleConnectionDebug, "no YSSLStream found");
            return kYResultFail;
        }
        rc = tls->openClient(input.get(), output.get(), host,
                             m_verifiesCertificate ? 0 : kSSLSkipVerification);
        if (rc < 0) {
            logMessage(kHTTPSimpleConnectionTag, this, kHTTPSimpleConnectionDebug, "%p ssl fail", this);
            return rc;
        }
        // The TLS streams take the place of the socket's own, so the request and the response both
        // pass through the encryption.
        input = tls->inputStream();
        output = tls->outputStream();
        if (!input || !output)
            return kYResultFail;
    }
    input->setTimeout(m_timeout);
    output->setTimeout(m_timeout);
    // Set last, so a non-null m_entry stands for a connection that is fully set up. The key is the
    // URL's host and port even when the socket leads to a proxy, so the pool finds the connection
    // by its destination.
    m_entry = YHTTPConnectionEntry::entry(m_key, input, output, usesAbsoluteURI);
    return kYResultOK;
}
