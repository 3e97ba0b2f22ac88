#include "Engine/VKP/Server/InputServer/VKPInputServer.h"

#include <cstring>

#include "Engine/VKP/MMultichannelDest.h"
#include "Engine/VKP/Protocol/Input/VKPInput.h"
#include "Engine/VKP/Protocol/VKPChannelMessages.h"
#include "Engine/VKP/Server/VKPChannelParams.h"
#include "Engine/VKP/Server/VKPServerParams.h"
#include "Engine/VKP/VKPTransportDest.h"
#include "foundation/YData.h"
#include "foundation/YLocker.h"
#include "foundation/YLogger.h"
#include "foundation/YOutputStream.h"
#include "foundation/YString.h"
#include "foundation/YThreadSafety.h"
#include "modules/BinaryCoder/YBinaryDecoder.h"
#include "platform/linux/winsrv/VKDisplayConfig.h"
#include "platform/linux/winsrv/VKDisplayManager.h"
#include "platform/linux/winsrv/YSystemEventInjection.h"

namespace {

constexpr char kTag[] = "VKPInputServer";
constexpr int32_t kDebug = 3;
constexpr char kChannelTag[] = "INPUT";
// Message types the viewer may send, as the server's capabilities name them.
constexpr int64_t kAcceptedTypes[] = {2, 3, 4, 5, 14, 7, 9};

// Gives the module mutex up for one call into the platform and takes it back.
class MutexReleased {
public:
    explicit MutexReleased(YRecursiveMutex& mutex) Y_NO_THREAD_SAFETY_ANALYSIS : m_mutex(mutex) { m_mutex.unlock(); }
    ~MutexReleased() Y_NO_THREAD_SAFETY_ANALYSIS { m_mutex.lock(); }
    MutexReleased(const MutexReleased&) = delete;
    MutexReleased& operator=(const MutexReleased&) = delete;

private:
    YRecursiveMutex& m_mutex;
};

// Byte count of the UTF-8 character that starts with `lead` (valid text: YString holds nothing
// else).
size_t characterLength(uint8_t lead) {
    if (lead < 0x80)
        return 1;
    if ((lead & 0xE0) == 0xC0)
        return 2;
    if ((lead & 0xF0) == 0xE0)
        return 3;
    return 4;
}

template <class Message>
YResult decodeMessage(YBinaryDecoder* decoder, YSmartPtr<Message>* out) {
    YSmartPtr<Message> message(new Message());
    Y_RETURN_IF_FAILED(message->initWithCoder(decoder));
    *out = std::move(message);
    return kYResultOK;
}

}  // namespace

VKPInputServer::VKPInputServer() = default;

VKPInputServer::~VKPInputServer() {
    logMessage(kTag, this, kDebug, "~VKPInputServer");
    if (m_injector)
        m_injector->releaseAll();
}

bool VKPInputServer::acceptChannel(int64_t channel, YData* parameters) {
    YLocker locker(moduleMutex());
    // The tag and at least nothing more; a fifth byte short of it is refused.
    if (this->channel() >= 0 || !parameters || parameters->length() <= 4 ||
        !parametersStartWithTag(parameters, kChannelTag))
        return false;
    setChannel(channel);
    return true;
}

YResult VKPInputServer::start(VKPChannelParams* channelParams) {
    YLocker locker(moduleMutex());
    if (!channelParams)
        return Y_FAIL(kYResultInvalidArguments);
    if (VKPTransportDest* writer = channelParams->transportDest())
        if (YSmartPtr<MMultichannelDest> destination = writer->multichannelDest())
            setChannelStream(destination->streamForChannel(channel()).get());
    m_serverParams = channelParams->serverParams();
    if (m_serverParams) {
        m_injectorObject = m_serverParams->systemEvent();
        m_injector = yQuery<MSystemEventInjection>(m_injectorObject.get());
        m_shortcuts = yQuery<MSystemEventShortcuts>(m_injectorObject.get());
        m_observeMode = m_serverParams->observeMode;
    }
    return kYResultOK;
}

void VKPInputServer::stop() {
    YLocker locker(moduleMutex());
    if (YOutputStream* stream = channelStream())
        stream->cancel();
}

int32_t VKPInputServer::displayId() {
    YLocker locker(moduleMutex());
    return m_displayId;
}

