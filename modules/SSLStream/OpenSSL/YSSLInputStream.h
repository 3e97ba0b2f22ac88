#pragma once

#include "foundation/YInputStream.h"

// The input stream of a TLS pair (YSSLStream::inputStream): plaintext read from the connection.
//
// Slots: YInputStream's, then 20 reserved (answers -1; nothing calls it).
Y_STATICS(YSSLInputStream);

class YSSLInputStream : public YInherits<YInputStream, YSSLInputStream_statics::typeNameVal> {
public:
    [[nodiscard]] virtual YResult reserved() { return kYResultFail; }

protected:
    YSSLInputStream() = default;
};
