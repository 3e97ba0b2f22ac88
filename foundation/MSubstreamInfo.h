#pragma once

#include "foundation/MStreamSocketInfo.h"
#include "foundation/YInherits.h"
#include "foundation/YSmartPtr.h"
#include "foundation/YStream.h"

// A stream that wraps another stream (an inflating stream, TLS, record encryption) and lets its
// callers reach the one below: the socket details of the innermost socket stream are found
// through it (yStreamSocketInfo).
//
// Threads: any thread; the answer is retained by the caller.
//
// Interface slots after MObject's six: 6 substream.
class MSubstreamInfo : public MObject {
public:
    Y_INTERFACE(MSubstreamInfo, MObject);

    // Slot 6: the wrapped stream (retained), or null when there is none (yet, or any more).
    virtual YSmartPtr<YStream> substream() = 0;

protected:
    MSubstreamInfo() = default;
    ~MSubstreamInfo() override = default;
};

// The socket details of `stream`: its own MStreamSocketInfo when it has one, else those of the
// stream it wraps (MSubstreamInfo), followed down at most kYStreamSocketInfoMaxDepth levels so a
// wrapping cycle cannot loop. Null when no stream on the way answers. Any thread.
inline constexpr int kYStreamSocketInfoMaxDepth = 16;

inline YSmartPtr<MStreamSocketInfo> yStreamSocketInfo(YObject* stream) {
    YSmartPtr<YObject> current(stream);
    for (int depth = 0; current && depth < kYStreamSocketInfoMaxDepth; ++depth) {
        if (MStreamSocketInfo* info = yQuery<MStreamSocketInfo>(current.get()))
            return YSmartPtr<MStreamSocketInfo>(info);
        MSubstreamInfo* wrapper = yQuery<MSubstreamInfo>(current.get());
        if (!wrapper)
            return nullptr;
        YSmartPtr<YStream> inner = wrapper->substream();
        current = inner.get();
    }
    return nullptr;
}
