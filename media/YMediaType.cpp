/*
 * Describes a media format as a major type, a subtype and a dictionary of numbered attributes, and
 * compares, prints, sizes and serializes it. Attribute access by number goes through keyNumber,
 * which boxes the number as the dictionary key, and the typed readers turn the stored object back
 * into a plain value. Three comparisons of rising strictness serve different questions:
 * isSameFormat, conformsTo and isEqual. Coding writes the two types first and the attributes as a
 * nested record, and decoding builds a new dictionary before it replaces the current one. The
 * mutable subclass reuses all of this and adds setters that end in storeAttribute.
 */
#include "media/YMediaType.h"

#include "foundation/YData.h"
#include "foundation/YDictionary.h"
#include "foundation/YMutableString.h"
#include "foundation/YNumber.h"
#include "foundation/YString.h"

namespace {

struct CodeName {
    int32_t code;
    const char* name;
};

// Subtypes 302 and 303 have no row, so subtypeName answers null for them and description leaves
// the name blank.
constexpr CodeName kSubtypeNames[] = {
    {100, "kYMediaTypeRGB565BE"},   {101, "kYMediaTypeRGB565LE"},   {102, "kYMediaTypeRGB555BE"},
    {103, "kYMediaTypeRGB555LE"},   {200, "kYMediaTypeARGB"},       {201, "kYMediaTypeRGBA"},
    {202, "kYMediaTypeRGB24"},      {300, "kYMediaTypeYV12"},       {301, "kYMediaType2VUY"},
    {304, "kYMediaTypeNV12"},       {400, "h264"},                  {401, "kYMediaTypeJPEG"},
    {402, "kYMediaTypeMPG4"},       {403, "kYMediaTypeXVID"},       {404, "kYMediaTypeMSMPEG4V3"},
    {405, "kYMediaTypeCinepak"},    {406, "kYMediaTypeMPEG2Video"}, {407, "kYMediaTypeSVQ3"},
    {409, "kYMediaTypeRFBDiff"},    {410, "kYMediaTypeAVCC"},       {414, "yvs"},
    {416, "progressive"},           {418, "hevc"},                  {1000, "pcm"},
    {1001, "kYMediaTypePCM_U8"},    {1101, "kYMediaTypeMP2"},       {1102, "mp3"},
    {1103, "mp4a"},                 {1104, "kYMediaTypeADTS"},      {1105, "kYMediaTypeQDM2"},
    {1106, "opus"},
};

// Index = attribute number; 12 has no printed name.
constexpr const char* kAttributeNames[] = {
    "kYMediaTypeFrameRate",
    "kYMediaTypeWidth",
    "kYMediaTypeHeight",
    "kYMediaTypeAspectWidth",
    "kYMediaTypeAspectHeight",
    "kYMediaTypeScale",
    "kYMediaTypeYOffset",
    "kYMediaTypeYPitch",
    "kYMediaTypeUOffset",
    "kYMediaTypeUPitch",
    "kYMediaTypeVOffset",
    "kYMediaTypeVPitch",
    nullptr,
    "kYMediaTypeUVPitch",
    "kYMediaTypePitch",
    "kYMediaTypeSize",
    "kYMediaTypeExtraDataAnnexB",
    "kYMediaTypeExtraDataAVCC",
    "kYMediaTypeSampleRate",
    "kYMediaTypeChannels",
    "kYMediaTypeDepthBits",
    "kYMediaTypeBlockAlign",
    "kYMediaTypeAvgBytesPerSec",
    "kYMediaTypeOSTypeInternalDescriptionData",
};

// Readers, setters and the decoder must all box keys the same way, or an attribute stored by one
// would not be found by another.
YSmartPtr<YNumber> keyNumber(int32_t key) {
    return YNumber::numberWithInt(key);
}

}  // namespace

// Starts with major type 0, subtype 0 and an empty dictionary, so the attribute readers already
// work before initWithCoder fills the object.
YMediaType::YMediaType() : m_attributes(YMutableDictionary::dictionary()) {}

