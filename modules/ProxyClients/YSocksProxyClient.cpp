/*
 * Performs SOCKS5 and SOCKS4 handshakes on streams already connected to a proxy, either blocking
 * the caller or driven by run loop callbacks. Both ways share the message builders and the reply
 * decoders; a decoder tells how many bytes the reply needs in total, so reads stop exactly at its
 * end and the target's first bytes stay in the stream. The asynchronous way is a state machine: a
 * write completes, the reply is read piece by piece, and the state picks the next message. The
 * stored completion doubles as the sign that a handshake is still running.
 */
#include "modules/ProxyClients/YSocksProxyClient.h"

#include <cstring>

#include "foundation/MOutputStreamAsyncWrite.h"
#include "foundation/YInputStreamAsyncReader.h"
#include "foundation/YLocker.h"
#include "foundation/YLogger.h"
#include "foundation/YLoggerOutput.h"
#include "foundation/YRunLoop.h"
#include "net/YSocketAddress.h"
#include "net/YSocketAddressResolverPosix.h"

namespace {

constexpr const char kSocksProxyClientTag[] = "YSocksProxy";
constexpr int32_t kSocksProxyClientLogDebug = kYLogLevelDebug;

constexpr uint8_t kSocks5 = 0x05;
constexpr uint8_t kSocks4 = 0x04;
constexpr uint8_t kMethodNone = 0x00;
constexpr uint8_t kMethodUserPassword = 0x02;
constexpr uint8_t kMethodNoneAcceptable = 0xFF;
constexpr uint8_t kCommandConnect = 0x01;
constexpr uint8_t kAddressIPv4 = 0x01;
constexpr uint8_t kAddressDomain = 0x03;
constexpr uint8_t kAddressIPv6 = 0x04;
constexpr uint8_t kUserPasswordVersion = 0x01;
constexpr int32_t kSocks4Granted = 90;
constexpr uint64_t kSocks4ReplyLength = 8;
// Lengths travel in one byte, so 255 is the largest that fits; 256 would be cast to 0.
constexpr uint64_t kMaxFieldLength = 255;

bool socksProxyClientTypeIs(YString* type, const char* name) {
    const char* text = YString::UTF8String(type);
    return text && strcmp(text, name) == 0;
}

// Counts bytes, not characters, because the protocol's limits and length bytes do.
uint64_t utf8Length(YString* string) {
    const char* text = YString::UTF8String(string);
    return text ? strlen(text) : 0;
}

// Writes a length byte and then the text without a terminator: "abc" becomes 03 61 62 63. The
// caller has to check the length against kMaxFieldLength first, since the cast would cut it
// silently.
void appendField(std::vector<uint8_t>& buffer, YString* string) {
    const char* text = YString::UTF8String(string);
    const uint64_t length = text ? strlen(text) : 0;
    buffer.push_back(static_cast<uint8_t>(length));
    buffer.insert(buffer.end(), text, text + length);
}

}  // namespace

YResult yProxyReadAfterHangUp(YInputStream* input, void* destination, uint64_t length, uint64_t* outCount) {
    *outCount = 0;
    if (!input)
        return kYResultEndOfStream;
    const YResult result = input->read(destination, length, outCount);
    // Success without bytes still counts as the hang-up, and so does every failure of this read,
    // so the caller sees one outcome for all of them.
    if (result == kYResultOK && *outCount > 0)
        return kYResultOK;
    *outCount = 0;
    return kYResultEndOfStream;
}

// inputStream() takes m_lock again while didRead already holds it, which works because the mutex
// is recursive.
YResult YSocksProxyClient::readAfterHangUp(void* destination, uint64_t length, uint64_t* outCount) {
    return yProxyReadAfterHangUp(inputStream().get(), destination, length, outCount);
}

YSocksProxyClient::YSocksProxyClient() = default;

YSocksProxyClient::~YSocksProxyClient() {
    // A handshake abandoned without cancelConnectAsync must not call back into freed memory.
    if (m_reader)
        m_reader->stop();
    if (m_writePending) {
        if (MOutputStreamAsyncWrite* writer = yQuery<MOutputStreamAsyncWrite>(outputStream().get()))
            writer->cancelAsyncWrite();
    }
}

