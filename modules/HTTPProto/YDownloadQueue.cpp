/*
 * Runs queued downloads one at a time, with element 0 of the array as the one in progress. addItem
 * leads to startNext, which builds a connection for element 0, hooks this queue's methods to its
 * events and starts it. Those events pass through currentItem, which turns away a connection that
 * is not the present one. A finished or failed download goes through retireFirstItem and then
 * startNext, so the events themselves move the queue forward.
 */
#include "modules/HTTPProto/YDownloadQueue.h"

#include "foundation/YLogger.h"
#include "foundation/YURL.h"
#include "modules/HTTPProto/YHTTPRequest.h"

namespace {

constexpr const char* kDownloadQueueTag = "DownloadQueueItem";
constexpr int32_t kDownloadQueueDebug = 3;

// Both bounds are included: 200 and 206 pass, while 199, 207 and 304 do not.
bool isAcceptedStatus(int32_t status) {
    return status >= 200 && status <= 206;
}

}  // namespace

YDownloadQueue::YDownloadQueue() : m_items(YMutableArray::array()) {}

YDownloadQueue::~YDownloadQueue() {
    // The connection's selectors name this queue without holding it.
    dropConnection();
}

YSmartPtr<YDownloadQueue> YDownloadQueue::queue() {
    return YSmartPtr<YDownloadQueue>(new YDownloadQueue());
}

void YDownloadQueue::addItem(YDownloadQueueItem* item, MDownloadQueueDelegate* delegate) {
    if (!item)
        return;
    // The delegate must be in place before startNext runs: a URL that does not parse fails at
    // once, and its didFailDownload call comes before addItem returns.
    item->setDelegate(delegate);
    m_items->addObject(item);
    startNext();
}

void YDownloadQueue::cancelAll() {
    dropConnection();
    m_items->removeAllObjects();
    m_running = false;
}

void YDownloadQueue::dropConnection() {
    // The member is given up before cancel() runs, so an event raised from inside cancel() no
    // longer matches m_connection in currentItem and is ignored.
    YSmartPtr<YHTTPConnection> connection = std::move(m_connection);
    if (connection)
        connection->cancel();
}

YSmartPtr<YDownloadQueueItem> YDownloadQueue::currentItem(YHTTPConnection* connection) {
    // The count is tested first because an event may come when the array is already empty, where
    // index 0 does not exist.
    if (m_items->count() == 0 || !connection || connection != m_connection.get())
        return nullptr;
    return m_items->objectAtIndexAs<YDownloadQueueItem>(0);
}

void YDownloadQueue::retireFirstItem(YResult result) {
    // This reference keeps the item alive for the delegate call, which comes after the array has
    // let go of it.
    YSmartPtr<YDownloadQueueItem> item = m_items->objectAtIndexAs<YDownloadQueueItem>(0);
    dropConnection();
    m_items->removeObjectAtIndex(0);
    // Set while the delegate runs, so that an item it adds waits for the start below.
    m_running = true;
    if (MDownloadQueueDelegate* delegate = item ? item->delegate() : nullptr) {
        if (result == kYResultOK)
            delegate->didFinishDownload(this, item);
        else
            delegate->didFailDownload(this, item, result);
    }
    // A delegate that cancelled the queue and added an item from inside its call has started that
    // download already.
    if (!m_connection)
        m_running = false;
}

void YDownloadQueue::startNext() {
    // A delegate may release the queue.
    YSmartPtr<YDownloadQueue> self(this);
    // Goes round again only after an item that could not be started; a successful start sets
    // m_running and ends the loop. With two bad URLs before a good one, two failures are reported
    // and the third item's connection starts, all in one call.
    while (m_items->count() > 0 && !m_running) {
        YSmartPtr<YDownloadQueueItem> item = m_items->objectAtIndexAs<YDownloadQueueItem>(0);
        YSmartPtr<YString> urlText = item ? item->urlText() : nullptr;
        logMessage(kDownloadQueueTag, this, kDownloadQueueDebug, "starting [%N].", urlText.get());
        YSmartPtr<YURL> url = YURL::URLWithString(urlText);
        YSmartPtr<YHTTPRequest> request = url ? YHTTPRequest::requestWithURL(url) : nullptr;
        YSmartPtr<YHTTPConnection> connection =
            request ? YHTTPConnection::connectionWithRequest(request, 0) : nullptr;
        if (!connection) {
            retireFirstItem(kDownloadFailed);
            continue;
        }
        connection->responseListeners.add(ySelector(this, &YDownloadQueue::didReceiveResponse));
        connection->dataListeners.add(ySelector(this, &YDownloadQueue::didReceiveData));
        connection->finishListeners.add(ySelector(this, &YDownloadQueue::didFinish));
        connection->failureListeners.add(ySelector(this, &YDownloadQueue::didFail));
        connection->redirectHandler = ySelector(this, &YDownloadQueue::willRedirect);
        connection->setCookieManager(nullptr);
        dropConnection();
        // The connection and the running flag are recorded before start(), since currentItem would
        // reject an event raised during that call.
        m_connection = connection;
        m_running = true;
        connection->start();
    }
}

void YDownloadQueue::didReceiveResponse(YSmartPtr<YHTTPConnection> connection,
                                        YSmartPtr<YHTTPResponse> response) {
    YSmartPtr<YDownloadQueueItem> item = currentItem(connection);
    if (!item)
        return;
    YSmartPtr<YDownloadQueue> self(this);
    // The response is stored before the status is judged, so a delegate told of the failure can
    // still read the refused status from the item.
    item->setResponse(response);
    if (response && isAcceptedStatus(response->statusCode()))
        return;
    // The body of a refused answer is not worth reading: the connection goes now.
    retireFirstItem(kDownloadFailed);
    startNext();
}

void YDownloadQueue::didReceiveData(YSmartPtr<YHTTPConnection> connection, YSmartPtr<YMutableData> data) {
    YSmartPtr<YDownloadQueueItem> item = currentItem(connection);
    if (!item)
        return;
    YSmartPtr<YDownloadQueue> self(this);
    if (data)
        item->receivedData()->appendData(data);
    // The local item reference outlives a cancelAll made by the delegate.
    if (MDownloadQueueDelegate* delegate = item->delegate())
        delegate->didReceiveData(this, item);
}

void YDownloadQueue::didFinish(YSmartPtr<YHTTPConnection> connection) {
    if (!currentItem(connection))
        return;
    YSmartPtr<YDownloadQueue> self(this);
    retireFirstItem(kYResultOK);
    startNext();
}

void YDownloadQueue::didFail(YSmartPtr<YHTTPConnection> connection, YSmartPtr<YError> error) {
    YSmartPtr<YDownloadQueueItem> item = currentItem(connection);
    if (!item)
        return;
    YSmartPtr<YDownloadQueue> self(this);
    // A failure reported without an error object still needs a code for the delegate.
    const YResult code = error ? error->code() : kYResultFail;
    logMessage(kDownloadQueueTag, this, kDownloadQueueDebug, "failed to download %N, error %s.",
               item->urlText().get(), resultName(code));
    retireFirstItem(code);
    startNext();
}

YSmartPtr<YMutableHTTPRequest> YDownloadQueue::willRedirect(YSmartPtr<YHTTPConnection>,
                                                            YSmartPtr<YMutableHTTPRequest> proposed,
                                                            YSmartPtr<YHTTPResponse>) {
    return proposed;
}
