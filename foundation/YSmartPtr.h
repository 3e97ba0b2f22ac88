#pragma once

#include <cstddef>
#include <type_traits>
#include <utility>

#include "foundation/YObject.h"

// Holding pointer: one reference to the object behind the pointer (for an interface type through
// object()). New objects have count 0, so wrapping one in a YSmartPtr gives it count 1.
template <class T>
class YSmartPtr {
public:
    YSmartPtr() = default;
    YSmartPtr(std::nullptr_t) {}
    YSmartPtr(T* p) : m_ptr(p) { retainPtr(m_ptr); }
    YSmartPtr(const YSmartPtr& other) : m_ptr(other.m_ptr) { retainPtr(m_ptr); }
    YSmartPtr(YSmartPtr&& other) noexcept : m_ptr(other.m_ptr) { other.m_ptr = nullptr; }
    template <class U, class = std::enable_if_t<std::is_convertible_v<U*, T*>>>
    YSmartPtr(const YSmartPtr<U>& other) : m_ptr(other.get()) {
        retainPtr(m_ptr);
    }
    template <class U, class = std::enable_if_t<std::is_convertible_v<U*, T*>>>
    YSmartPtr(YSmartPtr<U>&& other) noexcept : m_ptr(other.detach()) {}
    ~YSmartPtr() { releasePtr(m_ptr); }

    // Holds an object a factory has just made and handed to nobody yet (count 0, known to this
    // thread alone), taking its first reference without an atomic operation.
    static YSmartPtr adopt(T* fresh) {
        YSmartPtr held;
        held.m_ptr = fresh;
        if (fresh) {
            if constexpr (std::is_base_of_v<YObject, T>)
                static_cast<YObject*>(fresh)->adoptFirstReference();
            else
                static_cast<MObject*>(fresh)->object()->adoptFirstReference();
        }
        return held;
    }

    // Retains the new object first, then releases the old one: assigning the held object is safe.
    YSmartPtr& operator=(T* p) {
        retainPtr(p);
        T* old = m_ptr;
        m_ptr = p;
        releasePtr(old);
        return *this;
    }
    YSmartPtr& operator=(const YSmartPtr& other) { return *this = other.m_ptr; }
    YSmartPtr& operator=(YSmartPtr&& other) noexcept {
        if (this != &other) {
            T* old = m_ptr;
            m_ptr = other.m_ptr;
            other.m_ptr = nullptr;
            releasePtr(old);
        }
        return *this;
    }
    template <class U, class = std::enable_if_t<std::is_convertible_v<U*, T*>>>
    YSmartPtr& operator=(const YSmartPtr<U>& other) {
        return *this = static_cast<T*>(other.get());
    }
    // Takes other's reference over, as the converting move constructor does: no retain, no release
    // of the object moved.
    template <class U, class = std::enable_if_t<std::is_convertible_v<U*, T*>>>
    YSmartPtr& operator=(YSmartPtr<U>&& other) noexcept {
        T* old = m_ptr;
        m_ptr = other.detach();
        releasePtr(old);
        return *this;
    }
    YSmartPtr& operator=(std::nullptr_t) {
        reset();
        return *this;
    }

    void reset() {
        T* old = m_ptr;
        m_ptr = nullptr;
        releasePtr(old);
    }

    // Hands the reference to the caller, who must release it.
    [[nodiscard]] T* detach() {
        T* p = m_ptr;
        m_ptr = nullptr;
        return p;
    }

    T* get() const { return m_ptr; }
    T* operator->() const { return m_ptr; }
    T& operator*() const { return *m_ptr; }
    explicit operator bool() const { return m_ptr != nullptr; }
    operator T*() const { return m_ptr; }

private:
    static void retainPtr(T* p) {
        if (!p)
            return;
        if constexpr (std::is_base_of_v<YObject, T>)
            static_cast<YObject*>(p)->retain();
        else
            static_cast<MObject*>(p)->object()->retain();
    }
    static void releasePtr(T* p) {
        if (!p)
            return;
        if constexpr (std::is_base_of_v<YObject, T>)
            static_cast<YObject*>(p)->release();
        else
            static_cast<MObject*>(p)->object()->release();
    }

    T* m_ptr = nullptr;
};

// A new reference to the part of obj that is of type T, or null.
template <class T, class U>
YSmartPtr<T> yQueryPtr(U* obj) {
    return YSmartPtr<T>(yQuery<T>(obj));
}
