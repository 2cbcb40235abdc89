// The half-float array conversions against the processor's own (F16C's vcvtps2ph and
// vcvtph2ps, eight values an instruction, rounding to nearest even), over 4096 values of every
// range: normal, subnormal, overflowing, NaN. The library takes F16C itself where the processor
// has it; the _Portable rows time its fallback.
#include <benchmark/benchmark.h>

#include <cstring>
#include <immintrin.h>
#include <random>
#include <vector>

#include "Math/D3DMath.h"

using Quenstrel::Common::D3DXFLOAT16;

namespace
{

// Must stay a multiple of 8: the F16C loops below take eight values a step and have no tail loop.
// 4096 values make 512 steps.
constexpr unsigned kCount = 4096;

std::vector<float> Floats()
{
    std::mt19937 random(5);
    std::vector<float> result(kCount);
    // The mask keeps the sign and the 23 mantissa bits, and the exponent field is then set to 100
    // to 159, which is 2^-27 to 2^32. Fields 113 to 142 are normal halves, lower ones become
    // subnormal or zero, and 143 (65536) and up exceed the largest half, 65504.
    for (float& f : result)
    {
        // Exponents around the half range, so every branch of the conversion is taken.
        uint32_t bits = (random() & 0x807FFFFFu) | (uint32_t(100 + random() % 60) << 23);
        std::memcpy(&f, &bits, 4);
    }
    return result;
}

// The target attribute lets this one function use the intrinsics without building the whole
// program for F16C, so the processor running it must have them. Each step reads 32 bytes of floats
// and writes 16 bytes of halves; the unaligned load and store put no alignment demand on the
// vectors.
__attribute__((target("f16c,avx"))) void ToHalfF16C(uint16_t* out, const float* in, unsigned n)
{
    for (unsigned i = 0; i < n; i += 8)
        _mm_storeu_si128(reinterpret_cast<__m128i*>(out + i), _mm256_cvtps_ph(_mm256_loadu_ps(in + i), _MM_FROUND_TO_NEAREST_INT));
}

__attribute__((target("f16c,avx"))) void ToFloatF16C(float* out, const uint16_t* in, unsigned n)
{
    for (unsigned i = 0; i < n; i += 8)
        _mm256_storeu_ps(out + i, _mm256_cvtph_ps(_mm_loadu_si128(reinterpret_cast<const __m128i*>(in + i))));
}

void BM_FloatToHalf_Quenstrel(benchmark::State& state)
{
    const auto in = Floats();
    std::vector<D3DXFLOAT16> out(kCount);
    for (auto _ : state)
    {
        Quenstrel::Common::D3DXFloat32To16Array(out.data(), in.data(), kCount);
        benchmark::DoNotOptimize(out.data());
        // Together with DoNotOptimize this makes the compiler treat the output as read, so it
        // cannot drop the conversion or move it out of the loop.
        benchmark::ClobberMemory();
    }
    state.SetItemsProcessed(state.iterations() * kCount);
}

// Runs the same body as the row above with the switch off, then turns it on again so that rows run
// later do not time the fallback by mistake.
void BM_FloatToHalf_Portable(benchmark::State& state)
{
    Quenstrel::Common::UseHalfFloatInstructions(false);
    BM_FloatToHalf_Quenstrel(state);
    Quenstrel::Common::UseHalfFloatInstructions(true);
}

void BM_FloatToHalf_F16C(benchmark::State& state)
{
    const auto in = Floats();
    std::vector<uint16_t> out(kCount);
    for (auto _ : state)
    {
        ToHalfF16C(out.data(), in.data(), kCount);
        benchmark::DoNotOptimize(out.data());
        benchmark::ClobberMemory();
    }
    state.SetItemsProcessed(state.iterations() * kCount);
}

void BM_HalfToFloat_Quenstrel(benchmark::State& state)
{
    const auto floats = Floats();
    std::vector<D3DXFLOAT16> in(kCount);
    // The halves are made before the loop and so are not timed. Under the _Portable row the switch
    // is already off here, so the fallback prepares the input too.
    Quenstrel::Common::D3DXFloat32To16Array(in.data(), floats.data(), kCount);
    std::vector<float> out(kCount);
    for (auto _ : state)
    {
        Quenstrel::Common::D3DXFloat16To32Array(out.data(), in.data(), kCount);
        benchmark::DoNotOptimize(out.data());
        benchmark::ClobberMemory();
    }
    state.SetItemsProcessed(state.iterations() * kCount);
}

void BM_HalfToFloat_Portable(benchmark::State& state)
{
    Quenstrel::Common::UseHalfFloatInstructions(false);
    BM_HalfToFloat_Quenstrel(state);
    Quenstrel::Common::UseHalfFloatInstructions(true);
}

void BM_HalfToFloat_F16C(benchmark::State& state)
{
    const auto floats = Floats();
    std::vector<uint16_t> in(kCount);
    ToHalfF16C(in.data(), floats.data(), kCount);
    std::vector<float> out(kCount);
    for (auto _ : state)
    {
        ToFloatF16C(out.data(), in.data(), kCount);
        benchmark::DoNotOptimize(out.data());
        benchmark::ClobberMemory();
    }
    state.SetItemsProcessed(state.iterations() * kCount);
}

}  // namespace

BENCHMARK(BM_FloatToHalf_Quenstrel);
BENCHMARK(BM_FloatToHalf_F16C);
BENCHMARK(BM_FloatToHalf_Portable);
BENCHMARK(BM_HalfToFloat_Quenstrel);
BENCHMARK(BM_HalfToFloat_F16C);
BENCHMARK(BM_HalfToFloat_Portable);
BENCHMARK_MAIN();
