// Runs one of the SOCKS reply decoders over the input the way the client reads a reply: ask for
// the length the decoder needs, take that much, ask again. The first byte picks the decoder (0
// method reply, 1 method reply with user name and password offered, 2 auth reply, 3 CONNECT reply,
// 4 SOCKS 4 reply). Every answer must be a code or a length that grows, stays within
// kYSocksMaxReplyLength and never asks for less than it was given.
#include <cstdint>
#include <cstdlib>

#include "foundation/YDebugConsole.h"
#include "modules/ProxyClients/YSocksProxyClient.h"

namespace {

void check(bool condition) {
    if (!condition)
        abort();
}

YResult decode(uint8_t which, const uint8_t* bytes, uint64_t count) {
    uint8_t method = 0;
    int32_t code = 0;
    switch (which % 5) {
        case 0:
            return YSocksProxyClient::checkMethodReply(bytes, count, false, &method);
        case 1:
            return YSocksProxyClient::checkMethodReply(bytes, count, true, &method);
        case 2:
            return YSocksProxyClient::checkAuthReply(bytes, count);
        case 3:
            return YSocksProxyClient::checkConnectReply(bytes, count, &code);
        default:
            return YSocksProxyClient::checkSocks4Reply(bytes, count, &code);
    }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    consoleLogLevel = 0;
    if (size < 1)
        return 0;
    const uint8_t which = data[0];
    const uint8_t* reply = data + 1;
    const uint64_t available = size - 1;
    uint64_t count = 0;
    for (;;) {
        const YResult needed = decode(which, reply, count);
        if (needed < 0)
            break;
        check(static_cast<uint64_t>(needed) >= count);
        check(static_cast<uint64_t>(needed) <= kYSocksMaxReplyLength);
        if (static_cast<uint64_t>(needed) == count || static_cast<uint64_t>(needed) > available)
            break;
        count = static_cast<uint64_t>(needed);
    }
    // Everything at once: a code or a length, never a read past the bytes given.
    const YResult whole = decode(which, reply, available);
    check(whole < 0 || whole > 0);
    return 0;
}
