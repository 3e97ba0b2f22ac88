#pragma once

#include "foundation/YData.h"
#include "foundation/YError.h"
#include "foundation/YInherits.h"
#include "foundation/YSmartPtr.h"
#include "modules/HTTPProto/YHTTPRequest.h"
#include "modules/HTTPProto/YHTTPResponse.h"
#include "modules/HTTPProto/YHTTPSimpleConnection.h"

// One blocking HTTP request on the calling thread, for code outside any run loop: one transport
// exchange with "Connection: close", no redirects, no authentication, no cookies and no time-out
// beyond the transport's own. The object is the collector of one call; it lives for that call.
Y_STATICS(YHTTPConnectionSynchronous);

class YHTTPConnectionSynchronous final
    : public YInherits<YObject, YHTTPConnectionSynchronous_statics::typeNameVal> {
public:
    YHTTPConnectionSynchronous();

    // The body bytes that arrived (never null). Any response status is a success; a failed
    // exchange sets *error (the transport's code) and keeps what arrived before it. Either
    // out-parameter may be null.
    static YSmartPtr<YMutableData> sendRequest(YHTTPRequest* request,
                                               YSmartPtr<YHTTPResponse>* response,
                                               YSmartPtr<YError>* error);

    // Transport listeners, performed on the calling thread during runSynchronously.
    virtual void didReceiveResponse(YSmartPtr<YHTTPSimpleConnection> transport,
                                    YSmartPtr<YHTTPResponse> response);
    virtual void didReceiveData(YSmartPtr<YHTTPSimpleConnection> transport, YSmartPtr<YMutableData> data);
    virtual void didFinish(YSmartPtr<YHTTPSimpleConnection> transport);
    virtual void didFail(YSmartPtr<YHTTPSimpleConnection> transport, YSmartPtr<YError> error);

private:
    YSmartPtr<YHTTPResponse> m_response;
    YSmartPtr<YMutableData> m_body;
    YSmartPtr<YError> m_error;
};
