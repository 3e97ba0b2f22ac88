/*
 * Turns a viewer's input messages into calls on the platform's event injector. handleMessage reads
 * the message type; pointer, key, text, wheel and tablet messages then go through inject or
 * injectAt into injectWith, which decodes, applies observe mode, converts the position if there is
 * one and calls the injector. The module mutex has to be held when handleMessage is entered,
 * because it is given up around the calls into the platform and taken back afterwards. A
 * set-display message changes m_displayId, which later positions are converted against, so
 * messages have to be handled in order. start supplies the stream and the injector.
 */
#include "Engine/VKP/Server/InputServer/VKPInputServer.h"

#include <algorithm>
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
#include "foundation/YUnicode.h"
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
    // The calling thread must hold the mutex exactly once. It is recursive, so one unlock gives up
    // one level, and a deeper hold would keep it locked during the platform call.
    explicit MutexReleased(YRecursiveMutex& mutex) Y_NO_THREAD_SAFETY_ANALYSIS : m_mutex(mutex) {
        m_mutex.unlock();
    }
    // Runs on every way out of the scope, so the caller gets the mutex back in the state it
    // expects.
    ~MutexReleased() Y_NO_THREAD_SAFETY_ANALYSIS { m_mutex.lock(); }
    // A copy would lock on destruction without ever having unlocked.
    MutexReleased(const MutexReleased&) = delete;
    MutexReleased& operator=(const MutexReleased&) = delete;

private:
    YRecursiveMutex& m_mutex;
};

// Sets *out only after the whole message has decoded; on failure the caller's pointer is untouched
// and the partly filled message is freed.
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
    // Called here and not in stop. m_injectorObject still holds the injector at this point, since
    // members are destroyed after the destructor's body.
    if (m_injector)
        m_injector->releaseAll();
}

// An object that already has a channel number refuses another one. The parameter hides the method
// of the same name, hence this->channel().
bool VKPInputServer::acceptChannel(int64_t channel, YData* parameters) {
    YLocker locker(moduleMutex());
    // The tag and at least nothing more; a fifth byte short of it is refused.
    if (this->channel() >= 0 || !parameters || parameters->length() <= 4 ||
        !parametersStartWithTag(parameters, kChannelTag))
        return false;
    setChannel(channel);
    return true;
}

// Only null parameters make this fail. Without a writer, server parameters or an injector it still
// succeeds, and injectWith later drops the input for want of an injector.
YResult VKPInputServer::start(VKPChannelParams* channelParams) {
    YLocker locker(moduleMutex());
    if (!channelParams)
        return Y_FAIL(kYResultInvalidArguments);
    if (VKPTransportDest* writer = channelParams->transportDest())
        if (YSmartPtr<MMultichannelDest> destination = writer->multichannelDest())
            setChannelStream(destination->streamForChannel(channel()).get());
    m_serverParams = channelParams->serverParams();
    if (m_serverParams) {
        // One object is queried for two optional interfaces. Either pointer may be null, and both
        // are good only as long as m_injectorObject keeps the object alive.
        m_injectorObject = m_serverParams->systemEvent();
        m_injector = yQuery<MSystemEventInjection>(m_injectorObject.get());
        m_shortcuts = yQuery<MSystemEventShortcuts>(m_injectorObject.get());
        // Copied once; a later change in the server parameters has no effect on this module.
        m_observeMode = m_serverParams->observeMode;
    }
    return kYResultOK;
}

void VKPInputServer::stop() {
    YLocker locker(moduleMutex());
    // The stream is let go, not cancelled: the writer keeps one stream per channel number and hands
    // it to the next module opened under that number, whose answers a cancelled stream would drop.
    setChannelStream(nullptr);
}

int32_t VKPInputServer::displayId() {
    YLocker locker(moduleMutex());
    return m_displayId;
}

// A message that cannot be encoded is dropped, and the caller is not told.
void VKPInputServer::sendMessage(MDataCoding* message) {
    YSmartPtr<YMutableData> encoded;
    if (vkpEncodeChannelMessage(message, &encoded) < 0)
        return;
    sendMessageData(encoded->bytes(), encoded->length());
}

void VKPInputServer::sendServerCaps() {
    YSmartPtr<VKPInputMessageServerCaps> caps(new VKPInputMessageServerCaps());
    caps->flag = 1;
    // This is only an announcement: handleMessage goes by its own switch and does not look at the
    // list, so a new message type has to be added in both places.
    caps->acceptedTypes.assign(std::begin(kAcceptedTypes), std::end(kAcceptedTypes));
    if (m_shortcuts) {
        // A reference of its own, because m_injectorObject may be replaced by another thread while
        // the mutex is given up.
        YSmartPtr<YObject> keep = m_injectorObject;
        YSmartPtr<YArray> names;
        {
            // The inner block ends before names is used, so the mutex is held again when the
            // message is completed and sent.
            MutexReleased released(moduleMutex());
            names = m_shortcuts->supportedShortcuts();
        }
        caps->setShortcuts(names.get());
    }
    sendMessage(caps.get());
}

