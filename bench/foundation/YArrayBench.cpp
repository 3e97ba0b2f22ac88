/*
 * Times sorting, sorted lookup and appending on arrays of boxed integers, each next to a standard
 * library counterpart. makeObjects supplies the same pseudo-random objects to both sides, and
 * every ordering goes back to compareFunction, whether called directly, through a selector or
 * inside a lambda. The array sorts and the array search first check one result outside the timed
 * loop and abort if it is wrong. Each benchmark runs at 1000 and 100000 elements.
 */
#include "foundation/YArray.h"

#include <benchmark/benchmark.h>

#include <algorithm>
#include <cstdlib>
#include <vector>

#include "foundation/YInherits.h"
#include "foundation/YSelector.h"
#include "foundation/YSmartPtr.h"

// Sorting, sorted search and appending of YMutableArray beside std::vector/std::sort over the same
// objects with the same comparison, so the ratio shows what the object model's calls cost.

namespace {

Y_STATICS(YBenchNumber);
Y_STATICS(YBenchComparator);

class YBenchNumber : public YInherits<YObject, YBenchNumber_statics::typeNameVal> {
public:
    explicit YBenchNumber(int64_t value) : m_value(value) {}
    int64_t m_value;
};

// The cast is unchecked, so arrays handed to these comparisons must hold nothing but YBenchNumber
// objects.
int64_t valueOf(YObject* object) {
    return static_cast<YBenchNumber*>(object)->m_value;
}

// Compares instead of returning x - y, which could overflow for int64_t values far apart. The
// third argument is unused; direct callers pass nullptr.
int64_t compareFunction(YObject* a, YObject* b, void*) {
    int64_t x = valueOf(a), y = valueOf(b);
    return x < y ? -1 : (x > y ? 1 : 0);
}

class YBenchComparator : public YInherits<YObject, YBenchComparator_statics::typeNameVal> {
public:
    // Forwards to compareFunction so that the selector sort orders exactly as the function sort
    // does; the operands arrive as smart pointers by value, which is part of the cost measured.
    int64_t compare(YSmartPtr<YObject> a, YSmartPtr<YObject> b) { return compareFunction(a, b, nullptr); }
};

// Aborts rather than using assert, so the checks still run in builds that define NDEBUG.
void checkOrDie(bool ok) {
    if (!ok)
        std::abort();
}

// The same scrambled values for every run.
std::vector<YSmartPtr<YObject>> makeObjects(int64_t count) {
    std::vector<YSmartPtr<YObject>> objects;
    // The xorshift state must start nonzero: from zero, every shift and xor would give zero again
    // and all values would be equal.
    uint64_t x = 88172645463325252ull;
    for (int64_t i = 0; i < count; ++i) {
        x ^= x << 13;
        x ^= x >> 7;
        x ^= x << 17;
        // Values fall in 0 to 999999, so duplicates can occur and the checks below have to accept
        // equal neighbours.
        objects.emplace_back(new YBenchNumber(static_cast<int64_t>(x % 1000000)));
    }
    return objects;
}

YSmartPtr<YMutableArray> makeArray(const std::vector<YSmartPtr<YObject>>& objects) {
    YSmartPtr<YMutableArray> array = YMutableArray::array();
    for (const auto& object : objects)
        array->addObject(object);
    return array;
}

void BM_YMutableArraySortUsingFunction(benchmark::State& state) {
    auto objects = makeObjects(state.range(0));
    {
        YSmartPtr<YMutableArray> array = makeArray(objects);
        array->sortUsingFunction(&compareFunction);
        for (uint64_t i = 1; i < array->count(); ++i)
            checkOrDie(valueOf(array->objectAtIndexNoRetain(i - 1)) <=
                       valueOf(array->objectAtIndexNoRetain(i)));
    }
    // Each iteration sorts a freshly built array, since a second sort of the same one would meet
    // sorted input. Building is outside the clock, but the array leaves scope after timing
    // resumes.
    for (auto _ : state) {
        state.PauseTiming();
        YSmartPtr<YMutableArray> array = makeArray(objects);
        state.ResumeTiming();
        array->sortUsingFunction(&compareFunction);
        benchmark::DoNotOptimize(array->objectAtIndexNoRetain(0));
    }
}
BENCHMARK(BM_YMutableArraySortUsingFunction)->Arg(1000)->Arg(100000);

void BM_YMutableArraySortUsingSelector(benchmark::State& state) {
    auto objects = makeObjects(state.range(0));
    // Declared before the selector built from its raw pointer, so it is destroyed after it.
    YSmartPtr<YBenchComparator> target(new YBenchComparator());
    YSmartPtr<YComparatorSelector> comparator = ySelector(target.get(), &YBenchComparator::compare);
    {
        YSmartPtr<YMutableArray> array = makeArray(objects);
        array->sortUsingSelector(comparator);
        checkOrDie(array->isSortedUsingSelector(comparator));
    }
    for (auto _ : state) {
        state.PauseTiming();
        YSmartPtr<YMutableArray> array = makeArray(objects);
        state.ResumeTiming();
        array->sortUsingSelector(comparator);
        benchmark::DoNotOptimize(array->objectAtIndexNoRetain(0));
    }
}
BENCHMARK(BM_YMutableArraySortUsingSelector)->Arg(1000)->Arg(100000);

void BM_StdSortOfObjectPointers(benchmark::State& state) {
    auto objects = makeObjects(state.range(0));
    // Raw pointers only; `objects` owns the numbers and must outlive this vector and its copies.
    std::vector<YObject*> pointers;
    for (const auto& object : objects)
        pointers.push_back(object.get());
    for (auto _ : state) {
        state.PauseTiming();
        std::vector<YObject*> work = pointers;
        state.ResumeTiming();
        // The `< 0` turns the three-way result into the strict ordering std::sort requires; `<= 0`
        // would break it for duplicates.
        std::sort(work.begin(), work.end(),
                  [](YObject* a, YObject* b) { return compareFunction(a, b, nullptr) < 0; });
        benchmark::DoNotOptimize(work.data());
    }
}
BENCHMARK(BM_StdSortOfObjectPointers)->Arg(1000)->Arg(100000);

void BM_YArraySortedSearch(benchmark::State& state) {
    auto objects = makeObjects(state.range(0));
    YSmartPtr<YMutableArray> array = makeArray(objects);
    array->sortUsingFunction(&compareFunction);
    YSmartPtr<YBenchComparator> target(new YBenchComparator());
    YSmartPtr<YComparatorSelector> comparator = ySelector(target.get(), &YBenchComparator::compare);
    uint64_t n = array->count();
    {
        YObject* probe = array->objectAtIndexNoRetain(n / 3);
        // The insertion index should lie just past an equal element. With n = 1000 the probe sits
        // at 333; if its value is unique, the answer is 334 and the check reads slot 333. Testing
        // index > 0 first keeps the unsigned index - 1 from wrapping.
        uint64_t index =
            array->indexOfObjectInSortedRange(probe, 0, n, kYBinarySearchingInsertionIndex, comparator);
        checkOrDie(index > 0 &&
                   compareFunction(array->objectAtIndexNoRetain(index - 1), probe, nullptr) == 0);
    }
    uint64_t i = 0;
    for (auto _ : state) {
        // Probes follow the unsorted creation order and wrap around at the end, so successive
        // searches land in scattered places and each one finds a match.
        YObject* probe = objects[i++ % objects.size()].get();
        benchmark::DoNotOptimize(
            array->indexOfObjectInSortedRange(probe, 0, n, kYBinarySearchingInsertionIndex, comparator));
    }
}
BENCHMARK(BM_YArraySortedSearch)->Arg(1000)->Arg(100000);

void BM_StdUpperBound(benchmark::State& state) {
    auto objects = makeObjects(state.range(0));
    std::vector<YObject*> sorted;
    for (const auto& object : objects)
        sorted.push_back(object.get());
    std::sort(sorted.begin(), sorted.end(),
              [](YObject* a, YObject* b) { return compareFunction(a, b, nullptr) < 0; });
    uint64_t i = 0;
    for (auto _ : state) {
        YObject* probe = objects[i++ % objects.size()].get();
        // upper_bound gives the position after the last equal element, a valid insertion point
        // like the one the array search is asked for.
        benchmark::DoNotOptimize(
            std::upper_bound(sorted.begin(), sorted.end(), probe,
                             [](YObject* a, YObject* b) { return compareFunction(a, b, nullptr) < 0; }));
    }
}
BENCHMARK(BM_StdUpperBound)->Arg(1000)->Arg(100000);

void BM_YMutableArrayAppend(benchmark::State& state) {
    auto objects = makeObjects(state.range(0));
    for (auto _ : state) {
        // The numbers already exist, so the clock covers creating the array, growing it one
        // addObject at a time and releasing it.
        YSmartPtr<YMutableArray> array = makeArray(objects);
        benchmark::DoNotOptimize(array->objectAtIndexNoRetain(0));
    }
    state.SetItemsProcessed(state.iterations() * state.range(0));
}
BENCHMARK(BM_YMutableArrayAppend)->Arg(1000)->Arg(100000);

void BM_VectorOfSmartPtrAppend(benchmark::State& state) {
    auto objects = makeObjects(state.range(0));
    for (auto _ : state) {
        // No reserve, so the vector's reallocations are timed as it grows from empty.
        std::vector<YSmartPtr<YObject>> vector;
        for (const auto& object : objects)
            vector.push_back(object);
        benchmark::DoNotOptimize(vector.data());
    }
    state.SetItemsProcessed(state.iterations() * state.range(0));
}
BENCHMARK(BM_VectorOfSmartPtrAppend)->Arg(1000)->Arg(100000);

}  // namespace
