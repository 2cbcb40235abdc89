// cMatrix4 against glm and Eigen: the 4×4 product, the general inverse, and a batch of points
// through one matrix with the w divided out (D3DXVec3TransformCoordArray). Each runs over 256
// different inputs, so that nothing folds into a constant.
#include <benchmark/benchmark.h>

#include <random>
#include <vector>

#include <Eigen/Dense>
#include <glm/glm.hpp>
#include <glm/gtc/matrix_inverse.hpp>
#include <glm/gtc/type_ptr.hpp>

#include "Math/Matrix.h"

using Quenstrel::Common::cMatrix4;
using Quenstrel::Common::cVector3;

namespace
{

// Runs the same seeded inputs through the library, glm and Eigen, with the input built before the
// timed loop. cMatrix4 keeps its rows together and multiplies row vectors, while the glm and Eigen
// matrices here are stored by columns and multiply column vectors. The same 16 floats therefore
// read as the transpose over there, and the peers' products swap their operands to compute the
// same result. Products and inverses step through kCount matrices, and the batches transform
// kPoints points per iteration.
constexpr int kCount = 256;
constexpr int kPoints = 1024;

std::vector<cMatrix4> Matrices()
{
    // The fixed seed makes every call return the same matrices, so each library gets equal input.
    std::mt19937 random(7);
    std::uniform_real_distribution<float> value(-2, 2);
    std::vector<cMatrix4> result(kCount);
    for (cMatrix4& m : result)
        for (auto& row : m.m)
            for (float& e : row)
                e = value(random);
    return result;
}

// Copies the raw floats without reordering them, which turns each matrix into its transpose for a
// type stored by columns. M must be at least as large as cMatrix4 and hold its 16 floats from the
// start.
template <class M>
std::vector<M> As(const std::vector<cMatrix4>& source)
{
    std::vector<M> result(source.size());
    for (size_t i = 0; i < source.size(); ++i)
        std::memcpy(static_cast<void*>(&result[i]), &source[i], sizeof(cMatrix4));
    return result;
}

void BM_Multiply_Quenstrel(benchmark::State& state)
{
    const auto a = Matrices();
    cMatrix4 out;
    int i = 0;
    for (auto _ : state)
    {
        // The mask wraps the index only because kCount is a power of two: at i = 255, 256 & 255 is
        // 0, so the last matrix is multiplied by the first.
        out = a[i] * a[(i + 1) & (kCount - 1)];
        benchmark::DoNotOptimize(out);
        i = (i + 1) & (kCount - 1);
    }
}

void BM_Multiply_glm(benchmark::State& state)
{
    const auto a = As<glm::mat4>(Matrices());
    glm::mat4 out;
    int i = 0;
    for (auto _ : state)
    {
        // Operands are swapped because the inputs are transposes: the transpose of A * B is B's
        // transpose times A's. The floats in out then stand for the same product as in the
        // library's run.
        out = a[(i + 1) & (kCount - 1)] * a[i];
        benchmark::DoNotOptimize(out);
        i = (i + 1) & (kCount - 1);
    }
}

void BM_Multiply_Eigen(benchmark::State& state)
{
    const auto a = As<Eigen::Matrix4f>(Matrices());
    Eigen::Matrix4f out;
    int i = 0;
    for (auto _ : state)
    {
        // noalias writes straight into out without a temporary, which is allowed because out is
        // neither of the operands.
        out.noalias() = a[(i + 1) & (kCount - 1)] * a[i];
        benchmark::DoNotOptimize(out);
        i = (i + 1) & (kCount - 1);
    }
}

void BM_Inverse_Quenstrel(benchmark::State& state)
{
    const auto a = Matrices();
    cMatrix4 out;
    int i = 0;
    for (auto _ : state)
    {
        out = a[i].Inverse();
        benchmark::DoNotOptimize(out);
        i = (i + 1) & (kCount - 1);
    }
}

void BM_Inverse_glm(benchmark::State& state)
{
    const auto a = As<glm::mat4>(Matrices());
    glm::mat4 out;
    int i = 0;
    for (auto _ : state)
    {
        // Needs no reordering, as the inverse of a transpose is the transpose of the inverse.
        out = glm::inverse(a[i]);
        benchmark::DoNotOptimize(out);
        i = (i + 1) & (kCount - 1);
    }
}

void BM_Inverse_Eigen(benchmark::State& state)
{
    const auto a = As<Eigen::Matrix4f>(Matrices());
    Eigen::Matrix4f out;
    int i = 0;
    for (auto _ : state)
    {
        out = a[i].inverse();
        benchmark::DoNotOptimize(out);
        i = (i + 1) & (kCount - 1);
    }
}

std::vector<cVector3> Points()
{
    std::mt19937 random(9);
    std::uniform_real_distribution<float> value(-10, 10);
    std::vector<cVector3> result(kPoints);
    for (cVector3& p : result)
        p = cVector3(value(random), value(random), value(random));
    return result;
}

// A projection-like matrix, so that w varies.
cMatrix4 Projection()
{
    cMatrix4 m = cMatrix4::Compose(cVector3(1, 2, 3), Quenstrel::Common::cRotation(0.3f, 0.2f, 0.1f), cVector3(4, 5, 6));
    // Replaces the fourth column, which gives w = 0.1x + 0.05y + 0.2z + 30 for a row vector. With
    // coordinates within ±10 the sum moves by at most 3.5, so w stays between 26.5 and 33.5 and
    // the division never meets zero.
    m.m[0][3] = 0.1f, m.m[1][3] = 0.05f, m.m[2][3] = 0.2f, m.m[3][3] = 30;
    return m;
}

void BM_TransformCoordBatch_Quenstrel(benchmark::State& state)
{
    const auto points = Points();
    std::vector<cVector3> out(kPoints);
    const cMatrix4 m = Projection();
    for (auto _ : state)
    {
        Quenstrel::Common::D3DXVec3TransformCoordArray(out.data(), points.data(), kPoints, &m);
        benchmark::DoNotOptimize(out.data());
        benchmark::ClobberMemory();
    }
    // Counts points, not batches, so the rates of the three libraries compare per point.
    state.SetItemsProcessed(state.iterations() * kPoints);
}

void BM_TransformCoordBatch_glm(benchmark::State& state)
{
    const auto source = Points();
    std::vector<glm::vec3> points(kPoints), out(kPoints);
    // Relies on cVector3 being three packed floats, as glm::vec3 is.
    std::memcpy(points.data(), source.data(), sizeof(glm::vec3) * kPoints);
    const cMatrix4 p = Projection();
    // make_mat4 takes the floats column by column, so the library's rows become glm's columns.
    // That is the transpose needed for matrix times column vector below.
    const glm::mat4 m = glm::make_mat4(static_cast<const float*>(p));
    for (auto _ : state)
    {
        for (int i = 0; i < kPoints; ++i)
        {
            const glm::vec4 h = m * glm::vec4(points[i], 1.0f);
            out[i] = glm::vec3(h) / h.w;
        }
        benchmark::DoNotOptimize(out.data());
        benchmark::ClobberMemory();
    }
    state.SetItemsProcessed(state.iterations() * kPoints);
}

void BM_TransformCoordBatch_Eigen(benchmark::State& state)
{
    const auto source = Points();
    std::vector<Eigen::Vector3f> points(kPoints), out(kPoints);
    for (int i = 0; i < kPoints; ++i)
        points[i] = Eigen::Vector3f(source[i].x, source[i].y, source[i].z);
    const cMatrix4 p = Projection();
    // Our row-vector matrix is the transpose of Eigen's column-vector one.
    const Eigen::Matrix4f m = Eigen::Map<const Eigen::Matrix<float, 4, 4, Eigen::RowMajor>>(p).transpose();
    for (auto _ : state)
    {
        // homogeneous appends a 1 and hnormalized divides by the last component, the same steps
        // the glm loop spells out by hand.
        for (int i = 0; i < kPoints; ++i)
            out[i] = (m * points[i].homogeneous()).hnormalized();
        benchmark::DoNotOptimize(out.data());
        benchmark::ClobberMemory();
    }
    state.SetItemsProcessed(state.iterations() * kPoints);
}

}  // namespace

BENCHMARK(BM_Multiply_Quenstrel);
BENCHMARK(BM_Multiply_glm);
BENCHMARK(BM_Multiply_Eigen);
BENCHMARK(BM_Inverse_Quenstrel);
BENCHMARK(BM_Inverse_glm);
BENCHMARK(BM_Inverse_Eigen);
BENCHMARK(BM_TransformCoordBatch_Quenstrel);
BENCHMARK(BM_TransformCoordBatch_glm);
BENCHMARK(BM_TransformCoordBatch_Eigen);
BENCHMARK_MAIN();
