/*
 * Supplies the behaviour an object has until its class overrides it: equality by identity, a hash
 * taken from the address, the class name as description, and null for both kinds of copy.
 */
#include "foundation/YObject.h"

#include <cstdint>

#include "foundation/YSmartPtr.h"
#include "foundation/YString.h"

YSmartPtr<YObject> MObject::copy() {
    return object()->copy();
}

YSmartPtr<YObject> MObject::mutableCopy() {
    return object()->mutableCopy();
}

void* YObject::queryClass(const char* typeName) {
    if (typeName == YObject::typeNameVal || typeName == MObject::typeNameVal)
        return this;
    return nullptr;
}

bool YObject::isEqual(YObject* other) {
    return other == this;
}

uint64_t YObject::hash() {
    return static_cast<uint64_t>(reinterpret_cast<uintptr_t>(this));
}

YSmartPtr<YString> YObject::description() {
    return YString::stringWithUTF8String(className());
}

YSmartPtr<YObject> YObject::copy() {
    return nullptr;
}

YSmartPtr<YObject> YObject::mutableCopy() {
    return nullptr;
}

bool YObject::isEqualObjects(YObject* a, YObject* b) {
    // At least one side is null here, so the comparison holds only when both are.
    if (!a || !b)
        return a == b;
    return a->isEqual(b);
}
