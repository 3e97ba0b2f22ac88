#pragma once

#include <cstdint>

#include "foundation/YInherits.h"
#include "foundation/YRecursiveMutex.h"
#include "foundation/YResult.h"
#include "foundation/YSmartPtr.h"

// Counts the consumers that need the capture device switched in as the desktop's default audio
// device, and puts the previous default back after the last one. This platform registers no
// audio-device list ("YAudioDevices"), so nothing is switched and the device handed out is null;
// the count still pairs every switch-on with a switch-off. A named singleton module
// "VKPSoundSwitcher". Any thread; one recursive mutex.
Y_STATICS(VKPSoundSwitcher);

class VKPSoundSwitcher final : public YInherits<YObject, VKPSoundSwitcher_statics::typeNameVal> {
public:
    VKPSoundSwitcher() = default;
    ~VKPSoundSwitcher() override = default;

    VKPSoundSwitcher(const VKPSoundSwitcher&) = delete;
    VKPSoundSwitcher& operator=(const VKPSoundSwitcher&) = delete;

    // The registry's shared instance.
    static YSmartPtr<VKPSoundSwitcher> sharedSwitcher();

    // 0 with the capture device (null here) handed out and one user more; -10113 ("failed to
    // switch on") when users exist but no capture device is held, the count unchanged.
    [[nodiscard]] YResult switchOn(YSmartPtr<YObject>* captureDevice);
    // One user less; the previous default is restored after the last.
    void switchOff();

    int64_t users();

private:
    void restoreDefaultDevice();

    YRecursiveMutex m_mutex;
    int64_t m_users = 0;
    YSmartPtr<YObject> m_savedDefault;   // a device of the audio-device list, when one switched
    YSmartPtr<YObject> m_captureDevice;
};
