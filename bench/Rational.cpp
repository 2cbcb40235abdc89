// The binary GCD of cRational against std::gcd on the same random pairs, and the approximation
// cRational(double, int) against its peer built on std::gcd: the same exact binary fraction of
// the value reduced by std::gcd, then a Euclid walk with two products a step until a convergent
// leaves the bound. Each peer's result is checked against ours once before timing.
#include <benchmark/benchmark.h>

#include <cmath>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <numeric>
#include <random>
#include <vector>

#include "Math/Rational.h"

using Quenstrel::Common::cRational;

namespace
{

const int kCount = 4096;
const int kBound = 1000000;

void Require(bool ok, const char* what)
{
    if (!ok)
    {
        std::fprintf(stderr, "results differ: %s\n", what);
        std::exit(1);
    }
}

const std::vector<std::pair<uint64_t, uint64_t>>& Pairs()
{
    static const auto* pairs = [] {
        auto* p = new std::vector<std::pair<uint64_t, uint64_t>>(kCount);
        std::mt19937 random(12345);
        for (auto& pair : *p)
            pair = {uint64_t(random()) * 6, uint64_t(random()) * 4};  // common factors of 2 and 3
        return p;
    }();
    return *pairs;
}

const std::vector<double>& Values()
{
    static const auto* values = [] {
        auto* v = new std::vector<double>(kCount);
        std::mt19937_64 random(12345);
        std::uniform_real_distribution<double> rate(1.0, 240.0);
        for (double& x : *v)
            x = rate(random);
        return v;
    }();
    return *values;
}

// The peer: the value's binary fraction reduced by std::gcd, then the plain continued fraction
// until a convergent leaves the bound (the last one that fits is the answer; no semiconvergent).
std::pair<int64_t, int64_t> Peer(double pValue, int64_t pBound)
{
    int exponent = 0;
    const double mantissa = std::frexp(pValue, &exponent);
    int64_t a = int64_t(std::ldexp(mantissa, 53));
    int64_t d = int64_t(1) << (53 - exponent);
    const int64_t g = std::gcd(a, d);
    a /= g;
    d /= g;
    int64_t p0 = 0, q0 = 1, p1 = 1, q1 = 0;
    while (d != 0)
    {
        const int64_t k = a / d, r = a % d;
        const int64_t p2 = k * p1 + p0, q2 = k * q1 + q0;
        if (p2 > pBound || q2 > pBound)
            break;
        p0 = p1;
        q0 = q1;
        p1 = p2;
        q1 = q2;
        a = d;
        d = r;
    }
    return {p1, q1};
}

void BM_Gcd_Quenstrel(benchmark::State& state)
{
    const auto& pairs = Pairs();
    for (const auto& pair : pairs)
        Require(cRational::Gcd(pair.first, pair.second) == std::gcd(pair.first, pair.second), "gcd");
    for (auto _ : state)
        for (const auto& pair : pairs)
            benchmark::DoNotOptimize(cRational::Gcd(pair.first, pair.second));
    state.SetItemsProcessed(int64_t(state.iterations()) * kCount);
}

void BM_Gcd_std(benchmark::State& state)
{
    const auto& pairs = Pairs();
    for (auto _ : state)
        for (const auto& pair : pairs)
            benchmark::DoNotOptimize(std::gcd(pair.first, pair.second));
    state.SetItemsProcessed(int64_t(state.iterations()) * kCount);
}

void BM_Approximate_Quenstrel(benchmark::State& state)
{
    const auto& values = Values();
    // Where the peer's last convergent is the closest fraction, the two agree.
    int agreed = 0;
    for (double v : values)
    {
        const cRational r(v, kBound);
        const auto peer = Peer(v, kBound);
        agreed += r.numerator == peer.first && r.denominator == peer.second;
    }
    Require(agreed > kCount / 4, "approximation");
    for (auto _ : state)
        for (double v : values)
            benchmark::DoNotOptimize(cRational(v, kBound));
    state.SetItemsProcessed(int64_t(state.iterations()) * kCount);
}

void BM_Approximate_stdgcd(benchmark::State& state)
{
    const auto& values = Values();
    for (auto _ : state)
        for (double v : values)
            benchmark::DoNotOptimize(Peer(v, kBound));
    state.SetItemsProcessed(int64_t(state.iterations()) * kCount);
}

}  // namespace

BENCHMARK(BM_Gcd_Quenstrel);
BENCHMARK(BM_Gcd_std);
BENCHMARK(BM_Approximate_Quenstrel);
BENCHMARK(BM_Approximate_stdgcd);

BENCHMARK_MAIN();