// Answers true after the error has been sent, and the caller then stops with success. The viewer
// gets one error for each refused message.
bool VKPInputServer::refusedInObserveMode() {
    if (!m_observeMode)
        return false;
    YSmartPtr<VKPInputMessageError> error(new VKPInputMessageError());
    error->code = kObserveModeError;
    error->text = YString::stringWithUTF8String("Observe mode");
    sendMessage(error.get());
    return true;
}

// Turns a position sent by the viewer into the one given to the injector. Without a display
// manager it passes unchanged: (640, 480) stays (640, 480). Otherwise it is taken as a point on
// display m_displayId, and false comes back when there is no manager, no configuration yet or the
// configuration cannot place the point.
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

// The path shared by all injected events. Only a failed decode is returned as an error; an event
// refused in observe mode, without an injector or turned down by prepare is dropped with
// kYResultOK.
template <class Message, class Prepare, class Inject>
YResult VKPInputServer::injectWith(YBinaryDecoder* decoder, const char* what, Prepare prepare, Inject call) {
    YSmartPtr<Message> message;
    // Comes before the observe-mode test, so a malformed message is an error in either mode.
    Y_RETURN_IF_FAILED(decodeMessage(decoder, &message));
    if (refusedInObserveMode())
        return kYResultOK;
    // The injector stays retained while the mutex is given up around the call into it.
    YSmartPtr<YObject> keep = m_injectorObject;
    // Copied while the mutex is held, so the call below does not have to read the member without
    // it.
    MSystemEventInjection* injector = m_injector;
    if (!injector) {
        logMessage(kTag, this, kDebug, "no event injection, %s dropped", what);
        return kYResultOK;
    }
    // prepare still runs under the mutex, because convertPoint reads m_displayId and the server
    // parameters.
    if (!prepare(message.get()))
        return kYResultOK;
    // From here to the return call runs without the mutex, so it may use only its arguments and no
    // module state. Being declared after keep, this object is destroyed first: the mutex is back
    // before the reference to the injector is dropped.
    MutexReleased released(moduleMutex());
    call(injector, message.get());
    return kYResultOK;
}

// For messages without a position: the prepare step accepts each one.
template <class Message, class Inject>
YResult VKPInputServer::inject(YBinaryDecoder* decoder, const char* what, Inject call) {
    return injectWith<Message>(
        decoder, what, [](Message*) { return true; }, call);
}

// For messages with x and y members. The first lambda writes point under the mutex and the second
// reads it after the release; capturing by reference works because injectWith runs both before it
// returns.
template <class Message, class Inject>
YResult VKPInputServer::injectAt(YBinaryDecoder* decoder,
                                 const char* what,
                                 const char* conversionFailure,
                                 Inject call) {
    YPoint point{0, 0};
    return injectWith<Message>(
        decoder, what,
        [&](Message* message) {
            if (convertPoint(message->x, message->y, &point))
                return true;
            logMessage(kTag, this, kDebug, "%s", conversionFailure);
            return false;
        },
        [&](MSystemEventInjection* injector, Message* message) { call(injector, message, point); });
}

