#pragma once

#include "foundation/YHandle.h"
#include "net/YRandomStream.h"

// The random stream over the kernel's random device: "/dev/urandom", or "/dev/random" when that
// cannot be opened. Registered under "YRandomStream".
//
// Each read is one read(2) of the device, never retried: 0 with the count delivered (possibly
// fewer than asked), or -1 when there is no device or the read gives nothing (a read of length 0
// included). waitForData never waits: 0 with a device, -1 without. The descriptor is opened by the
// constructor and closed with the stream; a failing read leaves it open for the next one.
//
// No lock of its own: reads of the device are independent; one thread uses a stream at a time.
Y_STATICS(YRandomStreamApple);

class YRandomStreamApple final : public YInherits<YRandomStream, YRandomStreamApple_statics::typeNameVal> {
public:
    YRandomStreamApple();
    // Opens primaryPath, else fallbackPath (for tests of a system without a device).
    YRandomStreamApple(const char* primaryPath, const char* fallbackPath);
    ~YRandomStreamApple() override;

    // The registry's creator.
    static YObject* create();

    using YInputStream::waitForData;
    [[nodiscard]] YResult waitForData(double timeoutSeconds) override;
    [[nodiscard]] YResult read(void* destination, uint64_t maxLength, uint64_t* outCount) override;

    bool hasDevice() const { return m_fd.valid(); }

private:
    YFileDescriptor m_fd;
};
