#include "Engine/VKP/Server/SoundServer/VKPAudioInSplitter.h"

#include <algorithm>

#include "Engine/VKP/Server/SoundServer/VKPSoundSwitcher.h"
#include "foundation/YArray.h"
#include "foundation/YClassFactory.h"
#include "foundation/YLocker.h"
#include "foundation/YLogger.h"
#include "media/YMediaSample.h"
#include "media/YMediaType.h"

namespace {

constexpr const char* kVKPAudioInSplitterTag = "VKPAudioInSplitter";
constexpr int32_t kVKPAudioInSplitterDebug = 3;

}  // namespace

VKPAudioInSplitter::~VKPAudioInSplitter() {
    if (m_baseSource) {
        m_baseSource->removeListeners(this);
        if (m_playing)
            (void)m_baseSource->setState(YAudioIn::kStateStop);
    }
}

YSmartPtr<VKPAudioInSplitter> VKPAudioInSplitter::sharedSplitter() {
    YSmartPtr<YClassFactory> factory = YClassFactory::shared();
    return factory ? factory->sharedInstanceAs<VKPAudioInSplitter>(VKPAudioInSplitter_statics::typeNameVal)
                   : nullptr;
}

YSmartPtr<YMediaType> VKPAudioInSplitter::choosePCMType(YArray* types) {
    for (uint64_t i = 0; types && i < types->count(); ++i) {
        YMediaType* type = yQuery<YMediaType>(types->objectAtIndexNoRetain(i));
        if (!type)
            continue;
        int64_t channels = type->int64Attribute(kYMediaTypeChannels);
        int64_t rate = type->int64Attribute(kYMediaTypeSampleRate);
        int64_t depth = type->int64Attribute(kYMediaTypeDepthBits);
        if (channels > 1 && (rate == 48000 || rate == 44100))
            return YMediaType::pcmType(2, int32_t(rate), int32_t(depth));
    }
    return nullptr;
}

YSmartPtr<VKPSplitterAudioIn> VKPAudioInSplitter::createAudioIn() {
    YLocker lock(m_mutex);
    YSmartPtr<VKPSoundSwitcher> switcher = VKPSoundSwitcher::sharedSwitcher();
    if (!m_consumers.empty()) {
        if (!m_captureDevice) {
            logMessage(kVKPAudioInSplitterTag, this, kVKPAudioInSplitterDebug, "don't have switcher");
            return nullptr;
        }
        YSmartPtr<YObject> device;
        if (!switcher || switcher->switchOn(&device) < 0)
            return nullptr;
    } else {
        logMessage(kVKPAudioInSplitterTag, this, kVKPAudioInSplitterDebug, "creating base AudioIn.");
        YSmartPtr<YClassFactory> factory = YClassFactory::shared();
        YSmartPtr<YAudioIn> source =
            factory ? factory->createInstanceAs<YAudioIn>(YAudioIn_statics::typeNameVal, 0) : nullptr;
        if (m_baseSource)
            m_baseSource->removeListeners(this);
        m_baseSource = source;
        if (!source)
            return nullptr;
        source->addSampleListener(ySelector(this, &VKPAudioInSplitter::sampleReceived).get());
        source->addErrorListener(ySelector(this, &VKPAudioInSplitter::errorReceived).get());
        YSmartPtr<YObject> device;
        YResult switched = switcher ? switcher->switchOn(&device) : kYResultFail;
        if (switched < 0) {
            logMessage(kVKPAudioInSplitterTag, this, kVKPAudioInSplitterDebug, "audio switcher error %d",
                       switched);
            logMessage(kVKPAudioInSplitterTag, this, kVKPAudioInSplitterDebug, "base audio in fail");
            return nullptr;
        }
        m_captureDevice = device;
        bool ok = source->setDevice(yQuery<YString>(device.get())) >= 0;
        if (ok) {
            m_pcmType = choosePCMType(source->supportedOutputTypes());
            if (!m_pcmType)
                logMessage(kVKPAudioInSplitterTag, this, kVKPAudioInSplitterDebug,
                           "no suitable pcm type is found");
            ok = m_pcmType && source->setOutputType(m_pcmType) >= 0;
        }
        if (!ok) {
            logMessage(kVKPAudioInSplitterTag, this, kVKPAudioInSplitterDebug, "base audio in fail");
            switcher->switchOff();
            return nullptr;
        }
        logMessage(kVKPAudioInSplitterTag, this, kVKPAudioInSplitterDebug, "starting playback");
        m_playing = true;
        (void)source->setState(YAudioIn::kStateRun);
    }
    YSmartPtr<VKPSplitterAudioIn> consumer(new VKPSplitterAudioIn(this, m_pcmType));
    m_consumers.push_back(consumer.get());
    return consumer;
}

void VKPAudioInSplitter::removeAudioIn(VKPSplitterAudioIn* consumer) {
    YLocker lock(m_mutex);
    auto it = std::find(m_consumers.begin(), m_consumers.end(), consumer);
    if (it != m_consumers.end())
        m_consumers.erase(it);
    if (YSmartPtr<VKPSoundSwitcher> switcher = VKPSoundSwitcher::sharedSwitcher())
        switcher->switchOff();
}

void VKPAudioInSplitter::sampleReceived(YSmartPtr<YAudioIn>, YSmartPtr<YMediaSample> sample) {
    YLocker lock(m_mutex);
    for (VKPSplitterAudioIn* consumer : std::vector<VKPSplitterAudioIn*>(m_consumers)) {
        if (consumer->state() == YAudioIn::kStateRun)
            consumer->notifySample(sample);
    }
    stopWhenIdle();
}

void VKPAudioInSplitter::errorReceived(YSmartPtr<YAudioIn>, YResultValue code) {
    YLocker lock(m_mutex);
    for (VKPSplitterAudioIn* consumer : std::vector<VKPSplitterAudioIn*>(m_consumers))
        consumer->notifyError(code);
    stopWhenIdle();
}

void VKPAudioInSplitter::stopWhenIdle() {
    if (!m_consumers.empty() || !m_playing)
        return;
    logMessage(kVKPAudioInSplitterTag, this, kVKPAudioInSplitterDebug, "stopping playback");
    m_playing = false;
    YSmartPtr<YAudioIn> source = std::move(m_baseSource);
    if (source) {
        source->removeListeners(this);
        (void)source->setState(YAudioIn::kStateStop);
    }
}

bool VKPAudioInSplitter::playing() {
    YLocker lock(m_mutex);
    return m_playing;
}

uint64_t VKPAudioInSplitter::consumerCount() {
    YLocker lock(m_mutex);
    return m_consumers.size();
}

VKPSplitterAudioIn::VKPSplitterAudioIn(VKPAudioInSplitter* splitter, YMediaType* type)
    : m_splitter(splitter), m_outputType(type) {}

VKPSplitterAudioIn::~VKPSplitterAudioIn() = default;

void VKPSplitterAudioIn::deleteThis() {
    if (m_deleting.exchange(true))
        return;  // a fan-out's passing reference, while the first deletion waits for the splitter
    m_splitter->removeAudioIn(this);
    YInherits::deleteThis();
}

YSmartPtr<YArray> VKPSplitterAudioIn::supportedOutputTypes() {
    return m_outputType ? YArray::arrayWithObject(m_outputType) : YMutableArray::array();
}

YResult VKPSplitterAudioIn::setState(int32_t state) {
    YLocker lock(m_mutex);
    m_state = state;
    return kYResultOK;
}

int32_t VKPSplitterAudioIn::state() {
    YLocker lock(m_mutex);
    return m_state;
}
