/*
 * Turns the encoded record of a video, input, clipboard or sound message into an object of the
 * matching class, and an object back into bytes. Four constant tables, one per channel kind, pair
 * each type number with a function that makes an empty message and one that makes and fills it.
 * Decoding parses the record once, reads the type under key 0, finds the entry in the channel's
 * table and hands the same decoder to that entry's function. Encoding uses no table, since it
 * starts from an existing message.
 */
#include "Engine/VKP/Protocol/VKPChannelMessages.h"

#include <array>
#include <cstring>
#include <utility>

#include "Engine/VKP/Protocol/Clipboard/VKPClipboard.h"
#include "Engine/VKP/Protocol/Input/VKPInput.h"
#include "Engine/VKP/Protocol/Sound/VKPSound.h"
#include "Engine/VKP/Protocol/Video/VKPVideo.h"
#include "foundation/YThreadSpare.h"
#include "modules/BinaryCoder/YBinaryDecoder.h"
#include "modules/BinaryCoder/YBinaryEncoder.h"

namespace {

// Stop video: key 0 alone, no class of its own on the agent's side.
Y_STATICS(VKPVideoMessageStopVideo);

class VKPVideoMessageStopVideo final
    : public YInheritsImplements1<YObject, MDataCoding, VKPVideoMessageStopVideo_statics::typeNameVal> {
public:
    static constexpr uint8_t kType = 5;
    YResult encodeWithCoder(MDataEncoder* encoder) override { return encoder->encodeUInt8(kType, 0); }
    // The type was already consumed to choose this class, so there is nothing left to read.
    YResult initWithCoder(MDataDecoder*) override { return kYResultOK; }
    // decodeAs calls this by name on the concrete class, so it must exist even with no fields to
    // read.
    template <class Decoder>
    YResult decodeFields(Decoder*) {
        return kYResultOK;
    }
};

// Held as the class itself, which needs no call through the interface to reach its count, and
// adopted, as nobody else knows the new message yet; the interface pointer then takes that
// reference over.
template <class T>
YSmartPtr<MDataCoding> make() {
    return YSmartPtr<T>::adopt(new T());
}

// A new message of the class, read from a parsed record: what initWithCoder does with a binary
// decoder, called on the class itself rather than through the interface.
template <class T>
YResult decodeAs(YBinaryDecoder* decoder, YSmartPtr<MDataCoding>* out) {
    YSmartPtr<T> message = YSmartPtr<T>::adopt(new T());
    // A failure returns here before the assignment below, so the caller's pointer keeps its old
    // value and the half-read message is released with the local pointer.
    Y_RETURN_IF_FAILED(message->decodeFields(decoder));
    *out = std::move(message);
    return kYResultOK;
}

using Factory = YSmartPtr<MDataCoding> (*)();
using Decode = YResult (*)(YBinaryDecoder*, YSmartPtr<MDataCoding>*);

// The message classes' own decodeNew where they have one (VKP_CODING_THROUGH_FIELDS), with their
// constructor and reader inlined into it.
template <class T>
constexpr Decode decoderOf() {
    // The choice is made while compiling, and the branch not taken is never instantiated: a class
    // needs either decodeNew or decodeFields. Stop video declares only the latter and so gets
    // decodeAs.
    if constexpr (requires { &T::decodeNew; })
        return &T::decodeNew;
    else
        return &decodeAs<T>;
}

struct Entry {
    uint8_t type;
    Factory factory;
    Decode decode;
};

template <class... T>
constexpr auto table() {
    // Size and contents both follow from the class list, so adding a message means adding its
    // class to the right list below. Stop video, for instance, yields type 5 with make and
    // decodeAs for that class.
    return std::array<Entry, sizeof...(T)>{Entry{T::kType, &make<T>, decoderOf<T>()}...};
}

constexpr auto kVideo = table<VKPVideoMessageClientHello, VKPVideoMessageServerInfo, VKPVideoMessageClientInfo,
                              VKPVideoMessageDisplayInfo, VKPVideoMessageStartVideo, VKPVideoMessageStopVideo,
                              VKPVideoMessageMediaType, VKPVideoMessageFrameData, VKPVideoMessageFrameAck,
                              VKPVideoMessageError, VKPVideoMessageWindowList, VKPVideoLockScreen,
                              VKPVideoLockScreenStatus, VKPVideoMessageFrameMarker, VKPVideoMessageCursorLocation,
                              VKPVideoMessageNewCursorImage, VKPVideoMessageUseCachedCursor,
                              VKPVideoMessageCursorVisibility, VKPVideoStateChange, VKPVideoSetScreenSize,
                              VKPVideoRDPReconnectToken, VKPVideoRDPLogonError, VKPVideoMessageSetDisplayMode>();
constexpr auto kInput = table<VKPInputMessageClientCaps, VKPInputMessageServerCaps, VKPInputMessageMouse,
                              VKPInputMessageKeyboard, VKPInputMessageUnicode, VKPInputMessageWheel,
                              VKPInputMessageSetDisplay, VKPInputMessageError, VKPInputMessageShortcut,
                              VKPInputMessageTabletPoint, VKPInputMessageTabletProximity>();
constexpr auto kClipboard = table<VKPClipboardMessageClientCaps, VKPClipboardMessageServerCaps,
                                  VKPClipboardMessagePromises, VKPClipboardMessageDataRequest,
                                  VKPClipboardMessageData, VKPClipboardMessageStatus>();
constexpr auto kSound = table<VKPSoundMessageClientHello, VKPSoundMessageServerFormats, VKPSoundMessageClientFormats,
                              VKPSoundMessageSample, VKPSoundMessageSampleAck, VKPSoundMessageTraining,
                              VKPSoundMessageTrainingAck, VKPSoundMessageError, VKPSoundMessageReinit>();

template <size_t N>
const Entry* find(const std::array<Entry, N>& entries, uint8_t type) {
    // The first match wins, and nothing checks for duplicates: a second class with the same kType
    // in one table would never be found.
    for (const Entry& entry : entries) {
        if (entry.type == type)
            return &entry;
    }
    return nullptr;
}

// Type numbers need to be unique only within one channel, so the channel picks the table before
// the type is compared.
const Entry* entryFor(VKPChannelKind channel, uint8_t type) {
    switch (channel) {
        case kVKPChannelVideo: return find(kVideo, type);
        case kVKPChannelInput: return find(kInput, type);
        case kVKPChannelClipboard: return find(kClipboard, type);
        case kVKPChannelSound: return find(kSound, type);
    }
    // Reached when the channel value is none of the four kinds; callers see the same null as for
    // an unknown type.
    return nullptr;
}

// Declared ahead because vkpDecodeChannelMessage calls it before its definition.
YResult decodeWith(YBinaryDecoder* decoder, VKPChannelKind channel, const void* bytes, uint64_t length,
                   YSmartPtr<MDataCoding>* out);

}  // namespace

