#pragma once

#include <cstdint>

#include "foundation/YDictionary.h"
#include "foundation/YInherits.h"
#include "foundation/YResult.h"
#include "foundation/YSmartPtr.h"
#include "modules/BinaryCoder/MDataCoding.h"

class YDictionary;
class YMediaSampleBuffer;
class YMediaType;
class YMutableDictionary;
class YString;

// Sample flag bits.
enum : uint64_t {
    kYMediaSampleHasTime = 8,     // the sample has a time
    kYMediaSampleSendsTime = 16,  // the time travels in the coded record even without bit 8
};

// One unit of media between stages: a media type, a time in seconds (-1 when it has none), a flag
// word, named attachments and a byte buffer. Built by one stage and only read after it is handed
// on; YMutableMediaSample is changed only while it is built or decoded.
//
// Coded record (tagged binary coding; the type travels separately):
//   key 0  u32     flags (low 32 bits)
//   key 1  f64     time, present when flag 8 or 16 is set
//   key 3  bytes   the buffer's bytes
//   key 4  record  attachments, when the sample has a dictionary: key 2k the k-th name (string),
//                  key 2k + 1 its object (by its kind)
Y_STATICS(YMediaSample);
Y_STATICS(YMutableMediaSample);

class YMediaSample : public YInheritsImplements1<YObject, MDataCoding, YMediaSample_statics::typeNameVal> {
public:
    ~YMediaSample() override;

    YMediaSample(const YMediaSample&) = delete;
    YMediaSample& operator=(const YMediaSample&) = delete;

    // Flag 8 is added when time >= 0; the attachments are stored as a mutable copy.
    static YSmartPtr<YMediaSample> sampleWithBuffer(YMediaType* type,
                                                    YMediaSampleBuffer* buffer,
                                                    uint64_t flags,
                                                    YDictionary* attachments,
                                                    double time);
    // The same over a new plain buffer holding a copy of the bytes.
    static YSmartPtr<YMediaSample> sampleWithBytes(YMediaType* type,
                                                   const void* bytes,
                                                   uint64_t length,
                                                   uint64_t flags,
                                                   YDictionary* attachments,
                                                   double time);

    YMediaType* mediaType() const { return m_mediaType.get(); }
    uint64_t flags() const { return m_flags; }
    YMediaSampleBuffer* buffer() const { return m_buffer.get(); }
    // The time when flag 8 is set, else -1.
    double time() const;
    YSmartPtr<YMutableDictionary> attachments() const { return m_attachments; }
    // The attachment of that name, or null.
    YSmartPtr<YObject> attachment(YString* name) const;

    // A YMutableSample with the same type, time and flags and a copy of the bytes; no attachments.
    YSmartPtr<YObject> mutableCopy() override;
    YSmartPtr<YString> description() override;

    [[nodiscard]] YResult encodeWithCoder(MDataEncoder* encoder) override;
    // -9 for a missing key 0 or 3, -1 for an attachment coded as a nested record. Fields read
    // before a failure keep their new values.
    [[nodiscard]] YResult initWithCoder(MDataDecoder* decoder) override;

protected:
    YMediaSample(YMediaType* type, YMediaSampleBuffer* buffer, uint64_t flags, double time);

    YSmartPtr<YMediaType> m_mediaType;
    double m_time = -1;
    uint64_t m_flags = 0;
    YSmartPtr<YMutableDictionary> m_attachments;
    YSmartPtr<YMediaSampleBuffer> m_buffer;
};

class YMutableMediaSample final
    : public YInherits<YMediaSample, YMutableMediaSample_statics::typeNameVal> {
public:
    // No type, time -1, flags 0, over the buffer (a new growable one when null).
    YMutableMediaSample();
    explicit YMutableMediaSample(YMediaSampleBuffer* buffer);

    // Flag 8 set when time >= 0 and cleared otherwise.
    static YSmartPtr<YMutableMediaSample> sampleWithType(YMediaType* type,
                                                         YMediaSampleBuffer* buffer,
                                                         uint64_t flags,
                                                         double time);

    void setMediaType(YMediaType* type);
    void setFlags(uint64_t flags) { m_flags = flags; }
    // Sets flag 8 when time >= 0, clears it otherwise.
    void setTime(double time);
    void setLength(uint64_t length);
    void setAttachment(YObject* object, YString* name);

    YSmartPtr<YString> description() override;
};
