#pragma once

#include <QString>

#include "foundation/YSmartPtr.h"

class YString;

// Texts between the framework and Qt, unit for unit (both are UTF-16).

// A null string gives an empty QString.
QString toQString(YString* string);
YSmartPtr<YString> toYString(const QString& string);
