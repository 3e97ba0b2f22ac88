// Parses the input as a record. When it parses, every field is read by its kind and written again
// under its key; that record must parse to the same keys and values. Nested records are followed
// down to the decoder's depth limit.
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <vector>

#include "foundation/YData.h"
#include "foundation/YNumber.h"
#include "foundation/YString.h"
#include "modules/BinaryCoder/YBinaryDecoder.h"
#include "modules/BinaryCoder/YBinaryEncoder.h"

namespace {

void check(bool condition) {
    if (!condition)
        abort();
}

// Copies every field of decoder into encoder, in record order. Answers false when a field cannot
// be read back (a nested record that does not parse or is too deep, a field cut off by the end).
bool copyRecord(MDataDecoder* decoder, MDataEncoder* encoder) {
    const uint64_t count = decoder->fieldCount();
    std::vector<uint32_t> seen;
    for (uint64_t i = 0; i < count; ++i) {
        const int64_t key64 = decoder->keyAtIndex(i);
        // Keys outside the encoder's range cannot be written again.
        if (key64 < INT32_MIN || key64 > INT32_MAX)
            return false;
        const int32_t key = static_cast<int32_t>(key64);
        uint32_t index = 0;
        for (uint64_t j = 0; j < i; ++j)
            if (decoder->keyAtIndex(j) == key64)
                ++index;
        uint64_t u = 0;
        double d = 0;
        YSmartPtr<YData> data;
        YSmartPtr<YString> string;
        YSmartPtr<YObject> object;
        YSmartPtr<MDataDecoder> nested;
        if (decoder->decodeUInt64(&u, key, index) == kYResultOK) {
            int64_t s = 0;
            check(decoder->decodeInt64(&s, key, index) == kYResultOK);
            // Written back signed: the exact varint the field held.
            check(encoder->encodeInt64(s, key) == kYResultOK);
        } else if (decoder->decodeDouble(&d, key, index) == kYResultOK) {
            check(decoder->decodeObject(&object, key, index) == kYResultOK);
            YNumber* number = yQuery<YNumber>(object.get());
            check(number != nullptr);
            check(encoder->encodeNumber(number, key) == kYResultOK);
        } else if (decoder->decodeData(&data, key, index) == kYResultOK) {
            // A field cut off by the end of the record gives no data: it cannot be written again.
            if (!data)
                return false;
            check(encoder->encodeObject(data, key) == kYResultOK);
        } else if (decoder->decodeString(&string, key, index) == kYResultOK) {
            // Text that is not UTF-8 has no string; one without a UTF-8 form cannot be written.
            if (!string || !YString::UTF8String(string))
                return false;
            check(encoder->encodeString(string, key) == kYResultOK);
        } else if (decoder->decodeObject(&object, key, index) == kYResultFail) {
            // A nested record: followed unless it does not parse or lies too deep.
            if (decoder->decodeCoder(&nested, key, index) < 0 || !nested)
                return false;
            YSmartPtr<MDataEncoder> child = encoder->newEncoder();
            if (!copyRecord(nested, child))
                return false;
            check(encoder->encodeEncoder(child, key) == kYResultOK);
        } else {
            // The only kind left is null.
            check(decoder->decodeObject(&object, key, index) == kYResultNotFound);
            check(encoder->encodeObject(nullptr, key) == kYResultOK);
        }
    }
    return true;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    // An exact-size copy, so that the sanitizer sees a read past the end also under the replay
    // driver, whose buffer may have spare capacity.
    std::unique_ptr<uint8_t[]> bytes = std::make_unique<uint8_t[]>(size ? size : 1);
    if (size)
        memcpy(bytes.get(), data, size);

    YSmartPtr<YBinaryDecoder> decoder = YBinaryDecoder::decoder();
    if (decoder->parse(bytes.get(), size) < 0) {
        check(decoder->fieldCount() == 0);
        return 0;
    }
    YSmartPtr<YBinaryEncoder> encoder = YBinaryEncoder::encoder();
    if (!copyRecord(decoder, encoder))
        return 0;

    YMutableData* written = encoder->data();
    std::vector<uint8_t> first(static_cast<const uint8_t*>(written->bytes()),
                               static_cast<const uint8_t*>(written->bytes()) + written->length());
    YSmartPtr<YBinaryDecoder> again = YBinaryDecoder::decoder();
    check(again->parse(first.data(), first.size()) == kYResultOK);
    check(again->fieldCount() == decoder->fieldCount());
    for (uint64_t i = 0; i < decoder->fieldCount(); ++i)
        check(again->keyAtIndex(i) == decoder->keyAtIndex(i));

    // Written once more from the second reading: the bytes must not change.
    YSmartPtr<YBinaryEncoder> encoder2 = YBinaryEncoder::encoder();
    check(copyRecord(again, encoder2));
    YMutableData* written2 = encoder2->data();
    check(written2->length() == first.size());
    check(first.empty() || memcmp(written2->bytes(), first.data(), first.size()) == 0);
    return 0;
}
