#pragma once

#include <cstdint>

#include "foundation/YInherits.h"
#include "foundation/YRecursiveMutex.h"
#include "foundation/YResult.h"
#include "foundation/YSelector.h"
#include "foundation/YSmartPtr.h"

class YCondition;
class YVideoIn;

// Stands between a capture source and the video module: the source's threads call it, never the
// module, so they take no module lock, and a stopped video's source can no longer wake the module
// once detach has run. One proxy per started video.
//
// Threads: every operation takes the proxy's recursive mutex; callbacks come on the source's
// threads, reads on the video thread.
Y_STATICS(VKPVideoInProxy);

class VKPVideoInProxy final : public YInherits<YObject, VKPVideoInProxy_statics::typeNameVal> {
public:
    explicit VKPVideoInProxy(YCondition* condition);
    ~VKPVideoInProxy() override;
    VKPVideoInProxy(const VKPVideoInProxy&) = delete;
    VKPVideoInProxy& operator=(const VKPVideoInProxy&) = delete;

    // The source's change listener: a frame is available.
    void sampleAvailable(YSmartPtr<YVideoIn> source);
    // The source's failure listener: the code stays until the proxy is replaced.
    void failed(YSmartPtr<YVideoIn> source, YResultValue code, YSmartPtr<YObject> error);
    void logonError(int32_t code);
    // Nobody is woken after this.
    void detach();

    // The failure code (0 or negative) and its error object; the logon error, reset to 0.
    void readState(int32_t* failure, YSmartPtr<YObject>* error, int32_t* logonError);

private:
    void wake();

    YRecursiveMutex m_mutex;
    YSmartPtr<YCondition> m_condition;
    int32_t m_failure = 0;
    int32_t m_logonError = 0;
    YSmartPtr<YObject> m_error;
};
