/*
 * Keeps an open stream pair together with the endpoint it serves and the time it was last stamped.
 * The stamp is set at construction and moves only when touch is called, so reading the streams or
 * the key does not make an entry look fresher. The getters return smart pointers, so a caller's
 * reference can keep a stream open after the entry itself is gone.
 */
#include "modules/HTTPProto/YHTTPConnectionEntry.h"

#include "foundation/MStreamSocketInfo.h"
#include "foundation/MSubstreamInfo.h"
#include "foundation/YDate.h"
#include "foundation/YInputStream.h"
#include "foundation/YOutputStream.h"
#include "net/YSocket.h"
#include "net/YSocketAddress.h"

YHTTPConnectionEntry::YHTTPConnectionEntry(YHostEndpoint* key,
                                           YInputStream* input,
                                           YOutputStream* output,
                                           bool usesAbsoluteURI)
    : m_key(key),
      m_stamp(referenceTimeNow()),
      m_input(input),
      m_output(output),
      m_usesAbsoluteURI(usesAbsoluteURI) {}

YHTTPConnectionEntry::~YHTTPConnectionEntry() = default;

YSmartPtr<YHTTPConnectionEntry> YHTTPConnectionEntry::entry(YHostEndpoint* key,
                                                            YInputStream* input,
                                                            YOutputStream* output,
                                                            bool usesAbsoluteURI) {
    return YSmartPtr<YHTTPConnectionEntry>(new YHTTPConnectionEntry(key, input, output, usesAbsoluteURI));
}

void YHTTPConnectionEntry::touch() {
    m_stamp = referenceTimeNow();
}

YSmartPtr<YHostEndpoint> YHTTPConnectionEntry::key() const {
    return m_key;
}

YSmartPtr<YInputStream> YHTTPConnectionEntry::inputStream() const {
    return m_input;
}

YSmartPtr<YOutputStream> YHTTPConnectionEntry::outputStream() const {
    return m_output;
}

// The answer comes from the input stream alone; the output stream is not asked. Null means no
// input stream, or one that offers no socket information.
YSmartPtr<YSocket> YHTTPConnectionEntry::socket() const {
    if (!m_input)
        return nullptr;
    YSmartPtr<MStreamSocketInfo> info = yStreamSocketInfo(m_input.get());
    if (!info)
        return nullptr;
    return info->socket();
}
