#include "modules/HTTPProto/YHTTPChunkedOutputStream.h"

#include <gtest/gtest.h>

#include "tests/modules/HTTPProto/YWebSocketTestSupport.h"

namespace {

using namespace ywstest;

// Nothing is ever written chunked: both writes refuse without touching the destination, while
// cancelling still reaches it.
TEST(YHTTPChunkedOutputStream, RefusesWritesAndForwardsCancels) {
    YSmartPtr<YWSTestRecordingStream> destination(new YWSTestRecordingStream());
    YSmartPtr<YHTTPChunkedOutputStream> stream(new YHTTPChunkedOutputStream(destination.get()));
    EXPECT_EQ(stream->write("abc", 3), kYResultFail);
    EXPECT_EQ(stream->asyncWrite(nullptr, "abc", 3, nullptr), kYResultNotImplemented);
    EXPECT_TRUE(destination->bytesOut.empty());
    stream->cancelAsyncWrite();
    EXPECT_EQ(destination->cancelledAsync, 1);
    stream->cancel();
    EXPECT_TRUE(stream->isCancelled());
    EXPECT_TRUE(destination->isCancelled());
}

}  // namespace
