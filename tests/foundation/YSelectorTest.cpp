/*
 * Checks how selectors bind a target to a member function, and how delegate lists keep and perform
 * such selectors. The target's methods append to a log or note what they received, so a test
 * performs a selector and then compares the log, the returned value or the reference counts.
 * Arguments arrive directly through perform, frozen by bindArguments, or through a thread selector
 * that hands a bound call to the run-loop hook. Tests that change the hook put the earlier one
 * back, because it outlives the selectors of a single test.
 */
#include "foundation/YSelector.h"

#include <gtest/gtest.h>

#include <vector>

#include "foundation/YDelegateList.h"
#include "foundation/YInherits.h"
#include "foundation/YSmartPtr.h"

namespace {

// The statics come before the classes because each class names its typeNameVal in its own base
// clause.
Y_STATICS(YTestTarget);
Y_STATICS(YTestDerivedTarget);
Y_STATICS(YTestPayload);
Y_STATICS(YTestRunLoop);

// Counts its destructions in an int owned by the test, which shows when the last reference went.
// That int must outlive the payload.
class YTestPayload : public YInherits<YObject, YTestPayload_statics::typeNameVal> {
public:
    explicit YTestPayload(int* destroyed = nullptr) : m_destroyed(destroyed) {}
    ~YTestPayload() override {
        if (m_destroyed)
            ++*m_destroyed;
    }

private:
    // Borrowed, not owned; null means that nothing is counted.
    int* m_destroyed;
};

class YTestRunLoop : public YInherits<YObject, YTestRunLoop_statics::typeNameVal> {};

// Records calls instead of acting on them, so that order and arguments can be compared afterwards
// as text.
class YTestTarget : public YInherits<YObject, YTestTarget_statics::typeNameVal> {
public:
    void noArguments() { m_log.push_back("none"); }
    void oneResult(YResult result) { m_log.push_back("result " + std::to_string(result)); }
    void resultValue(YResultValue value) { m_log.push_back("value " + std::to_string(value.result())); }
    // The payload comes by value, so the parameter's own reference is part of the count noted
    // here. A null payload is noted as -1, which no live object would report.
    void objectArgument(YSmartPtr<YTestPayload> payload) {
        m_lastPayload = payload.get();
        m_payloadCountDuringCall = payload ? payload->retainCount() : -1;
        m_log.push_back("object");
    }
    void three(int32_t a, bool b, uint64_t c) {
        m_log.push_back("three " + std::to_string(a) + " " + (b ? "true" : "false") + " " +
                        std::to_string(c));
    }
    // Subtraction shows swapped arguments: (10, 3) gives 7, while the reverse would give -7.
    int64_t answer(int64_t a, int64_t b) { return a - b; }
    virtual void hook(int32_t value) { m_log.push_back("base hook " + std::to_string(value)); }

