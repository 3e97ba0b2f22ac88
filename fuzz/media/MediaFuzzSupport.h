#pragma once

// Decode, encode, decode, compare for the media model's coded records: an input that decodes is
// written again, and that record must decode too. Strings travel up to their first zero byte, so
// the first rewrite may shorten a name; from the second rewrite on the record must not change.
// Attributes and attachments are written in their dictionary's iteration order, which depends on
// the order the entries went in (a table growth reverses colliding chains), so two rewrites may
// order a record's fields differently: records are compared with each level's fields sorted by key.

#include <cstdint>
#include <cstdlib>
#include <map>
#include <string>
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

// The record's fields by key, each key's occurrences in their order; a nested record the same way
// and a value as it writes alone.
inline std::string fuzzCanonical(MDataDecoder* decoder) {
    std::map<int64_t, std::vector<std::string>> fields;
    for (uint64_t i = 0; i < decoder->fieldCount(); ++i) {
        const int64_t key = decoder->keyAtIndex(i);
        std::vector<std::string>& occurrences = fields[key];
        const auto index = static_cast<uint32_t>(occurrences.size());
        const auto key32 = static_cast<int32_t>(key);
        YSmartPtr<MDataDecoder> nested;
        YSmartPtr<YObject> value;
        if (key != key32) {
            occurrences.push_back("?");
        } else if (decoder->decodeCoder(&nested, key32, index) >= 0 && nested) {
            occurrences.push_back("{" + fuzzCanonical(nested) + "}");
        } else if (decoder->decodeObject(&value, key32, index) >= 0) {
            YSmartPtr<YBinaryEncoder> alone = YBinaryEncoder::encoder();
            if (alone->encodeObject(value, 0) < 0) {
                occurrences.push_back("?");
                continue;
            }
            const char* p = static_cast<const char*>(alone->data()->bytes());
            occurrences.emplace_back(p, p + alone->data()->length());
        } else {
            occurrences.push_back(value ? "null" : "?");
        }
    }
    std::string out;
    for (const auto& [key, occurrences] : fields) {
        out += std::to_string(key) + "=";
        for (const std::string& v : occurrences)
            out += std::to_string(v.size()) + ":" + v;
        out += ";";
    }
    return out;
}

inline std::string fuzzCanonical(const std::vector<uint8_t>& record) {
    YSmartPtr<YBinaryDecoder> decoder = YBinaryDecoder::decoder();
    fuzzCheck(decoder->parse(record.data(), record.size()) >= 0);
    return fuzzCanonical(decoder.get());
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
    fuzzCheck(twice == thrice || fuzzCanonical(twice) == fuzzCanonical(thrice));
}
