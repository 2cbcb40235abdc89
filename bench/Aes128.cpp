// AES-128-CBC encryption and decryption of 64 KiB in place: cAes128 against OpenSSL's EVP (both
// use the processor's AES instructions where it has them; the _Portable rows time cAes128's
// fallback). The peer's ciphertext is checked against ours once before timing.
#include <benchmark/benchmark.h>

#include <openssl/evp.h>

#include <cstdio>
#include <cstdlib>
#include <random>
#include <vector>

#include "IO/Aes128.h"

using Quenstrel::Common::cAes128;

namespace
{

// A whole number of 16-byte AES blocks, 65536 / 16 = 4096, so CBC without padding can run in place
// with output as long as the input.
const size_t kSize = 65536;
const unsigned char kKey[16] = {0x2b, 0x7e, 0x15, 0x16, 0x28, 0xae, 0xd2, 0xa6, 0xab, 0xf7, 0x15, 0x88, 0x09, 0xcf, 0x4f, 0x3c};
const unsigned char kIv[16] = {0, 1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 12, 13, 14, 15};

// The fixed seed makes each call return the same bytes; CheckAgreement relies on this to give both
// ciphers equal input.
std::vector<unsigned char> Data()
{
    std::vector<unsigned char> data(kSize);
    std::mt19937 random(12345);
    for (auto& b : data)
        b = static_cast<unsigned char>(random());
    return data;
}

// One CBC pass of OpenSSL over the buffer, in place, without padding.
void OpensslCbc(EVP_CIPHER_CTX* context, bool encrypt, std::vector<unsigned char>& data)
{
    int length = 0;
    // Passing the key and IV on each call restarts the chain at kIv, so one context can serve pass
    // after pass.
    if (!EVP_CipherInit_ex(context, EVP_aes_128_cbc(), nullptr, kKey, kIv, encrypt ? 1 : 0) ||
        !EVP_CIPHER_CTX_set_padding(context, 0) ||
        !EVP_CipherUpdate(context, data.data(), &length, data.data(), int(data.size())))
    {
        std::fprintf(stderr, "OpenSSL failed\n");
        std::exit(1);
    }
}

// The first row to run does the comparison, outside its timed loop; later calls return at once. A
// mismatch ends the whole program, so no timings follow from differing ciphertext.
void CheckAgreement()
{
    static bool checked = false;
    if (checked)
        return;
    checked = true;
    std::vector<unsigned char> ours = Data(), theirs = Data();
    cAes128(kKey).EncryptCbc(ours.data(), ours.size(), kIv);
    EVP_CIPHER_CTX* context = EVP_CIPHER_CTX_new();
    OpensslCbc(context, true, theirs);
    EVP_CIPHER_CTX_free(context);
    if (ours != theirs)
    {
        std::fprintf(stderr, "results differ: AES-128-CBC\n");
        std::exit(1);
    }
}

void BM_Aes128CbcEncrypt_Quenstrel(benchmark::State& state)
{
    CheckAgreement();
    auto data = Data();
    const cAes128 aes(kKey);
    for (auto _ : state)
    {
        // Each pass encrypts the previous pass's output, so no refill has to be timed.
        aes.EncryptCbc(data.data(), data.size(), kIv);
        // Makes the compiler treat the buffer's contents as observed, so it cannot drop the
        // writes.
        benchmark::ClobberMemory();
    }
    state.SetBytesProcessed(int64_t(state.iterations()) * int64_t(kSize));
}

void BM_Aes128CbcEncrypt_Portable(benchmark::State& state)
{
    // Set before the called row builds its cipher, so that key setup and passes both run under it.
    cAes128::UseProcessorInstructions(false);
    BM_Aes128CbcEncrypt_Quenstrel(state);
    // Back on for the rows that run after this one.
    cAes128::UseProcessorInstructions(true);
}

void BM_Aes128CbcEncrypt_OpenSSL(benchmark::State& state)
{
    auto data = Data();
    EVP_CIPHER_CTX* context = EVP_CIPHER_CTX_new();
    for (auto _ : state)
    {
        OpensslCbc(context, true, data);
        benchmark::ClobberMemory();
    }
    EVP_CIPHER_CTX_free(context);
    state.SetBytesProcessed(int64_t(state.iterations()) * int64_t(kSize));
}

void BM_Aes128CbcDecrypt_Quenstrel(benchmark::State& state)
{
    CheckAgreement();
    auto data = Data();
    const cAes128 aes(kKey);
    for (auto _ : state)
    {
        // The buffer need not hold real ciphertext: without padding there is nothing to validate,
        // and any whole blocks decrypt.
        aes.DecryptCbc(data.data(), data.size(), kIv);
        benchmark::ClobberMemory();
    }
    state.SetBytesProcessed(int64_t(state.iterations()) * int64_t(kSize));
}

void BM_Aes128CbcDecrypt_Portable(benchmark::State& state)
{
    cAes128::UseProcessorInstructions(false);
    BM_Aes128CbcDecrypt_Quenstrel(state);
    cAes128::UseProcessorInstructions(true);
}

void BM_Aes128CbcDecrypt_OpenSSL(benchmark::State& state)
{
    auto data = Data();
    EVP_CIPHER_CTX* context = EVP_CIPHER_CTX_new();
    for (auto _ : state)
    {
        OpensslCbc(context, false, data);
        benchmark::ClobberMemory();
    }
    // Freed after the loop, so context allocation and release stay out of the timing.
    EVP_CIPHER_CTX_free(context);
    state.SetBytesProcessed(int64_t(state.iterations()) * int64_t(kSize));
}

}  // namespace

BENCHMARK(BM_Aes128CbcEncrypt_Quenstrel);
BENCHMARK(BM_Aes128CbcEncrypt_OpenSSL);
BENCHMARK(BM_Aes128CbcEncrypt_Portable);
BENCHMARK(BM_Aes128CbcDecrypt_Quenstrel);
BENCHMARK(BM_Aes128CbcDecrypt_OpenSSL);
BENCHMARK(BM_Aes128CbcDecrypt_Portable);
BENCHMARK_MAIN();