YMediaType::YMediaType(int32_t majorType, int32_t subtype)
    : m_majorType(majorType), m_subtype(subtype), m_attributes(YMutableDictionary::dictionary()) {}

// The dictionary is copied, so attributes set on the new type do not show up in the caller's
// dictionary. Null becomes an empty dictionary because the other methods use m_attributes without
// a null check.
YMediaType::YMediaType(int32_t majorType, int32_t subtype, YDictionary* attributes)
    : m_majorType(majorType),
      m_subtype(subtype),
      m_attributes(attributes ? YSmartPtr<YMutableDictionary>(new YMutableDictionary(attributes))
                              : YMutableDictionary::dictionary()) {}

YMediaType::~YMediaType() = default;

YSmartPtr<YMediaType> YMediaType::videoType(int32_t subtype) {
    return YSmartPtr<YMediaType>(new YMediaType(kYMediaMajorTypeVideo, subtype));
}

YSmartPtr<YMediaType> YMediaType::audioType(int32_t subtype) {
    return YSmartPtr<YMediaType>(new YMediaType(kYMediaMajorTypeAudio, subtype));
}

// Built as the mutable subclass because the base has no public setters, then handed out through
// the base pointer.
YSmartPtr<YMediaType> YMediaType::pcmType(int32_t channels, int32_t sampleRate, int32_t depthBits) {
    YSmartPtr<YMutableMediaType> type = YMutableMediaType::audioType(kYMediaTypePCM);
    type->setIntAttribute(kYMediaTypeChannels, channels);
    type->setIntAttribute(kYMediaTypeSampleRate, sampleRate);
    type->setIntAttribute(kYMediaTypeDepthBits, depthBits);
    return type;
}

bool YMediaType::hasAttribute(int32_t key) const {
    return m_attributes->objectForKey(keyNumber(key)) != nullptr;
}

YSmartPtr<YObject> YMediaType::attribute(int32_t key) const {
    return m_attributes->objectForKey(keyNumber(key));
}

// A result of 0 can mean a stored zero or no number at all; call hasAttribute first where the
// difference matters. The same holds for the 64-bit and double readers.
int32_t YMediaType::intAttribute(int32_t key) const {
    YSmartPtr<YNumber> number = m_attributes->numberForKey(keyNumber(key));
    return number ? number->intValue() : 0;
}

int64_t YMediaType::int64Attribute(int32_t key) const {
    YSmartPtr<YNumber> number = m_attributes->numberForKey(keyNumber(key));
    return number ? number->int64Value() : 0;
}

double YMediaType::doubleAttribute(int32_t key) const {
    YSmartPtr<YNumber> number = m_attributes->numberForKey(keyNumber(key));
    return number ? number->doubleValue() : 0;
}

YSmartPtr<YString> YMediaType::stringAttribute(int32_t key) const {
    return yQueryPtr<YString>(attribute(key).get());
}

YSmartPtr<YData> YMediaType::dataAttribute(int32_t key) const {
    return yQueryPtr<YData>(attribute(key).get());
}

const char* YMediaType::subtypeName(int32_t code) {
    for (const CodeName& row : kSubtypeNames)
        if (row.code == code)
            return row.name;
    return nullptr;
}

const char* YMediaType::attributeName(int32_t key) {
    // The range check must come before the table access. Key 12 passes it and still answers null,
    // so callers have to test the result for keys in range too.
    if (key < 0 || key >= static_cast<int32_t>(std::size(kAttributeNames)))
        return nullptr;
    return kAttributeNames[key];
}

// Not an exact mirror of setSubtypeFromFormatCode: RGB565LE answers 0 here, which that method
// refuses, while NV12 and MP4A can be set from a code but answer -1 here. The four-character codes
// hold the first character in the lowest byte, so 0x32315659 reads Y, V, 1, 2.
int32_t YMediaType::formatCode() const {
    switch (m_subtype) {
        case kYMediaTypeRGB565LE:
            return 0;
        case kYMediaTypeYV12:
            return 0x32315659;
        case kYMediaTypeMPG4:
            return 0x3447504D;
        case kYMediaTypeXVID:
            return 0x44495658;
        case kYMediaTypePCM:
            return 1;
        case kYMediaTypeMP3:
            return 85;
        default:
            return -1;
    }
}

