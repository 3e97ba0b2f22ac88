#pragma once

#include "foundation/YInherits.h"
#include "foundation/YResult.h"

class YDownloadQueue;
class YDownloadQueueItem;

// What a download queue tells the owner of an item. Called on the thread on which the queue's
// connections report their events (the main run loop's thread); the queue does not retain the
// delegate, which must outlive the items it was given with. A delegate may add items, cancel the
// queue or release it from inside any of these calls.
//
// Interface slots after MObject's six: 6 didReceiveData, 7 didFinishDownload, 8 didFailDownload.
class MDownloadQueueDelegate : public MObject {
public:
    Y_INTERFACE(MDownloadQueueDelegate, MObject);

    // Slot 6: a body chunk was added to the item.
    virtual void didReceiveData(YDownloadQueue* queue, YDownloadQueueItem* item) = 0;
    // Slot 7: the item is complete; its body and response are final. The item has left the queue.
    virtual void didFinishDownload(YDownloadQueue* queue, YDownloadQueueItem* item) = 0;
    // Slot 8: the item failed with result (-600 for a URL that does not parse or a status outside
    // 200-206, else the connection's code). The item has left the queue.
    virtual void didFailDownload(YDownloadQueue* queue, YDownloadQueueItem* item, YResult result) = 0;

protected:
    MDownloadQueueDelegate() = default;
    ~MDownloadQueueDelegate() override = default;
};