bool YSocksProxyClient::canHandleProxy(YProxyInfo* proxy) {
    if (!proxy)
        return false;
    YSmartPtr<YString> type = proxy->type();
    return socksProxyClientTypeIs(type.get(), "socks") || socksProxyClientTypeIs(type.get(), "socks4") ||
           socksProxyClientTypeIs(type.get(), "socks5");
}

// Both connect methods treat every type that fails this test as SOCKS4, so the type should have
// passed canHandleProxy before.
bool YSocksProxyClient::isSocks5(YString* type) {
    return socksProxyClientTypeIs(type, "socks") || socksProxyClientTypeIs(type, "socks5");
}

// Both must hold at least one byte: a user name with an empty password leads to a greeting that
// offers no authentication.
bool YSocksProxyClient::offersUserPassword(YString* userName, YString* password) {
    return utf8Length(userName) > 0 && utf8Length(password) > 0;
}

// ---- builders -------------------------------------------------------------------------------------

YResult YSocksProxyClient::appendGreeting(std::vector<uint8_t>& buffer, bool userPassword) {
    // The bytes are 05 01 00 without credentials and 05 02 00 02 with them; the second byte must
    // match the number of methods that follow.
    buffer.push_back(kSocks5);
    buffer.push_back(userPassword ? 2 : 1);
    buffer.push_back(kMethodNone);
    if (userPassword)
        buffer.push_back(kMethodUserPassword);
    return kYResultOK;
}

YResult YSocksProxyClient::appendUserPasswordRequest(std::vector<uint8_t>& buffer,
                                                     YString* userName,
                                                     YString* password) {
    // Both lengths are checked before the first byte is appended, so a refusal leaves the buffer
    // as it was.
    if (utf8Length(userName) > kMaxFieldLength) {
        logMessage(kSocksProxyClientTag, nullptr, kSocksProxyClientLogDebug, "username too long");
        return kYResultFail;
    }
    if (utf8Length(password) > kMaxFieldLength) {
        logMessage(kSocksProxyClientTag, nullptr, kSocksProxyClientLogDebug, "password too long");
        return kYResultFail;
    }
    // User "bob" with password "pw" gives 01 03 62 6F 62 02 70 77.
    buffer.push_back(kUserPasswordVersion);
    appendField(buffer, userName);
    appendField(buffer, password);
    return kYResultOK;
}

YResult YSocksProxyClient::appendConnectRequest(std::vector<uint8_t>& buffer, YHostEndpoint* target) {
    // The host goes out as a name whatever it looks like, so resolving it is left to the proxy and
    // no local lookup happens for SOCKS5.
    YSmartPtr<YString> host = target ? target->host() : nullptr;
    if (!target || utf8Length(host.get()) > kMaxFieldLength) {
        logMessage(kSocksProxyClientTag, nullptr, kSocksProxyClientLogDebug, "address too long");
        return kYResultFail;
    }
    buffer.push_back(kSocks5);
    buffer.push_back(kCommandConnect);
    buffer.push_back(0x00);
    buffer.push_back(kAddressDomain);
    appendField(buffer, host.get());
    // The port goes high byte first: 443 is 0x01BB and is sent as 01 BB. For host "a.io" the whole
    // request is 05 01 00 03 04 61 2E 69 6F 01 BB.
    const uint16_t port = static_cast<uint16_t>(target->port());
    buffer.push_back(static_cast<uint8_t>(port >> 8));
    buffer.push_back(static_cast<uint8_t>(port & 0xFF));
    return kYResultOK;
}

// ---- reply decoders -------------------------------------------------------------------------------

