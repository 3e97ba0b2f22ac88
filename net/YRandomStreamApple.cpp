#include "net/YRandomStreamApple.h"

#include <fcntl.h>
#include <unistd.h>

#include "net/YNetPrivate.h"

namespace {

constexpr char kTag[] = "YRandomStreamApple";

}  // namespace

YRandomStreamApple::YRandomStreamApple() : YRandomStreamApple("/dev/urandom", "/dev/random") {}

YRandomStreamApple::YRandomStreamApple(const char* primaryPath, const char* fallbackPath) {
    m_fd = open(primaryPath, O_RDONLY | O_CLOEXEC);
    if (m_fd < 0)
        m_fd = open(fallbackPath, O_RDONLY | O_CLOEXEC);
    if (m_fd < 0)
        yNetLog(kTag, kYNetLogDebug, "error opening system RNG.");
}

YRandomStreamApple::~YRandomStreamApple() {
    if (m_fd >= 0)
        close(m_fd);
}

YObject* YRandomStreamApple::create() {
    return new YRandomStreamApple();
}

YResult YRandomStreamApple::waitForData(double) {
    return m_fd >= 0 ? kYResultOK : kYResultFail;
}

YResult YRandomStreamApple::read(void* destination, uint64_t maxLength, uint64_t* outCount) {
    if (outCount)
        *outCount = 0;
    if (m_fd < 0)
        return kYResultFail;
    const ssize_t n = ::read(m_fd, destination, maxLength);
    if (n <= 0) {
        yNetLog(kTag, kYNetLogDebug, "error reading from /dev/random");
        return kYResultFail;
    }
    if (outCount)
        *outCount = static_cast<uint64_t>(n);
    addBytesRead(static_cast<uint64_t>(n));
    return kYResultOK;
}
