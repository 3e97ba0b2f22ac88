/*
 * Keeps one mutex-guarded count of users around the switching of the capture device. A switch-on
 * raises the count and hands out whatever device is held, a switch-off lowers it, and a count of
 * zero runs the restore step. Callers share one instance through the class factory and owe one
 * switch-off for each switch-on that succeeded.
 */
#include "Engine/VKP/Server/SoundServer/VKPSoundSwitcher.h"

#include "foundation/YClassFactory.h"
#include "foundation/YLocker.h"
#include "foundation/YLogger.h"

namespace {

constexpr const char* kVKPSoundSwitcherTag = "VKPSoundSwitcher";
constexpr int32_t kVKPSoundSwitcherDebug = 3;
constexpr YResult kSwitchFailed = -10113;
constexpr const char kAudioDevices[] = "YAudioDevices";

}  // namespace

YSmartPtr<VKPSoundSwitcher> VKPSoundSwitcher::sharedSwitcher() {
    YSmartPtr<YClassFactory> factory = YClassFactory::shared();
    return factory ? factory->sharedInstanceAs<VKPSoundSwitcher>(VKPSoundSwitcher_statics::typeNameVal) : nullptr;
}

YResult VKPSoundSwitcher::switchOn(YSmartPtr<YObject>* captureDevice) {
    YLocker lock(m_mutex);
    // While no device is held, a first call takes the count from 0 to 1 and succeeds; a second
    // call before a switch-off gets -10113 and the count stays 1.
    if (m_users == 0) {
        // The platform's device list would switch the capture device in here; none is registered.
        if (YSmartPtr<YClassFactory> factory = YClassFactory::shared())
            (void)factory->createInstance(false, kAudioDevices, 0);
    } else if (!m_captureDevice) {
        logMessage(kVKPSoundSwitcherTag, this, kVKPSoundSwitcherDebug, "failed to switch on");
        return kSwitchFailed;
    }
    logMessage(kVKPSoundSwitcherTag, this, kVKPSoundSwitcherDebug, "switched on");
    if (captureDevice)
        *captureDevice = m_captureDevice;
    ++m_users;
    return kYResultOK;
}

void VKPSoundSwitcher::switchOff() {
    YLocker lock(m_mutex);
    // An unmatched call leaves the count at 0 rather than negative, but still runs the restore
    // step below.
    if (m_users > 0)
        --m_users;
    if (m_users == 0) {
        restoreDefaultDevice();
        logMessage(kVKPSoundSwitcherTag, this, kVKPSoundSwitcherDebug, "switched off");
    }
}

void VKPSoundSwitcher::restoreDefaultDevice() {
    if (!m_savedDefault)
        return;
    logMessage(kVKPSoundSwitcherTag, this, kVKPSoundSwitcherDebug, "Setting back default audio device");
    m_savedDefault = nullptr;
    m_captureDevice = nullptr;
}

int64_t VKPSoundSwitcher::users() {
    YLocker lock(m_mutex);
    return m_users;
}