YResult YSocksProxyClient::checkMethodReply(const uint8_t* bytes,
                                            uint64_t count,
                                            bool userPassword,
                                            uint8_t* outMethod) {
    // The rule for all the reply decoders: a negative result is a failure, a result above count
    // asks for that many bytes in total, and a result equal to count means the reply is complete.
    // Calling with count 0 therefore gives the size of the first read.
    if (count < 2)
        return 2;
    if (count != 2 || bytes[0] != kSocks5) {
        logMessage(kSocksProxyClientTag, nullptr, kSocksProxyClientLogDebug, "wrong socks version reply");
        return kYResultProxyInvalidResponse;
    }
    const uint8_t method = bytes[1];
    if (method == kMethodNoneAcceptable) {
        logMessage(kSocksProxyClientTag, nullptr, kSocksProxyClientLogDebug, "no valid auth");
        return kYResultProxyNoAcceptableAuth;
    }
    // A proxy that asks for user name and password although none were offered gets none.
    if (method != kMethodNone && !(method == kMethodUserPassword && userPassword))
        return kYResultProxyAuthFailed;
    // readMore passes null here, as it only wants the length.
    if (outMethod)
        *outMethod = method;
    return 2;
}

YResult YSocksProxyClient::checkAuthReply(const uint8_t* bytes, uint64_t count) {
    if (count < 2)
        return 2;
    if (count != 2)
        return kYResultProxyInvalidResponse;
    // The second byte alone decides: zero accepts the credentials, any other value refuses them.
    if (bytes[1] != 0) {
        logMessage(kSocksProxyClientTag, nullptr, kSocksProxyClientLogDebug, "auth is failed");
        return kYResultProxyAuthFailed;
    }
    return 2;
}

YResult YSocksProxyClient::checkConnectReply(const uint8_t* bytes, uint64_t count, int32_t* outCode) {
    if (count < 2)
        return 2;
    if (bytes[0] != kSocks5) {
        logMessage(kSocksProxyClientTag, nullptr, kSocksProxyClientLogDebug, "wrong socks version reply");
        return kYResultProxyInvalidResponse;
    }
    // Stored before the test below, so that a caller who passes a pointer also learns the code of
    // a refusal.
    if (outCode)
        *outCode = bytes[1];
    // Two bytes are enough to recognise a refusal. A proxy that sends only those and hangs up is
    // still reported as refusing, not as a broken stream.
    if (bytes[1] != 0) {
        logMessage(kSocksProxyClientTag, nullptr, kSocksProxyClientLogDebug,
                   "not request granted, error code %d", bytes[1]);
        return kYResultProxyInvalidResponse;
    }
    // Version, code, reserved, address type and the first address byte (the name length for type 3).
    if (count < 5)
        return 5;
    // The total covers the four leading bytes, the address and a two-byte port: 10 for IPv4, 22
    // for IPv6, and for a name of 11 bytes 4 + 1 + 11 + 2 = 18. The address itself is not used.
    uint64_t total = 0;
    switch (bytes[3]) {
        case kAddressIPv4:
            total = 4 + 4 + 2;
            break;
        case kAddressDomain:
            total = 4 + 1 + static_cast<uint64_t>(bytes[4]) + 2;
            break;
        case kAddressIPv6:
            total = 4 + 16 + 2;
            break;
        default:
            logMessage(kSocksProxyClientTag, nullptr, kSocksProxyClientLogDebug, "unexpected address type %d",
                       bytes[3]);
            return kYResultProxyInvalidResponse;
    }
    // The smallest total is 7, for an empty name, so a caller that reads in the steps 2, 5, total
    // cannot overshoot it.
    if (count > total) {
        logMessage(kSocksProxyClientTag, nullptr, kSocksProxyClientLogDebug, "unexpected reply length");
        return kYResultProxyInvalidResponse;
    }
    return static_cast<YResult>(total);
}

YResult YSocksProxyClient::checkSocks4Reply(const uint8_t* bytes, uint64_t count, int32_t* outCode) {
    // Unlike a SOCKS5 connect reply, this one has a fixed length, so all 8 bytes are requested at
    // once.
    if (count < 1)
        return kSocks4ReplyLength;
    if (bytes[0] != 0) {
        logMessage(kSocksProxyClientTag, nullptr, kSocksProxyClientLogDebug, "wrong socks version reply");
        return kYResultProxyInvalidResponse;
    }
    if (count > kSocks4ReplyLength) {
        logMessage(kSocksProxyClientTag, nullptr, kSocksProxyClientLogDebug, "unexpected reply length");
        return kYResultProxyInvalidResponse;
    }
    // The code is handed out without being judged, because a refusal does not end the handshake:
    // the callers go on to the next address.
    if (count >= 2 && outCode)
        *outCode = bytes[1];
    return kSocks4ReplyLength;
}