// The bytes are parsed once, and the chosen message class then reads from the same decoder. Parse
// and decode failures are returned to the caller, while events that are dropped count as handled.
YResult VKPInputServer::handleMessage(const uint8_t* bytes, uint64_t length) {
    YSmartPtr<YBinaryDecoder> decoder = YBinaryDecoder::decoder();
    Y_RETURN_IF_FAILED(decoder->parse(bytes, length));
    uint8_t type = 0;
    Y_RETURN_IF_FAILED(decoder->decodeUInt8(&type, 0, 0));
    YBinaryDecoder* d = decoder.get();

    switch (type) {
        case VKPInputMessageClientCaps::kType: {
            YSmartPtr<VKPInputMessageClientCaps> message;
            Y_RETURN_IF_FAILED(decodeMessage(d, &message));
            // The viewer's capabilities are decoded but not used, so the answer does not depend on
            // them.
            sendServerCaps();
            return kYResultOK;
        }
        case VKPInputMessageMouse::kType:
            // Only the low eight bits of the buttons are passed on: 0x101 arrives as 0x01. What
            // the injector returns is ignored, here and for the other events.
            return injectAt<VKPInputMessageMouse>(
                d, "mouse", "failed to convert mouse",
                [](MSystemEventInjection* injector, VKPInputMessageMouse* m, YPoint at) {
                    (void)injector->mouseEvent(m->buttons & 0xFF, m->flag, at.x, at.y, m->value6, m->value7,
                                               m->time);
                });
        case VKPInputMessageKeyboard::kType:
            // The keysym is cut to 32 bits, and no display conversion is involved.
            return inject<VKPInputMessageKeyboard>(
                d, "key", [](MSystemEventInjection* injector, VKPInputMessageKeyboard* m) {
                    (void)injector->keyEvent(0, static_cast<uint32_t>(m->keysym), m->down);
                });
        case VKPInputMessageUnicode::kType:
            return inject<VKPInputMessageUnicode>(
                d, "text", [](MSystemEventInjection* injector, VKPInputMessageUnicode* m) {
                    // Text that was not UTF-8 arrives as no string and types nothing.
                    const char* text = m->text ? m->text->UTF8String() : nullptr;
                    // The injector types one character a call: every character of the text in turn.
                    for (size_t at = 0, end = text ? std::strlen(text) : 0; at < end;) {
                        // The first byte of a character gives its length. For the bytes 61 C3 A9
                        // the first pass takes 1 byte and the second takes 2, which brings at to
                        // the end, 3.
                        const int32_t announced = utf8SequenceLength(static_cast<uint8_t>(text[at]));
                        // A byte that cannot start a character counts as one, so the loop always
                        // moves on. The minimum stops a cut-off character at the end of the text:
                        // 3 announced with 2 left takes 2.
                        const size_t n =
                            std::min<size_t>(announced > 0 ? static_cast<size_t>(announced) : 1, end - at);
                        // Bytes that yield no string are skipped, and the rest of the text is
                        // still typed.
                        if (YSmartPtr<YString> character =
                                YString::stringWithBytes(text + at, n, YStringEncodingUTF8))
                            (void)injector->typeUnicodeChar(character.get());
                        at += n;
                    }
                });
        case VKPInputMessageWheel::kType:
            // Only the position is converted; the two deltas go through as received.
            return injectAt<VKPInputMessageWheel>(
                d, "wheel", "failed to convert mouse",
                [](MSystemEventInjection* injector, VKPInputMessageWheel* m, YPoint at) {
                    (void)injector->scroll(m->flag, at.x, at.y, m->deltaX, m->deltaY);
                });
        case VKPInputMessageSetDisplay::kType: {
            YSmartPtr<VKPInputMessageSetDisplay> message;
            Y_RETURN_IF_FAILED(decodeMessage(d, &message));
            // Allowed in observe mode too, since nothing is injected. Each position converted from
            // now on is taken on this display.
            m_displayId = static_cast<int32_t>(message->displayId);
            return kYResultOK;
        }
        case VKPInputMessageShortcut::kType: {
            YSmartPtr<VKPInputMessageShortcut> message;
            Y_RETURN_IF_FAILED(decodeMessage(d, &message));
            // The steps of injectWith are repeated by hand because the call goes to the shortcut
            // interface, which can be missing even when the injector is there.
            if (refusedInObserveMode())
                return kYResultOK;
            YSmartPtr<YObject> keep = m_injectorObject;
            MSystemEventShortcuts* shortcuts = m_shortcuts;
            if (!shortcuts) {
                logMessage(kTag, this, kDebug, "no shortcut support, shortcut dropped");
                return kYResultOK;
            }
            // performShortcut runs without the mutex; keep holds the object behind the local
            // pointer until the call is over.
            MutexReleased released(moduleMutex());
            (void)shortcuts->performShortcut(message->name.get());
            return kYResultOK;
        }
        case VKPInputMessageTabletPoint::kType:
            return injectAt<VKPInputMessageTabletPoint>(
                d, "tablet point", "failed to convert tablet point",
                [](MSystemEventInjection* injector, VKPInputMessageTabletPoint* m, YPoint at) {
                    // Filled by position, so the order has to match the fields of YTabletPoint; a
                    // field inserted there would shift the values after it. Only x and y differ
                    // from the message. The record lives on the stack and is good only for the
                    // length of the call.
                    const YTabletPoint record{m->time,    at.x,       at.y,       m->device4, m->mask,
                                              m->device6, m->device7, m->device8, m->value9,  m->value10,
                                              m->value11, m->value12, m->value13, m->value14, m->value15,
                                              m->value16, m->value17, m->value18, m->value19};
                    (void)injector->tabletPointEvent(&record);
                });
        case VKPInputMessageTabletProximity::kType:
            return injectAt<VKPInputMessageTabletProximity>(
                d, "tablet proximity", "failed to convert tablet proximity",
                [](MSystemEventInjection* injector, VKPInputMessageTabletProximity* m, YPoint at) {
                    YTabletProximity record;
                    record.time = m->time;
                    // Any value other than zero counts as entering.
                    record.entering = m->device1 != 0;
                    record.device3 = m->device3;
                    record.mask = m->mask;
                    record.device5 = m->device5;
                    record.x = at.x;
                    record.y = at.y;
                    record.value8 = m->value8;
                    record.value9 = m->value9;
                    record.value10 = m->value10;
                    record.value11 = m->value11;
                    // The size is that of the record's array, so the array in the message must be
                    // at least as large.
                    std::memcpy(record.value12to16, m->value12to16, sizeof record.value12to16);
                    record.value17 = m->value17;
                    record.value18 = m->value18;
                    (void)injector->tabletProximityEvent(&record);
                });
        default:
            // A type without a case is logged and counts as handled, unlike a message that fails
            // to decode.
            logMessage(kTag, this, kDebug, "unknown input message %d!", type);
            return kYResultOK;
    }
}