int64_t YMediaType::sampleSize() const {
    // Tests presence only; a stored zero passes and makes the products below zero.
    auto has = [this](std::initializer_list<int32_t> keys) {
        for (int32_t key : keys)
            if (!hasAttribute(key))
                return false;
        return true;
    };
    // Two bytes per pixel: 1280 x 720 gives 1843200. Unlike the two cases below, this one does not
    // look at a stored size attribute.
    if (m_majorType == kYMediaMajorTypeVideo && m_subtype == kYMediaTypeRGB565LE) {
        if (!has({kYMediaTypeWidth, kYMediaTypeHeight}))
            return -1;
        return int64Attribute(kYMediaTypeWidth) * int64Attribute(kYMediaTypeHeight) * 2;
    }
    if (m_majorType == kYMediaMajorTypeVideo && m_subtype == kYMediaTypeYV12) {
        // An explicit size wins over the computed one, and then no other attribute is needed.
        if (hasAttribute(kYMediaTypeSize))
            return int64Attribute(kYMediaTypeSize);
        if (!has({kYMediaTypeWidth, kYMediaTypeHeight, kYMediaTypeYOffset, kYMediaTypeUOffset,
                  kYMediaTypeVOffset}))
            return -1;
        // The result is the U offset plus half of it: an offset of 76800 gives 115200. The other
        // four attributes must be present, but their values do not enter the sum.
        int64_t offset = int64Attribute(kYMediaTypeUOffset);
        return offset + offset / 2;
    }
    if (m_majorType == kYMediaMajorTypeAudio && m_subtype == kYMediaTypePCM) {
        if (hasAttribute(kYMediaTypeSize))
            return int64Attribute(kYMediaTypeSize);
        if (!has({kYMediaTypeSampleRate, kYMediaTypeChannels, kYMediaTypeDepthBits}))
            return -1;
        // Depth is turned into whole bytes before multiplying: 44100 Hz, 2 channels and 16 bits
        // give 44100 * 2 * 2 = 176400.
        return int64Attribute(kYMediaTypeSampleRate) * int64Attribute(kYMediaTypeChannels) *
               (int64Attribute(kYMediaTypeDepthBits) / 8);
    }
    return -1;
}

bool YMediaType::isSameFormat(YMediaType* other) const {
    if (!other || other->m_majorType != m_majorType || other->m_subtype != m_subtype)
        return false;
    // Outside pcm the attributes are ignored, so two h264 types with different widths count as the
    // same format.
    if (m_subtype != kYMediaTypePCM)
        return true;
    for (int32_t key : {kYMediaTypeSampleRate, kYMediaTypeChannels, kYMediaTypeDepthBits}) {
        YSmartPtr<YObject> mine = attribute(key);
        // A missing attribute on this side is a mismatch even when the other side lacks it too, so
        // pcm types without a rate, channels or depth do not match.
        if (!mine || !mine->isEqual(other->attribute(key)))
            return false;
    }
    return true;
}

// One-way test: extra attributes on this side are ignored. Pcm with 2 channels at 44100 Hz
// conforms to a pattern that holds only 2 channels, but not the other way round. A pattern without
// attributes accepts any type with the same major type and subtype.
bool YMediaType::conformsTo(YMediaType* pattern) const {
    if (!pattern || pattern->m_majorType != m_majorType || pattern->m_subtype != m_subtype)
        return false;
    YDictionaryIterator it(pattern->m_attributes, kYDictionaryIterateKeys);
    while (YSmartPtr<YObject> key = it.nextObject()) {
        YSmartPtr<YObject> mine = m_attributes->objectForKey(key);
        if (!mine || !mine->isEqual(pattern->m_attributes->objectForKey(key)))
            return false;
    }
    return true;
}