// ---- synchronous exchange -------------------------------------------------------------------------

YResult YSocksProxyClient::connectThroughProxy(YString* type,
                                               YInputStream* input,
                                               YOutputStream* output,
                                               YHostEndpoint* target,
                                               YString* userName,
                                               YString* password) {
    if (!input || !output || !target)
        return kYResultInvalidArguments;
    // Stored before the first blocking call, so that cancel from another thread finds the streams
    // to cancel.
    setStreams(input, output);
    if (isSocks5(type))
        return connectSocks5(target, userName, password);
    return connectSocks4(target);
}

YResult YSocksProxyClient::writeAll(const std::vector<uint8_t>& bytes) {
    // The local reference keeps the stream alive during the write, and the lock is already
    // released again when the write blocks.
    YSmartPtr<YOutputStream> output = outputStream();
    if (!output)
        return kYResultFail;
    Y_RETURN_IF_FAILED(output->write(bytes.data(), bytes.size()));
    return kYResultOK;
}

template <class Check>
YResult YSocksProxyClient::readReply(uint8_t* reply, Check check) {
    YSmartPtr<YInputStream> input = inputStream();
    if (!input)
        return kYResultFail;
    uint64_t count = 0;
    // Alternates between asking the decoder and reading what is lacking. For an IPv4 connect reply
    // the check answers 2, 5, 10 and 10 again, with reads of 2, 3 and 5 bytes between. The reply
    // buffer must hold the largest total the check can return.
    for (;;) {
        const YResult needed = check(reply, count);
        // The subtraction below needs a result greater than count, or it would wrap around; the
        // decoders ensure this by refusing a count beyond their total.
        if (needed < 0 || static_cast<uint64_t>(needed) == count)
            return needed;
        Y_RETURN_IF_FAILED(input->readFully(reply + count, static_cast<uint64_t>(needed) - count, nullptr));
        count = static_cast<uint64_t>(needed);
    }
}

YResult YSocksProxyClient::connectSocks5(YHostEndpoint* target, YString* userName, YString* password) {
    const bool userPassword = offersUserPassword(userName, password);
    std::vector<uint8_t> greeting;
    (void)appendGreeting(greeting, userPassword);
    YResult result = writeAll(greeting);
    if (result < 0)
        return result;

    // Used for the method reply and then for the connect reply; readReply starts at count 0 each
    // time, so old bytes are overwritten before they are examined.
    uint8_t reply[kYSocksMaxReplyLength];
    uint8_t method = kMethodNone;
    result = readReply(reply, [&](const uint8_t* bytes, uint64_t count) {
        return checkMethodReply(bytes, count, userPassword, &method);
    });
    if (result < 0)
        return result;
    // The method can only be this one if it was offered, since checkMethodReply refuses it
    // otherwise. The exchange has to finish before the connect request is written.
    if (method == kMethodUserPassword) {
        result = authenticate(userName, password);
        if (result < 0)
            return result;
    }

    std::vector<uint8_t> request;
    Y_RETURN_IF_FAILED(appendConnectRequest(request, target));
    result = writeAll(request);
    if (result < 0)
        return result;
    result = readReply(
        reply, [](const uint8_t* bytes, uint64_t count) { return checkConnectReply(bytes, count, nullptr); });
    // A positive result is the reply's length, which callers must not see as an outcome.
    return result < 0 ? result : kYResultOK;
}

YResult YSocksProxyClient::authenticate(YString* userName, YString* password) {
    std::vector<uint8_t> request;
    Y_RETURN_IF_FAILED(appendUserPasswordRequest(request, userName, password));
    YResult result = writeAll(request);
    if (result < 0)
        return result;
    uint8_t reply[2];
    result =
        readReply(reply, [](const uint8_t* bytes, uint64_t count) { return checkAuthReply(bytes, count); });
    return result < 0 ? result : kYResultOK;
}

