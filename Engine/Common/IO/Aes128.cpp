/*
 * Encrypts and decrypts 16-byte blocks, singly or chained, along one of two routes that give the
 * same bytes. The S-boxes and round tables are compile-time constants, some built from others, so
 * their order of definition matters. The constructor expands the key into an encryption schedule,
 * derives the decryption schedule from it and stores both again as bytes: the portable code reads
 * the words, the processor's instructions the bytes. Each block or CBC call asks
 * TakeAesInstructions() for its route, and the switch behind that is shared by all objects.
 */
#include "IO/Aes128.h"

#include <array>
#include <atomic>

#if defined(__x86_64__) || defined(__i386__)
#include <cpuid.h>
#include <immintrin.h>
#define QUENSTREL_AES_NI 1
#endif

namespace Quenstrel
{
namespace Common
{

namespace
{

// ---- The tables, computed by the compiler from the field arithmetic of the standard ----

constexpr uint8_t Times2(uint8_t x) { return uint8_t((x << 1) ^ ((x & 0x80) ? 0x1B : 0)); }

constexpr uint8_t Multiply(uint8_t a, uint8_t b)
{
    // Shift-and-add without carries: a is doubled once per bit of b and added by XOR where the bit
    // is set. Multiply(0x53, 3) is 0x53 ^ 0xA6 = 0xF5.
    uint8_t product = 0;
    for (int bit = 0; bit < 8; ++bit)
    {
        if (b & 1)
            product ^= a;
        a = Times2(a);
        b >>= 1;
    }
    return product;
}

constexpr uint8_t Rotl8(uint8_t x, int n) { return uint8_t((x << n) | (x >> (8 - n))); }

// The multiplicative inverse (x^254; 0 for 0) followed by the affine map.
constexpr std::array<uint8_t, 256> MakeSBox()
{
    std::array<uint8_t, 256> box{};
    for (int x = 0; x < 256; ++x)
    {
        uint8_t inverse = 1;
        uint8_t power = uint8_t(x);
        // Square and multiply: 254 is 11111110 in binary, so the lowest bit is skipped and the
        // result is the product of x^2, x^4 and so on up to x^128.
        for (int e = 254; e; e >>= 1)
        {
            if (e & 1)
                inverse = Multiply(inverse, power);
            power = Multiply(power, power);
        }
        if (x == 0)
            inverse = 0;
        // For x = 1 the inverse is 1, the rotations combine to 0x1F, and 0x1F ^ 0x63 gives 0x7C.
        box[x] = uint8_t(inverse ^ Rotl8(inverse, 1) ^ Rotl8(inverse, 2) ^ Rotl8(inverse, 3) ^ Rotl8(inverse, 4) ^ 0x63);
    }
    return box;
}

constexpr std::array<uint8_t, 256> kSBox = MakeSBox();

// The S-box is a permutation, so walking it once fills every slot of the inverse exactly once;
// kInverseSBox[0x7C] becomes 1.
constexpr std::array<uint8_t, 256> MakeInverseSBox()
{
    std::array<uint8_t, 256> box{};
    for (int x = 0; x < 256; ++x)
        box[kSBox[x]] = uint8_t(x);
    return box;
}

constexpr std::array<uint8_t, 256> kInverseSBox = MakeInverseSBox();

// The first byte lands in the top bits, so a state column keeps row 0 highest. The round code
// depends on this when it picks rows with shifts of 24, 16, 8 and 0.
constexpr uint32_t Word(uint8_t a, uint8_t b, uint8_t c, uint8_t d)
{
    return (uint32_t(a) << 24) | (uint32_t(b) << 16) | (uint32_t(c) << 8) | uint32_t(d);
}

// n must be 1 to 31: with 0 the left shift would be by 32, which is undefined. The table builders
// therefore test r before calling it.
constexpr uint32_t Rotr32(uint32_t x, int n) { return (x >> n) | (x << (32 - n)); }

// A round as four lookups a column: SubBytes and MixColumns (or their inverses) in one word,
// rotated for the row the byte comes from.
struct sRoundTables
{
    uint32_t t[4][256];
};

constexpr sRoundTables MakeEncryptTables()
{
    sRoundTables tables{};
    for (int x = 0; x < 256; ++x)
    {
        const uint8_t s = kSBox[x];
        // For x = 0, s is 0x63 and w is 0xC66363A5; the row 1 entry is that word rotated by one
        // byte, 0xA5C66363.
        const uint32_t w = Word(Multiply(s, 2), s, s, Multiply(s, 3));
        for (int r = 0; r < 4; ++r)
            tables.t[r][x] = r ? Rotr32(w, 8 * r) : w;
    }
    return tables;
}

constexpr sRoundTables MakeDecryptTables()
{
    sRoundTables tables{};
    for (int x = 0; x < 256; ++x)
    {
        const uint8_t s = kInverseSBox[x];
        // For x = 0x7C, s is 1 and w shows the bare factors, 0x0E090D0B.
        const uint32_t w = Word(Multiply(s, 14), Multiply(s, 9), Multiply(s, 13), Multiply(s, 11));
        for (int r = 0; r < 4; ++r)
            tables.t[r][x] = r ? Rotr32(w, 8 * r) : w;
    }
    return tables;
}

constexpr sRoundTables kEncrypt = MakeEncryptTables();
constexpr sRoundTables kDecrypt = MakeDecryptTables();

// Each constant is Times2 of the one before, which is why 0x80 is followed by 0x1B. The key
// expansion uses one for every fourth word, ten in all.
constexpr uint8_t kRoundConstants[10] = {0x01, 0x02, 0x04, 0x08, 0x10, 0x20, 0x40, 0x80, 0x1B, 0x36};

// Assembled byte by byte, so p needs no alignment and the result does not depend on the machine's
// byte order.
inline uint32_t Load(const unsigned char* p) { return Word(p[0], p[1], p[2], p[3]); }

inline void Store(uint32_t w, unsigned char* p)
{
    p[0] = uint8_t(w >> 24);
    p[1] = uint8_t(w >> 16);
    p[2] = uint8_t(w >> 8);
    p[3] = uint8_t(w);
}

inline uint32_t SubWord(uint32_t w)
{
    return Word(kSBox[w >> 24], kSBox[(w >> 16) & 0xFF], kSBox[(w >> 8) & 0xFF], kSBox[w & 0xFF]);
}

// InvMixColumns of one column, for the round keys of the equivalent inverse cipher.
inline uint32_t InverseMixColumn(uint32_t w)
{
    // The decryption tables apply the inverse S-box first; sending each byte through kSBox
    // beforehand cancels that and leaves only the column multiplication.
    return kDecrypt.t[0][kSBox[w >> 24]] ^ kDecrypt.t[1][kSBox[(w >> 16) & 0xFF]] ^
           kDecrypt.t[2][kSBox[(w >> 8) & 0xFF]] ^ kDecrypt.t[3][kSBox[w & 0xFF]];
}

// Relaxed order is enough because the flag publishes no other data, and a thread that sees an old
// value still produces the same bytes.
std::atomic<bool> sProcessorInstructions{true};

#ifdef QUENSTREL_AES_NI

bool HasAesInstructions()
{
    // Read from the processor itself: not every compiler's feature test knows "aes". Leaf 1:
    // ECX bit 25 AES, EDX bit 26 SSE2.
    static const bool has = [] {
        // Runs once, on the first call, since a function's static is initialised a single time
        // even with several threads. __get_cpuid returns 0 if the leaf is not supported, and the
        // registers are then not examined.
        unsigned a = 0, b = 0, c = 0, d = 0;
        return __get_cpuid(1, &a, &b, &c, &d) && (c & (1u << 25)) && (d & (1u << 26));
    }();
    return has;
}

bool TakeAesInstructions()
{
    return sProcessorInstructions.load(std::memory_order_relaxed) && HasAesInstructions();
}

// The schedules in the state's byte order are the instructions' round keys: the decryption
// schedule already has InvMixColumns applied to its middle keys, which is what aesdec expects.
struct sKeys
{
    __m128i k[11];
};

// The target attribute permits these instructions here without building the whole file for them.
// Functions marked this way may run only after TakeAesInstructions() has returned true.
__attribute__((target("sse2,aes"))) inline sKeys LoadKeys(const unsigned char* pBytes)
{
    sKeys keys;
#pragma GCC unroll 11
    // _mm_load_si128 requires a 16-byte aligned address, which the alignas(16) on the schedule
    // members provides. Without it this load could fault.
    for (int i = 0; i < 11; ++i)
        keys.k[i] = _mm_load_si128(reinterpret_cast<const __m128i*>(pBytes + 16 * i));
    return keys;
}

__attribute__((target("sse2,aes"))) inline __m128i LoadBlock(const unsigned char* p)
{
    // The unaligned form, because callers' buffers and vectors carry no alignment promise.
    return _mm_loadu_si128(reinterpret_cast<const __m128i*>(p));
}

__attribute__((target("sse2,aes"))) inline void StoreBlock(unsigned char* p, __m128i v)
{
    _mm_storeu_si128(reinterpret_cast<__m128i*>(p), v);
}

// Expects s with key 0 already mixed in by the caller. The tenth round uses the "last"
// instruction, which leaves out MixColumns.
__attribute__((target("sse2,aes"))) inline __m128i EncryptRounds(const sKeys& keys, __m128i s)
{
#pragma GCC unroll 9
    for (int round = 1; round < 10; ++round)
        s = _mm_aesenc_si128(s, keys.k[round]);
    return _mm_aesenclast_si128(s, keys.k[10]);
}

// Needs the keys of mDecryptBytes; the encryption schedule has neither the order nor the
// transformed middle keys that aesdec works with.
__attribute__((target("sse2,aes"))) inline __m128i DecryptRounds(const sKeys& keys, __m128i s)
{
#pragma GCC unroll 9
    for (int round = 1; round < 10; ++round)
        s = _mm_aesdec_si128(s, keys.k[round]);
    return _mm_aesdeclast_si128(s, keys.k[10]);
}

__attribute__((target("sse2,aes"))) void EncryptBlockNi(const unsigned char* pKeys, const unsigned char* pIn, unsigned char* pOut)
{
    const sKeys keys = LoadKeys(pKeys);
    StoreBlock(pOut, EncryptRounds(keys, _mm_xor_si128(LoadBlock(pIn), keys.k[0])));
}

__attribute__((target("sse2,aes"))) void DecryptBlockNi(const unsigned char* pKeys, const unsigned char* pIn, unsigned char* pOut)
{
    const sKeys keys = LoadKeys(pKeys);
    StoreBlock(pOut, DecryptRounds(keys, _mm_xor_si128(LoadBlock(pIn), keys.k[0])));
}

// Each block needs the one before it, so encryption is one chain of rounds; the first key is
// taken into the plaintext off that chain.
__attribute__((target("sse2,aes"))) void EncryptCbcNi(const unsigned char* pKeys, unsigned char* pData, size_t pBlocks, const unsigned char* pIv)
{
    const sKeys keys = LoadKeys(pKeys);
    // state is both the running block and the chain value: first the vector, then each ciphertext
    // just produced.
    __m128i state = LoadBlock(pIv);
    for (size_t b = 0; b < pBlocks; ++b)
    {
        unsigned char* block = pData + 16 * b;
        state = EncryptRounds(keys, _mm_xor_si128(state, _mm_xor_si128(LoadBlock(block), keys.k[0])));
        StoreBlock(block, state);
    }
}

// Each plaintext needs only ciphertexts, so eight blocks go through the rounds together and
// the instructions' latency overlaps. The blocks are written last first, so each ciphertext
// is read again from memory before it is overwritten, instead of taking a register.
__attribute__((target("sse2,aes"))) void DecryptCbcNi(const unsigned char* pKeys, unsigned char* pData, size_t pBlocks, const unsigned char* pIv)
{
    const sKeys keys = LoadKeys(pKeys);
    __m128i previous = LoadBlock(pIv);
    size_t b = 0;
    // With 19 blocks this loop takes 0 to 7 and 8 to 15, and the single-block loop below finishes
    // 16 to 18.
    for (; b + 8 <= pBlocks; b += 8)
    {
        unsigned char* block = pData + 16 * b;
        __m128i s[8];
#pragma GCC unroll 8
        for (int i = 0; i < 8; ++i)
            s[i] = _mm_xor_si128(LoadBlock(block + 16 * i), keys.k[0]);
#pragma GCC unroll 9
        for (int round = 1; round < 10; ++round)
#pragma GCC unroll 8
            for (int i = 0; i < 8; ++i)
                s[i] = _mm_aesdec_si128(s[i], keys.k[round]);
        // Block 7 is the first to be overwritten below, so its ciphertext is saved now as the
        // chain value for the next group.
        const __m128i last = LoadBlock(block + 16 * 7);
#pragma GCC unroll 8
        for (int i = 7; i > 0; --i)
            StoreBlock(block + 16 * i, _mm_xor_si128(_mm_aesdeclast_si128(s[i], keys.k[10]), LoadBlock(block + 16 * (i - 1))));
        // The predecessor of block 0 lies outside this group and already holds plaintext in
        // memory, or is the vector, so it comes from previous.
        StoreBlock(block, _mm_xor_si128(_mm_aesdeclast_si128(s[0], keys.k[10]), previous));
        previous = last;
    }
    for (; b < pBlocks; ++b)
    {
        unsigned char* block = pData + 16 * b;
        // The ciphertext is kept because the store replaces it in place while the next block still
        // needs it.
        const __m128i c = LoadBlock(block);
        StoreBlock(block, _mm_xor_si128(DecryptRounds(keys, _mm_xor_si128(c, keys.k[0])), previous));
        previous = c;
    }
}

#endif

}  // namespace

void cAes128::UseProcessorInstructions(bool pUse)
{
    // Objects need no rebuilding after a change, since each holds its schedules in both forms.
    sProcessorInstructions.store(pUse, std::memory_order_relaxed);
}

cAes128::cAes128(const unsigned char* pKey)
{
    uint32_t* w = mEncryptKeys;
    for (int i = 0; i < 4; ++i)
        w[i] = Load(pKey + 4 * i);
    // 44 words make 11 round keys of 4. Each word is built from the one before it and the one four
    // back, so they must be filled in ascending order.
    for (int i = 4; i < 44; ++i)
    {
        uint32_t temp = w[i - 1];
        // The first word of each round key is rotated left by a byte, substituted and given a
        // constant in its top byte: i = 4 uses index 0, i = 40 uses index 9. Rotation turns
        // 0x01020304 into 0x02030401.
        if (i % 4 == 0)
            temp = SubWord((temp << 8) | (temp >> 24)) ^ (uint32_t(kRoundConstants[i / 4 - 1]) << 24);
        w[i] = w[i - 4] ^ temp;
    }
    // The decryption schedule runs the rounds backwards, with InvMixColumns applied to the
    // middle rounds' keys so that each round has the cipher's shape.
    for (int round = 0; round <= 10; ++round)
        for (int c = 0; c < 4; ++c)
        {
            // Round 0 of decryption gets words 40 to 43, and round 10 gets words 0 to 3.
            const uint32_t key = w[4 * (10 - round) + c];
            mDecryptKeys[4 * round + c] = (round == 0 || round == 10) ? key : InverseMixColumn(key);
        }
    for (int i = 0; i < 44; ++i)
    {
        Store(mEncryptKeys[i], mEncryptBytes + 4 * i);
        Store(mDecryptKeys[i], mDecryptBytes + 4 * i);
    }
}

cAes128::~cAes128()
{
    // sizeof covers the whole schedule only while these members are arrays; for a pointer it would
    // give the pointer's size.
    Wipe(mEncryptKeys, sizeof mEncryptKeys);
    Wipe(mDecryptKeys, sizeof mDecryptKeys);
    Wipe(mEncryptBytes, sizeof mEncryptBytes);
    Wipe(mDecryptBytes, sizeof mDecryptBytes);
}

void cAes128::Wipe(void* pData, size_t pSize)
{
    // Writes through a volatile pointer count as observable, so they remain even when the memory
    // is never read again.
    volatile unsigned char* bytes = static_cast<volatile unsigned char*>(pData);
    for (size_t i = 0; i < pSize; ++i)
        bytes[i] = 0;
}

void cAes128::EncryptBlock(const unsigned char* pIn, unsigned char* pOut) const
{
#ifdef QUENSTREL_AES_NI
    if (TakeAesInstructions())
    {
        EncryptBlockNi(mEncryptBytes, pIn, pOut);
        return;
    }
#endif
    const uint32_t* rk = mEncryptKeys;
    const auto& T = kEncrypt.t;
    // The whole input is in s0 to s3 before anything is stored, which is what allows pIn and pOut
    // to be the same.
    uint32_t s0 = Load(pIn) ^ rk[0], s1 = Load(pIn + 4) ^ rk[1], s2 = Load(pIn + 8) ^ rk[2], s3 = Load(pIn + 12) ^ rk[3];
    for (int round = 1; round < 10; ++round)
    {
        rk += 4;
        // ShiftRows is done by the choice of column: row r of column c comes from column c + r,
        // wrapping after 3.
        const uint32_t t0 = T[0][s0 >> 24] ^ T[1][(s1 >> 16) & 0xFF] ^ T[2][(s2 >> 8) & 0xFF] ^ T[3][s3 & 0xFF] ^ rk[0];
        const uint32_t t1 = T[0][s1 >> 24] ^ T[1][(s2 >> 16) & 0xFF] ^ T[2][(s3 >> 8) & 0xFF] ^ T[3][s0 & 0xFF] ^ rk[1];
        const uint32_t t2 = T[0][s2 >> 24] ^ T[1][(s3 >> 16) & 0xFF] ^ T[2][(s0 >> 8) & 0xFF] ^ T[3][s1 & 0xFF] ^ rk[2];
        const uint32_t t3 = T[0][s3 >> 24] ^ T[1][(s0 >> 16) & 0xFF] ^ T[2][(s1 >> 8) & 0xFF] ^ T[3][s2 & 0xFF] ^ rk[3];
        // The new columns are assigned together at the end because each of the four lookups above
        // needs all the old ones.
        s0 = t0, s1 = t1, s2 = t2, s3 = t3;
    }
    rk += 4;
    const auto& S = kSBox;
    // The last round has no MixColumns, so it uses the plain S-box instead of the round tables.
    Store(Word(S[s0 >> 24], S[(s1 >> 16) & 0xFF], S[(s2 >> 8) & 0xFF], S[s3 & 0xFF]) ^ rk[0], pOut);
    Store(Word(S[s1 >> 24], S[(s2 >> 16) & 0xFF], S[(s3 >> 8) & 0xFF], S[s0 & 0xFF]) ^ rk[1], pOut + 4);
    Store(Word(S[s2 >> 24], S[(s3 >> 16) & 0xFF], S[(s0 >> 8) & 0xFF], S[s1 & 0xFF]) ^ rk[2], pOut + 8);
    Store(Word(S[s3 >> 24], S[(s0 >> 16) & 0xFF], S[(s1 >> 8) & 0xFF], S[s2 & 0xFF]) ^ rk[3], pOut + 12);
}

void cAes128::DecryptBlock(const unsigned char* pIn, unsigned char* pOut) const
{
#ifdef QUENSTREL_AES_NI
    if (TakeAesInstructions())
    {
        DecryptBlockNi(mDecryptBytes, pIn, pOut);
        return;
    }
#endif
    const uint32_t* rk = mDecryptKeys;
    const auto& T = kDecrypt.t;
    uint32_t s0 = Load(pIn) ^ rk[0], s1 = Load(pIn + 4) ^ rk[1], s2 = Load(pIn + 8) ^ rk[2], s3 = Load(pIn + 12) ^ rk[3];
    for (int round = 1; round < 10; ++round)
    {
        rk += 4;
        // The rows shift the other way here: row r of column c comes from column c - r, so column
        // 0 reads s0, s3, s2, s1.
        const uint32_t t0 = T[0][s0 >> 24] ^ T[1][(s3 >> 16) & 0xFF] ^ T[2][(s2 >> 8) & 0xFF] ^ T[3][s1 & 0xFF] ^ rk[0];
        const uint32_t t1 = T[0][s1 >> 24] ^ T[1][(s0 >> 16) & 0xFF] ^ T[2][(s3 >> 8) & 0xFF] ^ T[3][s2 & 0xFF] ^ rk[1];
        const uint32_t t2 = T[0][s2 >> 24] ^ T[1][(s1 >> 16) & 0xFF] ^ T[2][(s0 >> 8) & 0xFF] ^ T[3][s3 & 0xFF] ^ rk[2];
        const uint32_t t3 = T[0][s3 >> 24] ^ T[1][(s2 >> 16) & 0xFF] ^ T[2][(s1 >> 8) & 0xFF] ^ T[3][s0 & 0xFF] ^ rk[3];
        s0 = t0, s1 = t1, s2 = t2, s3 = t3;
    }
    rk += 4;
    const auto& S = kInverseSBox;
    Store(Word(S[s0 >> 24], S[(s3 >> 16) & 0xFF], S[(s2 >> 8) & 0xFF], S[s1 & 0xFF]) ^ rk[0], pOut);
    Store(Word(S[s1 >> 24], S[(s0 >> 16) & 0xFF], S[(s3 >> 8) & 0xFF], S[s2 & 0xFF]) ^ rk[1], pOut + 4);
    Store(Word(S[s2 >> 24], S[(s1 >> 16) & 0xFF], S[(s0 >> 8) & 0xFF], S[s3 & 0xFF]) ^ rk[2], pOut + 8);
    Store(Word(S[s3 >> 24], S[(s2 >> 16) & 0xFF], S[(s1 >> 8) & 0xFF], S[s0 & 0xFF]) ^ rk[3], pOut + 12);
}

void cAes128::EncryptCbc(unsigned char* pData, size_t pSize, const unsigned char* pIv) const
{
#ifdef QUENSTREL_AES_NI
    if (TakeAesInstructions())
    {
        // The division drops a partial block: 40 bytes give 2 blocks and the last 8 stay
        // untouched, just as the loop condition of the portable code does.
        EncryptCbcNi(mEncryptBytes, pData, pSize / kBlockSize, pIv);
        return;
    }
#endif
    // A pointer is enough here: after each pass it refers to ciphertext in pData that later passes
    // only read.
    const unsigned char* previous = pIv;
    for (size_t offset = 0; offset + kBlockSize <= pSize; offset += kBlockSize)
    {
        unsigned char* block = pData + offset;
        for (int i = 0; i < kBlockSize; ++i)
            block[i] ^= previous[i];
        EncryptBlock(block, block);
        previous = block;
    }
}

void cAes128::DecryptCbc(unsigned char* pData, size_t pSize, const unsigned char* pIv) const
{
#ifdef QUENSTREL_AES_NI
    if (TakeAesInstructions())
    {
        DecryptCbcNi(mDecryptBytes, pData, pSize / kBlockSize, pIv);
        return;
    }
#endif
    // Decrypting in place destroys the ciphertext that the next block is chained to, so it is
    // copied out first.
    unsigned char previous[kBlockSize], cipher[kBlockSize];
    for (int i = 0; i < kBlockSize; ++i)
        previous[i] = pIv[i];
    for (size_t offset = 0; offset + kBlockSize <= pSize; offset += kBlockSize)
    {
        unsigned char* block = pData + offset;
        for (int i = 0; i < kBlockSize; ++i)
            cipher[i] = block[i];
        DecryptBlock(block, block);
        for (int i = 0; i < kBlockSize; ++i)
        {
            // The XOR must come before previous is replaced, or the block would be combined with
            // its own ciphertext.
            block[i] ^= previous[i];
            previous[i] = cipher[i];
        }
    }
    // previous began as a copy of the caller's vector, which CryptedFile.cpp derives from its key
    // material, so the copies are cleared too.
    Wipe(previous, sizeof previous);
    Wipe(cipher, sizeof cipher);
}

}  // namespace Common
}  // namespace Quenstrel
