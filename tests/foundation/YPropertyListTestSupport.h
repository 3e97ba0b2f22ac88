#pragma once

// Shared by the property-list reader and writer tests: a canonical text of a value that Python's
// plistlib prints the same way, a runner for one Python program, a temporary directory, and a
// builder of hand-made binary property lists.
#include <gtest/gtest.h>

#include <dirent.h>
#include <unistd.h>

#include <algorithm>
#include <cinttypes>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "foundation/YArray.h"
#include "foundation/YData.h"
#include "foundation/YDate.h"
#include "foundation/YDictionary.h"
#include "foundation/YNumber.h"
#include "foundation/YSet.h"
#include "foundation/YString.h"
#include "tests/support/YTestChildProcess.h"
#include "tests/support/YTestTemporaryDirectory.h"

namespace plisttest {

inline std::string hexOf(const void* bytes, uint64_t length) {
    static const char kDigits[] = "0123456789abcdef";
    const auto* p = static_cast<const uint8_t*>(bytes);
    std::string out;
    for (uint64_t i = 0; i < length; ++i) {
        out += kDigits[p[i] >> 4];
        out += kDigits[p[i] & 15];
    }
    return out;
}

// The canonical text, also printed by kPythonCanonical below:
//   T F             booleans
//   i<decimal>      integers (unsigned 64-bit numbers by their unsigned value)
//   r<16 hex>       reals by the bits of their double value
//   s<hex>          strings by their UTF-8 bytes
//   b<hex>          data
//   d<decimal>      dates in whole microseconds since 2001-01-01
//   [a,b]           arrays in order
//   {k:v,k:v}       dictionaries, entries sorted as texts
//   <a,b>           sets, members sorted as texts
inline std::string canonical(YObject* object) {
    if (!object)
        return "null";
    if (YNumber* number = yQuery<YNumber>(object)) {
        char text[64];
        switch (number->kind()) {
            case YNumberKindBool:
                return number->boolValue() ? "T" : "F";
            case YNumberKindFloat:
            case YNumberKindDouble: {
                const double value = number->doubleValue();
                uint64_t bits;
                memcpy(&bits, &value, sizeof bits);
                snprintf(text, sizeof text, "r%016" PRIx64, bits);
                return text;
            }
            case YNumberKindUInt64:
                snprintf(text, sizeof text, "i%" PRIu64, number->unsignedInt64Value());
                return text;
            default:
                snprintf(text, sizeof text, "i%" PRId64, number->int64Value());
                return text;
        }
    }
    if (YString* string = yQuery<YString>(object)) {
        const char* utf8 = string->UTF8String();
        return utf8 ? "s" + hexOf(utf8, strlen(utf8)) : "s?";
    }
    if (YData* data = yQuery<YData>(object))
        return "b" + hexOf(data->bytes(), data->length());
    if (YDate* date = yQuery<YDate>(object)) {
        char text[64];
        snprintf(text, sizeof text, "d%lld", std::llround(date->timeIntervalSinceReferenceDate() * 1e6));
        return text;
    }
    if (YArray* array = yQuery<YArray>(object)) {
        std::string out = "[";
        for (uint64_t i = 0; i < array->count(); ++i) {
            if (i)
                out += ",";
            out += canonical(array->objectAtIndexNoRetain(i));
        }
        return out + "]";
    }
    std::vector<std::string> parts;
    std::string open;
    std::string close;
    if (YDictionary* dictionary = yQuery<YDictionary>(object)) {
        YDictionaryIterator it(dictionary, kYDictionaryIterateKeys);
        YSmartPtr<YObject> value;
        while (YSmartPtr<YObject> key = it.nextKey(value))
            parts.push_back(canonical(key) + ":" + canonical(value));
        open = "{";
        close = "}";
    } else if (YSet* set = yQuery<YSet>(object)) {
        YSetIterator it(set);
        while (YSmartPtr<YObject> member = it.nextObject())
            parts.push_back(canonical(member));
        open = "<";
        close = ">";
    } else {
        return std::string("?") + object->className();
    }
    std::sort(parts.begin(), parts.end());
    std::string out = open;
    for (size_t i = 0; i < parts.size(); ++i) {
        if (i)
            out += ",";
        out += parts[i];
    }
    return out + close;
}

// Python's side of canonical(): defines canon(value).
inline const char* kPythonCanonical =
    "import sys, struct, datetime, plistlib\n"
    "EPOCH = datetime.datetime(2001, 1, 1)\n"
    "def canon(v):\n"
    "    if isinstance(v, bool): return 'T' if v else 'F'\n"
    "    if isinstance(v, int): return 'i%d' % v\n"
    "    if isinstance(v, float): return 'r' + struct.pack('>d', v).hex()\n"
    "    if isinstance(v, str): return 's' + v.encode('utf-8').hex()\n"
    "    if isinstance(v, bytes): return 'b' + v.hex()\n"
    "    if isinstance(v, datetime.datetime): return 'd%d' % ((v - EPOCH) // "
    "datetime.timedelta(microseconds=1))\n"
    "    if isinstance(v, list): return '[' + ','.join(canon(x) for x in v) + ']'\n"
    "    if isinstance(v, dict): return '{' + ','.join(sorted(canon(k) + ':' + canon(x) for k, x in "
    "v.items())) + '}'\n"
    "    return '?' + type(v).__name__\n";

// Runs python3 with the program on standard input and the arguments; its output lines, or an empty
// vector when python3 is missing or fails.
inline std::vector<std::string> runPython(const std::string& program,
                                          const std::vector<std::string>& arguments) {
    std::vector<std::string> argv = {"/usr/bin/python3", "-c", program};
    argv.insert(argv.end(), arguments.begin(), arguments.end());
    const ytest::ProcessResult run = ytest::runProcess(argv, std::string(), 120);
    if (!run.ran || run.status != 0) {
        for (const std::string& line : ytest::outputLines(run.out + run.err))
            ADD_FAILURE() << "python: " << line;
        return {};
    }
    return ytest::outputLines(run.out);
}

inline bool havePython() {
    return system("python3 -c 'import plistlib' >/dev/null 2>&1") == 0;
}

// A directory under /tmp, removed with its files at the end of the scope.
class TempDir : public ytest::TemporaryDirectory {
public:
    TempDir() : ytest::TemporaryDirectory("yplist") {}
    std::string file(const std::string& name) const { return path(name); }
};

inline bool writeFile(const std::string& path, const void* bytes, uint64_t length) {
    FILE* file = fopen(path.c_str(), "wb");
    if (!file)
        return false;
    const bool ok = fwrite(bytes, 1, length, file) == length;
    return fclose(file) == 0 && ok;
}

inline std::vector<uint8_t> readFile(const std::string& path) {
    std::vector<uint8_t> bytes;
    FILE* file = fopen(path.c_str(), "rb");
    if (!file)
        return bytes;
    uint8_t buffer[65536];
    size_t n;
    while ((n = fread(buffer, 1, sizeof buffer, file)) > 0)
        bytes.insert(bytes.end(), buffer, buffer + n);
    fclose(file);
    return bytes;
}

using Bytes = std::vector<uint8_t>;

inline void appendBigEndian(Bytes& out, uint64_t value, int size) {
    for (int i = size - 1; i >= 0; --i)
        out.push_back(static_cast<uint8_t>(value >> (8 * i)));
}

// A hand-made list: the objects in index order (each its encoded bytes, references already in
// `referenceSize` bytes), then the offset table and the trailer. Fields of the trailer can be
// overridden afterwards through the setters on the finished bytes.
struct PlistBuilder {
    std::vector<Bytes> objects;
    int offsetSize = 1;
    int referenceSize = 1;
    uint64_t top = 0;
    const char* header = "bplist00";