YResult YSocksProxyClient::connectSocks4(YHostEndpoint* target) {
    // This form of the request carries a numeric IPv4 address, so the name has to be resolved on
    // this side.
    YSmartPtr<YSocketAddressResolver> resolver = YSocketAddressResolverPosix::create();
    if (!resolver)
        return kYResultFail;
    {
        // Testing the flag and publishing the resolver under one lock leaves no gap: cancel either
        // finds the resolver or has set the flag before this test.
        YLocker guard(m_lock);
        if (m_cancelled)
            return kYResultCancelled;
        m_resolver = resolver;
    }
    YSmartPtr<YArray> addresses = resolver->resolveHostAndWait(target->host().get());
    {
        // Checked before the addresses are looked at, so a lookup ended by cancel is reported as
        // -3 and not as a failed resolution.
        YLocker guard(m_lock);
        m_resolver = nullptr;
        if (m_cancelled)
            return kYResultCancelled;
    }
    if (!addresses)
        return kYResultFail;

    const uint16_t port = static_cast<uint16_t>(target->port());
    const uint64_t count = addresses->count();
    for (uint64_t i = 0; i < count; ++i) {
        // Not retained: the addresses array keeps its elements alive for the whole loop.
        YSocketAddress* address = static_cast<YSocketAddress*>(addresses->objectAtIndexNoRetain(i));
        if (!address || address->family() != kYSocketAddressFamilyIPv4)
            continue;
        const uint32_t value = address->ipv4Value();
        const uint8_t* octets = reinterpret_cast<const uint8_t*>(&value);
        std::vector<uint8_t> request = {kSocks4,
                                        kCommandConnect,
                                        static_cast<uint8_t>(port >> 8),
                                        static_cast<uint8_t>(port & 0xFF),
                                        octets[0],
                                        octets[1],
                                        octets[2],
                                        octets[3]};
        YResult result = writeAll(request);
        if (result < 0)
            return result;
        // The zero byte ends an empty user id; the proxy's request is incomplete without it.
        result = writeAll(std::vector<uint8_t>{0x00});
        if (result < 0)
            return result;
        uint8_t reply[kSocks4ReplyLength];
        int32_t code = 0;
        result = readReply(
            reply, [&](const uint8_t* bytes, uint64_t n) { return checkSocks4Reply(bytes, n, &code); });
        if (result < 0)
            return result;
        if (code == kSocks4Granted)
            return kYResultOK;
        logMessage(kSocksProxyClientTag, this, kSocksProxyClientLogDebug, "socks4 answer %d", code);
    }
    // Reached when the list held no IPv4 address or none was granted; a stream failure has
    // returned earlier without trying further addresses.
    return kYResultFail;
}

// ---- asynchronous exchange ------------------------------------------------------------------------

