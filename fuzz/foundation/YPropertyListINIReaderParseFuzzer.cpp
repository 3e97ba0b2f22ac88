// Reads the input as an INI list; when it reads, writes the dictionary (with LF and with CRLF line
// ends and a header comment), reads each text back and checks that it gives the same entries.
// A failed read must describe itself: a line counted from 1 with its text, or -1 for the whole
// input.
#include <cstdint>
#include <cstdlib>

#include "foundation/YConstantString.h"
#include "foundation/YData.h"
#include "foundation/YDictionary.h"
#include "foundation/YPropertyListINIReader.h"
#include "foundation/YString.h"

namespace {

void check(bool condition) {
    if (!condition)
        abort();
}

bool sameEntries(YDictionary* a, YDictionary* b) {
    if (a->count() != b->count())
        return false;
    YDictionaryIterator it(a, kYDictionaryIterateKeys);
    YSmartPtr<YObject> value;
    while (YSmartPtr<YObject> key = it.nextKey(value)) {
        if (!YObject::isEqualObjects(value, b->objectForKey(key)))
            return false;
    }
    return true;
}

void roundTrip(YDictionary* first, YString* headerComment, bool crlf) {
    YSmartPtr<YData> written =
        YPropertyListINIReader::dataWithPropertyList(first, nullptr, headerComment, nullptr, crlf);
    check(written);
    YPropertyListINIError error;
    YSmartPtr<YMutableDictionary> second = YPropertyListINIReader::propertyListWithData(written, &error);
    check(second);
    check(error.line == -1 && !error.message);
    check(sameEntries(first, second));
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    YSmartPtr<YData> input = YData::dataWithBytes(data, size);
    YPropertyListINIError error;
    YSmartPtr<YMutableDictionary> first = YPropertyListINIReader::propertyListWithData(input, &error);
    if (!first) {
        check(error.line == -1 || (error.line >= 1 && error.message));
        return 0;
    }
    check(error.line == -1 && !error.message);
    roundTrip(first, nullptr, false);
    roundTrip(first, YSTR("exported settings\nsecond line"), true);
    return 0;
}