    std::vector<std::string> m_log;
    // A plain pointer that keeps nothing alive. It serves for comparing addresses and must not be
    // followed once the payload may be gone.
    YTestPayload* m_lastPayload = nullptr;
    int32_t m_payloadCountDuringCall = 0;
};

// Overrides hook so that the log tells whether a pointer to the base member function reached the
// derived version.
class YTestDerivedTarget : public YInherits<YTestTarget, YTestDerivedTarget_statics::typeNameVal> {
public:
    void hook(int32_t value) override { m_log.push_back("derived hook " + std::to_string(value)); }
};

// A test stand-in for the run loop: records what thread-hopping selectors hand over.
struct PostedCall {
    // Kept for comparison; the record holds no reference to the run loop.
    YObject* runLoop;
    // This reference keeps the bound selector, and with it the bound arguments, alive until the
    // record is dropped.
    YSmartPtr<YSelectorWithTarget> selector;
};
// Points at a vector on the running test's stack. It must be set before recordingHook can be
// called, and cleared before that vector goes.
std::vector<PostedCall>* gPosted = nullptr;

// Queues the call without performing it, which lets a test look at the state between posting and
// running.
void recordingHook(YObject* runLoop, YSelectorWithTarget* selector) {
    gPosted->push_back({runLoop, YSmartPtr<YSelectorWithTarget>(selector)});
}

// Gives each test a fresh target held by one reference, so counts start at 1 and the log starts
// empty.
class SelectorTest : public ::testing::Test {
protected:
    YSmartPtr<YTestTarget> m_target{new YTestTarget()};
};

TEST_F(SelectorTest, PerformCallsTheMemberFunctionWithTheArguments) {
    ySelector(m_target.get(), &YTestTarget::noArguments)->perform();
    ySelector(m_target.get(), &YTestTarget::oneResult)->perform(-102);
    ySelector(m_target.get(), &YTestTarget::resultValue)->perform(YResultValue(-3));
    // The last value is 2 to the power 32, one more than 32 bits can hold; cut to 32 bits it would
    // be logged as 0 instead of 4294967296.
    ySelector(m_target.get(), &YTestTarget::three)->perform(7, true, 0x100000000ull);
    EXPECT_EQ(m_target->m_log,
              (std::vector<std::string>{"none", "result -102", "value -3", "three 7 true 4294967296"}));
}

TEST_F(SelectorTest, PerformHandsBackTheResult) {
    auto selector = ySelector(m_target.get(), &YTestTarget::answer);
    // Calling through the type that names just the signature shows that a caller needs to know
    // neither the target's class nor the function.
    YSelectorOf<int64_t(int64_t, int64_t)>* abstract = selector.get();
    EXPECT_EQ(abstract->perform(10, 3), 7);
    EXPECT_EQ(abstract->perform(-5, 5), -10);
}

TEST_F(SelectorTest, VirtualMemberFunctionsDispatchOnTheTarget) {
    YSmartPtr<YTestDerivedTarget> derived(new YTestDerivedTarget());
    // The member pointer names the base class while the target is the derived one; dispatch must
    // still follow the object, both directly and after binding.
    auto selector = ySelector(derived.get(), &YTestTarget::hook);
    selector->perform(5);
    selector->bindArguments(6)->perform();
    EXPECT_EQ(derived->m_log, (std::vector<std::string>{"derived hook 5", "derived hook 6"}));
}

TEST_F(SelectorTest, TargetIsEqualComparesTheAddress) {
    // Same class and same state as the fixture's target, so the address is the one thing that
    // tells them apart.
    YSmartPtr<YTestTarget> other(new YTestTarget());
    auto selector = ySelector(m_target.get(), &YTestTarget::oneResult);
    EXPECT_TRUE(selector->targetIsEqual(m_target.get()));
    EXPECT_FALSE(selector->targetIsEqual(other.get()));
    EXPECT_FALSE(selector->targetIsEqual(nullptr));

    // Binding makes a new selector, which must still answer for the original target or it could
    // not be found by target later.
    YSmartPtr<YSelectorWithTarget> bound = selector->bindArguments(1);
    EXPECT_TRUE(bound->targetIsEqual(m_target.get()));
    EXPECT_FALSE(bound->targetIsEqual(other.get()));
}

TEST_F(SelectorTest, SelectorsDoNotHoldTheirTargetButRetainTargetDoes) {
    EXPECT_EQ(m_target->retainCount(), 1);
    // Creating a selector leaves the count at 1, so whoever performs it must keep the target
    // alive. retainTarget adds a reference, and releaseTarget has to be paired with it.
    auto selector = ySelector(m_target.get(), &YTestTarget::noArguments);
    EXPECT_EQ(m_target->retainCount(), 1);
    selector->retainTarget();
    EXPECT_EQ(m_target->retainCount(), 2);
    selector->releaseTarget();
    EXPECT_EQ(m_target->retainCount(), 1);
}

TEST_F(SelectorTest, TypeIdentity) {
    auto selector = ySelector(m_target.get(), &YTestTarget::oneResult);
    EXPECT_EQ(selector->className(), YSelectorBase_statics::typeNameVal);
    EXPECT_EQ(yQuery<YSelectorBase>(selector.get()), static_cast<YSelectorBase*>(selector.get()));
    // An unbound selector still needs its arguments, so it does not answer to the types that can
    // be performed without them. Binding is what adds those two types.
    EXPECT_EQ(selector->queryClass(YSelector_statics::typeNameVal), nullptr);
    EXPECT_EQ(selector->queryClass(YSelectorWithTarget_statics::typeNameVal), nullptr);
    EXPECT_NE(selector->queryClass(YObject::typeNameVal), nullptr);

    YSmartPtr<YSelectorWithTarget> bound = selector->bindArguments(-1);
    EXPECT_EQ(bound->className(), YSelectorWithTarget_statics::typeNameVal);
    // This compares the text, whereas the EXPECT_EQ lines on names compare addresses, the way the
    // type query does.
    EXPECT_STREQ(bound->className(), "YSelectorWithTarget");
    EXPECT_EQ(bound->queryClass(YSelector_statics::typeNameVal), bound.get());
    EXPECT_EQ(bound->queryClass(YSelectorWithTarget_statics::typeNameVal), bound.get());
    EXPECT_NE(bound->queryClass(YSelectorBase_statics::typeNameVal), nullptr);
    // Same text, other address: not the type.
    static const char kOtherYSelector[] = "YSelector";
    EXPECT_EQ(bound->queryClass(kOtherYSelector), nullptr);

    // A selector without arguments is not a bound selector either.
    auto none = ySelector(m_target.get(), &YTestTarget::noArguments);
    EXPECT_EQ(none->queryClass(YSelector_statics::typeNameVal), nullptr);
}

TEST_F(SelectorTest, BoundSelectorKeepsItsObjectArgumentAliveUntilDestroyed) {
    int destroyed = 0;
    auto selector = ySelector(m_target.get(), &YTestTarget::objectArgument);
    YSmartPtr<YSelectorWithTarget> bound;
    {
        YSmartPtr<YTestPayload> payload(new YTestPayload(&destroyed));
        bound = selector->bindArguments(payload);
        // One reference is the local pointer's, the other belongs to the bound selector.
        EXPECT_EQ(payload->retainCount(), 2);
    }
    EXPECT_EQ(destroyed, 0);
    bound->perform();
    EXPECT_EQ(destroyed, 0);
    ASSERT_NE(m_target->m_lastPayload, nullptr);
    // The bound selector's reference plus the copy the function received.
    EXPECT_EQ(m_target->m_payloadCountDuringCall, 2);
    // Performing does not use up the bound argument, so the same selector can run again.
    bound->perform();
    EXPECT_EQ(destroyed, 0);
    // The local pointer went with its block, so dropping the bound selector releases the last
    // reference and the count goes from 0 to 1.
    bound = nullptr;
    EXPECT_EQ(destroyed, 1);
}

TEST_F(SelectorTest, DirectPerformHoldsTheObjectForTheCallOnly) {
    int destroyed = 0;
    YSmartPtr<YTestPayload> payload(new YTestPayload(&destroyed));
    ySelector(m_target.get(), &YTestTarget::objectArgument)->perform(payload);
    // A lower bound, since passing the argument along may make further copies: the caller's
    // reference and the parameter's make at least 2. Afterwards the count must be back at 1.
    EXPECT_GE(m_target->m_payloadCountDuringCall, 2);
    EXPECT_EQ(payload->retainCount(), 1);
    payload = nullptr;
    EXPECT_EQ(destroyed, 1);
}

TEST_F(SelectorTest, ThreadMethodPostsABoundSelectorToItsRunLoop) {
    std::vector<PostedCall> posted;
    gPosted = &posted;
    // The earlier hook is kept so that it can be restored at the end for the tests that follow.
    YPerformOnRunLoopHook previous = ySetPerformOnRunLoopHook(&recordingHook);

    YSmartPtr<YTestRunLoop> runLoop(new YTestRunLoop());
    int destroyed = 0;
    {
        auto selector = yThreadSelector(m_target.get(), &YTestTarget::objectArgument, runLoop.get());
        // Unlike its target, the run loop is retained by a thread selector: the test's reference
        // plus the selector's make 2.
        EXPECT_EQ(runLoop->retainCount(), 2);
        EXPECT_EQ(selector->className(), YSelectorBase_statics::typeNameVal);
        EXPECT_EQ(selector->queryClass(YSelector_statics::typeNameVal), nullptr);

        YSmartPtr<YTestPayload> payload(new YTestPayload(&destroyed));
        selector->perform(payload);
        // Nothing ran on this thread: the call was only queued.
        EXPECT_TRUE(m_target->m_log.empty());
        // Stops the test here if nothing was queued, because the next lines index the first
        // record.
        ASSERT_EQ(posted.size(), 1u);
        EXPECT_EQ(posted[0].runLoop, runLoop.get());
        EXPECT_NE(posted[0].selector->queryClass(YSelector_statics::typeNameVal), nullptr);
        EXPECT_TRUE(posted[0].selector->targetIsEqual(m_target.get()));
        // The queue's reference is the only one the perform left behind.
        EXPECT_EQ(posted[0].selector->retainCount(), 1);

        // A null run loop is passed to the hook as null; the call is still posted.
        auto noArguments = yThreadSelector(m_target.get(), &YTestTarget::noArguments, nullptr);
        noArguments->perform();
        ASSERT_EQ(posted.size(), 2u);
        EXPECT_EQ(posted[1].runLoop, nullptr);
    }
    // Destroying the thread selector released its run loop.
    EXPECT_EQ(runLoop->retainCount(), 1);

    // "The run loop's thread" performs the queue in order.
    for (PostedCall& call : posted)
        call.selector->perform();
    EXPECT_EQ(m_target->m_log, (std::vector<std::string>{"object", "none"}));
    EXPECT_EQ(destroyed, 0);
    // The queued bound selector held the last reference to the payload, so emptying the queue
    // destroys it.
    posted.clear();
    EXPECT_EQ(destroyed, 1);

    // The hook goes back before gPosted is cleared, so recordingHook is no longer installed when
    // its vector pointer becomes null.
    ySetPerformOnRunLoopHook(previous);
    gPosted = nullptr;
}

// With no hook to take it, the call neither runs on this thread nor leaves a reference behind: the
// payload's count is back at 1.
TEST_F(SelectorTest, ThreadMethodWithoutARunLoopHookDropsTheCall) {
    YPerformOnRunLoopHook previous = ySetPerformOnRunLoopHook(nullptr);
    int destroyed = 0;
    YSmartPtr<YTestPayload> payload(new YTestPayload(&destroyed));
    yThreadSelector(m_target.get(), &YTestTarget::objectArgument, nullptr)->perform(payload);
    EXPECT_TRUE(m_target->m_log.empty());
    EXPECT_EQ(payload->retainCount(), 1);
    ySetPerformOnRunLoopHook(previous);
}

TEST(ResultValueTest, IsAPlain32BitValue) {
    YResultValue value(-506);
    // Converts to the plain code without a cast, and a default value equals kYResultOK.
    YResult code = value;
    EXPECT_EQ(code, -506);
    EXPECT_EQ(YResultValue().result(), kYResultOK);
    static_assert(sizeof(YResultValue) == 4);
}

// Delegate lists.

class DelegateListTest : public ::testing::Test {
protected:
    YSmartPtr<YTestTarget> m_first{new YTestTarget()};
    YSmartPtr<YTestTarget> m_second{new YTestTarget()};
};

// The first target is listed twice with different functions, and its log must show them in the
// order of adding. The hook takes an int32_t yet fits a list of YResult.
TEST_F(DelegateListTest, PerformsAllInOrderWithTheArguments) {
    YDelegateList<YResult> list;
    list.add(ySelector(m_first.get(), &YTestTarget::oneResult));
    list.add(ySelector(m_second.get(), &YTestTarget::oneResult));
    list.add(ySelector(m_first.get(), &YTestTarget::hook));
    list.performAll(-2);
    EXPECT_EQ(m_first->m_log, (std::vector<std::string>{"result -2", "base hook -2"}));
    EXPECT_EQ(m_second->m_log, (std::vector<std::string>{"result -2"}));
}

TEST_F(DelegateListTest, RemoveByTargetLeavesTheOthers) {
    YDelegateList<YResult> list;
    list.add(ySelector(m_first.get(), &YTestTarget::oneResult));
    list.add(ySelector(m_second.get(), &YTestTarget::oneResult));
    list.add(ySelector(m_first.get(), &YTestTarget::hook));
    ASSERT_EQ(list.count(), 3u);
    // Three entries already give a capacity of 8, the smallest seen in these tests.
    EXPECT_EQ(list.capacity(), 8u);
    // Removes both entries of the first target, not just the first match, so 3 entries become 1.
    list.removeByTarget(m_first.get());
    ASSERT_EQ(list.count(), 1u);
    EXPECT_TRUE(list.selectorAtIndex(0)->targetIsEqual(m_second.get()));
    list.performAll(1);
    EXPECT_TRUE(m_first->m_log.empty());
    EXPECT_EQ(m_second->m_log, (std::vector<std::string>{"result 1"}));
}

TEST_F(DelegateListTest, RemovingDestroysTheListsSelectorsAndPassesObjectsAsCopies) {
    int destroyedPayloads = 0;
    YDelegateList<YSmartPtr<YTestPayload>> list;
    auto selector = ySelector(m_first.get(), &YTestTarget::objectArgument);
    // Borrowed to read the count after the local pointer is gone; valid only while the list holds
    // the selector.
    YSelectorBase* raw = selector.get();
    list.add(selector);
    EXPECT_EQ(raw->retainCount(), 2);
    selector = nullptr;
    EXPECT_EQ(raw->retainCount(), 1);

    YSmartPtr<YTestPayload> payload(new YTestPayload(&destroyedPayloads));
    list.performAll(payload);
    EXPECT_EQ(m_first->m_lastPayload, payload.get());
    EXPECT_EQ(payload->retainCount(), 1);

    // A target without entries leaves the list as it was.
    list.removeByTarget(m_second.get());
    EXPECT_EQ(list.count(), 1u);
    list.removeByTarget(m_first.get());
    EXPECT_EQ(list.count(), 0u);
    EXPECT_EQ(list.capacity(), 8u);
}

// The same target is listed twice and is retained once per entry: 1 + 2 = 3. releaseAllTargets
// must run on the same entries to bring it back to 1.
TEST_F(DelegateListTest, RetainsAndReleasesAllTargets) {
    YDelegateList<> list;
    list.add(ySelector(m_first.get(), &YTestTarget::noArguments));
    list.add(ySelector(m_first.get(), &YTestTarget::noArguments));
    list.retainAllTargets();
    EXPECT_EQ(m_first->retainCount(), 3);
    list.performAll();
    list.releaseAllTargets();
    EXPECT_EQ(m_first->retainCount(), 1);
    EXPECT_EQ(m_first->m_log.size(), 2u);
}

TEST_F(DelegateListTest, GrowsByPowersOfTwo) {
    YDelegateList<> list;
    for (int i = 0; i < 17; ++i)
        list.add(ySelector(i % 2 ? m_first.get() : m_second.get(), &YTestTarget::noArguments));
    // The seventeenth entry no longer fits in 16, so the capacity doubles to 32.
    EXPECT_EQ(list.capacity(), 32u);
    // Even indexes 0 to 16 belong to the second target. The 8 entries left fit the smallest
    // capacity, so removal shrinks the list from 32 to 8.
    list.removeByTarget(m_second.get());  // 9 of 17 go
    EXPECT_EQ(list.count(), 8u);
    EXPECT_EQ(list.capacity(), 8u);
}

}  // namespace