YResult YSocksProxyClient::connectThroughProxyAsync(YRunLoop* runLoop,
                                                    YString* type,
                                                    YInputStream* input,
                                                    YOutputStream* output,
                                                    YHostEndpoint* target,
                                                    YString* userName,
                                                    YString* password,
                                                    YProxyClientCompletion* completion) {
    if (!runLoop || !input || !output || !target || !completion)
        return kYResultInvalidArguments;
    // Checked before anything is stored, so an unsuitable stream leaves the client's state
    // unchanged.
    if (!yQuery<MOutputStreamAsyncWrite>(output))
        return kYResultFail;
    setStreams(input, output);
    // Held until the set-up is complete: a callback on another thread waits here and then sees a
    // consistent state.
    YLocker guard(m_lock);
    m_runLoop = runLoop;
    // A client cancelled earlier can start a new asynchronous handshake, because the flag is
    // cleared here.
    m_cancelled = false;
    m_state = kYSocksAwaitMethodReply;
    m_replyCount = 0;
    m_authMessage.clear();
    m_requestMessage.clear();
    if (isSocks5(type)) {
        m_userPassword = offersUserPassword(userName, password);
        std::vector<uint8_t> greeting;
        (void)appendGreeting(greeting, m_userPassword);
        // Both later messages are built now, since neither the credentials nor the target are
        // kept. An overlong field thus fails the start before any byte is written and before the
        // completion is stored.
        if ((m_userPassword && appendUserPasswordRequest(m_authMessage, userName, password) < 0) ||
            appendConnectRequest(m_requestMessage, target) < 0) {
            m_runLoop = nullptr;
            return kYResultFail;
        }
        // Must be set before the write starts, because didWrite takes a null completion as a
        // finished handshake and returns.
        m_completion = completion;
        const YResult started = writeAsync(greeting);
        // Taken back on failure: the caller learns of it from the return value, so the completion
        // must not be performed as well.
        if (started < 0) {
            m_completion = nullptr;
            m_runLoop = nullptr;
            return started;
        }
        return kYResultOK;
    }

    YSmartPtr<YSocketAddressResolver> resolver = YSocketAddressResolverPosix::create();
    if (!resolver) {
        m_runLoop = nullptr;
        return kYResultFail;
    }
    const uint16_t port = static_cast<uint16_t>(target->port());
    // Only the four bytes common to all addresses are kept; sendNextSocks4Request adds the address
    // and the closing zero.
    m_requestMessage = {kSocks4, kCommandConnect, static_cast<uint8_t>(port >> 8),
                        static_cast<uint8_t>(port & 0xFF)};
    m_state = kYSocksAwaitSocks4Reply;
    m_completion = completion;
    m_resolver = resolver;
    // The listener is added before the lookup starts, so that a quick answer is not missed. From
    // here on failures reach the caller through the completion.
    resolver->addListener(ySelector(this, &YSocksProxyClient::didResolve).get());
    resolver->startResolvingHost(target->host().get());
    return kYResultOK;
}

// Lock held.
YResult YSocksProxyClient::writeAsync(const std::vector<uint8_t>& bytes) {
    MOutputStreamAsyncWrite* writer = yQuery<MOutputStreamAsyncWrite>(outputStream().get());
    if (!writer || !m_runLoop)
        return kYResultFail;
    // Each request begins a new reply, so the bytes of the previous one are dropped.
    m_replyCount = 0;
    // Set before the call, so that a completion performed inside it could clear the flag without
    // being overwritten afterwards.
    m_writePending = true;
    const YResult result = writer->asyncWrite(m_runLoop.get(), bytes.data(), bytes.size(),
                                              ySelector(this, &YSocksProxyClient::didWrite).get());
    if (result < 0)
        m_writePending = false;
    return result;
}

// Lock held: asks for the rest of the awaited reply.
void YSocksProxyClient::readMore() {
    YResult needed = 0;
    switch (m_state) {
        case kYSocksAwaitMethodReply:
            // The decoder runs again on the bytes already held just to learn the total; with none
            // held it gives the size of the first read.
            needed = checkMethodReply(m_reply, m_replyCount, m_userPassword, nullptr);
            break;
        case kYSocksAwaitAuthReply:
            needed = checkAuthReply(m_reply, m_replyCount);
            break;
        case kYSocksAwaitConnectReply:
            needed = checkConnectReply(m_reply, m_replyCount, nullptr);
            break;
        case kYSocksAwaitSocks4Reply:
            needed = checkSocks4Reply(m_reply, m_replyCount, nullptr);
            break;
    }
    // Callers come here only with an incomplete and so far valid reply, so there is something to
    // read and the rest must fit into m_reply.
    Y_ASSERT(needed > 0 && static_cast<uint64_t>(needed) > m_replyCount &&
             static_cast<uint64_t>(needed) <= kYSocksMaxReplyLength);
    if (!m_reader)
        m_reader = YInputStreamAsyncReader::reader();
    m_readCount = 0;
    // Kept in a member because didRead needs the same length if it has to repeat the read after a
    // hang-up.
    m_readLength = static_cast<uint64_t>(needed) - m_replyCount;
    // The reader gets pointers into this object for the bytes and the count, which is why the
    // destructor stops it first.
    m_reader->readFromStream(inputStream().get(), m_runLoop.get(), m_reply + m_replyCount, m_readLength,
                             &m_readCount, ySelector(this, &YSocksProxyClient::didRead).get());
}

