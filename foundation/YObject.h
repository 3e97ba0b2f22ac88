#pragma once

#include <atomic>
#include <cstddef>
#include <cstdint>
#include <type_traits>

#include "foundation/YAssert.h"
#include "foundation/YMemory.h"

class YObject;
class YString;
template <class T>
class YSmartPtr;

// Declares the one type-name string of a class or interface. Its address, never its text, is the
// type's identity: className answers it and queryClass compares against it.
#define Y_TYPE_NAME(Name) static constexpr char typeNameVal[] = #Name

// Root of every interface. Interfaces carry no state; the object behind one holds the count.
// Virtual slots: 0/1 destructor pair, 2 className, 3 object, 4 queryClass, 5 deleteThis.
class MObject {
public:
    static constexpr char typeNameVal[] = "MObject";
    using YParentInterface = void;

    virtual ~MObject() = default;
    virtual const char* className() const = 0;
    virtual YObject* object() = 0;
    virtual void* queryClass(const char* typeName) = 0;
    // Runs when the last reference goes. The default destroys and frees the whole object; only
    // pooled objects override it.
    virtual void deleteThis() { delete this; }

    // Reference operations through the carrying object.
    void retain();
    void release();
    YSmartPtr<YObject> copy();
    YSmartPtr<YObject> mutableCopy();
    int32_t retainCount();

protected:
    MObject() = default;
    MObject(const MObject&) = delete;
    MObject& operator=(const MObject&) = delete;
};

// Root class of the framework: the virtual table plus an atomic reference count that starts at 0.
// Slots 6..10: isEqual, hash, description, copy, mutableCopy; a class's own operations follow.
// Objects are not copyable: copying is copy() / mutableCopy().
class YObject : public MObject {
public:
    static constexpr char typeNameVal[] = "YObject";

    YObject() = default;
    ~YObject() override = default;

    // Instances live in yMalloc'd blocks; the deleting destructor ends in yFree. Declared here and
    // not on MObject so that a class with interfaces finds exactly one operator delete.
    static void* operator new(size_t size) { return yMalloc(size); }
    static void operator delete(void* block) { yFree(block); }

    const char* className() const override { return typeNameVal; }
    YObject* object() override { return this; }
    void* queryClass(const char* typeName) override;

    virtual bool isEqual(YObject* other);
    virtual uint64_t hash();
    virtual YSmartPtr<YString> description();
    virtual YSmartPtr<YObject> copy();
    virtual YSmartPtr<YObject> mutableCopy();

    // Safe on any thread; the thread whose release takes the count from 1 to 0 runs deleteThis.
    // Debug builds trap a release without a matching retain and a retain or release while the
    // object is being destroyed.
    void retain() {
        [[maybe_unused]] const int32_t before = m_refCount.fetch_add(1, std::memory_order_seq_cst);
        Y_ASSERT(before >= 0);
    }
    void release() {
        const int32_t before = m_refCount.fetch_sub(1, std::memory_order_seq_cst);
        Y_ASSERT(before > 0);
        if (before == 1)
            deleteThis();
    }
    int32_t retainCount() const { return m_refCount.load(std::memory_order_seq_cst); }
    // The first reference to an object that only the calling thread can know of: made just now and
    // not yet handed to anybody, its count still 0. A plain store instead of the atomic increment;
    // whatever later hands the object to another thread orders the store as it orders the
    // object's other fields. YSmartPtr::adopt takes it.
    void adoptFirstReference() {
        Y_ASSERT(m_refCount.load(std::memory_order_relaxed) == 0);
        m_refCount.store(1, std::memory_order_relaxed);
    }

    // Null-safe equality: both null is true, exactly one null is false, else a->isEqual(b).
    static bool isEqualObjects(YObject* a, YObject* b);

    // Marks the object as being destroyed (debug builds) and deletes it. A class that overrides
    // deleteThis to put the deletion off deletes with `delete this` and is not marked.
    void deleteThis() override {
#ifndef NDEBUG
        m_refCount.store(kDestroyingCount, std::memory_order_seq_cst);
#endif
        delete this;
    }

private:
    // The count while the object is destroyed: far below zero, so a retain or release from a
    // destructor trips the checks above.
    static constexpr int32_t kDestroyingCount = INT32_MIN / 2;

    std::atomic<int32_t> m_refCount{0};
};

inline void MObject::retain() {
    object()->retain();
}

inline void MObject::release() {
    object()->release();
}

inline int32_t MObject::retainCount() {
    return object()->retainCount();
}

// Typed type query: the part of obj that is of type T, or null. Works for classes and interfaces.
template <class T, class U>
T* yQuery(U* obj) {
    if (!obj)
        return nullptr;
    return static_cast<T*>(obj->queryClass(T::typeNameVal));
}
