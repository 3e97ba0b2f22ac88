#pragma once

#include <cstdint>
#include <vector>

#include "foundation/YArray.h"
#include "foundation/YInherits.h"
#include "foundation/YResult.h"
#include "foundation/YSmartPtr.h"
#include "foundation/YString.h"
#include "modules/ProxyClients/YProxyClient.h"
#include "modules/ProxyClients/YProxyResults.h"

class YHostEndpoint;
class YInputStreamAsyncReader;
class YRunLoop;
class YSocketAddressResolver;

// Asynchronous handshake states: which reply is awaited.
enum YSocksAsyncState : int32_t {
    kYSocksAwaitMethodReply = 0,
    kYSocksAwaitAuthReply = 1,
    kYSocksAwaitConnectReply = 2,
    kYSocksAwaitSocks4Reply = 3,
};

// SOCKS client: version 5 (methods 0x00 none and 0x02 user name and password, CONNECT with the
// target as a domain name) for the types "socks" and "socks5", version 4 (CONNECT to the target's
// IPv4 addresses, resolved here, empty user id) for "socks4".
//
// Wire layouts (big-endian integers):
//   greeting         05 n 00 [02]                 (02 only with a non-empty user and password)
//   method reply     05 method                    (FF: none acceptable)
//   user/password    01 ulen user plen password   (each 0..255 bytes)
//   auth reply       ver status                   (status 00: accepted)
//   CONNECT          05 01 00 03 len host port
//   CONNECT reply    05 rep 00 atyp addr port     (atyp 1: 4 bytes, 3: len + len bytes, 4: 16)
//   SOCKS 4 CONNECT  04 01 port ipv4 00
//   SOCKS 4 reply    00 code port ipv4            (code 90: granted)
//
// Trust boundary: every reply byte comes from the proxy. Replies are read to their exact length
// (the CONNECT reply by its address type, at most kYSocksMaxReplyLength bytes) and checked before
// use, so nothing of what the target sends behind the reply is consumed and no reply can overrun
// the reply buffer. Credentials are never logged.
//
// Threads: connectThroughProxy blocks its caller with the lock released around every stream call
// (cancel from another thread makes it answer -3). The asynchronous exchange runs on the given run
// loop's thread, except the SOCKS 4 resolution listener, which runs on the resolver's thread. The
// completion is performed once, without the lock held; nothing of the client is touched after it.
//
// Ownership: the caller (the connector) keeps the client alive while an asynchronous handshake is
// pending and calls cancelConnectAsync before it lets go of an unfinished one.
constexpr uint64_t kYSocksMaxReplyLength = 4 + 1 + 255 + 2;

Y_STATICS(YSocksProxyClient);

class YSocksProxyClient : public YInherits<YProxyClient, YSocksProxyClient_statics::typeNameVal> {
public:
    YSocksProxyClient();
    ~YSocksProxyClient() override;

    bool canHandleProxy(YProxyInfo* proxy) override;
    [[nodiscard]] YResult connectThroughProxy(YString* type,
                                              YInputStream* input,
                                              YOutputStream* output,
                                              YHostEndpoint* target,
                                              YString* userName,
                                              YString* password) override;
    [[nodiscard]] YResult connectThroughProxyAsync(YRunLoop* runLoop,
                                                   YString* type,
                                                   YInputStream* input,
                                                   YOutputStream* output,
                                                   YHostEndpoint* target,
                                                   YString* userName,
                                                   YString* password,
                                                   YProxyClientCompletion* completion) override;
    void cancelConnectAsync() override;
    void cancel() override;

    // "socks" and "socks5" run version 5; anything else version 4.
    static bool isSocks5(YString* type);
    // Whether the greeting offers user name and password: both present and non-empty.
    static bool offersUserPassword(YString* userName, YString* password);

