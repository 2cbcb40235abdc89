// cQuaternion against glm and Eigen: the product of two rotations and spherical interpolation,
// over 256 different pairs (half of them more than a quarter turn apart, where the shorter arc
// needs the sign flip) so that nothing folds into a constant.
#include <benchmark/benchmark.h>

#include <random>
#include <vector>

#include <Eigen/Geometry>
#include <glm/glm.hpp>
#include <glm/gtc/quaternion.hpp>

#include "Math/Rotation.h"

using Quenstrel::Common::cQuaternion;

namespace
{

// Times one quaternion product or one slerp per iteration for each of three libraries.
// Quaternions() and Times() use fixed seeds, so each benchmark gets the same inputs, which AsGlm
// and AsEigen convert for the peers before the timed loop starts. Each loop steps through
// neighbouring pairs and wraps by a mask with kCount - 1, so kCount must stay a power of two.
constexpr int kCount = 256;

std::vector<cQuaternion> Quaternions()
{
    std::mt19937 random(11);
    std::uniform_real_distribution<float> value(-1, 1);
    std::vector<cQuaternion> result(kCount);
    // Scaled to unit length, since only unit quaternions stand for rotations and slerp expects
    // them.
    for (cQuaternion& q : result)
        q = cQuaternion(value(random), value(random), value(random), value(random)).Normalized();
    return result;
}

std::vector<float> Times()
{
    std::mt19937 random(13);
    std::uniform_real_distribution<float> value(0, 1);
    std::vector<float> result(kCount);
    for (float& t : result)
        t = value(random);
    return result;
}

// glm's constructor takes w first; passing x, y, z, w here would compile and silently give
// different rotations.
std::vector<glm::quat> AsGlm(const std::vector<cQuaternion>& source)
{
    std::vector<glm::quat> result;
    for (const cQuaternion& q : source)
        result.emplace_back(q.w, q.x, q.y, q.z);
    return result;
}

// Eigen's constructor also takes w first, although it stores the coefficients as x, y, z, w.
std::vector<Eigen::Quaternionf> AsEigen(const std::vector<cQuaternion>& source)
{
    std::vector<Eigen::Quaternionf> result;
    for (const cQuaternion& q : source)
        result.emplace_back(q.w, q.x, q.y, q.z);
    return result;
}

void BM_QuaternionMultiply_Quenstrel(benchmark::State& state)
{
    const auto q = Quaternions();
    int i = 0;
    for (auto _ : state)
    {
        // The partner of the last element is the first: at i = 255, (255 + 1) & 255 is 0.
        cQuaternion r = q[i] * q[(i + 1) & (kCount - 1)];
        benchmark::DoNotOptimize(r);
        i = (i + 1) & (kCount - 1);
    }
}

void BM_QuaternionMultiply_glm(benchmark::State& state)
{
    const auto q = AsGlm(Quaternions());
    int i = 0;
    for (auto _ : state)
    {
        // The same two inputs as in the cQuaternion benchmark, with the operands the other way
        // round; the product does not commute, so the order decides the result.
        glm::quat r = q[(i + 1) & (kCount - 1)] * q[i];
        benchmark::DoNotOptimize(r);
        i = (i + 1) & (kCount - 1);
    }
}

void BM_QuaternionMultiply_Eigen(benchmark::State& state)
{
    const auto q = AsEigen(Quaternions());
    int i = 0;
    for (auto _ : state)
    {
        Eigen::Quaternionf r = q[(i + 1) & (kCount - 1)] * q[i];
        benchmark::DoNotOptimize(r);
        i = (i + 1) & (kCount - 1);
    }
}

void BM_Slerp_Quenstrel(benchmark::State& state)
{
    const auto q = Quaternions();
    const auto t = Times();
    int i = 0;
    for (auto _ : state)
    {
        cQuaternion r = q[i].Slerp(q[(i + 1) & (kCount - 1)], t[i]);
        benchmark::DoNotOptimize(r);
        i = (i + 1) & (kCount - 1);
    }
}

void BM_Slerp_glm(benchmark::State& state)
{
    const auto q = AsGlm(Quaternions());
    const auto t = Times();
    int i = 0;
    for (auto _ : state)
    {
        glm::quat r = glm::slerp(q[i], q[(i + 1) & (kCount - 1)], t[i]);
        benchmark::DoNotOptimize(r);
        i = (i + 1) & (kCount - 1);
    }
}

void BM_Slerp_Eigen(benchmark::State& state)
{
    const auto q = AsEigen(Quaternions());
    const auto t = Times();
    int i = 0;
    for (auto _ : state)
    {
        // Eigen takes the time before the target quaternion, the reverse of the other two calls.
        Eigen::Quaternionf r = q[i].slerp(t[i], q[(i + 1) & (kCount - 1)]);
        benchmark::DoNotOptimize(r);
        i = (i + 1) & (kCount - 1);
    }
}

}  // namespace

BENCHMARK(BM_QuaternionMultiply_Quenstrel);
BENCHMARK(BM_QuaternionMultiply_glm);
BENCHMARK(BM_QuaternionMultiply_Eigen);
BENCHMARK(BM_Slerp_Quenstrel);
BENCHMARK(BM_Slerp_glm);
BENCHMARK(BM_Slerp_Eigen);
BENCHMARK_MAIN();
