/*
 * Appends each write to a retained mutable data object.
 */
#include "foundation/YDataOutputStream.h"

#include "foundation/YData.h"

YDataOutputStream::YDataOutputStream(YMutableData* data) : m_data(data) {}

YDataOutputStream::~YDataOutputStream() = default;

YSmartPtr<YDataOutputStream> YDataOutputStream::outputStreamToData(YMutableData* data) {
    return YSmartPtr<YDataOutputStream>(new YDataOutputStream(data));
}

YResult YDataOutputStream::write(const void* bytes, uint64_t length) {
    // Checked before appending because appendBytes takes a null source as a request to lengthen
    // the data with unwritten bytes.
    if (!bytes && length > 0)
        return Y_FAIL(kYResultInvalidArguments);
    if (m_data)
        m_data->appendBytes(bytes, length);
    return kYResultOK;
}
