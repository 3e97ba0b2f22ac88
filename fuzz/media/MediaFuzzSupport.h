#pragma once

// Decode, encode, decode, compare for the media model's coded records: an input that decodes is
// written again, and that record must decode too. Strings travel up to their first zero byte, so
// the first rewrite may shorten a name (and with it move an attachment in dictionary order); from
// the second rewrite on the bytes must not change.

#include <cstdint>
#include <cstdlib>
#include <vector>

#include "foundation/YData.h"
#include "foundation/YSmartPtr.h"
#include "modules/BinaryCoder/YBinaryDecoder.h"
#include "modules/BinaryCoder/YBinaryEncoder.h"

inline void fuzzCheck(bool condition) {
    if (!condition)
        abort();
}

inline bool fuzzEncode(MDataCoding* object, std::vector<uint8_t>* out) {
    YSmartPtr<YBinaryEncoder> encoder = YBinaryEncoder::encoder();
    if (object->encodeWithCoder(encoder) < 0)
        return false;
    const uint8_t* p = static_cast<const uint8_t*>(encoder->data()->bytes());
    out->assign(p, p + encoder->data()->length());
    return true;
}

inline YResult fuzzDecode(MDataCoding* object, const uint8_t* data, size_t size) {
    YSmartPtr<YBinaryDecoder> decoder = YBinaryDecoder::decoder();
    YResult result = decoder->parse(data, size);
    return result < 0 ? result : object->initWithCoder(decoder);
}

// make: a new empty object of the class under test.
template <class T, class Make>
void fuzzRoundTrip(const uint8_t* data, size_t size, Make make) {
    YSmartPtr<T> first = make();
    if (fuzzDecode(first, data, size) < 0)
        return;
    std::vector<uint8_t> once;
    // Some decoded objects cannot be written (a window list of no windows); that is a refusal.
    if (!fuzzEncode(first, &once))
        return;
    YSmartPtr<T> second = make();
    fuzzCheck(fuzzDecode(second, once.data(), once.size()) >= 0);
    std::vector<uint8_t> twice;
    fuzzCheck(fuzzEncode(second, &twice));
    YSmartPtr<T> third = make();
    fuzzCheck(fuzzDecode(third, twice.data(), twice.size()) >= 0);
    std::vector<uint8_t> thrice;
    fuzzCheck(fuzzEncode(third, &thrice));
    fuzzCheck(twice == thrice);
}
