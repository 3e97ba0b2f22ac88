#pragma once

#include <cstdint>

#include "foundation/YOutputStream.h"
#include "foundation/YSmartPtr.h"

class YMutableData;

// An output stream that appends every write to a YMutableData (retained for the stream's life).
// Writes never block and never fail: each one, including a write of 0 bytes and a write after
// cancel, appends and answers 0. The data has one owner at a time (YMutableData is not locked):
// the thread that writes through the stream.
Y_STATICS(YDataOutputStream);

class YDataOutputStream final : public YInherits<YOutputStream, YDataOutputStream_statics::typeNameVal> {
public:
    // A null data makes a stream whose writes are dropped (answering 0).
    explicit YDataOutputStream(YMutableData* data);
    ~YDataOutputStream() override;

    static YSmartPtr<YDataOutputStream> outputStreamToData(YMutableData* data);

    // Appends the bytes; 0 always, except -5 for null bytes with a length above 0 (a caller error:
    // nothing is appended).
    [[nodiscard]] YResult write(const void* bytes, uint64_t length) override;

    // The data written to (not retained for the caller).
    YMutableData* data() const { return m_data.get(); }

private:
    YSmartPtr<YMutableData> m_data;
};
