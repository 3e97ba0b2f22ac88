#pragma once

#include <type_traits>

#include "foundation/YObject.h"

// Answers for interface I and every interface it extends (its YParentInterface chain).
template <class I>
void* yInterfaceQuery(I* self, const char* typeName) {
    if (typeName == I::typeNameVal)
        return self;
    if constexpr (!std::is_void_v<typename I::YParentInterface> &&
                  !std::is_same_v<typename I::YParentInterface, MObject>)
        return yInterfaceQuery<typename I::YParentInterface>(self, typeName);
    return nullptr;
}

// Declares an interface's type name and the interface it extends (MObject when none).
#define Y_INTERFACE(Name, Parent)                    \
    static constexpr char typeNameVal[] = #Name;     \
    using YParentInterface = Parent

// The statics record of a class: holds its one type-name string. Declared before the class so the
// class can name it in its base-class list:
//     Y_STATICS(YFoo);
//     class YFoo : public YInherits<YObject, YFoo_statics::typeNameVal> { ... };
#define Y_STATICS(Name)                              \
    struct Name##_statics {                          \
        static constexpr char typeNameVal[] = #Name; \
    }

// Base templates of every class: one base class, then none, one or two interfaces, and the address
// of the class's type-name string. They supply className and queryClass; the default description
// (from YObject) gives the class name.
//
// Type query order: the class's own name, then the base chain up to YObject, then each interface
// in declaration order (for its own name or any interface it extends), else null.
template <class Base, const char* TypeName>
class YInherits : public Base {
public:
    static constexpr const char* typeNameVal = TypeName;
    using Base::Base;
    const char* className() const override { return TypeName; }
    void* queryClass(const char* typeName) override {
        if (typeName == TypeName)
            return this;
        return Base::queryClass(typeName);
    }
};

template <class Base, class I1, const char* TypeName>
class YInheritsImplements1 : public Base, public I1 {
public:
    // The object's own reference operations win over the interfaces' forwarding ones.
    using Base::retain;
    using Base::release;
    using Base::retainCount;
    using Base::copy;
    using Base::mutableCopy;
    static constexpr const char* typeNameVal = TypeName;
    using Base::Base;
    const char* className() const override { return TypeName; }
    YObject* object() override { return static_cast<Base*>(this)->Base::object(); }
    void* queryClass(const char* typeName) override {
        if (typeName == TypeName)
            return this;
        if (void* p = Base::queryClass(typeName))
            return p;
        return yInterfaceQuery<I1>(static_cast<I1*>(this), typeName);
    }
    void deleteThis() override { Base::deleteThis(); }
};

template <class Base, class I1, class I2, const char* TypeName>
class YInheritsImplements2 : public Base, public I1, public I2 {
public:
    // The object's own reference operations win over the interfaces' forwarding ones.
    using Base::retain;
    using Base::release;
    using Base::retainCount;
    using Base::copy;
    using Base::mutableCopy;
    static constexpr const char* typeNameVal = TypeName;
    using Base::Base;
    const char* className() const override { return TypeName; }
    YObject* object() override { return static_cast<Base*>(this)->Base::object(); }
    void* queryClass(const char* typeName) override {
        if (typeName == TypeName)
            return this;
        if (void* p = Base::queryClass(typeName))
            return p;
        if (void* p = yInterfaceQuery<I1>(static_cast<I1*>(this), typeName))
            return p;
        return yInterfaceQuery<I2>(static_cast<I2*>(this), typeName);
    }
    void deleteThis() override { Base::deleteThis(); }
};
