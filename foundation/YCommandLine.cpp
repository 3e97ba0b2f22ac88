/*
 * Turns the process's argument vector, in UTF-8 or UTF-16, into string objects kept by one
 * registry-owned instance. Both setArguments overloads run the same template, which picks the
 * conversion by character type, so both encodings follow the same rules.
 */
#include "foundation/YCommandLine.h"

#include "foundation/YArray.h"
#include "foundation/YString.h"

namespace {

YSmartPtr<YString> stringFromText(const char* text) {
    return text ? YString::stringWithUTF8String(text) : nullptr;
}

YSmartPtr<YString> stringFromText(const char16_t* text) {
    return text ? YString::stringWithCharacters(text) : nullptr;
}

template <class Char>
void fill(int32_t count,
          const Char* const* vector,
          YSmartPtr<YString>& programPath,
          YMutableArray* arguments) {
    // The array is emptied in place, not replaced, so a caller already holding it sees the new
    // contents.
    arguments->removeAllObjects();
    if (count < 1 || !vector)
        return;
    programPath = stringFromText(vector[0]);
    for (int32_t i = 1; i < count; ++i) {
        // Skipped texts leave no gap: for app, a, null, b the array holds a and b, with b at index
        // 1.
        if (YSmartPtr<YString> argument = stringFromText(vector[i]))
            arguments->addObject(argument);
    }
}

}  // namespace

YCommandLine::YCommandLine() : m_arguments(YMutableArray::array()) {}

YCommandLine::~YCommandLine() = default;

YSmartPtr<YCommandLine> YCommandLine::sharedCommandLine() {
    YSmartPtr<YClassFactory> factory = YClassFactory::shared();
    return factory->sharedInstanceAs<YCommandLine>(YCommandLine_statics::typeNameVal);
}

YResult YCommandLine::setArguments(int32_t count, const char* const* vector) {
    fill(count, vector, m_programPath, m_arguments);
    return kYResultOK;
}

YResult YCommandLine::setArguments(int32_t count, const char16_t* const* vector) {
    fill(count, vector, m_programPath, m_arguments);
    return kYResultOK;
}

YSmartPtr<YString> YCommandLine::programPath() {
    return m_programPath;
}

YSmartPtr<YMutableArray> YCommandLine::arguments() {
    return m_arguments;
}
