/*
 * Runs one connection at a time for a stored request and collects what it delivers. load() wires
 * the connection's listeners to the did... methods and starts it; these fill m_response and
 * m_body, and didFinish() or didFail() turns the end into a call of completionListeners. The
 * did... methods ask isCurrent() first, so a replaced connection or a late report changes nothing.
 */
#include "modules/HTTPProto/YHTTPURLLoader.h"

#include <utility>

YHTTPURLLoader::YHTTPURLLoader(YHTTPRequest* request) : m_body(YMutableData::data()), m_request(request) {}

YHTTPURLLoader::~YHTTPURLLoader() {
    // The connection's selectors name this loader without holding it.
    cancel();
}

YSmartPtr<YHTTPURLLoader> YHTTPURLLoader::loaderWithRequest(YHTTPRequest* request) {
    return YSmartPtr<YHTTPURLLoader>(new YHTTPURLLoader(request));
}

YResult YHTTPURLLoader::load(double timeoutSeconds) {
    cancel();
    // Dropping the pointer makes later events of the old connection fail isCurrent(), even if the
    // factory then has no connection to offer.
    m_connection = nullptr;
    m_completed = false;
    YSmartPtr<YHTTPConnection> connection = YHTTPConnection::connectionWithRequest(m_request, 0);
    if (!connection)
        return kYResultNotFound;
    connection->responseListeners.add(ySelector(this, &YHTTPURLLoader::didReceiveResponse));
    connection->dataListeners.add(ySelector(this, &YHTTPURLLoader::didReceiveData));
    connection->finishListeners.add(ySelector(this, &YHTTPURLLoader::didFinish));
    connection->failureListeners.add(ySelector(this, &YHTTPURLLoader::didFail));
    connection->redirectHandler = ySelector(this, &YHTTPURLLoader::willRedirect);
    connection->setTimeout(timeoutSeconds);
    // Stored before start(), because an event reported from within start() is accepted only if its
    // connection is already m_connection.
    m_connection = connection;
    connection->start();
    return kYResultOK;
}

void YHTTPURLLoader::cancel() {
    if (m_connection)
        m_connection->cancel();
}

bool YHTTPURLLoader::isCurrent(YHTTPConnection* connection) const {
    // The null test matters while m_connection is null too: two null pointers would otherwise
    // compare equal.
    return !m_completed && connection && connection == m_connection.get();
}

void YHTTPURLLoader::didReceiveResponse(YSmartPtr<YHTTPConnection> connection,
                                        YSmartPtr<YHTTPResponse> response) {
    if (isCurrent(connection))
        m_response = response;
}

void YHTTPURLLoader::didReceiveData(YSmartPtr<YHTTPConnection> connection, YSmartPtr<YMutableData> data) {
    if (isCurrent(connection) && data)
        m_body->appendData(data);
}

void YHTTPURLLoader::didFinish(YSmartPtr<YHTTPConnection> connection) {
    if (!isCurrent(connection))
        return;
    // A connection can still report after its end (a time-out, then the peer's close): a load
    // completes once.
    m_completed = true;
    // A completion selector may release the loader.
    YSmartPtr<YHTTPURLLoader> self(this);
    // Local references keep both objects alive for the remaining selectors if one of them loads
    // again or releases the loader.
    YSmartPtr<YHTTPResponse> response = m_response;
    YSmartPtr<YMutableData> body = m_body;
    completionListeners.performAll(self, kYResultOK, response, body);
}

void YHTTPURLLoader::didFail(YSmartPtr<YHTTPConnection> connection, YSmartPtr<YError> error) {
    if (!isCurrent(connection))
        return;
    // A connection can still report after its end (a time-out, then the peer's close): a load
    // completes once.
    m_completed = true;
    YSmartPtr<YHTTPURLLoader> self(this);
    YSmartPtr<YHTTPResponse> response = m_response;
    // A failure without an error object still completes, with kYResultFail. The bytes received so
    // far stay in m_body, though the selectors get a null body.
    const YResult code = error ? error->code() : kYResultFail;
    completionListeners.performAll(self, code, response, YSmartPtr<YMutableData>());
}

YSmartPtr<YMutableHTTPRequest> YHTTPURLLoader::willRedirect(YSmartPtr<YHTTPConnection>,
                                                            YSmartPtr<YMutableHTTPRequest> proposed,
                                                            YSmartPtr<YHTTPResponse>) {
    return proposed;
}
