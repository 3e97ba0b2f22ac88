/*
 * Times filling and querying YMutableDictionary and std::unordered_map with number keys at three
 * sizes and with a million string keys. Number keys are made anew from a fixed seed whenever a
 * benchmark function runs, while the string set is built once and shared. Every benchmark first
 * builds its container and checks it outside the timed loop, aborting on a wrong result. main runs
 * them through a reporter, then asks it for ratios by benchmark name, so the names there must
 * match the registered ones.
 */
#include "foundation/YDictionary.h"

#include <benchmark/benchmark.h>
#include <unistd.h>

#include <algorithm>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <map>
#include <string>
#include <unordered_map>
#include <vector>

#include "bench/YBenchRatioReporter.h"
#include "foundation/YNumber.h"
#include "foundation/YSmartPtr.h"
#include "foundation/YString.h"

// Insertion and lookup of YMutableDictionary beside std::unordered_map over the same number keys,
// hashed and compared through the same virtual hash and isEqual, so the ratio shows the table
// itself rather than the keys.

namespace {

void checkOrDie(bool ok) {
    if (!ok)
        std::abort();
}

// The same scrambled keys for every run (int64 values, so none comes from the number cache).
std::vector<YSmartPtr<YNumber>> makeKeys(int64_t count) {
    std::vector<YSmartPtr<YNumber>> keys;
    uint64_t x = 88172645463325252ull;
    for (int64_t i = 0; i < count; ++i) {
        // One xorshift step on 64 bits. The state must start nonzero, since zero maps to itself
        // and every key would then be equal.
        x ^= x << 13;
        x ^= x >> 7;
        x ^= x << 17;
        // The shift clears the top bit, so the cast gives a non-negative number, and setting bit
        // 40 makes it at least 1099511627776, beyond 32 bits. Losing bit 0 and forcing bit 40
        // could in principle merge two states into one key; the count checks in the insert
        // benchmarks would then abort.
        keys.push_back(YNumber::numberWithInt64(static_cast<int64_t>(x >> 1) | (int64_t{1} << 40)));
    }
    return keys;
}

// Transparent, so that lookups by plain pointer retain nothing.
struct ObjectHash {
    using is_transparent = void;
    size_t operator()(YObject* object) const { return static_cast<size_t>(object->hash()); }
};
struct ObjectEqual {
    using is_transparent = void;
    bool operator()(YObject* a, YObject* b) const { return a->isEqual(b); }
};
// Holds its keys and values, as the dictionary does.
using StdMap = std::unordered_map<YSmartPtr<YObject>, YSmartPtr<YObject>, ObjectHash, ObjectEqual>;

// Stores each key as its own value, so a lookup can be verified by comparing pointers.
// setObjectForKey takes the value first. No capacity is given, so growth of the table is part of
// the insert time.
YSmartPtr<YMutableDictionary> makeDictionary(const std::vector<YSmartPtr<YNumber>>& keys) {
    YSmartPtr<YMutableDictionary> d = YMutableDictionary::dictionary();
    for (const auto& key : keys)
        d->setObjectForKey(key, key);
    return d;
}

// Also grows from empty, with no reserve call, to match makeDictionary. The smart pointers built
// from get() give the map references of its own beside those in keys.
StdMap makeStdMap(const std::vector<YSmartPtr<YNumber>>& keys) {
    StdMap map;
    for (const auto& key : keys)
        map.insert_or_assign(YSmartPtr<YObject>(key.get()), YSmartPtr<YObject>(key.get()));
    return map;
}

void BM_YMutableDictionaryInsert(benchmark::State& state) {
    auto keys = makeKeys(state.range(0));
    // The count falls short if two keys are equal, which would leave fewer entries than the items
    // reported below.
    checkOrDie(makeDictionary(keys)->count() == keys.size());
    for (auto _ : state) {
        YSmartPtr<YMutableDictionary> d = makeDictionary(keys);
        benchmark::DoNotOptimize(d.get());
    }
    state.SetItemsProcessed(state.iterations() * state.range(0));
}

void BM_StdUnorderedMapInsert(benchmark::State& state) {
    auto keys = makeKeys(state.range(0));
    checkOrDie(makeStdMap(keys).size() == keys.size());
    for (auto _ : state) {
        // The map dies at the end of each round, so teardown is timed along with the build.
        StdMap map = makeStdMap(keys);
        benchmark::DoNotOptimize(map.size());
    }
    state.SetItemsProcessed(state.iterations() * state.range(0));
}

void BM_YDictionaryLookup(benchmark::State& state) {
    auto keys = makeKeys(state.range(0));
    YSmartPtr<YMutableDictionary> d = makeDictionary(keys);
    for (const auto& key : keys)
        checkOrDie(d->objectForKey(key).get() == key.get());
    for (auto _ : state) {
        for (const auto& key : keys)
            benchmark::DoNotOptimize(d->objectForKey(key).get());
    }
    state.SetItemsProcessed(state.iterations() * state.range(0));
}

void BM_StdUnorderedMapLookup(benchmark::State& state) {
    auto keys = makeKeys(state.range(0));
    StdMap map = makeStdMap(keys);
    // The result of find is dereferenced without a test against end(), which is valid only because
    // the map was built from these same keys.
    for (const auto& key : keys)
        checkOrDie(map.find(static_cast<YObject*>(key.get()))->second.get() == key.get());
    for (auto _ : state) {
        for (const auto& key : keys) {
            // Retained into a holder like objectForKey's answer.
            YSmartPtr<YObject> value = map.find(static_cast<YObject*>(key.get()))->second;
            benchmark::DoNotOptimize(value.get());
        }
    }
    state.SetItemsProcessed(state.iterations() * state.range(0));
}

// Arg(n) adds "/n" to the registered name, as in BM_YDictionaryLookup/1024, and main builds the
// same names from its own list of sizes. A new size must go in both places to get a ratio.
BENCHMARK(BM_YMutableDictionaryInsert)->Arg(16)->Arg(1024)->Arg(65536);
BENCHMARK(BM_StdUnorderedMapInsert)->Arg(16)->Arg(1024)->Arg(65536);
BENCHMARK(BM_YDictionaryLookup)->Arg(16)->Arg(1024)->Arg(65536);
BENCHMARK(BM_StdUnorderedMapLookup)->Arg(16)->Arg(1024)->Arg(65536);

// --- string keys: YString keys in YMutableDictionary beside std::u16string keys in
// std::unordered_map (std::hash<std::u16string>), the usual way to write the same map in C++.

constexpr int64_t kStringKeyCount = 1000000;

// "key-<n>" for scrambled, distinct n (a bijection of the index on 32 bits), the same every run.
// The lookups use a second set of equal strings that are other objects, as keys parsed from a
// message would be, so that isEqual compares the characters instead of answering on identity.
struct StringKeys {
    std::vector<YSmartPtr<YString>> keys;
    std::vector<YSmartPtr<YString>> probes;
    std::vector<std::u16string> units;
    std::vector<std::u16string> unitProbes;
    // One value object shared by all entries: both maps retain it per entry.
    YSmartPtr<YNumber> value;
};

// Multiplying by an odd constant and xoring with a right shift can each be undone modulo 2^32, so
// different inputs never share an output. Index 0 gives 0 and thus "key-0".
uint32_t scramble(uint32_t i) {
    uint32_t x = i * 2654435761u;
    x ^= x >> 15;
    x *= 2246822519u;
    x ^= x >> 13;
    return x;
}

// Built on the first call, so a run filtered to number keys does not pay for it. The set stays
// allocated until the process exits, which keeps the returned reference valid for all callers.
const StringKeys& stringKeys() {
    static const StringKeys* made = [] {
        auto* k = new StringKeys;
        k->value = YNumber::numberWithInt64(int64_t{1} << 40);
        for (int64_t i = 0; i < kStringKeyCount; ++i) {
            uint32_t n = scramble(static_cast<uint32_t>(i));
            YSmartPtr<YString> key = YString::stringWithUTF8Format("key-%u", n);
            YSmartPtr<YString> probe = YString::stringWithUTF8Format("key-%u", n);
            // Requires distinct objects with equal contents: one shared object for both would let
            // the lookups succeed on identity.
            checkOrDie(key && probe && key.get() != probe.get() && key->isEqual(probe));
            k->units.emplace_back(key->characters(), key->length());
            k->unitProbes.emplace_back(probe->characters(), probe->length());
            k->keys.push_back(key);
            k->probes.push_back(probe);
        }
        return k;
    }();
    return *made;
}

using StdStringMap = std::unordered_map<std::u16string, YSmartPtr<YObject>>;

YSmartPtr<YMutableDictionary> makeStringDictionary(const StringKeys& k) {
    YSmartPtr<YMutableDictionary> d = YMutableDictionary::dictionary();
    for (const auto& key : k.keys)
        d->setObjectForKey(k.value, key);
    return d;
}

// Inserting copies each u16string into the map and leaves k.units intact for the next round, so
// that copy counts in the insert time.
StdStringMap makeStdStringMap(const StringKeys& k) {
    StdStringMap map;
    for (const auto& key : k.units)
        map.insert_or_assign(key, YSmartPtr<YObject>(k.value.get()));
    return map;
}

void BM_YMutableDictionaryInsertStrings(benchmark::State& state) {
    const StringKeys& k = stringKeys();
    checkOrDie(makeStringDictionary(k)->count() == k.keys.size());
    for (auto _ : state) {
        YSmartPtr<YMutableDictionary> d = makeStringDictionary(k);
        benchmark::DoNotOptimize(d.get());
    }
    state.SetItemsProcessed(state.iterations() * kStringKeyCount);
}

void BM_StdUnorderedMapInsertStrings(benchmark::State& state) {
    const StringKeys& k = stringKeys();
    checkOrDie(makeStdStringMap(k).size() == k.units.size());
    for (auto _ : state) {
        StdStringMap map = makeStdStringMap(k);
        benchmark::DoNotOptimize(map.size());
    }
    state.SetItemsProcessed(state.iterations() * kStringKeyCount);
}

void BM_YDictionaryLookupStrings(benchmark::State& state) {
    const StringKeys& k = stringKeys();
    YSmartPtr<YMutableDictionary> d = makeStringDictionary(k);
    for (const auto& probe : k.probes)
        checkOrDie(d->objectForKey(probe).get() == k.value.get());
    // No generated key can equal this one, since digits follow the dash in all of them. It checks
    // that a miss yields null.
    checkOrDie(!d->objectForKey(YString::stringWithUTF8String("key-none")));
    for (auto _ : state) {
        for (const auto& probe : k.probes)
            benchmark::DoNotOptimize(d->objectForKey(probe).get());
    }
    state.SetItemsProcessed(state.iterations() * kStringKeyCount);
}

void BM_StdUnorderedMapLookupStrings(benchmark::State& state) {
    const StringKeys& k = stringKeys();
    StdStringMap map = makeStdStringMap(k);
    for (const auto& probe : k.unitProbes)
        checkOrDie(map.find(probe)->second.get() == k.value.get());
    checkOrDie(map.find(u"key-none") == map.end());
    for (auto _ : state) {
        for (const auto& probe : k.unitProbes) {
            // Retained into a holder like objectForKey's answer.
            YSmartPtr<YObject> value = map.find(probe)->second;
            benchmark::DoNotOptimize(value.get());
        }
    }
    state.SetItemsProcessed(state.iterations() * kStringKeyCount);
}

// Registered without Arg, so these names carry no suffix. One round handles a million entries,
// hence milliseconds.
BENCHMARK(BM_YMutableDictionaryInsertStrings)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_StdUnorderedMapInsertStrings)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_YDictionaryLookupStrings)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_StdUnorderedMapLookupStrings)->Unit(benchmark::kMillisecond);

}  // namespace