bool vkpChannelKindFromName(const char* name, VKPChannelKind* out) {
    static const struct {
        const char* name;
        VKPChannelKind kind;
    } kNames[] = {{"video", kVKPChannelVideo}, {"input", kVKPChannelInput}, {"clipboard", kVKPChannelClipboard},
                  {"sound", kVKPChannelSound}};
    for (const auto& entry : kNames) {
        // The match is exact and case-sensitive, so "Video" is not found. A null or unknown name
        // returns false and leaves the output unwritten.
        if (name && std::strcmp(name, entry.name) == 0) {
            *out = entry.kind;
            return true;
        }
    }
    return false;
}

YSmartPtr<MDataCoding> vkpNewChannelMessage(VKPChannelKind channel, uint8_t type) {
    const Entry* entry = entryFor(channel, type);
    // An unknown channel or type gives null, which callers must check before use.
    return entry ? entry->factory() : nullptr;
}

YResult vkpDecodeChannelMessage(VKPChannelKind channel, const void* bytes, uint64_t length, YSmartPtr<MDataCoding>* out) {
    YThreadSpare<YBinaryDecoder> decoder([] { return YBinaryDecoder::decoder(); });
    // The result is kept rather than returned at once, so the reset below runs after failures too.
    // The early returns sit inside decodeWith for that reason.
    YResult result = decodeWith(decoder.get(), channel, bytes, length, out);
    // Forget the record: its bytes belong to the caller.
    (void)decoder->parse(nullptr, 0);
    return result;
}

namespace {

YResult decodeWith(YBinaryDecoder* decoder, VKPChannelKind channel, const void* bytes, uint64_t length,
                   YSmartPtr<MDataCoding>* out) {
    Y_RETURN_IF_FAILED(decoder->parse(bytes, length));
    uint8_t type = 0;
    Y_RETURN_IF_FAILED(decoder->decodeUInt8(&type, 0, 0));
    const Entry* entry = entryFor(channel, type);
    // A type with no entry in this channel's table is an error, even if another channel knows it.
    if (!entry)
        return Y_FAIL(kYResultFail);
    return entry->decode(decoder, out);
}

}  // namespace

YResult vkpEncodeChannelMessage(MDataCoding* message, YSmartPtr<YMutableData>* out) {
    // Any result that does not count as a failure is reported as plain kYResultOK.
    Y_RETURN_IF_FAILED(YBinaryEncoder::encodeToData(message, out));
    return kYResultOK;
}
