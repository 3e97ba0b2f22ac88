#pragma once

#include <cstdint>
#include <tuple>
#include <type_traits>
#include <utility>

#include "foundation/YInherits.h"
#include "foundation/YObject.h"
#include "foundation/YResult.h"
#include "foundation/YSmartPtr.h"

// Selectors: small reference-counted objects that stand for one call of a target's member
// function. They are how work and callbacks move around the system (threads, run loops, timers,
// notifications, delegate lists).
//
// Ownership and lifetime:
// - A selector does NOT hold its target. Whoever keeps a selector for a later call brackets the
//   wait and the call with retainTarget()/releaseTarget(); owners remove their selectors by target
//   before they go away.
// - A bound selector (YSelectorWithTarget) holds one reference to each stored object argument and
//   releases them when it is destroyed. A thread-hopping selector holds its run loop.
// - Selectors never change after construction, so any thread may perform them; the target's own
//   lock guards the target's state.
//
// Type identity: the class name of every unbound selector is "YSelectorBase"; bound selectors are
// "YSelectorWithTarget" and also answer the type query for "YSelector", the type under which run
// loops accept work. A selector with arguments is therefore always bound before it is queued.
//
// Making one: ySelector(target, &Target::method) or, for a selector that re-posts the call to a run
// loop, yThreadSelector(target, &Target::method, runLoop). Object arguments are YSmartPtr<X>
// values; plain values (YResult, bool, enums, 64-bit ids, small records) are copied.

class YSelectorWithTarget;

// A YResult carried as a selector argument: a plain 32-bit value type, copied like an integer.
class YResultValue {
public:
    constexpr YResultValue() = default;
    constexpr YResultValue(YResult result) : m_result(result) {}
    constexpr operator YResult() const { return m_result; }
    constexpr YResult result() const { return m_result; }

private:
    YResult m_result = kYResultOK;
};
static_assert(sizeof(YResultValue) == 4 && std::is_trivially_copyable_v<YResultValue>);

Y_STATICS(YSelectorBase);
// The type name that only bound selectors answer; no class is named after it.
Y_STATICS(YSelector);
Y_STATICS(YSelectorWithTarget);

// Abstract base of every selector: the (unretained) target. Slots 11 to 13.
class YSelectorBase : public YInherits<YObject, YSelectorBase_statics::typeNameVal> {
public:
    // True when `target` is this selector's target (address comparison).
    virtual bool targetIsEqual(const YObject* target);
    // Adds a reference to the target / drops it again (the target may then be destroyed). Both are
    // atomic count changes, safe on any thread. A null target is ignored.
    virtual void retainTarget();
    virtual void releaseTarget();

    YObject* target() const { return m_target; }

protected:
    explicit YSelectorBase(YObject* target) : m_target(target) {}

private:
    YObject* m_target;  // not retained
};

// The abstract selector of one call signature: what holders of selectors (delegate lists,
// comparators, run-loop listeners) keep. Slot 14 perform; slot 15 bindArguments, which only
// selectors with at least one argument have.
template <class Signature>
class YSelectorOf;

template <class R, class... Args>
class YSelectorOf<R(Args...)> : public YSelectorBase {
public:
    // Calls the target's member function with the arguments (or, for a thread-hopping selector,
    // queues that call); the function's result comes back unchanged.
    virtual R perform(Args... args) = 0;
    // A new bound selector without arguments that remembers the target, the function and these
    // argument values (object arguments retained).
    virtual YSmartPtr<YSelectorWithTarget> bindArguments(Args... args) = 0;

protected:
    using YSelectorBase::YSelectorBase;
};

template <class R>
class YSelectorOf<R()> : public YSelectorBase {
public:
    virtual R perform() = 0;

protected:
    using YSelectorBase::YSelectorBase;
};

// The selector types of the collections' comparator and test contracts: a comparator
// answers negative when a sorts before b, 0 when equal, positive when after; a test answers
// whether the object is accepted.
using YComparatorSelector = YSelectorOf<int64_t(YSmartPtr<YObject>, YSmartPtr<YObject>)>;
using YTestSelector = YSelectorOf<bool(YSmartPtr<YObject>)>;

// The bound selector: no arguments, the stored argument values inside. Instances differ only in
// perform and the destructor (YBoundSelector below). Answers "YSelectorWithTarget", "YSelector" and
// "YSelectorBase".
class YSelectorWithTarget : public YInherits<YSelectorOf<void()>, YSelectorWithTarget_statics::typeNameVal> {
public:
    void* queryClass(const char* typeName) override;

protected:
    explicit YSelectorWithTarget(YObject* target) : YInherits(target) {}
};

namespace ySelectorDetail {

template <class T>
constexpr void checkTarget() {
    static_assert(std::is_base_of_v<YObject, T>, "selector targets are YObject classes");
}

// Supplies bindArguments for signatures with arguments, nothing for none. Derived provides
// bindValues(args...).
template <class Derived, class R, class... Args>
class BindingBase : public YSelectorOf<R(Args...)> {
public:
    YSmartPtr<YSelectorWithTarget> bindArguments(Args... args) override {
        return static_cast<Derived*>(this)->bindValues(args...);
    }

protected:
    using YSelectorOf<R(Args...)>::YSelectorOf;
};

template <class Derived, class R>
class BindingBase<Derived, R> : public YSelectorOf<R()> {
protected:
    using YSelectorOf<R()>::YSelectorOf;
};

}  // namespace ySelectorDetail

// A bound call: target, member function and the stored argument values in declaration order.
// perform calls the function with copies of the values (object values as YSmartPtr copies, released
// after the call); a result of the function is dropped.
template <class R, class T, class... Args>
class YBoundSelector final : public YSelectorWithTarget {
public:
    using Method = R (T::*)(Args...);

