#pragma once

#include <cstdint>

#include "foundation/YArray.h"
#include "foundation/YData.h"
#include "foundation/YError.h"
#include "foundation/YInherits.h"
#include "foundation/YSmartPtr.h"
#include "modules/HTTPProto/MDownloadQueueDelegate.h"
#include "modules/HTTPProto/YDownloadQueueItem.h"
#include "modules/HTTPProto/YHTTPConnection.h"
#include "modules/HTTPProto/YHTTPResponse.h"
#include "modules/HTTPProto/YMutableHTTPRequest.h"

// Downloads its items one after the other with GET, through one HTTP connection at a time, and
// tells each item's delegate of progress, end or failure. Redirects are followed; statuses 200 to
// 206 are accepted, any other fails the item with -600 at the response head (the connection is
// cancelled there, so its body is not read). A failure does not stop the queue: the next item
// starts. Downloads neither send nor store cookies.
//
// At the end of an item the order is: the item leaves the array, its delegate is called, running
// is cleared, the next item starts. Running stays set during the delegate call, so an item that a
// delegate adds from inside its call queues behind the others.
//
// Threads: no lock. addItem and cancelAll run on the main run loop's thread, where the
// connection's events (and so every delegate call) arrive. The queue retains its items and its
// connection, not the delegates. It may be released from inside a delegate call; destroying it
// cancels the running download without a delegate call.
//
// Slots from 11: didReceiveResponse, didReceiveData, didFinish, didFail, willRedirect (the
// connection's events).
Y_STATICS(YDownloadQueue);

class YDownloadQueue : public YInherits<YObject, YDownloadQueue_statics::typeNameVal> {
public:
    // The code of a URL that does not parse and of an unaccepted status.
    static constexpr YResult kDownloadFailed = -600;

    // Empty, no connection, not running.
    YDownloadQueue();
    ~YDownloadQueue() override;
    YDownloadQueue(const YDownloadQueue&) = delete;
    YDownloadQueue& operator=(const YDownloadQueue&) = delete;

    static YSmartPtr<YDownloadQueue> queue();

    // Stores the delegate in the item (not retained), appends the item (retained) and starts it
    // when nothing runs.
    void addItem(YDownloadQueueItem* item, MDownloadQueueDelegate* delegate);
    // Cancels the running download, drops every item and clears running. No delegate is called for
    // the dropped items.
    void cancelAll();

    uint64_t itemCount() { return m_items->count(); }
    bool isRunning() const { return m_running; }

    // Slot 11: keeps the response on the running item; fails it with -600 outside 200-206.
    virtual void didReceiveResponse(YSmartPtr<YHTTPConnection> connection, YSmartPtr<YHTTPResponse> response);
    // Slot 12: adds the bytes to the running item, then tells its delegate.
    virtual void didReceiveData(YSmartPtr<YHTTPConnection> connection, YSmartPtr<YMutableData> data);
    // Slot 13: the running item is complete.
    virtual void didFinish(YSmartPtr<YHTTPConnection> connection);
    // Slot 14: the running item failed with the error's code.
    virtual void didFail(YSmartPtr<YHTTPConnection> connection, YSmartPtr<YError> error);
    // Slot 15: answers the proposed request, so every redirect the connection offers is followed.
    virtual YSmartPtr<YMutableHTTPRequest> willRedirect(YSmartPtr<YHTTPConnection> connection,
                                                        YSmartPtr<YMutableHTTPRequest> proposed,
                                                        YSmartPtr<YHTTPResponse> response);

private:
    // Starts element 0 unless something runs; items whose URL does not parse fail on the way.
    void startNext();
    // The running item (element 0) when connection is the running download's; else null.
    YSmartPtr<YDownloadQueueItem> currentItem(YHTTPConnection* connection);
    // Cancels and drops the running connection, if any.
    void dropConnection();
    // Ends element 0 with result (0: finished): its connection is dropped, it leaves the array and
    // its delegate hears of it with running set; then running is cleared, unless the delegate
    // started a download itself (cancelAll, then addItem). The caller starts the next item.
    void retireFirstItem(YResult result);

    YSmartPtr<YMutableArray> m_items;
    YSmartPtr<YHTTPConnection> m_connection;
    bool m_running = false;
};
