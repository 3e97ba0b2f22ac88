/*
 * Exercises the reference counting and type queries that YObject gives its subclasses, using small
 * classes that count their destructions. A new object starts with a count of zero, and the first
 * YSmartPtr to hold it brings it to one; the last release destroys it. The tests follow that count
 * through copies, moves, assignments, interface pointers and racing threads. They also check that
 * a query finds each base or interface by the address of its type name, and what the default
 * operations return. Debug builds add tests that misuse of the count ends the process.
 */
#include "foundation/YObject.h"

#include <gtest/gtest.h>

#include <atomic>
#include <thread>
#include <vector>

#include "foundation/YEnumerator.h"
#include "foundation/YInherits.h"
#include "foundation/YSmartPtr.h"
#include "foundation/YString.h"

namespace {

// Atomic because the last release, and with it the destructor, may run on any thread in the
// threaded test.
std::atomic<int> gObjectDestroyed{0};

class MTestFirst : public MObject {
public:
    Y_INTERFACE(MTestFirst, MObject);
    virtual int first() = 0;
};

// Extends another interface, so the tests can check that a query for the inherited one succeeds
// although no class lists it directly.
class MTestExtended : public MTestFirst {
public:
    Y_INTERFACE(MTestExtended, MTestFirst);
    virtual int extended() = 0;
};

class MTestSecond : public MObject {
public:
    Y_INTERFACE(MTestSecond, MObject);
    virtual int second() = 0;
};

// Has to precede the class, whose base clause already uses the type name's address as a template
// argument.
Y_STATICS(YTestPlain);
class YTestPlain : public YInherits<YObject, YTestPlain_statics::typeNameVal> {
public:
    // Runs for derived objects too, so destroying any test object below adds exactly one.
    ~YTestPlain() override { ++gObjectDestroyed; }
};

Y_STATICS(YTestDerived);
class YTestDerived : public YInherits<YTestPlain, YTestDerived_statics::typeNameVal> {};

Y_STATICS(YTestWithInterfaces);
// Carries the base class and two separate interfaces, so a pointer to an interface may differ from
// the pointer to the object.
class YTestWithInterfaces
    : public YInheritsImplements2<YTestPlain, MTestExtended, MTestSecond, YTestWithInterfaces_statics::typeNameVal> {
public:
    int first() override { return 1; }
    int extended() override { return 2; }
    int second() override { return 3; }
};

class ObjectTest : public ::testing::Test {
protected:
    void SetUp() override { gObjectDestroyed = 0; }
};

// At the end of the inner scope b is empty after the move, so a and moved give up the two
// remaining references and the object is destroyed once.
TEST_F(ObjectTest, CountsReferencesAndDestroysOnce) {
    YTestPlain* raw = new YTestPlain;
    // No holder exists yet; the count reaches one only when the first smart pointer takes the
    // object.
    EXPECT_EQ(raw->retainCount(), 0);
    {
        YSmartPtr<YTestPlain> a(raw);
        EXPECT_EQ(raw->retainCount(), 1);
        YSmartPtr<YTestPlain> b(a);
        EXPECT_EQ(raw->retainCount(), 2);
        YSmartPtr<YTestPlain>& same = a;
        a = same;  // self-assignment keeps the count and the object
        EXPECT_EQ(raw->retainCount(), 2);
        // The count stays at 2 because the reference gained and the one given up belong to the
        // same object.
        b = raw;  // assigning the held object through the raw pointer
        EXPECT_EQ(raw->retainCount(), 2);
        YSmartPtr<YTestPlain> moved(std::move(b));
        EXPECT_EQ(raw->retainCount(), 2);
        EXPECT_FALSE(b);
        EXPECT_EQ(gObjectDestroyed, 0);
    }
    EXPECT_EQ(gObjectDestroyed, 1);
}

// A new object adopted by its first holder has the count of one retained, through the class or
// through an interface, and goes with the last release.
TEST_F(ObjectTest, AdoptingANewObjectTakesItsFirstReference) {
    {
        YSmartPtr<YTestPlain> held = YSmartPtr<YTestPlain>::adopt(new YTestPlain);
        EXPECT_EQ(held->retainCount(), 1);
        YSmartPtr<YTestPlain> copy(held);
        EXPECT_EQ(held->retainCount(), 2);
    }
    EXPECT_EQ(gObjectDestroyed, 1);
    {
        YSmartPtr<MTestSecond> held = YSmartPtr<MTestSecond>::adopt(new YTestWithInterfaces);
        EXPECT_EQ(held->retainCount(), 1);
        EXPECT_EQ(held->second(), 3);
    }
    EXPECT_EQ(gObjectDestroyed, 2);
    // Adopting null gives an empty holder.
    EXPECT_FALSE(YSmartPtr<YTestPlain>::adopt(nullptr));
}

// Moving a holder of a class into a holder of its base or interface hands the reference over.
TEST_F(ObjectTest, MovingIntoAHolderOfABaseHandsTheReferenceOver) {
    YSmartPtr<MTestSecond> held(yQuery<MTestSecond>(new YTestWithInterfaces));
    YSmartPtr<YTestWithInterfaces> fresh(new YTestWithInterfaces);
    YTestWithInterfaces* raw = fresh.get();
    // The reference moves without a retain, so the count afterwards is 1 and fresh is empty. The
    // assignment also adjusts the pointer from the class to its interface part.
    held = std::move(fresh);  // the first object goes
    EXPECT_EQ(gObjectDestroyed, 1);
    EXPECT_FALSE(fresh);
    EXPECT_EQ(held->retainCount(), 1);
    EXPECT_EQ(held.get(), static_cast<MTestSecond*>(raw));
    YSmartPtr<YTestPlain> base;
    YSmartPtr<YTestDerived> derived(new YTestDerived);
    base = std::move(derived);
    EXPECT_EQ(base->retainCount(), 1);
    held = nullptr;
    base = nullptr;
    // One object went when held was overwritten; the two moved ones go when held and base are
    // cleared, which makes three.
    EXPECT_EQ(gObjectDestroyed, 3);
}

TEST_F(ObjectTest, ReleasesOldObjectOnAssignment) {
    YSmartPtr<YTestPlain> p(new YTestPlain);
    // The old object is destroyed at the assignment itself, not when p leaves its scope.
    p = new YTestPlain;
    EXPECT_EQ(gObjectDestroyed, 1);
    p = nullptr;
    EXPECT_EQ(gObjectDestroyed, 2);
}

TEST_F(ObjectTest, RetainReleaseAcrossThreadsDestroysExactlyOnce) {
    constexpr int kThreads = 8;
    constexpr int kIterations = 20000;
    for (int round = 0; round < 20; ++round) {
        YSmartPtr<YTestPlain> shared(new YTestPlain);
        std::vector<std::thread> threads;
        std::atomic<bool> go{false};
        // The capture copies the holder on this thread, so all eight references exist before any
        // thread begins. Until go is set the threads only spin, which makes the count of 9 below
        // exact.
        for (int t = 0; t < kThreads; ++t) {
            // Each thread takes its own reference and churns copies of it, then drops it.
            threads.emplace_back([&go, own = YSmartPtr<YTestPlain>(shared)]() mutable {
                while (!go.load())
                    std::this_thread::yield();
                for (int i = 0; i < kIterations; ++i) {
                    YSmartPtr<YTestPlain> copy(own);
                    YSmartPtr<YTestPlain> other = copy;
                }
                own = nullptr;
            });
        }
        EXPECT_EQ(shared->retainCount(), kThreads + 1);
        go = true;
        shared = nullptr;  // the last thread to let go destroys it
        // The counter may be read only after all joins, since any thread can perform the last
        // release. SetUp clears it once per test, not per round, hence round + 1.
        for (auto& t : threads)
            t.join();
        EXPECT_EQ(gObjectDestroyed, round + 1);
    }
}

// A query succeeds for the object's own class and each class above it, up to MObject, and returns
// null for an unrelated one.
TEST_F(ObjectTest, TypeQueryComparesAddressesNotText) {
    YSmartPtr<YTestDerived> obj(new YTestDerived);
    EXPECT_EQ(obj->queryClass(YTestDerived_statics::typeNameVal), obj.get());
    EXPECT_EQ(obj->queryClass(YTestPlain_statics::typeNameVal), obj.get());
    EXPECT_EQ(obj->queryClass(YObject::typeNameVal), obj.get());
    EXPECT_EQ(obj->queryClass(MObject::typeNameVal), obj.get());
    EXPECT_EQ(obj->queryClass(YTestWithInterfaces_statics::typeNameVal), nullptr);
    // Same text, another address: a different type.
    char sameText[] = "YTestDerived";
    EXPECT_EQ(obj->queryClass(sameText), nullptr);
    EXPECT_STREQ(obj->className(), "YTestDerived");
    EXPECT_EQ(obj->className(), YTestDerived_statics::typeNameVal);
}

TEST_F(ObjectTest, InterfacesAnswerWithTheirSubObject) {
    YSmartPtr<YTestWithInterfaces> obj(new YTestWithInterfaces);
    MTestExtended* ext = yQuery<MTestExtended>(obj.get());
    MTestFirst* first = yQuery<MTestFirst>(obj.get());  // through the extended interface
    MTestSecond* second = yQuery<MTestSecond>(obj.get());
    ASSERT_NE(ext, nullptr);
    ASSERT_NE(first, nullptr);
    ASSERT_NE(second, nullptr);
    // The second interface is a separate base part at its own address. A cast through void* would
    // therefore point at the wrong part; use yQuery to go either way, or object() to get back.
    EXPECT_NE(static_cast<void*>(second), static_cast<void*>(obj.get()));
    EXPECT_EQ(ext->extended(), 2);
    EXPECT_EQ(first->first(), 1);
    EXPECT_EQ(second->second(), 3);
    EXPECT_EQ(second->object(), obj.get());
    EXPECT_STREQ(second->className(), "YTestWithInterfaces");
    EXPECT_EQ(yQuery<YTestPlain>(second), obj.get());

    // A holding pointer of interface type counts on the carrying object.
    {
        YSmartPtr<MTestSecond> held(second);
        EXPECT_EQ(obj->retainCount(), 2);
    }
    EXPECT_EQ(obj->retainCount(), 1);
    obj = nullptr;
    EXPECT_EQ(gObjectDestroyed, 1);
}

TEST_F(ObjectTest, LastReleaseThroughAnInterfaceDestroysTheObject) {
    // The new object has no reference until held takes one through the interface. Releasing it
    // there must still destroy the whole object, not just the interface part.
    YSmartPtr<MTestSecond> held(yQuery<MTestSecond>(new YTestWithInterfaces));
    EXPECT_EQ(held->retainCount(), 1);
    held = nullptr;
    EXPECT_EQ(gObjectDestroyed, 1);
}

// Without overrides, equality is identity, the hash is the address, both copies are null and the
// description is the class name.
TEST_F(ObjectTest, DefaultOperations) {
    YSmartPtr<YTestPlain> a(new YTestPlain);
    YSmartPtr<YTestPlain> b(new YTestPlain);
    EXPECT_TRUE(a->isEqual(a));
    EXPECT_FALSE(a->isEqual(b));
    EXPECT_EQ(a->hash(), reinterpret_cast<uintptr_t>(a.get()));
    EXPECT_FALSE(a->copy());
    EXPECT_FALSE(a->mutableCopy());
    YSmartPtr<YString> desc = a->description();
    ASSERT_TRUE(desc);
    EXPECT_STREQ(desc->UTF8String(), "YTestPlain");

    // The static helper accepts null on either side: two nulls are equal, and null never equals an
    // object.
    EXPECT_TRUE(YObject::isEqualObjects(nullptr, nullptr));
    EXPECT_FALSE(YObject::isEqualObjects(nullptr, a));
    EXPECT_FALSE(YObject::isEqualObjects(a, nullptr));
    EXPECT_TRUE(YObject::isEqualObjects(a, a));
    EXPECT_FALSE(YObject::isEqualObjects(a, b));
}

// The base class has nothing to enumerate, so the first nextObject() already returns the null that
// marks the end.
TEST_F(ObjectTest, BaseEnumeratorIsExhaustedAtOnce) {
    YSmartPtr<YEnumerator> e(new YEnumerator);
    EXPECT_FALSE(e->nextObject());
    EXPECT_STREQ(e->className(), "YEnumerator");
    EXPECT_EQ(yQuery<YEnumerator>(e.get()), e.get());
}

#ifndef NDEBUG
Y_STATICS(YTestRetainsInDestructor);
class YTestRetainsInDestructor : public YInherits<YObject, YTestRetainsInDestructor_statics::typeNameVal> {
public:
    // The count is already zero here. Holding the object again would raise it to one, and the
    // release at the end of the body would start a second destruction.
    ~YTestRetainsInDestructor() override { YSmartPtr<YObject> again(this); }
};

// Debug builds trap what would otherwise free an object twice or use a freed one.
TEST(YObjectDeathTest, ReleaseWithoutRetainTraps) {
    // The object has a count of zero, so this release has no reference to give back. EXPECT_DEATH
    // runs the block in a child process, and the trap ends only that.
    EXPECT_DEATH(
        {
            YObject* object = new YObject();
            object->release();
        },
        "");
}

TEST(YObjectDeathTest, RetainDuringDestructionTraps) {
    EXPECT_DEATH({ YSmartPtr<YTestRetainsInDestructor> object(new YTestRetainsInDestructor()); }, "");
}
#endif

}  // namespace
