#pragma once

#include <cstdint>

#include "foundation/YDictionary.h"
#include "foundation/YInherits.h"
#include "foundation/YResult.h"
#include "foundation/YSmartPtr.h"
#include "modules/BinaryCoder/MDataCoding.h"

class YData;
class YDictionary;
class YMutableDictionary;
class YString;

enum YMediaMajorType : int32_t {
    kYMediaMajorTypeNone = 0,
    kYMediaMajorTypeAudio = 1,
    kYMediaMajorTypeVideo = 2,
};

enum YMediaSubtype : int32_t {
    kYMediaTypeRGB565BE = 100,
    kYMediaTypeRGB565LE = 101,
    kYMediaTypeRGB555BE = 102,
    kYMediaTypeRGB555LE = 103,
    kYMediaTypeARGB = 200,
    kYMediaTypeRGBA = 201,
    kYMediaTypeRGB24 = 202,
    kYMediaTypeYV12 = 300,
    kYMediaType2VUY = 301,
    kYMediaTypeSemiPlanar302 = 302,
    kYMediaTypeSemiPlanar303 = 303,
    kYMediaTypeNV12 = 304,
    kYMediaTypeH264 = 400,
    kYMediaTypeJPEG = 401,
    kYMediaTypeMPG4 = 402,
    kYMediaTypeXVID = 403,
    kYMediaTypeMSMPEG4V3 = 404,
    kYMediaTypeCinepak = 405,
    kYMediaTypeMPEG2Video = 406,
    kYMediaTypeSVQ3 = 407,
    kYMediaTypeRFBDiff = 409,
    kYMediaTypeAVCC = 410,
    kYMediaTypeYVS = 414,
    kYMediaTypeProgressive = 416,
    kYMediaTypeHEVC = 418,
    kYMediaTypePCM = 1000,
    kYMediaTypePCM_U8 = 1001,
    kYMediaTypeMP2 = 1101,
    kYMediaTypeMP3 = 1102,
    kYMediaTypeMP4A = 1103,
    kYMediaTypeADTS = 1104,
    kYMediaTypeQDM2 = 1105,
    kYMediaTypeOpus = 1106,
};

enum YMediaTypeAttribute : int32_t {
    kYMediaTypeFrameRate = 0,
    kYMediaTypeWidth = 1,
    kYMediaTypeHeight = 2,
    kYMediaTypeAspectWidth = 3,
    kYMediaTypeAspectHeight = 4,
    kYMediaTypeScale = 5,
    kYMediaTypeYOffset = 6,
    kYMediaTypeYPitch = 7,
    kYMediaTypeUOffset = 8,
    kYMediaTypeUPitch = 9,
    kYMediaTypeVOffset = 10,
    kYMediaTypeVPitch = 11,
    kYMediaTypeUVOffset = 12,
    kYMediaTypeUVPitch = 13,
    kYMediaTypePitch = 14,
    kYMediaTypeSize = 15,
    kYMediaTypeExtraDataAnnexB = 16,
    kYMediaTypeExtraDataAVCC = 17,
    kYMediaTypeSampleRate = 18,
    kYMediaTypeChannels = 19,
    kYMediaTypeDepthBits = 20,
    kYMediaTypeBlockAlign = 21,
    kYMediaTypeAvgBytesPerSec = 22,
    kYMediaTypeOSTypeInternalDescriptionData = 23,
};

// The format of a stream of media samples: major type, subtype and numbered attributes (key: a
// YNumber holding the attribute number; value: a YNumber, YData or YString). Immutable once built;
// YMutableMediaType adds the setters and is changed only by the thread that builds it. Shared
// between threads by reference.
//
// Coded record (tagged binary coding):
//   key 0  u8      major type
//   key 1  u32     subtype
//   key 2  record  one field per attribute: the attribute number as key, the value by its kind
// Integers decode as 64-bit numbers; the readers accept any number kind.
Y_STATICS(YMediaType);
Y_STATICS(YMutableMediaType);

