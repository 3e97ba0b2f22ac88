#pragma once

#include "foundation/YData.h"
#include "foundation/YDelegateList.h"
#include "foundation/YError.h"
#include "foundation/YInherits.h"
#include "foundation/YResult.h"
#include "foundation/YSmartPtr.h"
#include "foundation/YURL.h"
#include "modules/HTTPProto/YHTTPConnection.h"
#include "modules/HTTPProto/YHTTPRequest.h"
#include "modules/HTTPProto/YHTTPResponse.h"
#include "modules/HTTPProto/YMutableHTTPRequest.h"

// One asynchronous HTTP request whose response and whole body are collected in memory and
// reported once: every completion selector is performed with (loader, result, response, body).
//   result 0          the request ended well; response set, body holds every body byte in order
//                     (an HTTP status such as 404 is not a failure: inspect the response)
//   result < 0        the connection's failure code (a time-out, a body cut short, a socket, TLS or
//                     HTTP-layer code); response as far as it arrived or null, body null
// Redirects the connection offers (301, 302, 303, 307) are followed; challenges are not answered,
// so a 401 completes as an ordinary response. cancel() silences the loader: no completion follows.
//
// Ownership: the loader retains its request and its connection (until it is destroyed or loads
// again), the connection does not retain the loader: the owner keeps the loader until the
// completion or cancels it. Destroying the loader cancels its connection. A completion selector
// may release the loader, cancel it or load again.
//
// Threads: no lock. Handlers and completion selectors run on the thread on which the connection
// reports (the main run loop's thread); load and cancel belong on that thread too.
Y_STATICS(YHTTPURLLoader);

class YHTTPURLLoader : public YInherits<YObject, YHTTPURLLoader_statics::typeNameVal> {
public:
    using CompletionListeners =
        YDelegateList<YSmartPtr<YHTTPURLLoader>, YResult, YSmartPtr<YHTTPResponse>, YSmartPtr<YMutableData>>;

    // Retains the request; empty body, no connection, no response.
    explicit YHTTPURLLoader(YHTTPRequest* request);
    ~YHTTPURLLoader() override;
    YHTTPURLLoader(const YHTTPURLLoader&) = delete;
    YHTTPURLLoader& operator=(const YHTTPURLLoader&) = delete;

    static YSmartPtr<YHTTPURLLoader> loaderWithRequest(YHTTPRequest* request);

    // Starts the request through a new connection from the connection factory (a previous one is
    // cancelled and released), with the time-out in seconds for the connect and every wait. 0 once
    // started; -9 when the factory has no connection for the request. The body collected by an
    // earlier load is kept.
    [[nodiscard]] YResult load(double timeoutSeconds);
    // Cancels the connection, if any; no completion follows.
    void cancel();

    YSmartPtr<YHTTPRequest> request() const { return m_request; }
    YSmartPtr<YURL> url() const { return m_request ? m_request->url() : nullptr; }
    // Null until a response arrives.
    YSmartPtr<YHTTPResponse> response() const { return m_response; }
    // The body collected so far (the object itself).
    YSmartPtr<YMutableData> body() const { return m_body; }

    // Connection events; slots from 11 in this order.
    virtual void didReceiveResponse(YSmartPtr<YHTTPConnection> connection, YSmartPtr<YHTTPResponse> response);
    virtual void didReceiveData(YSmartPtr<YHTTPConnection> connection, YSmartPtr<YMutableData> data);
    virtual void didFinish(YSmartPtr<YHTTPConnection> connection);
    virtual void didFail(YSmartPtr<YHTTPConnection> connection, YSmartPtr<YError> error);
    // Answers the proposed request unchanged.
    virtual YSmartPtr<YMutableHTTPRequest> willRedirect(YSmartPtr<YHTTPConnection> connection,
                                                        YSmartPtr<YMutableHTTPRequest> proposed,
                                                        YSmartPtr<YHTTPResponse> response);

    // Filled by the owner before load; performed in the order appended.
    CompletionListeners completionListeners;

private:
    // True for an event of the connection this loader currently runs.
    bool isCurrent(YHTTPConnection* connection) const;

    YSmartPtr<YHTTPConnection> m_connection;
    // Set by the completion of the current load; later events of its connection are ignored.
    bool m_completed = false;
    YSmartPtr<YMutableData> m_body;
    YSmartPtr<YHTTPRequest> m_request;
    YSmartPtr<YHTTPResponse> m_response;
};
