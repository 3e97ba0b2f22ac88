/*
 * Offers the C library's pseudo-random generator and bytes read from a kernel random device, two
 * sources that share no state. The flag gSeeded ties the first pair of methods together: a draw
 * seeds from the clock only while it is unset, and an explicit seed sets it. The device path takes
 * the first device that opens and reads until the buffer is full or a read fails.
 */
#include "foundation/YRandom.h"

#include "foundation/YHandle.h"
#include "foundation/YLoggerOutput.h"
#include "foundation/YRandomPrivate.h"

#include <fcntl.h>
#include <sys/time.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <cstdarg>
#include <cstdlib>
#include <ctime>

#include "foundation/YLogger.h"

namespace {

constexpr int32_t kRandomLogDebug = kYLogLevelDebug;

// Log lines of YRandom, through the shared logger under the tag "YRandom".
void logRandom(int32_t level, const char* format, ...) {
    va_list args;
    va_start(args, format);
    logMessageWithArguments("YRandom", nullptr, level, format, args);
    va_end(args);
}

// Set once the generator has a seed. Two first calls at once may both seed: harmless.
std::atomic<bool> gSeeded{false};

void sleepSeconds(double seconds) {
    if (seconds <= 0)
        return;
    timespec delay;
    delay.tv_sec = static_cast<time_t>(seconds);
    // Whole seconds go to tv_sec and the rest to tv_nsec: 1.5 gives 1 and 500000000.
    delay.tv_nsec = static_cast<long>((seconds - static_cast<double>(delay.tv_sec)) * 1e9);
    // An interrupted nanosleep writes the time left back into delay, so the next turn sleeps only
    // the rest.
    while (nanosleep(&delay, &delay) != 0 && errno == EINTR) {
    }
}

}  // namespace

const char* const kYSystemRandomDevices[2] = {"/dev/urandom", "/dev/random"};

int32_t YRandom::random() {
    if (!gSeeded.exchange(true)) {
        timeval now;
        gettimeofday(&now, nullptr);
        const uint64_t micros =
            static_cast<uint64_t>(now.tv_sec) * 1000000u + static_cast<uint64_t>(now.tv_usec);
        srandom(static_cast<uint32_t>(micros));
    }
    return static_cast<int32_t>(::random());
}

void YRandom::setSeed(uint32_t seed) {
    // Set the flag first, or a later first random() would seed from the clock and lose this seed.
    gSeeded.store(true);
    srandom(seed);
}

YResult YRandom::readSystemRandom(void* buffer, uint64_t length) {
    return yReadRandomDevice(buffer, length, kYSystemRandomDevices, 2, 1.0);
}

YResult yReadRandomDevice(void* buffer,
                          uint64_t length,
                          const char* const* devices,
                          int deviceCount,
                          double shortReadWait) {
    if (length == 0)
        return kYResultOK;
    YFileDescriptor fd;
    // The loop ends at the first device that opens, so a later one is tried only when those before
    // it failed.
    for (int i = 0; i < deviceCount && !fd; ++i)
        fd.reset(open(devices[i], O_RDONLY | O_CLOEXEC));
    if (!fd) {
        logRandom(kRandomLogDebug, "error opening system RNG.");
        return kYResultFail;
    }

    uint8_t* position = static_cast<uint8_t*>(buffer);
    uint64_t remaining = length;
    while (remaining > 0) {
        const ssize_t count = read(fd.get(), position, remaining);
        if (count < 0 && errno == EINTR)
            continue;
        // A read of 0 bytes is the end of the input; treating it as a failure keeps the loop from
        // spinning without progress.
        if (count <= 0) {
            logRandom(kRandomLogDebug, "error reading system RNG, requested %llu, remains %llu.",
                      static_cast<unsigned long long>(length), static_cast<unsigned long long>(remaining));
            return kYResultFail;
        }
        const uint64_t got = static_cast<uint64_t>(count);
        position += got;
        remaining -= got;
        // No wait after the last piece. With 32 bytes asked and 20 read, 12 remain, so it waits
        // and then reads on at offset 20.
        if (remaining > 0)
            sleepSeconds(shortReadWait);
    }
    return kYResultOK;
}
