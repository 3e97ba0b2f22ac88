#include "net/YRandomStream.h"

#include <gtest/gtest.h>

#include <cstring>

#include "net/YRandomStreamApple.h"

namespace {

TEST(YRandomStreamTest, RegistryGivesTheDeviceStream) {
    YSmartPtr<YRandomStream> stream = YRandomStream::randomStream();
    ASSERT_TRUE(stream);
    EXPECT_STREQ(stream->className(), "YRandomStreamApple");
    EXPECT_TRUE(yQuery<YRandomStream>(stream.get()));
    EXPECT_TRUE(yQuery<YInputStream>(stream.get()));
    EXPECT_TRUE(yQuery<YStream>(stream.get()));
    // Each call makes a stream of its own.
    EXPECT_NE(YRandomStream::randomStream().get(), stream.get());
}

TEST(YRandomStreamTest, DeliversBytesWithoutWaiting) {
    YSmartPtr<YRandomStream> stream = YRandomStream::randomStream();
    ASSERT_TRUE(stream);
    EXPECT_EQ(stream->waitForData(0.0), 0);
    uint8_t first[16] = {};
    uint8_t second[16] = {};
    uint64_t count = 0;
    ASSERT_EQ(stream->read(first, sizeof first, &count), 0);
    EXPECT_EQ(count, 16u);
    ASSERT_EQ(stream->readFully(second, sizeof second, &count), 0);
    EXPECT_EQ(count, 16u);
    EXPECT_NE(memcmp(first, second, 16), 0);
    // A large request may come back short from one read; readFully loops until it is complete.
    std::vector<uint8_t> large(1 << 20);
    ASSERT_EQ(stream->readFully(large.data(), large.size(), &count), 0);
    EXPECT_EQ(count, large.size());
}

TEST(YRandomStreamTest, FailuresAnswerMinusOne) {
    // No device: creation succeeds, reads and waits fail.
    YSmartPtr<YRandomStreamApple> missing(
        new YRandomStreamApple("/nonexistent/urandom", "/nonexistent/random"));
    EXPECT_FALSE(missing->hasDevice());
    uint8_t buffer[16];
    uint64_t count = 99;
    EXPECT_EQ(missing->read(buffer, sizeof buffer, &count), -1);
    EXPECT_EQ(count, 0u);
    EXPECT_EQ(missing->waitForData(1.0), -1);
    EXPECT_EQ(missing->readFully(buffer, sizeof buffer, &count), -1);

    // The fallback device is used when the first cannot be opened.
    YSmartPtr<YRandomStreamApple> fallback(new YRandomStreamApple("/nonexistent/urandom", "/dev/urandom"));
    EXPECT_TRUE(fallback->hasDevice());
    EXPECT_EQ(fallback->read(buffer, sizeof buffer, &count), 0);

    // A read of nothing gets nothing from read(2): -1, and the device stays usable.
    YSmartPtr<YRandomStreamApple> device(new YRandomStreamApple());
    EXPECT_EQ(device->read(buffer, 0, &count), -1);
    EXPECT_EQ(device->read(buffer, sizeof buffer, &count), 0);
    EXPECT_EQ(count, 16u);
    // A device that gives no bytes (end of file) fails every read without closing.
    YSmartPtr<YRandomStreamApple> empty(new YRandomStreamApple("/dev/null", "/dev/null"));
    EXPECT_EQ(empty->read(buffer, sizeof buffer, &count), -1);
    EXPECT_EQ(empty->read(buffer, sizeof buffer, &count), -1);
    EXPECT_TRUE(empty->hasDevice());
}

}  // namespace