    // Message builders: append to `buffer`; 0, or -1 ("username too long", "password too long",
    // "address too long": 256 bytes or more).
    [[nodiscard]] static YResult appendGreeting(std::vector<uint8_t>& buffer, bool userPassword);
    [[nodiscard]] static YResult appendUserPasswordRequest(std::vector<uint8_t>& buffer,
                                                           YString* userName,
                                                           YString* password);
    [[nodiscard]] static YResult appendConnectRequest(std::vector<uint8_t>& buffer, YHostEndpoint* target);

    // Reply decoders over the bytes received so far. Each answers the total length the reply needs
    // (at least `count`; equal to `count` when the reply is complete and valid) or -700 as soon as
    // the bytes seen break the protocol. They never read past `count`.
    // Method reply: version 5. userPassword: whether 0x02 was offered. On completion outMethod gets
    // the accepted method; -702 for 0xFF, -701 for a method not offered.
    [[nodiscard]] static YResult checkMethodReply(const uint8_t* bytes,
                                                  uint64_t count,
                                                  bool userPassword,
                                                  uint8_t* outMethod);
    // Auth reply: -701 when the status is not 0.
    [[nodiscard]] static YResult checkAuthReply(const uint8_t* bytes, uint64_t count);
    // CONNECT reply: version 5, reply code 0, address type 1, 3 or 4; outCode (may be null) gets
    // the reply code once it is seen.
    [[nodiscard]] static YResult checkConnectReply(const uint8_t* bytes, uint64_t count, int32_t* outCode);
    // SOCKS 4 reply: first byte 0; 8 bytes. outCode gets the result code (90 granted) once seen; a
    // complete reply with another code answers 8 as well: the caller decides.
    [[nodiscard]] static YResult checkSocks4Reply(const uint8_t* bytes, uint64_t count, int32_t* outCode);

private:
    // The synchronous exchanges (lock not held by the caller).
    [[nodiscard]] YResult connectSocks5(YHostEndpoint* target, YString* userName, YString* password);
    [[nodiscard]] YResult connectSocks4(YHostEndpoint* target);
    [[nodiscard]] YResult authenticate(YString* userName, YString* password);
    // Writes all bytes with the lock released.
    [[nodiscard]] YResult writeAll(const std::vector<uint8_t>& bytes);
    // Reads a whole reply into `reply` with the lock released, as far as `check` (one of the
    // decoders, bound) asks for more bytes. The decoder's final answer or the stream's failure.
    template <class Check>
    [[nodiscard]] YResult readReply(uint8_t* reply, Check check);

    // Asynchronous steps.
    [[nodiscard]] YResult writeAsync(const std::vector<uint8_t>& bytes);
    void readMore();
    void didWrite(YSmartPtr<YOutputStream> stream, YResult result);
    void didRead(YResult result);
    void didResolve(YSmartPtr<YSocketAddressResolver> resolver,
                    YSmartPtr<YString> host,
                    YSmartPtr<YArray> addresses);
    void sendNextSocks4Request();
    // See yProxyReadAfterHangUp.
    [[nodiscard]] YResult readAfterHangUp(void* destination, uint64_t length, uint64_t* outCount);
    // Takes the completion out and performs it with `result` (lock not held). Nothing of this
    // client may be touched after it.
    void finish(YResult result);

    // Guarded by m_lock (from YProxyClient).
    YSmartPtr<YInputStreamAsyncReader> m_reader;
    bool m_cancelled = false;
    bool m_writePending = false;
    YSmartPtr<YProxyClientCompletion> m_completion;
    YSmartPtr<YRunLoop> m_runLoop;
    YSmartPtr<YSocketAddressResolver> m_resolver;
    uint8_t m_reply[kYSocksMaxReplyLength] = {};
    uint64_t m_replyCount = 0;
    uint64_t m_readCount = 0;
    uint64_t m_readLength = 0;
    bool m_userPassword = false;
    std::vector<uint8_t> m_authMessage;
    std::vector<uint8_t> m_requestMessage;
    YSocksAsyncState m_state = kYSocksAwaitMethodReply;
    std::vector<uint32_t> m_socks4Addresses;  // remaining IPv4 targets, network order
};