void YSocksProxyClient::didWrite(YSmartPtr<YOutputStream>, YResult result) {
    {
        YLocker guard(m_lock);
        m_writePending = false;
        // No completion means that the handshake was cancelled or has ended, so a late callback
        // does nothing.
        if (!m_completion)
            return;
        if (result >= 0) {
            readMore();
            return;
        }
    }
    finish(result);
}

void YSocksProxyClient::didRead(YResult result) {
    YLocker lock(m_lock);
    if (!m_completion)
        return;
    // A hang-up can arrive together with the proxy's last bytes. If some are found, the result
    // turns to 0 and they are decoded like those of a normal read.
    if (result == kYResultEndOfStream)
        result = readAfterHangUp(m_reply + m_replyCount, m_readLength, &m_readCount);
    if (result < 0) {
        // Released before finish: the mutex is recursive, so the completion would otherwise run
        // with this outer hold still in place.
        lock.unlock();
        finish(result);
        return;
    }
    // A read may bring fewer bytes than asked for; the count just grows and the decoder decides
    // whether more are needed.
    m_replyCount += m_readCount;
    YResult outcome = 0;
    uint8_t method = kMethodNone;
    int32_t code = 0;
    switch (m_state) {
        case kYSocksAwaitMethodReply:
            outcome = checkMethodReply(m_reply, m_replyCount, m_userPassword, &method);
            break;
        case kYSocksAwaitAuthReply:
            outcome = checkAuthReply(m_reply, m_replyCount);
            break;
        case kYSocksAwaitConnectReply:
            outcome = checkConnectReply(m_reply, m_replyCount, nullptr);
            break;
        case kYSocksAwaitSocks4Reply:
            outcome = checkSocks4Reply(m_reply, m_replyCount, &code);
            break;
    }
    if (outcome < 0) {
        lock.unlock();
        finish(outcome);
        return;
    }
    // After the first 2 bytes of a connect reply the decoder answers 5, so 3 more are requested
    // and the state stays the same.
    if (static_cast<uint64_t>(outcome) > m_replyCount) {
        readMore();
        return;
    }
    // A complete, valid reply.
    YResult next = kYResultOK;
    switch (m_state) {
        case kYSocksAwaitMethodReply:
            // The state changes before the write starts, because readMore chooses the decoder by
            // it once the write is done.
            if (method == kMethodUserPassword) {
                m_state = kYSocksAwaitAuthReply;
                next = writeAsync(m_authMessage);
            } else {
                m_state = kYSocksAwaitConnectReply;
                next = writeAsync(m_requestMessage);
            }
            break;
        case kYSocksAwaitAuthReply:
            m_state = kYSocksAwaitConnectReply;
            next = writeAsync(m_requestMessage);
            break;
        case kYSocksAwaitConnectReply:
            lock.unlock();
            finish(kYResultOK);
            return;
        case kYSocksAwaitSocks4Reply:
            if (code == kSocks4Granted) {
                lock.unlock();
                finish(kYResultOK);
                return;
            }
            logMessage(kSocksProxyClientTag, this, kSocksProxyClientLogDebug,
                       "not request granted, error code %d", code);
            // sendNextSocks4Request can end in finish when the addresses run out, so the lock is
            // given up here too.
            lock.unlock();
            sendNextSocks4Request();
            return;
    }
    // A write that could not start has no callback to report it, so the handshake is ended from
    // here.
    if (next < 0) {
        lock.unlock();
        finish(next);
    }
}

