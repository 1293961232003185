// The model-input array cache: last in first out, zeroed returns, bounded
// pools, prewarming and clearing.
#include <gtest/gtest.h>

#include <vector>

#include "Sonavex/shared/MLArrayCache.h"

using platform::MLMultiArray;
using platform::MLMultiArrayDataType;
using sonavex::MLArrayCache;
using Shape = std::vector<std::int64_t>;

namespace {
const Shape kWindow{1, 240000};
constexpr auto kFloat = MLMultiArrayDataType::float32;
}  // namespace

TEST(MLArrayCache, NewArraysAreZeroAndReturnedOnesComeBackZeroLastInFirstOut) {
    MLArrayCache cache;
    const MLMultiArray a = cache.getArray(kWindow, kFloat);
    EXPECT_EQ(cache.keyCount(), 0u);
    EXPECT_EQ(a[239999], 0.0);
    const MLMultiArray b = cache.getArray(kWindow, kFloat);
    a.setValue(12345, 0.5);
    b.setValue(0, -0.25);

    cache.returnArray(a);
    EXPECT_EQ(cache.pooledCount(kWindow, kFloat), 1u);
    cache.returnArray(b);
    const MLMultiArray first = cache.getArray(kWindow, kFloat);
    const MLMultiArray second = cache.getArray(kWindow, kFloat);
    const MLMultiArray third = cache.getArray(kWindow, kFloat);
    EXPECT_EQ(first.dataPointer(), b.dataPointer());
    EXPECT_EQ(second.dataPointer(), a.dataPointer());
    EXPECT_NE(third.dataPointer(), a.dataPointer());
    EXPECT_NE(third.dataPointer(), b.dataPointer());
    EXPECT_EQ(first[0], 0.0);
    EXPECT_EQ(second[12345], 0.0);
    // The emptied pool keeps its key.
    EXPECT_EQ(cache.pooledCount(kWindow, kFloat), 0u);
    EXPECT_EQ(cache.keyCount(), 1u);
}

TEST(MLArrayCache, PoolsShareTheCapacityBetweenKeys) {
    MLArrayCache cache(100);
    cache.prewarm({{{1}, MLMultiArrayDataType::int32}, {{2, 1, 640}, kFloat}});
    std::vector<MLMultiArray> arrays;
    for (int i = 0; i < 40; ++i) arrays.push_back(MLMultiArray({4}, kFloat));
    for (const auto& array : arrays) cache.returnArray(array);
    // Three keys: 100 / 3 = 33 arrays at most per pool.
    EXPECT_EQ(cache.pooledCount({4}, kFloat), 33u);
}

TEST(MLArrayCache, PrewarmingFillsOrEmptiesPoolsByTheNumberOfShapes) {
    MLArrayCache cache(100);
    cache.returnArray(MLMultiArray(kWindow, kFloat));
    cache.prewarm({{kWindow, kFloat}, {{1}, MLMultiArrayDataType::int32}, {{2, 1, 640}, kFloat}});
    EXPECT_EQ(cache.pooledCount(kWindow, kFloat), 5u);  // replaced, not added to
    EXPECT_EQ(cache.pooledCount({1}, MLMultiArrayDataType::int32), 5u);

    std::vector<std::pair<Shape, MLMultiArrayDataType>> forty;
    for (std::int64_t i = 1; i <= 40; ++i) forty.push_back({{i}, kFloat});
    cache.prewarm(forty);
    EXPECT_EQ(cache.pooledCount({7}, kFloat), 2u);

    std::vector<std::pair<Shape, MLMultiArrayDataType>> many;
    for (std::int64_t i = 1; i <= 101; ++i) many.push_back({{i, 3}, kFloat});
    cache.prewarm(many);
    EXPECT_EQ(cache.pooledCount({5, 3}, kFloat), 0u);

    // A pair that cannot be made is skipped; the others are prewarmed.
    cache.prewarm({{{-1}, kFloat}, {{8}, kFloat}});
    EXPECT_FALSE(cache.pooledCount({-1}, kFloat));
    EXPECT_EQ(cache.pooledCount({8}, kFloat), 5u);

    cache.clear();
    EXPECT_EQ(cache.keyCount(), 0u);
    cache.prewarm({});
    EXPECT_EQ(cache.keyCount(), 0u);
}

TEST(MLArrayCache, SharedInstanceIsOneCache) {
    EXPECT_EQ(&sonavex::sharedMLArrayCache(), &sonavex::sharedMLArrayCache());
}
