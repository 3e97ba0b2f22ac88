/*
 * Turns the callbacks of a video source into stored codes and a wake-up of the condition given at
 * construction. Failures and logon errors are recorded before the broadcast, so a woken thread
 * finds them through readState. A new frame leaves no record here; it is only a wake-up.
 */
#include "Engine/VKP/Server/VideoServer/VKPVideoInProxy.h"

#include <mutex>

#include "foundation/YCondition.h"
#include "foundation/YLogger.h"
#include "media/YVideoIn.h"

namespace {
constexpr const char* kTag = "VKPVideoInProxy";
constexpr int32_t kLogDebug = 3;
}  // namespace

VKPVideoInProxy::VKPVideoInProxy(YCondition* condition) : m_condition(condition) {}

VKPVideoInProxy::~VKPVideoInProxy() = default;

void VKPVideoInProxy::wake() {
    if (m_condition)
        m_condition->broadcast();
}

void VKPVideoInProxy::sampleAvailable(YSmartPtr<YVideoIn>) {
    std::lock_guard<YRecursiveMutex> lock(m_mutex);
    wake();
}

void VKPVideoInProxy::failed(YSmartPtr<YVideoIn>, YResultValue code, YSmartPtr<YObject> error) {
    std::lock_guard<YRecursiveMutex> lock(m_mutex);
    logMessage(kTag, this, kLogDebug, "video in fail %d", static_cast<int32_t>(YResult(code)));
    m_failure = static_cast<int32_t>(YResult(code));
    m_error = error;
    wake();
}

void VKPVideoInProxy::logonError(int32_t code) {
    std::lock_guard<YRecursiveMutex> lock(m_mutex);
    logMessage(kTag, this, kLogDebug, "video in logon error %d", code);
    m_logonError = code;
    wake();
}

void VKPVideoInProxy::detach() {
    std::lock_guard<YRecursiveMutex> lock(m_mutex);
    // Callbacks broadcast while holding this mutex, so one already in progress finishes before the
    // pointer is cleared, and later ones find null in wake.
    m_condition = nullptr;
}

void VKPVideoInProxy::readState(int32_t* failure, YSmartPtr<YObject>* error, int32_t* logonError) {
    std::lock_guard<YRecursiveMutex> lock(m_mutex);
    *failure = m_failure;
    *error = m_error;
    *logonError = m_logonError;
    m_logonError = 0;
}