// On the resolver's thread.
void YSocksProxyClient::didResolve(YSmartPtr<YSocketAddressResolver>,
                                   YSmartPtr<YString>,
                                   YSmartPtr<YArray> addresses) {
    YResult failure = kYResultOK;
    {
        YLocker guard(m_lock);
        m_resolver = nullptr;
        if (!m_completion)
            return;
        // cancel leaves the completion in place, so it is performed with -3. After
        // cancelConnectAsync there is none left and the test above has already returned.
        if (m_cancelled) {
            failure = kYResultCancelled;
        } else if (!addresses) {
            logMessage(kSocksProxyClientTag, this, kSocksProxyClientLogDebug, "resolver fail");
            failure = kYResultProxyInvalidResponse;
        } else {
            m_socks4Addresses.clear();
            const uint64_t count = addresses->count();
            for (uint64_t i = 0; i < count; ++i) {
                // Only IPv4 values are copied, in the resolver's order; an empty result is dealt
                // with by sendNextSocks4Request.
                YSocketAddress* address = static_cast<YSocketAddress*>(addresses->objectAtIndexNoRetain(i));
                if (address && address->family() == kYSocketAddressFamilyIPv4)
                    m_socks4Addresses.push_back(address->ipv4Value());
            }
        }
    }
    if (failure < 0) {
        finish(failure);
        return;
    }
    sendNextSocks4Request();
}

void YSocksProxyClient::sendNextSocks4Request() {
    YResult result = kYResultOK;
    {
        YLocker guard(m_lock);
        // The lock was free between the caller and this point, so the handshake may have been
        // cancelled meanwhile.
        if (!m_completion)
            return;
        if (m_socks4Addresses.empty()) {
            logMessage(kSocksProxyClientTag, this, kSocksProxyClientLogDebug, "out of addresses");
            result = kYResultProxyInvalidResponse;
        } else {
            // Each address is removed as it is used, so every refusal shortens the list and the
            // retries come to an end.
            const uint32_t value = m_socks4Addresses.front();
            m_socks4Addresses.erase(m_socks4Addresses.begin());
            // Prefix (version, command, port), the address in network order, the empty user id.
            uint8_t bytes[9] = {};
            memcpy(bytes, m_requestMessage.data(), m_requestMessage.size() < 4 ? m_requestMessage.size() : 4);
            // Copies the value in memory order, as the blocking way does; the ninth byte is
            // already zero from the initialiser.
            memcpy(bytes + 4, &value, sizeof value);
            const std::vector<uint8_t> request(bytes, bytes + sizeof bytes);
            m_state = kYSocksAwaitSocks4Reply;
            result = writeAsync(request);
        }
    }
    if (result < 0)
        finish(result);
}

void YSocksProxyClient::finish(YResult result) {
    YSmartPtr<YProxyClientCompletion> completion;
    {
        YLocker guard(m_lock);
        // Taking the completion out under the lock makes it run at most once: a second caller
        // finds null and performs nothing.
        completion = m_completion;
        m_completion = nullptr;
        m_runLoop = nullptr;
    }
    if (completion)
        completion->perform(result);
}

void YSocksProxyClient::cancelConnectAsync() {
    YSmartPtr<YInputStreamAsyncReader> reader;
    YSmartPtr<YSocketAddressResolver> resolver;
    bool writePending;
    {
        YLocker guard(m_lock);
        m_cancelled = true;
        // Cleared first, so that a callback already waiting for the lock finds no completion and
        // returns. The one given at the start is then not performed.
        m_completion = nullptr;
        m_runLoop = nullptr;
        // Copied here and used after the lock is released, so that stopping them cannot block on a
        // callback that waits for the same lock.
        reader = m_reader;
        resolver = m_resolver;
        writePending = m_writePending;
        m_writePending = false;
    }
    if (reader)
        reader->stop();
    if (writePending) {
        if (MOutputStreamAsyncWrite* writer = yQuery<MOutputStreamAsyncWrite>(outputStream().get()))
            writer->cancelAsyncWrite();
    }
    if (resolver)
        resolver->cancel();
}

// Unlike cancelConnectAsync, this keeps the completion, so a pending asynchronous handshake can
// still report its failure through it.
void YSocksProxyClient::cancel() {
    YSmartPtr<YSocketAddressResolver> resolver;
    {
        YLocker guard(m_lock);
        m_cancelled = true;
        // The local reference keeps the resolver alive even if connectSocks4 or didResolve clears
        // the member meanwhile.
        resolver = m_resolver;
    }
    if (resolver)
        resolver->cancel();
    YProxyClient::cancel();
}
