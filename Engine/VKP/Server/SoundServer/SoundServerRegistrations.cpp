// The sound library's one static initialiser: the sound module is a "VKPServerModule"; the
// shared audio source and the sound switcher are named singleton modules.
#include "Engine/VKP/Server/SoundServer/VKPAudioInSplitter.h"
#include "Engine/VKP/Server/SoundServer/VKPSoundServer.h"
#include "Engine/VKP/Server/SoundServer/VKPSoundSwitcher.h"
#include "foundation/YClassFactory.h"

namespace {

const YClassRegistration kRegistrations[] = {
    {VKPSoundServer_statics::typeNameVal, VKPServerModule_statics::typeNameVal, yClassCreator<VKPSoundServer>},
    {VKPAudioInSplitter_statics::typeNameVal, nullptr, yClassCreator<VKPAudioInSplitter>},
    {VKPSoundSwitcher_statics::typeNameVal, nullptr, yClassCreator<VKPSoundSwitcher>},
};
[[maybe_unused]] const bool gRegistered = yRegisterClasses(kRegistrations);

}  // namespace