void VKPInputServer::sendMessage(MDataCoding* message) {
    YSmartPtr<YMutableData> encoded;
    if (vkpEncodeChannelMessage(message, &encoded) < 0)
        return;
    sendMessageData(encoded->bytes(), encoded->length());
}

void VKPInputServer::sendServerCaps() {
    YSmartPtr<VKPInputMessageServerCaps> caps(new VKPInputMessageServerCaps());
    caps->flag = 1;
    caps->acceptedTypes.assign(std::begin(kAcceptedTypes), std::end(kAcceptedTypes));
    if (m_shortcuts) {
        YSmartPtr<YObject> keep = m_injectorObject;
        YSmartPtr<YArray> names;
        {
            MutexReleased released(moduleMutex());
            names = m_shortcuts->supportedShortcuts();
        }
        caps->setShortcuts(names.get());
    }
    sendMessage(caps.get());
}

bool VKPInputServer::refusedInObserveMode() {
    if (!m_observeMode)
        return false;
    YSmartPtr<VKPInputMessageError> error(new VKPInputMessageError());
    error->code = kObserveModeError;
    error->text = YString::stringWithUTF8String("Observe mode");
    sendMessage(error.get());
    return true;
}

bool VKPInputServer::convertPoint(double x, double y, YPoint* out) {
    if (!m_serverParams || !m_serverParams->usesDisplayManager()) {
        *out = {x, y};
        return true;
    }
    // Stored by the video module when it first describes the displays; until then there is no
    // telling which display the viewer means.
    YSmartPtr<VKDisplayManager> manager = yQueryPtr<VKDisplayManager>(m_serverParams->displayManager().get());
    YSmartPtr<VKDisplayConfig> config = manager ? manager->config() : nullptr;
    return config && config->globalPoint(out, m_displayId, x, y) >= 0;
}

