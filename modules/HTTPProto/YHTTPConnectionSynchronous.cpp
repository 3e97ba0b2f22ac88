/*
 * Runs one transport exchange to its end on the calling thread and hands back what it produced.
 * sendRequest makes a collector, adds its methods to the transport's listener lists, and reads the
 * collector's fields once runSynchronously has returned. The listeners only store what they are
 * given, so the results are picked up in one place.
 */
#include "modules/HTTPProto/YHTTPConnectionSynchronous.h"

YHTTPConnectionSynchronous::YHTTPConnectionSynchronous() : m_body(YMutableData::data()) {}

void YHTTPConnectionSynchronous::didReceiveResponse(YSmartPtr<YHTTPSimpleConnection>,
                                                    YSmartPtr<YHTTPResponse> response) {
    m_response = response;
}

void YHTTPConnectionSynchronous::didReceiveData(YSmartPtr<YHTTPSimpleConnection>,
                                                YSmartPtr<YMutableData> data) {
    if (data)
        m_body->appendData(data);
}

// Nothing to record: sendRequest learns of the end when runSynchronously returns.
void YHTTPConnectionSynchronous::didFinish(YSmartPtr<YHTTPSimpleConnection>) {}

void YHTTPConnectionSynchronous::didFail(YSmartPtr<YHTTPSimpleConnection>, YSmartPtr<YError> error) {
    m_error = error;
}

YSmartPtr<YMutableData> YHTTPConnectionSynchronous::sendRequest(YHTTPRequest* request,
                                                                YSmartPtr<YHTTPResponse>* response,
                                                                YSmartPtr<YError>* error) {
    YSmartPtr<YHTTPConnectionSynchronous> collector(new YHTTPConnectionSynchronous());
    YSmartPtr<YHTTPSimpleConnection> transport = YHTTPSimpleConnection::connectionWithRequest(request, false);
    transport->responseListeners.add(
        ySelector(collector.get(), &YHTTPConnectionSynchronous::didReceiveResponse));
    transport->dataListeners.add(ySelector(collector.get(), &YHTTPConnectionSynchronous::didReceiveData));
    transport->finishListeners.add(ySelector(collector.get(), &YHTTPConnectionSynchronous::didFinish));
    transport->failureListeners.add(ySelector(collector.get(), &YHTTPConnectionSynchronous::didFail));
    (void)transport->runSynchronously();
    if (response)
        *response = collector->m_response;
    // A non-null out-parameter is written even when there is nothing to report: without a failure
    // event *error becomes null, whatever it held before.
    if (error)
        *error = collector->m_error;
    return collector->m_body;
}
