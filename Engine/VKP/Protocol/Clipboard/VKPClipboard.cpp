/*
 * Turns the clipboard channel's messages into keyed fields and back. On the way out, a message's
 * field writer hands its clipboard to a record object, which the encoder asks to write one name
 * and one data run per type; on the way in, those runs are paired by position into a dictionary
 * from which a new clipboard is filled. Capabilities travel as two parallel lists of names and
 * values. Two macros generate the coding of the classes that share a layout, while the status
 * message is written out by hand. Encoding puts the message type under key 0; the field readers
 * here do not read it back.
 */
#include "Engine/VKP/Protocol/Clipboard/VKPClipboard.h"

#include "Engine/VKP/Protocol/Clipboard/VKClipboard.h"
#include "Engine/VKP/Protocol/VKPMessageCodingPrivate.h"
#include "foundation/YData.h"
#include "foundation/YString.h"

namespace {

// The item record of one clipboard, handed to the message's encoder as an object: the binary
// encoder counts it and then writes it in place, so a large payload is copied once, straight into
// the message, rather than collected in a record of its own and copied again.
Y_STATICS(VKPClipboardItemsRecord);

class VKPClipboardItemsRecord final
    : public YInheritsImplements1<YObject, MDataCoding, VKPClipboardItemsRecord_statics::typeNameVal> {
public:
    explicit VKPClipboardItemsRecord(VKClipboard* clipboard) : m_clipboard(clipboard) {}

    // Since the encoder counts the record before writing it, this runs more than once for one
    // message and must produce the same output each time. It only reads the clipboard, which must
    // not change until the encoding is done.
    YResult encodeWithCoder(MDataEncoder* encoder) override {
        YMutableArray* types = m_clipboard ? m_clipboard->types() : nullptr;
        const uint64_t count = types ? types->count() : 0;
        for (uint64_t i = 0; i < count; ++i) {
            YString* type = yQuery<YString>(types->objectAtIndexNoRetain(i));
            VKP_TRY(encoder->encodeString(type, 0));
            YSmartPtr<YData> data = m_clipboard->dataForType(type);
            // A type without data still gets its empty run, because names and data are matched by
            // position. With A promised and B holding 3 bytes the record is A, empty, B, 3 bytes;
            // leaving out the empty run would give B's bytes to A.
            VKP_TRY(encoder->encodeBytes(data ? data->bytes() : nullptr, data ? data->length() : 0, 1));
        }
        return kYResultOK;
    }
    // Only ever written.
    YResult initWithCoder(MDataDecoder*) override { return kYResultFail; }

private:
    YSmartPtr<VKClipboard> m_clipboard;  // may be null: an empty record
};

// The record writers, over the encoder's type like the classes' own field writers.
template <class Encoder>
YResult writeItems(Encoder* encoder, VKClipboard* clipboard, int32_t key) {
    YSmartPtr<VKPClipboardItemsRecord> record(new VKPClipboardItemsRecord(clipboard));
    VKP_TRY(encoder->encodeObject(record.get(), key));
    return kYResultOK;
}

// A null dictionary writes nothing, which decodeCapabilities reads as zero names and zero values,
// that is, as an empty dictionary.
template <class Encoder>
YResult writeCapabilities(Encoder* encoder, YDictionary* capabilities) {
    if (!capabilities)
        return kYResultOK;
    YDictionaryIterator it(capabilities, kYDictionaryIterateKeys);
    YSmartPtr<YObject> value;
    while (YSmartPtr<YObject> key = it.nextKey(value)) {
        YString* name = yQuery<YString>(key.get());
        // A key that is not a string fails the whole write. Pairs enumerated before it have
        // already gone to the encoder by then.
        if (!name)
            return Y_FAIL(kYResultFail);
        VKP_TRY(encoder->encodeString(name, 1));
        VKP_TRY(encoder->encodeObject(value, 2));
    }
    return kYResultOK;
}

}  // namespace

YResult VKPClipboardMessage::encodeItems(MDataEncoder* encoder, VKClipboard* clipboard, int32_t key) {
    return writeItems(encoder, clipboard, key);
}

// Collects the items in a dictionary first and hands them over in one step at the end, so a
// failure midway leaves the new clipboard empty instead of partly filled. File items are not
// resolved, as setItemsFromDictionary is called with its default.
YResult VKPClipboardMessage::decodeItems(MDataDecoder* decoder, YSmartPtr<VKClipboard>* out, int32_t key) {
    *out = VKClipboard::clipboard();
    YSmartPtr<MDataDecoder> nested;
    VKP_TRY(decoder->decodeCoder(&nested, key, 0));
    if (!nested)
        return kYResultFail;  // cut off by the end of the message
    YSmartPtr<YMutableDictionary> items = YMutableDictionary::dictionary();
    YSmartPtr<YString> dataKey = YString::stringWithUTF8String("data");
    // The names decide how many items there are. With 2 names and 3 data runs the third run is
    // never looked at, whereas 2 names and 1 run fail at index 1.
    const uint64_t count = nested->occurrenceCount(0);
    for (uint64_t i = 0; i < count; ++i) {
        const uint32_t index = static_cast<uint32_t>(i);
        YSmartPtr<YString> type;
        YSmartPtr<YData> data;
        VKP_TRY(vkpDecodeString(nested.get(), &type, 0, index));
        VKP_TRY(nested->decodeData(&data, 1, index));
        YSmartPtr<YMutableDictionary> item = YMutableDictionary::dictionary();
        // Leaving out the entry is what makes the type a promise again; an empty run on the wire
        // stands for exactly that.
        if (data && data->length() > 0)
            item->setObjectForKey(data, dataKey);
        // Keyed by type, so a name that occurs twice ends up as one item, the later one.
        items->setObjectForKey(item, type);
    }
    (*out)->setItemsFromDictionary(items);
    return kYResultOK;
}

