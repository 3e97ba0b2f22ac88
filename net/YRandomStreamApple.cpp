/*
 * Delivers kernel random bytes by passing each read straight to a descriptor that the constructor
 * opens once. Reads and waits test that descriptor first, so a failed open surfaces there as a
 * failure result and not during construction.
 */
#include "net/YRandomStreamApple.h"

#include <fcntl.h>
#include <unistd.h>

#include "net/YNetPrivate.h"

namespace {

constexpr char kRandomStreamAppleTag[] = "YRandomStreamApple";

}  // namespace

YRandomStreamApple::YRandomStreamApple() : YRandomStreamApple("/dev/urandom", "/dev/random") {}

YRandomStreamApple::YRandomStreamApple(const char* primaryPath, const char* fallbackPath) {
    m_fd.reset(open(primaryPath, O_RDONLY | O_CLOEXEC));
    if (!m_fd.valid())
        m_fd.reset(open(fallbackPath, O_RDONLY | O_CLOEXEC));
    if (!m_fd.valid())
        yNetLog(kRandomStreamAppleTag, kYNetLogDebug, "error opening system RNG.");
}

YRandomStreamApple::~YRandomStreamApple() {}

YObject* YRandomStreamApple::create() {
    return new YRandomStreamApple();
}

YResult YRandomStreamApple::waitForData(double) {
    return m_fd.valid() ? kYResultOK : kYResultFail;
}

YResult YRandomStreamApple::read(void* destination, uint64_t maxLength, uint64_t* outCount) {
    // Cleared first, so that both failure returns below leave a count of 0.
    if (outCount)
        *outCount = 0;
    if (!m_fd.valid())
        return kYResultFail;
    const ssize_t n = ::read(m_fd.get(), destination, maxLength);
    // A request for 16 bytes that yields 10 succeeds with a count of 10; 0 and -1 both fail.
    if (n <= 0) {
        yNetLog(kRandomStreamAppleTag, kYNetLogDebug, "error reading from /dev/random");
        return kYResultFail;
    }
    if (outCount)
        *outCount = static_cast<uint64_t>(n);
    addBytesRead(static_cast<uint64_t>(n));
    return kYResultOK;
}