YResult VKPInputServer::handleMessage(const uint8_t* bytes, uint64_t length) {
    YSmartPtr<YBinaryDecoder> decoder = YBinaryDecoder::decoder();
    Y_RETURN_IF_FAILED(decoder->parse(bytes, length));
    uint8_t type = 0;
    Y_RETURN_IF_FAILED(decoder->decodeUInt8(&type, 0, 0));

    // The injector stays retained while the mutex is given up around each call into it.
    YSmartPtr<YObject> keep = m_injectorObject;
    MSystemEventInjection* injector = m_injector;
    auto noInjector = [&](const char* what) {
        if (injector)
            return false;
        logMessage(kTag, this, kDebug, "no event injection, %s dropped", what);
        return true;
    };

    switch (type) {
    case VKPInputMessageClientCaps::kType: {
        YSmartPtr<VKPInputMessageClientCaps> message;
        Y_RETURN_IF_FAILED(decodeMessage(decoder.get(), &message));
        sendServerCaps();
        return kYResultOK;
    }
    case VKPInputMessageMouse::kType: {
        YSmartPtr<VKPInputMessageMouse> message;
        Y_RETURN_IF_FAILED(decodeMessage(decoder.get(), &message));
        if (refusedInObserveMode() || noInjector("mouse"))
            return kYResultOK;
        YPoint point{0, 0};
        if (!convertPoint(message->x, message->y, &point)) {
            logMessage(kTag, this, kDebug, "failed to convert mouse");
            return kYResultOK;
        }
        MutexReleased released(moduleMutex());
        (void)injector->mouseEvent(message->buttons & 0xFF, message->flag, point.x, point.y, message->value6,
                                   message->value7, message->time);
        return kYResultOK;
    }
    case VKPInputMessageKeyboard::kType: {
        YSmartPtr<VKPInputMessageKeyboard> message;
        Y_RETURN_IF_FAILED(decodeMessage(decoder.get(), &message));
        if (refusedInObserveMode() || noInjector("key"))
            return kYResultOK;
        MutexReleased released(moduleMutex());
        (void)injector->keyEvent(0, static_cast<uint32_t>(message->keysym), message->down);
        return kYResultOK;
    }
    case VKPInputMessageUnicode::kType: {
        YSmartPtr<VKPInputMessageUnicode> message;
        Y_RETURN_IF_FAILED(decodeMessage(decoder.get(), &message));
        if (refusedInObserveMode() || noInjector("text"))
            return kYResultOK;
        // Text that was not UTF-8 arrives as no string and types nothing.
        const char* text = message->text ? message->text->UTF8String() : nullptr;
        if (!text)
            return kYResultOK;
        MutexReleased released(moduleMutex());
        // The injector types one character a call: every character of the text in turn.
        for (size_t at = 0, end = std::strlen(text); at < end;) {
            const size_t n = std::min(characterLength(static_cast<uint8_t>(text[at])), end - at);
            YSmartPtr<YString> character = YString::stringWithBytes(text + at, n, YStringEncodingUTF8);
            if (character)
                (void)injector->typeUnicodeChar(character.get());
            at += n;
        }
        return kYResultOK;
    }
    case VKPInputMessageWheel::kType: {
        YSmartPtr<VKPInputMessageWheel> message;
        Y_RETURN_IF_FAILED(decodeMessage(decoder.get(), &message));
        if (refusedInObserveMode() || noInjector("wheel"))
            return kYResultOK;
        YPoint point{0, 0};
        if (!convertPoint(message->x, message->y, &point)) {
            logMessage(kTag, this, kDebug, "failed to convert mouse");
            return kYResultOK;
        }
        MutexReleased released(moduleMutex());
        (void)injector->scroll(message->flag, point.x, point.y, message->deltaX, message->deltaY);
        return kYResultOK;
    }
    case VKPInputMessageSetDisplay::kType: {
        YSmartPtr<VKPInputMessageSetDisplay> message;
        Y_RETURN_IF_FAILED(decodeMessage(decoder.get(), &message));
        m_displayId = static_cast<int32_t>(message->displayId);
        return kYResultOK;
    }
    case VKPInputMessageShortcut::kType: {
        YSmartPtr<VKPInputMessageShortcut> message;
        Y_RETURN_IF_FAILED(decodeMessage(decoder.get(), &message));
        if (refusedInObserveMode())
            return kYResultOK;
        MSystemEventShortcuts* shortcuts = m_shortcuts;
        if (!shortcuts) {
            logMessage(kTag, this, kDebug, "no shortcut support, shortcut dropped");
            return kYResultOK;
        }
        MutexReleased released(moduleMutex());
        (void)shortcuts->performShortcut(message->name.get());
        return kYResultOK;
    }
    case VKPInputMessageTabletPoint::kType: {
        YSmartPtr<VKPInputMessageTabletPoint> message;
        Y_RETURN_IF_FAILED(decodeMessage(decoder.get(), &message));
        if (refusedInObserveMode() || noInjector("tablet point"))
            return kYResultOK;
        YTabletPoint record{message->time, message->x, message->y, message->device4, message->mask,
                            message->device6, message->device7, message->device8, message->value9,
                            message->value10, message->value11, message->value12, message->value13,
                            message->value14, message->value15, message->value16, message->value17,
                            message->value18, message->value19};
        YPoint point{0, 0};
        if (!convertPoint(message->x, message->y, &point)) {
            logMessage(kTag, this, kDebug, "failed to convert tablet point");
            return kYResultOK;
        }
        record.x = point.x;
        record.y = point.y;
        MutexReleased released(moduleMutex());
        (void)injector->tabletPointEvent(&record);
        return kYResultOK;
    }
    case VKPInputMessageTabletProximity::kType: {
        YSmartPtr<VKPInputMessageTabletProximity> message;
        Y_RETURN_IF_FAILED(decodeMessage(decoder.get(), &message));
        if (refusedInObserveMode() || noInjector("tablet proximity"))
            return kYResultOK;
        YTabletProximity record;
        record.time = message->time;
        record.entering = message->device1 != 0;
        record.device3 = message->device3;
        record.mask = message->mask;
        record.device5 = message->device5;
        record.value8 = message->value8;
        record.value9 = message->value9;
        record.value10 = message->value10;
        record.value11 = message->value11;
        std::memcpy(record.value12to16, message->value12to16, sizeof record.value12to16);
        record.value17 = message->value17;
        record.value18 = message->value18;
        YPoint point{0, 0};
        if (!convertPoint(message->x, message->y, &point)) {
            logMessage(kTag, this, kDebug, "failed to convert tablet proximity");
            return kYResultOK;
        }
        record.x = point.x;
        record.y = point.y;
        MutexReleased released(moduleMutex());
        (void)injector->tabletProximityEvent(&record);
        return kYResultOK;
    }
    default:
        logMessage(kTag, this, kDebug, "unknown input message %d!", type);
        return kYResultOK;
    }
}
