#pragma once

#include "foundation/YInherits.h"
#include "foundation/YSmartPtr.h"

class YHostEndpoint;
class YInputStream;
class YOutputStream;
class YSocket;

// One open HTTP connection, ready for its next request: the stream pair (the socket streams, or the
// TLS streams over them) and the host and port of the URLs it serves. Closing the connection is
// left to the streams: releasing the last reference closes it.
//
// Threads: an entry is owned by one connection object at a time, or by the pool; it has no lock.
Y_STATICS(YHTTPConnectionEntry);

class YHTTPConnectionEntry final : public YInherits<YObject, YHTTPConnectionEntry_statics::typeNameVal> {
public:
    // Retains the three objects; stamp := referenceTimeNow().
    YHTTPConnectionEntry(YHostEndpoint* key,
                         YInputStream* input,
                         YOutputStream* output,
                         bool usesAbsoluteURI);
    ~YHTTPConnectionEntry() override;
    YHTTPConnectionEntry(const YHTTPConnectionEntry&) = delete;
    YHTTPConnectionEntry& operator=(const YHTTPConnectionEntry&) = delete;

    static YSmartPtr<YHTTPConnectionEntry> entry(YHostEndpoint* key,
                                                 YInputStream* input,
                                                 YOutputStream* output,
                                                 bool usesAbsoluteURI);

    // stamp := referenceTimeNow(), or the given time (seconds since 2001).
    void touch();
    void touch(double now) { m_stamp = now; }
    double stamp() const { return m_stamp; }

    YSmartPtr<YHostEndpoint> key() const;
    YSmartPtr<YInputStream> inputStream() const;
    YSmartPtr<YOutputStream> outputStream() const;
    // Requests on this connection carry the absolute URI (it leads to an HTTP proxy).
    bool usesAbsoluteURI() const { return m_usesAbsoluteURI; }

    // The socket behind the input stream (TLS streams pass the question on), retained, or null.
    YSmartPtr<YSocket> socket() const;

private:
    YSmartPtr<YHostEndpoint> m_key;
    double m_stamp;
    YSmartPtr<YInputStream> m_input;
    YSmartPtr<YOutputStream> m_output;
    bool m_usesAbsoluteURI;
};
