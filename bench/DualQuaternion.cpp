// cDualQuaternion against glm's dualquat: the product of two rigid transformations and the
// matrix of one (glm's mat3x4_cast, which also divides by the real part's squared length), over
// 256 different transformations so that nothing folds into a constant; and a chain of 64 rigid
// transformations as dual quaternions against the same chain as cMatrix4 products.
#define GLM_ENABLE_EXPERIMENTAL
#include <benchmark/benchmark.h>

#include <random>
#include <vector>

#include <glm/glm.hpp>
#include <glm/gtc/quaternion.hpp>
#include <glm/gtx/norm.hpp>
#include <glm/gtx/dual_quaternion.hpp>

#include "Math/DualQuaternion.h"

using namespace Quenstrel::Common;

namespace
{

// Measures combining rigid transformations and turning them into matrices. All the benchmarks
// start from the same seeded set made by Transformations, which AsGlm copies component by
// component for the glm ones. Conversions and blends happen before the timed loops, and indices
// wrap at kCount, so the last entry is paired with the first.
constexpr int kCount = 256;

std::vector<cDualQuaternion> Transformations()
{
    std::mt19937 random(17);
    std::uniform_real_distribution<float> value(-1, 1);
    std::vector<cDualQuaternion> result;
    for (int i = 0; i < kCount; ++i)
    {
        // Adding 1.5 keeps the axis's z between 0.5 and 2.5, so the axis can never be the zero
        // vector, which has no direction.
        const cVector3 axis(value(random), value(random), value(random) + 1.5f);
        result.emplace_back(axis, value(random) * 3, cVector3(value(random), value(random), value(random)) * 20);
    }
    return result;
}

std::vector<glm::dualquat> AsGlm(const std::vector<cDualQuaternion>& source)
{
    std::vector<glm::dualquat> result;
    // The glm::quat constructor takes w first, ahead of x, y and z.
    for (const cDualQuaternion& q : source)
        result.emplace_back(glm::quat(q.real.w, q.real.x, q.real.y, q.real.z), glm::quat(q.dual.w, q.dual.x, q.dual.y, q.dual.z));
    return result;
}

void BM_DualQuaternionMultiply_Quenstrel(benchmark::State& state)
{
    const auto q = Transformations();
    for (auto _ : state)
        for (int i = 0; i < kCount; ++i)
        {
            cDualQuaternion r = q[size_t(i)] * q[size_t((i + 1) % kCount)];
            benchmark::DoNotOptimize(r);
        }
    state.SetItemsProcessed(state.iterations() * kCount);
}

void BM_DualQuaternionMultiply_Glm(benchmark::State& state)
{
    const auto q = AsGlm(Transformations());
    for (auto _ : state)
        for (int i = 0; i < kCount; ++i)
        {
            // The operands are swapped compared with the library's benchmark: in glm the
            // right-hand factor is applied first, so this applies entry i and then its neighbour.
            glm::dualquat r = q[size_t((i + 1) % kCount)] * q[size_t(i)];
            benchmark::DoNotOptimize(r);
        }
    state.SetItemsProcessed(state.iterations() * kCount);
}

void BM_DualQuaternionMatrix_Quenstrel(benchmark::State& state)
{
    // The blend below works in place, so an entry mixes with a neighbour that is not yet blended,
    // except entry 255, which meets the already blended entry 0. The glm benchmark repeats the
    // same loop to get the same inputs.
    auto q = Transformations();
    // Blends, whose real parts are not unit: the division is taken.
    for (int i = 0; i < kCount; ++i)
        q[size_t(i)] = q[size_t(i)] * 0.7f + q[size_t((i + 1) % kCount)] * 0.3f;
    for (auto _ : state)
        for (int i = 0; i < kCount; ++i)
        {
            cMatrix4 m = q[size_t(i)].Matrix();
            benchmark::DoNotOptimize(m);
        }
    state.SetItemsProcessed(state.iterations() * kCount);
}

void BM_DualQuaternionMatrix_Glm(benchmark::State& state)
{
    auto source = Transformations();
    for (int i = 0; i < kCount; ++i)
        source[size_t(i)] = source[size_t(i)] * 0.7f + source[size_t((i + 1) % kCount)] * 0.3f;
    // Converting after the blend hands glm the very numbers that the library's benchmark works on.
    const auto q = AsGlm(source);
    for (auto _ : state)
        for (int i = 0; i < kCount; ++i)
        {
            // The result holds twelve floats, as the constant row of an affine 4×4 matrix is left
            // out.
            glm::mat3x4 m = glm::mat3x4_cast(q[size_t(i)]);
            benchmark::DoNotOptimize(m);
        }
    state.SetItemsProcessed(state.iterations() * kCount);
}

constexpr int kChain = 64;

void BM_Chain64_DualQuaternion(benchmark::State& state)
{
    const auto q = Transformations();
    int start = 0;
    for (auto _ : state)
    {
        cDualQuaternion r = q[size_t(start)];
        for (int i = 1; i < kChain; ++i)
            r *= q[size_t((start + i) % kCount)];
        // The conversion is inside the timed loop, so this chain ends in a matrix just as the
        // cMatrix4 chain does.
        cMatrix4 m = r.Matrix();
        benchmark::DoNotOptimize(m);
        // Moving the start by one gives each iteration a different chain; one starting at 200 ends
        // at (200 + 63) % 256 = 7.
        start = (start + 1) % kCount;
    }
    state.SetItemsProcessed(state.iterations() * kChain);
}

void BM_Chain64_Matrix4(benchmark::State& state)
{
    const auto q = Transformations();
    // The matrices are made ahead of time, so the loop measures their products alone.
    std::vector<cMatrix4> m;
    for (const cDualQuaternion& d : q)
        m.push_back(d.Matrix());
    int start = 0;
    for (auto _ : state)
    {
        cMatrix4 r = m[size_t(start)];
        for (int i = 1; i < kChain; ++i)
            r *= m[size_t((start + i) % kCount)];
        benchmark::DoNotOptimize(r);
        start = (start + 1) % kCount;
    }
    // This counts the transformations in a chain; 64 of them take 63 multiplications.
    state.SetItemsProcessed(state.iterations() * kChain);
}

}  // namespace

BENCHMARK(BM_DualQuaternionMultiply_Quenstrel);
BENCHMARK(BM_DualQuaternionMultiply_Glm);
BENCHMARK(BM_DualQuaternionMatrix_Quenstrel);
BENCHMARK(BM_DualQuaternionMatrix_Glm);
BENCHMARK(BM_Chain64_DualQuaternion);
BENCHMARK(BM_Chain64_Matrix4);
BENCHMARK_MAIN();