class YMediaType : public YInheritsImplements1<YObject, MDataCoding, YMediaType_statics::typeNameVal> {
public:
    YMediaType();
    YMediaType(int32_t majorType, int32_t subtype);
    // A mutable copy of attributes (an empty dictionary when null).
    YMediaType(int32_t majorType, int32_t subtype, YDictionary* attributes);
    ~YMediaType() override;

    YMediaType(const YMediaType&) = delete;
    YMediaType& operator=(const YMediaType&) = delete;

    static YSmartPtr<YMediaType> videoType(int32_t subtype);
    static YSmartPtr<YMediaType> audioType(int32_t subtype);
    // pcm with channels, sample rate and depth set as int32.
    static YSmartPtr<YMediaType> pcmType(int32_t channels, int32_t sampleRate, int32_t depthBits);

    int32_t majorType() const { return m_majorType; }
    int32_t subtype() const { return m_subtype; }
    // The attribute dictionary itself (never null); callers do not change it.
    YMutableDictionary* attributes() const { return m_attributes.get(); }

    bool hasAttribute(int32_t key) const;
    YSmartPtr<YObject> attribute(int32_t key) const;
    // The value when it is a number, else 0.
    int32_t intAttribute(int32_t key) const;
    int64_t int64Attribute(int32_t key) const;
    double doubleAttribute(int32_t key) const;
    // The value when it is of that class, else null.
    YSmartPtr<YString> stringAttribute(int32_t key) const;
    YSmartPtr<YData> dataAttribute(int32_t key) const;

    // Printed names; null for numbers without one.
    static const char* subtypeName(int32_t code);
    static const char* attributeName(int32_t key);

    // The foreign four-character (or wave) code of the subtype, -1 when it has none.
    int32_t formatCode() const;
    // Bytes of one frame (video 101 and 300) or of one second (pcm); -1 when not computable.
    int64_t sampleSize() const;
    // Same major type and subtype; for pcm also the same rate, channels and depth.
    bool isSameFormat(YMediaType* other) const;
    // Same major type and subtype, and every attribute of the pattern present here with an equal
    // value.
    bool conformsTo(YMediaType* pattern) const;

    bool isEqual(YObject* other) override;
    YSmartPtr<YString> description() override;
    // A YMutableMediaType with the same types and a mutable copy of the attributes.
    YSmartPtr<YObject> mutableCopy() override;

    // Stops at the first failing write and answers its code.
    [[nodiscard]] YResult encodeWithCoder(MDataEncoder* encoder) override;
    // -9 when key 0, 1 or 2 is missing or of another kind, -1 for an attribute that is a nested
    // record, a string that is not UTF-8 or a key that does not fit 32 bits. Fields read before a failure keep their values; the
    // attributes are replaced only on success.
    [[nodiscard]] YResult initWithCoder(MDataDecoder* decoder) override;

protected:
    void storeAttribute(int32_t key, YObject* value);

    int32_t m_majorType = 0;
    int32_t m_subtype = 0;
    YSmartPtr<YMutableDictionary> m_attributes;
};

class YMutableMediaType : public YInherits<YMediaType, YMutableMediaType_statics::typeNameVal> {
public:
    YMutableMediaType() = default;
    YMutableMediaType(int32_t majorType, int32_t subtype) : YInherits(majorType, subtype) {}
    YMutableMediaType(int32_t majorType, int32_t subtype, YDictionary* attributes)
        : YInherits(majorType, subtype, attributes) {}

    static YSmartPtr<YMutableMediaType> mediaType(int32_t majorType, int32_t subtype);
    static YSmartPtr<YMutableMediaType> audioType(int32_t subtype);
    static YSmartPtr<YMutableMediaType> videoType(int32_t subtype);

    void setSubtype(int32_t code) { m_subtype = code; }
    void setIntAttribute(int32_t key, int32_t value);
    void setInt64Attribute(int32_t key, int64_t value);
    void setDoubleAttribute(int32_t key, double value);
    void setAttribute(int32_t key, YObject* value) { storeAttribute(key, value); }
    // 0, or -1 without a change for a code that maps to no subtype.
    [[nodiscard]] YResult setSubtypeFromFormatCode(int32_t code);
};