// The strictest comparison: the whole dictionaries are compared, so one extra attribute on either
// side makes the types differ.
bool YMediaType::isEqual(YObject* other) {
    if (other == this)
        return true;
    YMediaType* type = yQuery<YMediaType>(other);
    if (!type || type->m_majorType != m_majorType || type->m_subtype != m_subtype)
        return false;
    return m_attributes->isEqual(type->m_attributes);
}

YSmartPtr<YString> YMediaType::description() {
    YSmartPtr<YMutableString> text = YMutableString::string();
    text->appendUTF8("<");
    if (const char* name = subtypeName(m_subtype))
        text->appendUTF8(name);
    text->appendUTF8(" ");
    // These audio subtypes get a short form: pcm at 44100 Hz with 2 channels and 16 bits prints as
    // <pcm 44100x2x16>. Parts that are absent are skipped, and their other attributes are not
    // printed.
    if (m_subtype == kYMediaTypePCM || m_subtype == kYMediaTypeMP4A || m_subtype == kYMediaTypeOpus) {
        if (hasAttribute(kYMediaTypeSampleRate))
            text->appendUTF8Format("%dx", intAttribute(kYMediaTypeSampleRate));
        if (hasAttribute(kYMediaTypeChannels))
            text->appendUTF8Format("%dx", intAttribute(kYMediaTypeChannels));
        if (hasAttribute(kYMediaTypeDepthBits))
            text->appendUTF8Format("%d", intAttribute(kYMediaTypeDepthBits));
    } else {
        YDictionaryIterator it(m_attributes, kYDictionaryIterateKeys);
        while (YSmartPtr<YObject> key = it.nextObject()) {
            YNumber* number = yQuery<YNumber>(key.get());
            // A key without a printed name, such as 12, still prints its colon and value, so the
            // attribute is not lost from the text.
            if (const char* name = number ? attributeName(number->intValue()) : nullptr)
                text->appendUTF8(name);
            text->appendUTF8(": ");
            YSmartPtr<YObject> value = m_attributes->objectForKey(key);
            text->appendString(value ? value->description().get() : nullptr);
            text->appendUTF8(" ");
        }
    }
    text->appendUTF8(">");
    return text;
}

// The constructor copies the dictionary, so setters called on the copy leave this type's
// attributes as they are.
YSmartPtr<YObject> YMediaType::mutableCopy() {
    return YSmartPtr<YObject>(new YMutableMediaType(m_majorType, m_subtype, m_attributes));
}

YResult YMediaType::encodeWithCoder(MDataEncoder* encoder) {
    Y_RETURN_IF_FAILED(encoder->encodeUInt8(static_cast<uint8_t>(m_majorType), 0));
    Y_RETURN_IF_FAILED(encoder->encodeUInt32(static_cast<uint32_t>(m_subtype), 1));
    // Attributes go into a record of their own because their numbers also start at 0 and would
    // collide with the outer keys 0, 1 and 2.
    YSmartPtr<MDataEncoder> nested = encoder->newEncoder();
    YDictionaryIterator it(m_attributes, kYDictionaryIterateKeys);
    while (YSmartPtr<YObject> key = it.nextObject()) {
        YNumber* number = yQuery<YNumber>(key.get());
        // The attribute number becomes the field key, so a key of another class cannot be written
        // and ends the encoding.
        if (!number)
            return Y_FAIL(kYResultFail);
        Y_RETURN_IF_FAILED(nested->encodeObject(m_attributes->objectForKey(key), number->intValue()));
    }
    // The nested record is attached last. When an attribute fails, the outer encoder already holds
    // fields 0 and 1 but not field 2, so the caller should discard that output.
    return encoder->encodeEncoder(nested, 2);
}

