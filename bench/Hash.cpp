// crc32 against zlib's crc32, MD5 against OpenSSL's MD5 (through EVP), and Base64 encoding and
// decoding against OpenSSL's EVP_EncodeBlock and EVP_DecodeBlock, over the same 64 KiB of random
// bytes. Each peer's result is checked against ours once before timing.
#include <benchmark/benchmark.h>

#include <openssl/evp.h>
#include <zlib.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <random>
#include <vector>

#include "Base/Base64.h"
#include "Base/Hash.h"

using Quenstrel::Common::cBase64;

namespace
{

const size_t kSize = 65535;  // a multiple of 3: no padding, so both decoders see whole groups

// Filled once, on the first call, from a fixed seed, so all rows of every run see the same bytes.
// The vector is never deleted, so the reference stays valid until the program ends.
const std::vector<unsigned char>& Data()
{
    static const std::vector<unsigned char>* data = [] {
        auto* d = new std::vector<unsigned char>(kSize);
        std::mt19937 random(12345);
        for (auto& b : *d)
            b = static_cast<unsigned char>(random());
        return d;
    }();
    return *data;
}

// Ends the whole program rather than skipping one row, so no speed is reported for a result that
// disagrees with the peer.
void Require(bool ok, const char* what)
{
    if (!ok)
    {
        std::fprintf(stderr, "results differ: %s\n", what);
        std::exit(1);
    }
}

void BM_crc32_Quenstrel(benchmark::State& state)
{
    const auto& d = Data();
    // Both calls look up crc32 at global scope, and the argument types choose the overload: 0u,
    // const void* and unsigned long long for the library's, 0UL, Bytef* and uInt for zlib's.
    // Changing a cast here or in the loops could time the other function.
    Require(crc32(0u, static_cast<const void*>(d.data()), static_cast<unsigned long long>(d.size())) ==
                ::crc32(0UL, static_cast<const Bytef*>(d.data()), static_cast<uInt>(d.size())),
            "crc32");
    for (auto _ : state)
        benchmark::DoNotOptimize(crc32(0u, static_cast<const void*>(d.data()), static_cast<unsigned long long>(d.size())));
    state.SetBytesProcessed(int64_t(state.iterations()) * int64_t(d.size()));
}

void BM_crc32_zlib(benchmark::State& state)
{
    const auto& d = Data();
    for (auto _ : state)
        benchmark::DoNotOptimize(::crc32(0UL, static_cast<const Bytef*>(d.data()), static_cast<uInt>(d.size())));
    state.SetBytesProcessed(int64_t(state.iterations()) * int64_t(d.size()));
}

// Starts from a fresh state each time, in the order init, append, finish, so one call is one
// complete digest.
void OurMd5(const std::vector<unsigned char>& d, md5_byte_t digest[16])
{
    md5_state_t s;
    md5_init(&s);
    md5_append(&s, d.data(), int(d.size()));
    md5_finish(&s, digest);
}

// The caller owns ctx and may pass it again: EVP_DigestInit_ex resets it for a new digest, which
// matches the md5_init in every OurMd5 call.
void OpenSslMd5(EVP_MD_CTX* ctx, const std::vector<unsigned char>& d, unsigned char digest[16])
{
    unsigned int n = 0;
    EVP_DigestInit_ex(ctx, EVP_md5(), nullptr);
    EVP_DigestUpdate(ctx, d.data(), d.size());
    EVP_DigestFinal_ex(ctx, digest, &n);
}

void BM_md5_Quenstrel(benchmark::State& state)
{
    const auto& d = Data();
    md5_byte_t ours[16];
    unsigned char theirs[16];
    EVP_MD_CTX* ctx = EVP_MD_CTX_new();
    OurMd5(d, ours);
    OpenSslMd5(ctx, d, theirs);
    // The context serves only the check, so it is gone before timing starts.
    EVP_MD_CTX_free(ctx);
    Require(std::memcmp(ours, theirs, 16) == 0, "md5");
    for (auto _ : state)
    {
        OurMd5(d, ours);
        benchmark::DoNotOptimize(ours);
    }
    state.SetBytesProcessed(int64_t(state.iterations()) * int64_t(d.size()));
}

void BM_md5_OpenSSL(benchmark::State& state)
{
    const auto& d = Data();
    unsigned char digest[16];
    // Created once outside the loop, so the row times hashing and not the allocation of a context.
    EVP_MD_CTX* ctx = EVP_MD_CTX_new();
    for (auto _ : state)
    {
        OpenSslMd5(ctx, d, digest);
        benchmark::DoNotOptimize(digest);
    }
    EVP_MD_CTX_free(ctx);
    state.SetBytesProcessed(int64_t(state.iterations()) * int64_t(d.size()));
}

// Four characters for every three bytes, plus the terminating NUL that EVP_EncodeBlock writes:
// 65535 / 3 * 4 + 1 = 87381. The NUL is the last element, and users of the text must leave it out.
std::vector<unsigned char> OpenSslText()
{
    const auto& d = Data();
    std::vector<unsigned char> text(d.size() / 3 * 4 + 1);
    EVP_EncodeBlock(text.data(), d.data(), int(d.size()));
    return text;
}

void BM_Base64Encode_Quenstrel(benchmark::State& state)
{
    const auto& d = Data();
    std::vector<char16_t> out(d.size() / 3 * 4 + 4);
    int n = cBase64::Encode(d.data(), int(d.size()), out.data());
    std::vector<unsigned char> theirs = OpenSslText();
    // The length is compared first, and the loop stops at the first difference. Each UTF-16 unit
    // is compared by value with OpenSSL's 8-bit character.
    bool same = n == int(d.size() / 3 * 4);
    for (int i = 0; same && i < n; ++i)
        same = out[size_t(i)] == theirs[size_t(i)];
    Require(same, "Base64 encoding");
    for (auto _ : state)
        benchmark::DoNotOptimize(cBase64::Encode(d.data(), int(d.size()), out.data()));
    state.SetBytesProcessed(int64_t(state.iterations()) * int64_t(d.size()));
}

// Takes no output buffer, unlike Encode, so producing the returned object is part of the time. The
// difference from the row above shows what that costs.
void BM_Base64EncodeS_Quenstrel(benchmark::State& state)
{
    const auto& d = Data();
    for (auto _ : state)
        benchmark::DoNotOptimize(cBase64::EncodeS(d.data(), int(d.size())));
    state.SetBytesProcessed(int64_t(state.iterations()) * int64_t(d.size()));
}

void BM_Base64Encode_OpenSSL(benchmark::State& state)
{
    const auto& d = Data();
    std::vector<unsigned char> out(d.size() / 3 * 4 + 1);
    for (auto _ : state)
        benchmark::DoNotOptimize(EVP_EncodeBlock(out.data(), d.data(), int(d.size())));
    state.SetBytesProcessed(int64_t(state.iterations()) * int64_t(d.size()));
}

void BM_Base64Decode_Quenstrel(benchmark::State& state)
{
    const auto& d = Data();
    std::vector<unsigned char> narrow = OpenSslText();
    // Widens each character to the UTF-16 unit that Decode reads, and drops the final NUL.
    std::vector<char16_t> text(narrow.begin(), narrow.end() - 1);
    std::vector<unsigned char> out(d.size());
    // The count is tested before the bytes, and && evaluates left to right, so out is already
    // filled when it is compared with the source.
    Require(cBase64::Decode(text.data(), int(text.size()), out.data()) == int(d.size()) && out == d, "Base64 decoding");
    for (auto _ : state)
        benchmark::DoNotOptimize(cBase64::Decode(text.data(), int(text.size()), out.data()));
    // Counts decoded bytes, not characters of text, so decoding and encoding speeds are on the
    // same scale.
    state.SetBytesProcessed(int64_t(state.iterations()) * int64_t(d.size()));
}

void BM_Base64Decode_OpenSSL(benchmark::State& state)
{
    const auto& d = Data();
    std::vector<unsigned char> text = OpenSslText();
    std::vector<unsigned char> out(d.size() + 3);
    // The size less one leaves out the NUL and gives 87380, a multiple of four as EVP_DecodeBlock
    // requires. It writes three bytes per group, 65535 in all, within out.
    for (auto _ : state)
        benchmark::DoNotOptimize(EVP_DecodeBlock(out.data(), text.data(), int(text.size() - 1)));
    state.SetBytesProcessed(int64_t(state.iterations()) * int64_t(d.size()));
}

}  // namespace

// The comparisons with the peers sit in the _Quenstrel rows, so a filter that selects only peer
// rows times them without any check.
BENCHMARK(BM_crc32_Quenstrel);
BENCHMARK(BM_crc32_zlib);
BENCHMARK(BM_md5_Quenstrel);
BENCHMARK(BM_md5_OpenSSL);
BENCHMARK(BM_Base64Encode_Quenstrel);
BENCHMARK(BM_Base64EncodeS_Quenstrel);
BENCHMARK(BM_Base64Encode_OpenSSL);
BENCHMARK(BM_Base64Decode_Quenstrel);
BENCHMARK(BM_Base64Decode_OpenSSL);

BENCHMARK_MAIN();
