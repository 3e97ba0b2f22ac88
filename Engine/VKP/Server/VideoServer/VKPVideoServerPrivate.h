#pragma once

#include <algorithm>
#include <cstdint>
#include <vector>

#include "foundation/YClassFactory.h"
#include "foundation/YRecursiveMutex.h"
#include "foundation/YResult.h"
#include "media/MEncoderControls.h"

// Shared by the video module's sources.
namespace vkpVideoServer {

constexpr const char* kTag = "VKPVideoServer";
constexpr int32_t kLogDebug = 3;
constexpr YResult kVideoSourceFailed = -10116;
constexpr YResult kVideoEncoderFailed = -10110;
constexpr YResult kNoDisplayConfig = -10137;

inline bool contains(const std::vector<int64_t>& list, int64_t value) {
    return std::find(list.begin(), list.end(), value) != list.end();
}

inline YClassFactory* registry() {
    static YSmartPtr<YClassFactory> shared = YClassFactory::shared();
    return shared.get();
}

// The hardware face's availability question: 0 from a hardware encoder that can run.
inline bool hardwareAvailable(MHardwareCodecParams* hardware) {
    return hardware->hardwareOperation2() == kYResultOK;
}

// The smaller of two limits where 0 or less means "no limit".
inline int64_t positiveMin(int64_t a, int64_t b) {
    if (a <= 0)
        return b;
    if (b <= 0)
        return a;
    return std::min(a, b);
}

// Releases the mutex, held once by the caller, for the scope.
class Unlocked {
public:
    explicit Unlocked(YRecursiveMutex& mutex) : m_mutex(mutex) { m_mutex.unlock(); }
    ~Unlocked() { m_mutex.lock(); }
    Unlocked(const Unlocked&) = delete;
    Unlocked& operator=(const Unlocked&) = delete;

private:
    YRecursiveMutex& m_mutex;
};

}  // namespace vkpVideoServer
