#pragma once

#include "foundation/MCancellable.h"
#include "foundation/YInherits.h"

// Abstract root of both stream directions (YInputStream, YOutputStream). No fields and no
// operations of its own: it only makes every stream cancellable (MCancellable slot 6) and lets a
// type query for "YStream" find any stream.
//
// Every byte transport of the system (sockets, TLS, files, memory, compression, channel streams)
// implements one of the two directions; relays, framing and encoders are written against those two
// contracts only.
Y_STATICS(YStream);

class YStream : public YInheritsImplements1<YObject, MCancellable, YStream_statics::typeNameVal> {
protected:
    YStream() = default;
    ~YStream() override = default;
};
