/*
 * Checks that the Bonjour publisher lookup walks a registry chain in order and answers the first
 * publisher that says it is available. The stub publishers add a word to gAsked when asked, so the
 * table test sees both which object was answered and who was asked on the way. That test registers
 * its stubs in registries of its own, which leaves the shared one without publishers, as the first
 * test expects.
 */
#include "foundation/YBonjourPublisher.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "foundation/YClassFactory.h"

namespace {

// Outlives a single lookup, so it has to be emptied before the next one or old entries would be
// compared too.
std::vector<std::string> gAsked;


Y_STATICS(YTestPublisherUnavailable);
class YTestPublisherUnavailable final
    : public YInherits<YBonjourPublisher, YTestPublisherUnavailable_statics::typeNameVal> {
public:
    bool isAvailable() override {
        gAsked.push_back("unavailable");
        return false;
    }
};

Y_STATICS(YTestPublisherAvailable);
class YTestPublisherAvailable final
    : public YInherits<YBonjourPublisher, YTestPublisherAvailable_statics::typeNameVal> {
public:
    bool isAvailable() override {
        gAsked.push_back("available");
        return true;
    }
};

// Registered under the publisher's name, but not a publisher: skipped, never asked.
Y_STATICS(YTestNotAPublisher);
class YTestNotAPublisher final : public YInherits<YObject, YTestNotAPublisher_statics::typeNameVal> {};

}  // namespace

TEST(YBonjourPublisherTest, TheProcessHasNone) {
    EXPECT_EQ(YClassFactory::shared()->countImplementations(true, YBonjourPublisher_statics::typeNameVal), 0);
    EXPECT_FALSE(YBonjourPublisher::availablePublisher());
}

TEST(YBonjourPublisherTest, TheFirstAvailableInChainOrderIsAnswered) {
    struct Row {
        const char* name;
        std::vector<int> chain;  // 0 unavailable, 1 available, 2 not a publisher, in registration order
        const char* answer;      // class name, or null
        std::vector<std::string> asked;
    };
    const Row rows[] = {
        {"empty chain", {}, nullptr, {}},
        {"none available", {0, 0}, nullptr, {"unavailable", "unavailable"}},
        {"an unavailable one first", {0, 1}, "YTestPublisherAvailable", {"unavailable", "available"}},
        // The walk stops at the first available one.
        {"an available one first", {1, 0}, "YTestPublisherAvailable", {"available"}},
        {"another class in the chain", {2, 1}, "YTestPublisherAvailable", {"available"}},
    };
    // Indexed by the numbers in Row::chain, as is creators below, so both arrays must keep the
    // same order. For {2, 1}, YTestNotAPublisher is registered first and YTestPublisherAvailable
    // second.
    const char* names[] = {YTestPublisherUnavailable_statics::typeNameVal,
                           YTestPublisherAvailable_statics::typeNameVal,
                           YTestNotAPublisher_statics::typeNameVal};
    YClassCreator creators[] = {yClassCreator<YTestPublisherUnavailable>, yClassCreator<YTestPublisherAvailable>,
                                yClassCreator<YTestNotAPublisher>};
    for (const Row& row : rows) {
        SCOPED_TRACE(row.name);
        gAsked.clear();
        // A new registry for each row keeps earlier registrations out of this chain.
        YSmartPtr<YClassFactory> registry = YClassFactory::create();
        // Increasing priorities keep the registration order as the chain order.
        int32_t priority = 1;
        for (int kind : row.chain)
            registry->registerImplementation(names[kind], YBonjourPublisher_statics::typeNameVal, creators[kind],
                                             priority++);
        YSmartPtr<YBonjourPublisher> publisher = YBonjourPublisher::availablePublisherIn(registry.get());
        if (row.answer) {
            // Must be fatal, since the next line dereferences publisher.
            ASSERT_TRUE(publisher);
            EXPECT_STREQ(publisher->className(), row.answer);
        } else {
            EXPECT_FALSE(publisher);
        }
        EXPECT_EQ(gAsked, row.asked);
    }
}