    YBoundSelector(T* target, Method method, const std::decay_t<Args>&... args)
        : YSelectorWithTarget(target), m_method(method), m_args(args...) {
        ySelectorDetail::checkTarget<T>();
    }

    void perform() override {
        T* target = static_cast<T*>(this->target());
        std::apply([&](auto&... values) { (target->*m_method)(values...); }, m_args);
    }

private:
    Method m_method;
    std::tuple<std::decay_t<Args>...> m_args;
};

// A selector for a member function of T returning R; perform calls it directly on the calling
// thread. Class name and type query are those of YSelectorBase.
template <class R, class T, class... Args>
class YSpecificSelectorMethodReturning
    : public ySelectorDetail::BindingBase<YSpecificSelectorMethodReturning<R, T, Args...>, R, Args...> {
public:
    using Method = R (T::*)(Args...);

    YSpecificSelectorMethodReturning(T* target, Method method)
        : ySelectorDetail::BindingBase<YSpecificSelectorMethodReturning, R, Args...>(target),
          m_method(method) {
        ySelectorDetail::checkTarget<T>();
    }

    // Each object argument is held by its YSmartPtr parameter for the call; that reference is moved
    // on to the function's parameter, so it is released when the call returns.
    R perform(Args... args) override {
        return (static_cast<T*>(this->target())->*m_method)(std::forward<Args>(args)...);
    }

    YSmartPtr<YSelectorWithTarget> bindValues(const std::decay_t<Args>&... args) {
        return YSmartPtr<YSelectorWithTarget>(
            new YBoundSelector<R, T, Args...>(static_cast<T*>(this->target()), m_method, args...));
    }

    Method method() const { return m_method; }

private:
    Method m_method;
};

// The usual selector: a member function of T without result taking Args (none to three in the
// system), e.g. YSpecificSelectorMethod<YInputStreamAsyncReader, YResult>.
template <class T, class... Args>
class YSpecificSelectorMethod : public YSpecificSelectorMethodReturning<void, T, Args...> {
public:
    using YSpecificSelectorMethodReturning<void, T, Args...>::YSpecificSelectorMethodReturning;
};

// Hands a bound selector to a run loop's thread: YRunLoop::performOnRunLoop(runLoop, selector,
// wait = false). `runLoop` null means the main run loop. The run loop retains what it queues.
// Until the run loop installs its hook, the call is dropped with a debug print.
void yPerformOnRunLoop(YObject* runLoop, YSelectorWithTarget* selector);

using YPerformOnRunLoopHook = void (*)(YObject* runLoop, YSelectorWithTarget* selector);
// Installs the hook (the run loop does, once, at start-up); answers the previous one.
YPerformOnRunLoopHook ySetPerformOnRunLoopHook(YPerformOnRunLoopHook hook);

// A thread-hopping selector: perform does not call the function but binds the arguments and posts
// the bound selector to the stored run loop (retained; null is the main run loop), then returns at
// once, so it never blocks and may be called under the caller's locks. The call then runs on the
// run loop's thread, after its current callback, in the order of the performs.
template <class T, class... Args>
class YSpecificSelectorThreadMethod
    : public ySelectorDetail::BindingBase<YSpecificSelectorThreadMethod<T, Args...>, void, Args...> {
public:
    using Method = void (T::*)(Args...);

    // `runLoop` is a YRunLoop (taken as YObject so that this header needs no run-loop type).
    YSpecificSelectorThreadMethod(T* target, Method method, YObject* runLoop)
        : ySelectorDetail::BindingBase<YSpecificSelectorThreadMethod, void, Args...>(target),
          m_method(method),
          m_runLoop(runLoop) {
        ySelectorDetail::checkTarget<T>();
    }

    void perform(Args... args) override {
        YSmartPtr<YSelectorWithTarget> bound = bindValues(args...);
        yPerformOnRunLoop(m_runLoop.get(), bound.get());
    }

    YSmartPtr<YSelectorWithTarget> bindValues(const std::decay_t<Args>&... args) {
        return YSmartPtr<YSelectorWithTarget>(
            new YBoundSelector<void, T, Args...>(static_cast<T*>(this->target()), m_method, args...));
    }

    YObject* runLoop() const { return m_runLoop.get(); }

private:
    Method m_method;
    YSmartPtr<YObject> m_runLoop;
};

// Factories; T is taken from the member function, so a derived target works with a base method.
template <class T, class... Args>
YSmartPtr<YSpecificSelectorMethod<T, Args...>> ySelector(std::type_identity_t<T>* target,
                                                         void (T::*method)(Args...)) {
    return YSmartPtr<YSpecificSelectorMethod<T, Args...>>(
        new YSpecificSelectorMethod<T, Args...>(target, method));
}

template <class T, class R, class... Args>
requires(!std::is_void_v<R>) YSmartPtr<YSpecificSelectorMethodReturning<R, T, Args...>> ySelector(
    std::type_identity_t<T>* target,
    R (T::*method)(Args...)) {
    return YSmartPtr<YSpecificSelectorMethodReturning<R, T, Args...>>(
        new YSpecificSelectorMethodReturning<R, T, Args...>(target, method));
}

template <class T, class... Args>
YSmartPtr<YSpecificSelectorThreadMethod<T, Args...>> yThreadSelector(std::type_identity_t<T>* target,
                                                                     void (T::*method)(Args...),
                                                                     YObject* runLoop) {
    return YSmartPtr<YSpecificSelectorThreadMethod<T, Args...>>(
        new YSpecificSelectorThreadMethod<T, Args...>(target, method, runLoop));
}