int main(int argc, char** argv) {
    benchmark::Initialize(&argc, argv);
    // Initialize has already removed the flags it knows from argv, so anything left is unknown and
    // ends the run with status 1.
    if (benchmark::ReportUnrecognizedArguments(argc, argv))
        return 1;
    YBenchRatioReporter reporter("YMutableDictionary / std::unordered_map");
    // Must come before printRatio, so that the reporter has received the results the ratios are
    // made from.
    benchmark::RunSpecifiedBenchmarks(&reporter);
    for (const char* n : {"16", "1024", "65536"}) {
        std::string label = std::string("number keys, ") + n;
        reporter.printRatio((label + ", insert").c_str(), std::string("BM_YMutableDictionaryInsert/") + n,
                            std::string("BM_StdUnorderedMapInsert/") + n);
        reporter.printRatio((label + ", lookup").c_str(), std::string("BM_YDictionaryLookup/") + n,
                            std::string("BM_StdUnorderedMapLookup/") + n);
    }
    reporter.printRatio("1000000 string keys, insert", "BM_YMutableDictionaryInsertStrings",
                        "BM_StdUnorderedMapInsertStrings");
    reporter.printRatio("1000000 string keys, lookup", "BM_YDictionaryLookupStrings",
                        "BM_StdUnorderedMapLookupStrings");
    benchmark::Shutdown();
    return 0;
}