YResult YMediaType::initWithCoder(MDataDecoder* decoder) {
    uint8_t major = 0;
    YResult result = decoder->decodeUInt8(&major, 0, 0);
    if (result < 0)
        return result;
    // The types are stored as soon as they are read. After a later failure the object can hold new
    // types beside its old attributes, so it should not be used then.
    m_majorType = major;
    uint32_t subtype = 0;
    result = decoder->decodeUInt32(&subtype, 1, 0);
    if (result < 0)
        return result;
    m_subtype = static_cast<int32_t>(subtype);
    YSmartPtr<MDataDecoder> nested;
    result = decoder->decodeCoder(&nested, 2, 0);
    if (result < 0)
        return result;
    if (!nested)
        return kYResultFail;  // cut off by the end of the record
    // Fields are collected apart from m_attributes, so a bad field halfway through does not leave
    // a mix of old and new attributes.
    YSmartPtr<YMutableDictionary> decoded = YMutableDictionary::dictionary();
    const uint64_t count = nested->fieldCount();
    for (uint64_t i = 0; i < count; ++i) {
        const int64_t key = nested->keyAtIndex(i);
        // A wider key would be read back through a truncated one, naming another field.
        if (key < INT32_MIN || key > INT32_MAX)
            return kYResultFail;
        YSmartPtr<YObject> value;
        // The index only serves to find the key; the value is then read by that key.
        result = nested->decodeObject(&value, static_cast<int32_t>(key), 0);
        if (result < 0)
            return result;
        // A string field that is not UTF-8 reads as no object: refused like any malformed field.
        if (!value)
            return kYResultFail;
        decoded->setObjectForKey(value, keyNumber(static_cast<int32_t>(key)));
    }
    // The old dictionary is released here, so a raw pointer taken from attributes() before
    // decoding must not be used afterwards.
    m_attributes = YSmartPtr<YMutableDictionary>(new YMutableDictionary(decoded));
    return kYResultOK;
}

// Common end of the public attribute setters. It is protected so that code holding a plain
// YMediaType, which may be shared between threads, cannot change it.
void YMediaType::storeAttribute(int32_t key, YObject* value) {
    m_attributes->setObjectForKey(value, keyNumber(key));
}

YSmartPtr<YMutableMediaType> YMutableMediaType::mediaType(int32_t majorType, int32_t subtype) {
    return YSmartPtr<YMutableMediaType>(new YMutableMediaType(majorType, subtype));
}

YSmartPtr<YMutableMediaType> YMutableMediaType::audioType(int32_t subtype) {
    return mediaType(kYMediaMajorTypeAudio, subtype);
}

YSmartPtr<YMutableMediaType> YMutableMediaType::videoType(int32_t subtype) {
    return mediaType(kYMediaMajorTypeVideo, subtype);
}

// The three numeric setters differ in the kind of number they box; the readers convert, so a value
// set as int can be read through int64Attribute.
void YMutableMediaType::setIntAttribute(int32_t key, int32_t value) {
    storeAttribute(key, YNumber::numberWithInt(value));
}

void YMutableMediaType::setInt64Attribute(int32_t key, int64_t value) {
    storeAttribute(key, YNumber::numberWithInt64(value));
}

void YMutableMediaType::setDoubleAttribute(int32_t key, double value) {
    storeAttribute(key, YNumber::numberWithDouble(value));
}

// Changes the subtype alone: code 85 on a type made by videoType leaves the major type at video.
// Callers choose the matching major type when they create the object.
YResult YMutableMediaType::setSubtypeFromFormatCode(int32_t code) {
    switch (code) {
        case 1:
            m_subtype = kYMediaTypePCM;
            return kYResultOK;
        case 85:
            m_subtype = kYMediaTypeMP3;
            return kYResultOK;
        case 0x3231564E:
            m_subtype = kYMediaTypeNV12;
            return kYResultOK;
        case 0x32315659:
            m_subtype = kYMediaTypeYV12;
            return kYResultOK;
        case 0x3447504D:
            m_subtype = kYMediaTypeMPG4;
            return kYResultOK;
        case 0x4134504D:
            m_subtype = kYMediaTypeMP4A;
            return kYResultOK;
        case 0x44495658:
            m_subtype = kYMediaTypeXVID;
            return kYResultOK;
        default:
            return kYResultFail;
    }
}
