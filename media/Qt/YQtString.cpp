/*
 * Copies UTF-16 text between QString and the framework's strings, passing explicit lengths so that
 * embedded zero units survive.
 */
#include "media/Qt/YQtString.h"

#include "foundation/YMutableString.h"
#include "foundation/YString.h"

QString toQString(YString* string) {
    if (!string || string->length() == 0)
        return QString();
    // QString copies the units, so the result does not depend on the source string staying alive.
    return QString(reinterpret_cast<const QChar*>(string->characters()), static_cast<int>(string->length()));
}

YSmartPtr<YString> toYString(const QString& string) {
    YSmartPtr<YMutableString> result = YMutableString::string();
    result->appendCharacters(reinterpret_cast<const char16_t*>(string.utf16()), static_cast<uint64_t>(string.size()));
    return result;
}
