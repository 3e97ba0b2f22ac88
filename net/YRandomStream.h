#pragma once

#include "foundation/YInputStream.h"
#include "foundation/YSmartPtr.h"

// The system's source of cryptographic random bytes as an input stream. A read may deliver fewer
// bytes than asked: callers that need an exact count use readFully.
//
// The implementation comes from the class registry under "YRandomStream".
Y_STATICS(YRandomStream);

class YRandomStream : public YInherits<YInputStream, YRandomStream_statics::typeNameVal> {
public:
    // A new stream of the registered implementation, or null when the registry has none.
    static YSmartPtr<YRandomStream> randomStream();

protected:
    YRandomStream() = default;
};
