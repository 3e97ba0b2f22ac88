#pragma once

#include "foundation/YInherits.h"
#include "foundation/YSmartPtr.h"

// The socket details of a stream: which socket (net/YSocket.h) carries its bytes. Socket streams
// answer their own socket; streams that wrap another stream (TLS, record encryption, WebSocket)
// either answer for themselves or implement MSubstreamInfo (foundation/MSubstreamInfo.h) so the
// question reaches the stream they wrap. yStreamSocketInfo below walks that chain.
//
// The socket type is forward-declared: foundation never calls socket() itself; callers that do
// include net/YSocket.h.
//
// Threads: any thread; the answer is retained by the caller.
//
// Interface slots after MObject's six: 6 socket.
class YSocket;

class MStreamSocketInfo : public MObject {
public:
    Y_INTERFACE(MStreamSocketInfo, MObject);

    // Slot 6: the socket behind the stream (retained), or null when the stream has none (any more,
    // for a socket stream after cancel).
    virtual YSmartPtr<YSocket> socket() = 0;

protected:
    MStreamSocketInfo() = default;
    ~MStreamSocketInfo() override = default;
};
