#pragma once

#include "foundation/YOutputStream.h"

// The output stream of a TLS pair (YSSLStream::outputStream): plaintext written to the connection.
//
// Slots: YOutputStream's, then 14 reserved (answers -1; nothing calls it).
Y_STATICS(YSSLOutputStream);

class YSSLOutputStream : public YInherits<YOutputStream, YSSLOutputStream_statics::typeNameVal> {
public:
    [[nodiscard]] virtual YResult reserved() { return kYResultFail; }

protected:
    YSSLOutputStream() = default;
};
