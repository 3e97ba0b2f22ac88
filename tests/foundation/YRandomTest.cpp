// Random numbers: the pseudo-random generator's range and seeding, and the kernel random device
// reader (its device order, short reads, end of file and failure to open).
#include "foundation/YRandom.h"

#include "foundation/YRandomPrivate.h"

#include <fcntl.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

#include "foundation/YDebugConsole.h"
#include "tests/support/YTestLogging.h"

namespace {

// A file under the temporary directory holding `bytes`, removed when the test ends.
class TemporaryFile {
public:
    // mkstemp writes the real name over the six X characters, so the template is a local writable
    // array and m_path is copied from it only afterwards. Checks here are EXPECT because gtest's
    // ASSERT macros return from the function, which a constructor does not allow.
    explicit TemporaryFile(const std::string& bytes) {
        char name[] = "/tmp/yrandom-XXXXXX";
        int fd = mkstemp(name);
        EXPECT_GE(fd, 0);
        if (fd >= 0) {
            EXPECT_EQ(write(fd, bytes.data(), bytes.size()), static_cast<ssize_t>(bytes.size()));
            close(fd);
        }
        m_path = name;
    }
    ~TemporaryFile() { unlink(m_path.c_str()); }
    const char* path() const { return m_path.c_str(); }

private:
    std::string m_path;
};

TEST(YRandomTest, RandomStaysWithin31Bits) {
    bool differs = false;
    // The range check alone would accept a generator stuck on one number, so later values are also
    // compared with this first one.
    const int32_t first = YRandom::random();
    for (int i = 0; i < 1000; ++i) {
        const int32_t value = YRandom::random();
        EXPECT_GE(value, 0);
        differs = differs || value != first;
    }
    EXPECT_TRUE(differs);
}

TEST(YRandomTest, SetSeedRepeatsTheSequence) {
    YRandom::setSeed(12345);
    std::vector<int32_t> first;
    for (int i = 0; i < 16; ++i)
        first.push_back(YRandom::random());
    // Seeding again rewinds the generator. No other draw may come between a seed and its 16
    // values, or the two sequences would be shifted against each other.
    YRandom::setSeed(12345);
    std::vector<int32_t> second;
    for (int i = 0; i < 16; ++i)
        second.push_back(YRandom::random());
    EXPECT_EQ(first, second);
}

TEST(YRandomTest, SystemRandomReadsTheKernelDevicesInOrder) {
    EXPECT_STREQ(kYSystemRandomDevices[0], "/dev/urandom");
    EXPECT_STREQ(kYSystemRandomDevices[1], "/dev/random");

    uint8_t a[64] = {};
    uint8_t b[64] = {};
    ASSERT_EQ(YRandom::readSystemRandom(a, sizeof a), 0);
    ASSERT_EQ(YRandom::readSystemRandom(b, sizeof b), 0);
    // Two independent 64-byte reads agree with a chance of 1 in 2^512, so equal buffers mean they
    // were not filled.
    EXPECT_NE(std::memcmp(a, b, sizeof a), 0);
    // A large request is filled completely.
    std::vector<uint8_t> large(1 << 20, 0);
    ASSERT_EQ(YRandom::readSystemRandom(large.data(), large.size()), 0);
    size_t zeros = 0;
    for (uint8_t byte : large)
        zeros += byte == 0;
    // Random bytes are zero about once in 256, which gives some 4096 zeros in 1048576 bytes. The
    // limit is 8192, so an unfilled stretch of much more than 4 KiB fails.
    EXPECT_LT(zeros, large.size() / 128);
}

TEST(YRandomTest, ZeroBytesAnswerWithoutOpeningAnything) {
    const char* const missing[] = {"/nonexistent/a", "/nonexistent/b"};
    // These paths give -1 when bytes are requested, so 0 shows that a zero length is answered
    // first, and a null buffer is accepted with it.
    EXPECT_EQ(yReadRandomDevice(nullptr, 0, missing, 2, 0), 0);
    EXPECT_EQ(YRandom::readSystemRandom(nullptr, 0), 0);
}

TEST(YRandomTest, DeviceReaderUsesTheFirstThatOpens) {
    TemporaryFile first("ABCDEFGH");
    TemporaryFile second("abcdefgh");
    uint8_t buffer[8];

    const char* const both[] = {first.path(), second.path()};
    ASSERT_EQ(yReadRandomDevice(buffer, 8, both, 2, 0), 0);
    EXPECT_EQ(std::string(reinterpret_cast<char*>(buffer), 8), "ABCDEFGH");

    const char* const fallback[] = {"/nonexistent/urandom", second.path()};
    ASSERT_EQ(yReadRandomDevice(buffer, 8, fallback, 2, 0), 0);
    EXPECT_EQ(std::string(reinterpret_cast<char*>(buffer), 8), "abcdefgh");
}

TEST(YRandomTest, DeviceReaderFailuresAreLogged) {
    // The level is global, so it is put back at the end. Only EXPECT checks follow, so a failed
    // one still reaches that line.
    const int32_t saved = consoleLogLevel;
    ySetTestConsoleLevel(3);
    uint8_t buffer[16];

    testing::internal::CaptureStdout();
    const char* const missing[] = {"/nonexistent/a", "/nonexistent/b"};
    EXPECT_EQ(yReadRandomDevice(buffer, 16, missing, 2, 0), -1);
    EXPECT_NE(testing::internal::GetCapturedStdout().find("error opening system RNG."), std::string::npos);

    // A device that ends early: the short read is followed by one that gives nothing.
    TemporaryFile shortFile("1234");
    const char* const shortDevice[] = {shortFile.path()};
    testing::internal::CaptureStdout();
    // The file supplies 4 of the 16 bytes and then reports its end, so 16 - 4 = 12 remain in the
    // message.
    EXPECT_EQ(yReadRandomDevice(buffer, 16, shortDevice, 1, 0), -1);
    EXPECT_NE(
        testing::internal::GetCapturedStdout().find("error reading system RNG, requested 16, remains 12."),
        std::string::npos);
    ySetTestConsoleLevel(saved);
}

}  // namespace