YResult VKPClipboardMessage::encodeCapabilities(MDataEncoder* encoder, YDictionary* capabilities) {
    return writeCapabilities(encoder, capabilities);
}

YResult VKPClipboardMessage::decodeCapabilities(MDataDecoder* decoder, YSmartPtr<YMutableDictionary>* out) {
    const uint64_t count = decoder->occurrenceCount(1);
    // Checked before anything is read, since name i belongs to value i: 3 names and 2 values would
    // leave a name without a value. Unlike decodeItems, this function assigns *out only at the
    // end, so a failure leaves the caller's dictionary as it was.
    if (decoder->occurrenceCount(2) != count)
        return Y_FAIL(kYResultFail);
    YSmartPtr<YMutableDictionary> capabilities = YMutableDictionary::dictionary();
    for (uint64_t i = 0; i < count; ++i) {
        const uint32_t index = static_cast<uint32_t>(i);
        YSmartPtr<YString> name;
        YSmartPtr<YObject> value;
        VKP_TRY(vkpDecodeString(decoder, &name, 1, index));
        VKP_TRY(decoder->decodeObject(&value, 2, index));
        // Text that is not UTF-8 decodes to a null string and text with a zero character would be
        // cut there: neither could be written back.
        YString* text = yQuery<YString>(value.get());
        if (!value || (text && vkpHasZeroCharacter(text)))
            return Y_FAIL(kYResultFail);
        capabilities->setObjectForKey(value, name);
    }
    *out = capabilities;
    return kYResultOK;
}

// Constructors, destructor and field coding of a message that carries only capabilities. The
// classes using it differ in name and kType alone. A new message starts with an empty dictionary,
// ready to be filled.
#define VKP_CLIPBOARD_CAPS_CODING(Name)                                     \
    Name::Name() : capabilities(YMutableDictionary::dictionary()) {}        \
    Name::~Name() = default;                                                \
    template <class Encoder>                                                \
    YResult Name::encodeFields(Encoder* encoder) {                          \
        VKP_TRY(encoder->encodeUInt8(kType, 0));                            \
        VKP_TRY(writeCapabilities(encoder, capabilities));                  \
        return kYResultOK;                                                  \
    }                                                                       \
    template <class Decoder>                                                \
    YResult Name::decodeFields(Decoder* decoder) {                          \
        VKP_TRY(decodeCapabilities(decoder, &capabilities));                \
        return kYResultOK;                                                  \
    }                                                                       \
    VKP_CODING_THROUGH_FIELDS(Name)

// The same for a message with a transaction number and a clipboard. The keys used for writing and
// reading must stay equal: 1 for the number, 2 for the items. The number is read first, so when
// the items fail the message can already hold the new transaction next to an empty clipboard.
#define VKP_CLIPBOARD_TRANSACTION_CODING(Name)                              \
    Name::Name() : clipboard(VKClipboard::clipboard()) {}                   \
    Name::~Name() = default;                                                \
    template <class Encoder>                                                \
    YResult Name::encodeFields(Encoder* encoder) {                          \
        VKP_TRY(encoder->encodeUInt8(kType, 0));                            \
        VKP_TRY(encoder->encodeUInt32(transaction, 1));                     \
        VKP_TRY(writeItems(encoder, clipboard, 2));                         \
        return kYResultOK;                                                  \
    }                                                                       \
    template <class Decoder>                                                \
    YResult Name::decodeFields(Decoder* decoder) {                          \
        VKP_TRY(decoder->decodeUInt32(&transaction, 1, 0));                 \
        VKP_TRY(decodeItems(decoder, &clipboard, 2));                       \
        return kYResultOK;                                                  \
    }                                                                       \
    VKP_CODING_THROUGH_FIELDS(Name)

// The field members behind these expansions are declared in the header, and the names used in the
// macros must match them. Promises, data requests and data share one layout, so only the type byte
// tells them apart.
VKP_CLIPBOARD_CAPS_CODING(VKPClipboardMessageClientCaps)
VKP_CLIPBOARD_CAPS_CODING(VKPClipboardMessageServerCaps)
VKP_CLIPBOARD_TRANSACTION_CODING(VKPClipboardMessagePromises)
VKP_CLIPBOARD_TRANSACTION_CODING(VKPClipboardMessageDataRequest)
VKP_CLIPBOARD_TRANSACTION_CODING(VKPClipboardMessageData)

VKPClipboardMessageStatus::VKPClipboardMessageStatus() = default;
VKPClipboardMessageStatus::~VKPClipboardMessageStatus() = default;

template <class Encoder>
YResult VKPClipboardMessageStatus::encodeFields(Encoder* encoder) {
    VKP_TRY(encoder->encodeUInt8(kType, 0));
    VKP_TRY(encoder->encodeUInt32(transaction, 1));
    VKP_TRY(encoder->encodeUInt8(status, 2));
    return kYResultOK;
}

// Decodes straight into the members, transaction first; a message that fails at the status can
// therefore be left with a new transaction and its old status.
template <class Decoder>
YResult VKPClipboardMessageStatus::decodeFields(Decoder* decoder) {
    VKP_TRY(decoder->decodeUInt32(&transaction, 1, 0));
    VKP_TRY(decoder->decodeUInt8(&status, 2, 0));
    return kYResultOK;
}

VKP_CODING_THROUGH_FIELDS(VKPClipboardMessageStatus)

#undef VKP_CLIPBOARD_CAPS_CODING
#undef VKP_CLIPBOARD_TRANSACTION_CODING
