/*
 * Creates download items and reads a running item's expected length from the header of the
 * response the queue stored in it.
 */
#include "modules/HTTPProto/YDownloadQueueItem.h"

#include "modules/HTTPProto/YHTTPHeader.h"

// The buffer is made here because the queue appends to receivedData() without testing it.
YDownloadQueueItem::YDownloadQueueItem(YString* urlText)
    : m_urlText(urlText), m_receivedData(YMutableData::data()) {}

YSmartPtr<YDownloadQueueItem> YDownloadQueueItem::itemWithURLString(YString* urlText) {
    return YSmartPtr<YDownloadQueueItem>(new YDownloadQueueItem(urlText));
}

int32_t YDownloadQueueItem::expectedLength() {
    if (!m_response)
        return -1;
    YSmartPtr<YHTTPHeader> header = m_response->header();
    YSmartPtr<YString> text = header ? header->valueForName("content-length") : nullptr;
    int32_t length = -1;
    if (!text || text->getIntValue(&length, 10) != kYResultOK)
        return -1;
    return length;
}
