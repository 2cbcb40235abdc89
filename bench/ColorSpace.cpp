// The colour models on a 1920×1080 frame of cColor4 against their peers: ToYUV/FromYUV against a
// plain per-pixel float loop with the same coefficients, ToLab/FromLab against Little CMS 2's
// float sRGB-to-Lab transform with a D65 white, and the sRGB transfer functions against glm's.
// Each peer's result is checked against ours once before timing.
#include <benchmark/benchmark.h>

#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <random>
#include <vector>

#include <glm/glm.hpp>
#include <glm/gtc/color_space.hpp>
#include <lcms2.h>

#include "Math/ColorSpaceHSX.h"

using namespace Quenstrel::Common;
using H = cColorSpaceHSX;

namespace
{

// Times colour conversions there and back over one shared image. Each benchmark takes the pixels
// from Frame and allocates its buffers before the timed loop; the YUV and Lab ones write a whole
// intermediate buffer before converting back, while the sRGB ones do both steps in one expression.
// The peer benchmarks first compare a single pixel with the library through Require, so a mismatch
// ends the process before a time is reported. Items processed count pixels per round trip, which
// makes the rates within a pair directly comparable.
const int kPixels = 1920 * 1080;

// A failed check exits the whole process with status 1, so the benchmarks after it do not run
// either.
void Require(bool ok, const char* what)
{
    if (!ok)
    {
        std::fprintf(stderr, "results differ: %s\n", what);
        std::exit(1);
    }
}

// The frame is built on the first call and never freed, so the reference stays valid until the
// process ends. Callers fetch it ahead of their timed loop, which keeps the cost of filling it out
// of the results. The fixed seed gives every run the same sequence of random numbers.
const std::vector<cColor4>& Frame()
{
    static const auto* frame = [] {
        auto* f = new std::vector<cColor4>(kPixels);
        std::mt19937 random(12345);
        std::uniform_real_distribution<float> channel(0.0f, 1.0f);
        for (cColor4& c : *f)
            c = cColor4(channel(random), channel(random), channel(random), 1.0f);
        return f;
    }();
    return *frame;
}

// The peer's coefficients, copied once from the table: the loop is what is measured.
struct sAffine
{
    // Rows 0 to 2 hold the weights of the three input channels and row 3 the constant offset; the
    // matrix's fourth column is not needed for three outputs.
    float m[4][3];
    explicit sAffine(const cMatrix4& t)
    {
        for (int r = 0; r < 4; ++r)
            for (int c = 0; c < 3; ++c)
                m[r][c] = t.m[r][c];
    }
    // Treats the input as a row vector: for (1, 0, 0), out[c] is m[0][c] + m[3][c]. The two arrays
    // must not overlap, because out[0] is written before in[0] is read again for out[1].
    void Apply(const float* in, float* out) const
    {
        for (int c = 0; c < 3; ++c)
            out[c] = in[0] * m[0][c] + in[1] * m[1][c] + in[2] * m[2][c] + m[3][c];
    }
};

void BM_ToFromYUV_Ours(benchmark::State& state)
{
    const std::vector<cColor4>& frame = Frame();
    std::vector<cVector3> yuv(kPixels);
    std::vector<cColor4> back(kPixels);
    for (auto _ : state)
    {
        // The two directions run as separate passes over the frame, as in the plain loop, so both
        // benchmarks pay for writing and rereading the intermediate values.
        for (int i = 0; i < kPixels; ++i)
            yuv[i] = H::ToYUV(frame[i]);
        for (int i = 0; i < kPixels; ++i)
            back[i] = H::FromYUV(yuv[i], frame[i].a);
        // Handing over the buffer's address and then clobbering memory makes the stored pixels
        // count as used; otherwise the compiler could drop the conversions.
        benchmark::DoNotOptimize(back.data());
        benchmark::ClobberMemory();
    }
    state.SetItemsProcessed(state.iterations() * kPixels);
}

void BM_ToFromYUV_PlainLoop(benchmark::State& state)
{
    const std::vector<cColor4>& frame = Frame();
    // Both tables must be picked with the same three indices, or the second would not undo the
    // first. The check below confirms that the forward one matches what H::ToYUV computes when
    // given only a colour.
    const sAffine to(cColorSpace::ToYUV[YUVSpace_BT709][YUVRange_Limited][1]);
    const sAffine from(cColorSpace::FromYUV[YUVSpace_BT709][YUVRange_Limited][1]);
    std::vector<float> yuv(3 * kPixels);
    std::vector<cColor4> back(kPixels);
    {
        float v[3];
        // Passing the address of r relies on r, g and b lying next to each other as floats in
        // cColor4.
        to.Apply(&frame[7].r, v);
        const cVector3 ours = H::ToYUV(frame[7]);
        Require(std::fabs(v[0] - ours.x) < 1e-6f && std::fabs(v[1] - ours.y) < 1e-6f && std::fabs(v[2] - ours.z) < 1e-6f,
                "YUV");
    }
    for (auto _ : state)
    {
        for (int i = 0; i < kPixels; ++i)
            to.Apply(&frame[i].r, &yuv[3 * i]);
        for (int i = 0; i < kPixels; ++i)
        {
            // Apply writes three floats, r to b, so alpha has to be carried over separately.
            from.Apply(&yuv[3 * i], &back[i].r);
            back[i].a = frame[i].a;
        }
        benchmark::DoNotOptimize(back.data());
        benchmark::ClobberMemory();
    }
    state.SetItemsProcessed(state.iterations() * kPixels);
}

void BM_ToFromLab_Ours(benchmark::State& state)
{
    const std::vector<cColor4>& frame = Frame();
    std::vector<cVector3> lab(kPixels);
    std::vector<cColor4> back(kPixels);
    for (auto _ : state)
    {
        for (int i = 0; i < kPixels; ++i)
            lab[i] = H::ToLab(frame[i]);
        for (int i = 0; i < kPixels; ++i)
            back[i] = H::FromLab(lab[i], frame[i].a);
        benchmark::DoNotOptimize(back.data());
        benchmark::ClobberMemory();
    }
    state.SetItemsProcessed(state.iterations() * kPixels);
}

void BM_ToFromLab_LittleCMS(benchmark::State& state)
{
    const std::vector<cColor4>& frame = Frame();
    cmsCIExyY d65;
    // 6504 K is the correlated colour temperature of D65; the Lab profile gets this white
    // explicitly.
    cmsWhitePointFromTemp(&d65, 6504);
    cmsHPROFILE srgb = cmsCreate_sRGBProfile();
    cmsHPROFILE labProfile = cmsCreateLab4Profile(&d65);
    cmsHTRANSFORM toLab = cmsCreateTransform(srgb, TYPE_RGBA_FLT, labProfile, TYPE_Lab_FLT, INTENT_ABSOLUTE_COLORIMETRIC, 0);
    cmsHTRANSFORM fromLab = cmsCreateTransform(labProfile, TYPE_Lab_FLT, srgb, TYPE_RGBA_FLT, INTENT_ABSOLUTE_COLORIMETRIC, 0);
    Require(toLab && fromLab, "Little CMS transforms");
    std::vector<float> lab(3 * kPixels);
    // With flags of 0 the transform does not write the extra channel, so alpha is preset to the 1
    // that the frame has throughout.
    std::vector<cColor4> back(kPixels, cColor4(0, 0, 0, 1));
    {
        float l[3];
        cmsDoTransform(toLab, &frame[0].r, l, 1);
        // ToLab returns normalised values, while Little CMS's floats are in Lab units with L from
        // 0 to 100; scaling by LabRange puts both on one scale before they are compared.
        const cVector3 ours = H::NormToSignedRange(H::ToLab(frame[0]), H::LabRange);
        // Little CMS adapts through D50, so the two agree to about a unit.
        Require(std::fabs(l[0] - ours.x) < 1.5f && std::fabs(l[1] - ours.y) < 3 && std::fabs(l[2] - ours.z) < 3, "Lab");
    }
    for (auto _ : state)
    {
        // One call converts the whole frame, so call overhead is spread over all pixels. The
        // TYPE_RGBA_FLT layout needs cColor4 to be four packed floats in the order r, g, b, a.
        cmsDoTransform(toLab, frame.data(), lab.data(), kPixels);
        cmsDoTransform(fromLab, lab.data(), back.data(), kPixels);
        benchmark::DoNotOptimize(back.data());
        benchmark::ClobberMemory();
    }
    state.SetItemsProcessed(state.iterations() * kPixels);
    // These are plain C handles without destructors, so they are released by hand, after the timed
    // loop.
    cmsDeleteTransform(toLab);
    cmsDeleteTransform(fromLab);
    cmsCloseProfile(srgb);
    cmsCloseProfile(labProfile);
}

void BM_SRGB_Ours(benchmark::State& state)
{
    const std::vector<cColor4>& frame = Frame();
    std::vector<cColor4> out(kPixels);
    for (auto _ : state)
    {
        for (int i = 0; i < kPixels; ++i)
            out[i] = cColorSpace::GammaToSRGB(cColorSpace::GammaFromSRGB(frame[i]));
        benchmark::DoNotOptimize(out.data());
        benchmark::ClobberMemory();
    }
    state.SetItemsProcessed(state.iterations() * kPixels);
}

void BM_SRGB_Glm(benchmark::State& state)
{
    const std::vector<cColor4>& frame = Frame();
    std::vector<glm::vec4> out(kPixels);
    {
        // The comparison covers the red channel of one pixel, in the decoding direction.
        const glm::vec4 g = glm::convertSRGBToLinear(glm::vec4(frame[3].r, frame[3].g, frame[3].b, frame[3].a));
        Require(std::fabs(g.x - cColorSpace::GammaFromSRGB(frame[3]).r) < 1e-4f, "sRGB");
    }
    for (auto _ : state)
    {
        for (int i = 0; i < kPixels; ++i)
        {
            const cColor4& c = frame[i];
            out[i] = glm::convertLinearToSRGB(glm::convertSRGBToLinear(glm::vec4(c.r, c.g, c.b, c.a)));
        }
        benchmark::DoNotOptimize(out.data());
        benchmark::ClobberMemory();
    }
    state.SetItemsProcessed(state.iterations() * kPixels);
}

}  // namespace

BENCHMARK(BM_ToFromYUV_Ours)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_ToFromYUV_PlainLoop)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_ToFromLab_Ours)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_ToFromLab_LittleCMS)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_SRGB_Ours)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_SRGB_Glm)->Unit(benchmark::kMillisecond);

BENCHMARK_MAIN();