    Bytes build() const {
        Bytes out(header, header + 8);
        std::vector<uint64_t> offsets;
        for (const Bytes& object : objects) {
            offsets.push_back(out.size());
            out.insert(out.end(), object.begin(), object.end());
        }
        const uint64_t tableOffset = out.size();
        for (uint64_t offset : offsets)
            appendBigEndian(out, offset, offsetSize);
        for (int i = 0; i < 6; ++i)
            out.push_back(0);
        out.push_back(static_cast<uint8_t>(offsetSize));
        out.push_back(static_cast<uint8_t>(referenceSize));
        appendBigEndian(out, objects.size(), 8);
        appendBigEndian(out, top, 8);
        appendBigEndian(out, tableOffset, 8);
        return out;
    }
};

// Trailer fields of finished bytes.
inline void setTrailerField(Bytes& bytes, int fieldOffset, uint64_t value, int size) {
    const size_t at = bytes.size() - 32 + fieldOffset;
    for (int i = 0; i < size; ++i)
        bytes[at + i] = static_cast<uint8_t>(value >> (8 * (size - 1 - i)));
}
constexpr int kTrailerOffsetSize = 6;
constexpr int kTrailerReferenceSize = 7;
constexpr int kTrailerObjectCount = 8;
constexpr int kTrailerTopObject = 16;
constexpr int kTrailerTableOffset = 24;

inline uint64_t trailerField(const uint8_t* bytes, uint64_t length, int fieldOffset, int size) {
    uint64_t value = 0;
    for (int i = 0; i < size; ++i)
        value = (value << 8) | bytes[length - 32 + fieldOffset + i];
    return value;
}

}  // namespace plisttest
