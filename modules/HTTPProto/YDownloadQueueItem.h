#pragma once

#include <cstdint>

#include "foundation/YData.h"
#include "foundation/YInherits.h"
#include "foundation/YSmartPtr.h"
#include "foundation/YString.h"
#include "modules/HTTPProto/YHTTPResponse.h"

class MDownloadQueueDelegate;

// One URL for a download queue (YDownloadQueue) to fetch with GET; the body is collected in
// receivedData(), wholly in memory.
//
// Threads: none of its own; the item belongs to the queue's thread while it is queued.
Y_STATICS(YDownloadQueueItem);

class YDownloadQueueItem final : public YInherits<YObject, YDownloadQueueItem_statics::typeNameVal> {
public:
    // Retains the URL text; empty body; no response or delegate.
    explicit YDownloadQueueItem(YString* urlText);
    YDownloadQueueItem(const YDownloadQueueItem&) = delete;
    YDownloadQueueItem& operator=(const YDownloadQueueItem&) = delete;

    static YSmartPtr<YDownloadQueueItem> itemWithURLString(YString* urlText);

    // The response's "content-length" (any case) as a base-10 32-bit number; -1 without a
    // response, without the field or when it is no such number.
    int32_t expectedLength();

    YSmartPtr<YString> urlText() const { return m_urlText; }
    // Null until the response head arrives.
    YSmartPtr<YHTTPResponse> response() const { return m_response; }
    // The body received so far (the object itself, which the queue appends to).
    YSmartPtr<YMutableData> receivedData() const { return m_receivedData; }
    // Not retained.
    MDownloadQueueDelegate* delegate() const { return m_delegate; }

    // The queue's side.
    void setDelegate(MDownloadQueueDelegate* delegate) { m_delegate = delegate; }
    void setResponse(YHTTPResponse* response) { m_response = response; }

private:
    YSmartPtr<YString> m_urlText;
    YSmartPtr<YHTTPResponse> m_response;
    MDownloadQueueDelegate* m_delegate = nullptr;
    YSmartPtr<YMutableData> m_receivedData;
};
