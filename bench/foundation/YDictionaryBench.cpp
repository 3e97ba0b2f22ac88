#include "foundation/YDictionary.h"

#include <benchmark/benchmark.h>

#include <cstdint>
#include <cstdlib>
#include <unordered_map>
#include <vector>

#include "foundation/YNumber.h"
#include "foundation/YSmartPtr.h"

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
        x ^= x << 13;
        x ^= x >> 7;
        x ^= x << 17;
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

YSmartPtr<YMutableDictionary> makeDictionary(const std::vector<YSmartPtr<YNumber>>& keys) {
    YSmartPtr<YMutableDictionary> d = YMutableDictionary::dictionary();
    for (const auto& key : keys)
        d->setObjectForKey(key, key);
    return d;
}

StdMap makeStdMap(const std::vector<YSmartPtr<YNumber>>& keys) {
    StdMap map;
    for (const auto& key : keys)
        map.insert_or_assign(YSmartPtr<YObject>(key.get()), YSmartPtr<YObject>(key.get()));
    return map;
}

void BM_YMutableDictionaryInsert(benchmark::State& state) {
    auto keys = makeKeys(state.range(0));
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

BENCHMARK(BM_YMutableDictionaryInsert)->Arg(16)->Arg(1024)->Arg(65536);
BENCHMARK(BM_StdUnorderedMapInsert)->Arg(16)->Arg(1024)->Arg(65536);
BENCHMARK(BM_YDictionaryLookup)->Arg(16)->Arg(1024)->Arg(65536);
BENCHMARK(BM_StdUnorderedMapLookup)->Arg(16)->Arg(1024)->Arg(65536);

}  // namespace
