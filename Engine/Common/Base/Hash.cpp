/*
 * Computes a sampled hash with fixed values, a full-text hash seeded at load, CRC-32 and MD5. Each
 * text hash is one template shared by its char and char16_t forms. CRC-32 is continued by passing
 * in the previous result, while MD5 keeps its progress in the caller's md5_state_t: md5_init
 * first, then md5_append as often as needed, then md5_finish. The key hash's tail packing and the
 * word loads of both checksums depend on little-endian memory.
 */
#include "Base/Hash.h"

#include <chrono>
#include <cstdint>
#include <cstring>
#include <random>
#include <type_traits>

#include "Base/AsciiWords.h"
#include "Platform/Text.h"

namespace Quenstrel::Common
{

namespace
{

// Samples every step-th character while at least step characters remain from its position.
template <class C, class Fold>
unsigned int SampledHash(const C* pText, Fold pFold)
{
    uint32_t n = 0;
    while (pText[n])
        ++n;
    uint32_t h = n;
    // The | 1 keeps step odd and at least 1, so the loop below ends. Up to 63 characters step is 1
    // and every character counts; at 64 it is 3, which samples positions 0, 3, ... 60.
    uint32_t step = (n >> 5) | 1;
    // Comparing n - p with step cannot wrap, since p advances only when at least step characters
    // are left. For "A", h starts at 1 and becomes 1 ^ (32 + 0 + 65) = 96.
    for (uint32_t p = 0; n - p >= step; p += step)
        h ^= (h << 5) + (h >> 2) + pFold(pText[p]);
    return h;
}

// The seed of the key hash, from the process's first moments: an attacker who cannot see it
// cannot choose keys whose chains meet.
uint64_t KeySeed()
{
    uint64_t seed = 0x9E3779B97F4A7C15ull;
    // random_device may throw when no source is available; the clock and the stack address below
    // still vary the seed then.
    try
    {
        std::random_device device;
        seed ^= (uint64_t(device()) << 32) ^ device();
    }
    catch (...)
    {
    }
    seed ^= uint64_t(std::chrono::steady_clock::now().time_since_epoch().count()) * 0xD6E8FEB86659FD93ull;
    seed ^= uint64_t(reinterpret_cast<uintptr_t>(&seed));
    return seed | 1;
}

// Must stay constant once keys have been hashed: a dictionary finds a key again only if it hashes
// as it did on insertion.
const uint64_t kKeySeed = KeySeed();
constexpr uint64_t kKeyMul = 0xA0761D6478BD642Full;
constexpr uint64_t kKeyEnd = 0xE7037ED1A0B428DBull;

// Multiplies to 128 bits and folds the high half into the low, so the upper bits of the product
// are not lost: 2^32 times 2^32 gives low 0 and high 1, hence 1.
inline uint64_t Mum(uint64_t pA, uint64_t pB)
{
    const unsigned __int128 r = static_cast<unsigned __int128>(pA) * pB;
    return uint64_t(r) ^ uint64_t(r >> 64);
}

// Takes eight bytes at a time (four char16_t or eight char), then the remaining characters singly.
// Five char16_t make one whole word and a tail of one lane. A word is loaded before it is tested
// for a NUL, so pLength characters must be readable even when a NUL comes earlier.
template <class C>
unsigned int KeyHash(const C* pText, int pLength)
{
    constexpr int kLanes = int(8 / sizeof(C));
    uint64_t h = kKeySeed ^ (uint64_t(uint32_t(pLength)) * kKeyMul);
    int i = 0;
    for (; i + kLanes <= pLength; i += kLanes)
    {
        uint64_t word;
        // memcpy because the text need not be aligned to eight bytes.
        std::memcpy(&word, pText + i, 8);
        if (AsciiWords::HasZeroLane<C>(word))
            break;
        h = Mum(h ^ AsciiWords::Fold<C>(word), kKeyMul);
    }
    // The tail, and a word that holds a NUL, by character: nothing from the NUL on counts.
    uint64_t tail = 0;
    int lanes = 0;
    for (; i < pLength && pText[i]; ++i)
    {
        // The first character goes to the lowest lane, as the word load places it. Without the
        // unsigned cast, a negative char would sign-extend over the lanes above it.
        tail |= uint64_t(std::make_unsigned_t<C>(Platform::ToLower(pText[i]))) << (8 * sizeof(C) * lanes);
        if (++lanes == kLanes)
        {
            h = Mum(h ^ tail, kKeyMul);
            tail = 0;
            lanes = 0;
        }
    }
    // Runs for the empty text too, with tail and lanes both 0.
    h = Mum(h ^ tail ^ kKeyEnd, kKeyMul ^ uint64_t(lanes));
    return uint32_t(h) ^ uint32_t(h >> 32);
}

}  // namespace

unsigned int cHash::GetKey(const char16_t* pText, int pLength)
{
    return KeyHash(pText, pLength);
}

unsigned int cHash::GetKey(const char* pText, int pLength)
{
    return KeyHash(pText, pLength);
}

// The folding here is to upper case, unlike GetKey's; changing it would change values that callers
// rely on. The text must end in a NUL.
unsigned int cHash::Get(const char16_t* pText)
{
    return SampledHash(pText, [](char16_t c) { return uint32_t(uint16_t(Platform::ToUpper(c))); });
}

// ASCII text gives the same value as its char16_t form.
unsigned int cHash::Get(const char* pText)
{
    // The byte as a signed char, widened: bytes from 0x80 up add a sign-extended value.
    return SampledHash(pText, [](char c) { return uint32_t(int32_t(static_cast<signed char>(Platform::ToUpper(c)))); });
}

}  // namespace Quenstrel::Common

// ---- CRC-32 ---------------------------------------------------------------------------------

namespace
{

// Sixteen tables for slicing by 16 bytes: table k advances a byte through k further zero bytes.
struct tCrcTables
{
    uint32_t t[16][256];
    constexpr tCrcTables() : t()
    {
        for (uint32_t i = 0; i < 256; ++i)
        {
            // Entry 128 shows the reflected bit order: seven shifts bring it to 1, and the eighth
            // yields the polynomial 0xEDB88320 itself.
            uint32_t c = i;
            for (int k = 0; k < 8; ++k)
                c = (c & 1) ? (c >> 1) ^ 0xEDB88320u : c >> 1;
            t[0][i] = c;
        }
        // A separate loop, because each entry looks up t[0] at an arbitrary byte, so that table
        // must be complete first.
        for (uint32_t i = 0; i < 256; ++i)
            for (int k = 1; k < 16; ++k)
                t[k][i] = (t[k - 1][i] >> 8) ^ t[0][t[k - 1][i] & 0xFF];
    }
};

constexpr tCrcTables kCrc;

inline uint32_t Load32(const unsigned char* p)
{
    uint32_t v;
    std::memcpy(&v, p, 4);
    return v;  // little-endian, checked in Platform.h
}

}  // namespace

unsigned int crc32(unsigned int pCrc, const void* pData, unsigned long long pSize)
{
    if (pSize == 0)
        return pCrc;
    const unsigned char* p = static_cast<const unsigned char*>(pData);
    // Undoes the final inversion of the previous call, so blocks chain as if contiguous; a pCrc of
    // 0 becomes the all-ones initial value.
    uint32_t c = ~uint32_t(pCrc);
    const auto& t = kCrc.t;
    while (pSize >= 16)
    {
        // The running value is 32 bits wide, so it enters only the first four bytes of the block.
        uint32_t a = Load32(p) ^ c, b = Load32(p + 4), d = Load32(p + 8), e = Load32(p + 12);
        // Each byte uses the table numbered by how many bytes follow it in the block: 15 for the
        // first, 0 for the last.
        c = t[15][a & 0xFF] ^ t[14][(a >> 8) & 0xFF] ^ t[13][(a >> 16) & 0xFF] ^ t[12][a >> 24] ^
            t[11][b & 0xFF] ^ t[10][(b >> 8) & 0xFF] ^ t[9][(b >> 16) & 0xFF] ^ t[8][b >> 24] ^
            t[7][d & 0xFF] ^ t[6][(d >> 8) & 0xFF] ^ t[5][(d >> 16) & 0xFF] ^ t[4][d >> 24] ^
            t[3][e & 0xFF] ^ t[2][(e >> 8) & 0xFF] ^ t[1][(e >> 16) & 0xFF] ^ t[0][e >> 24];
        p += 16;
        pSize -= 16;
    }
    while (pSize--)
        c = (c >> 8) ^ t[0][(c ^ *p++) & 0xFF];
    return ~c;
}

// ---- MD5 ------------------------------------------------------------------------------------

namespace
{

// s must be 1 to 31, since 0 would shift by 32, which is undefined; the steps below use 4 to 23.
inline uint32_t Rotl(uint32_t x, int s) { return (x << s) | (x >> (32 - s)); }

// One 64-byte block through the four rounds of the compression function.
void Md5Block(md5_word_t pAbcd[4], const md5_byte_t* pBlock)
{
    uint32_t x[16];
    for (int i = 0; i < 16; ++i)
        x[i] = Load32(pBlock + 4 * i);
    uint32_t a = pAbcd[0], b = pAbcd[1], c = pAbcd[2], d = pAbcd[3];

// Each step overwrites one variable. The calls rotate the argument order instead of moving values
// between variables, and after four steps the roles are back where they began.
#define QMD5_STEP(f, a, b, c, d, k, s, t) a = b + Rotl(a + f(b, c, d) + x[k] + t, s)
#define QMD5_F(x, y, z) (((x) & (y)) | (~(x) & (z)))
#define QMD5_G(x, y, z) (((x) & (z)) | ((y) & ~(z)))
#define QMD5_H(x, y, z) ((x) ^ (y) ^ (z))
#define QMD5_I(x, y, z) ((y) ^ ((x) | ~(z)))

    QMD5_STEP(QMD5_F, a, b, c, d, 0, 7, 0xd76aa478u);
    QMD5_STEP(QMD5_F, d, a, b, c, 1, 12, 0xe8c7b756u);
    QMD5_STEP(QMD5_F, c, d, a, b, 2, 17, 0x242070dbu);
    QMD5_STEP(QMD5_F, b, c, d, a, 3, 22, 0xc1bdceeeu);
    QMD5_STEP(QMD5_F, a, b, c, d, 4, 7, 0xf57c0fafu);
    QMD5_STEP(QMD5_F, d, a, b, c, 5, 12, 0x4787c62au);
    QMD5_STEP(QMD5_F, c, d, a, b, 6, 17, 0xa8304613u);
    QMD5_STEP(QMD5_F, b, c, d, a, 7, 22, 0xfd469501u);
    QMD5_STEP(QMD5_F, a, b, c, d, 8, 7, 0x698098d8u);
    QMD5_STEP(QMD5_F, d, a, b, c, 9, 12, 0x8b44f7afu);
    QMD5_STEP(QMD5_F, c, d, a, b, 10, 17, 0xffff5bb1u);
    QMD5_STEP(QMD5_F, b, c, d, a, 11, 22, 0x895cd7beu);
    QMD5_STEP(QMD5_F, a, b, c, d, 12, 7, 0x6b901122u);
    QMD5_STEP(QMD5_F, d, a, b, c, 13, 12, 0xfd987193u);
    QMD5_STEP(QMD5_F, c, d, a, b, 14, 17, 0xa679438eu);
    QMD5_STEP(QMD5_F, b, c, d, a, 15, 22, 0x49b40821u);

    // Step i of this round, from 0, reads word (5i + 1) mod 16.
    QMD5_STEP(QMD5_G, a, b, c, d, 1, 5, 0xf61e2562u);
    QMD5_STEP(QMD5_G, d, a, b, c, 6, 9, 0xc040b340u);
    QMD5_STEP(QMD5_G, c, d, a, b, 11, 14, 0x265e5a51u);
    QMD5_STEP(QMD5_G, b, c, d, a, 0, 20, 0xe9b6c7aau);
    QMD5_STEP(QMD5_G, a, b, c, d, 5, 5, 0xd62f105du);
    QMD5_STEP(QMD5_G, d, a, b, c, 10, 9, 0x02441453u);
    QMD5_STEP(QMD5_G, c, d, a, b, 15, 14, 0xd8a1e681u);
    QMD5_STEP(QMD5_G, b, c, d, a, 4, 20, 0xe7d3fbc8u);
    QMD5_STEP(QMD5_G, a, b, c, d, 9, 5, 0x21e1cde6u);
    QMD5_STEP(QMD5_G, d, a, b, c, 14, 9, 0xc33707d6u);
    QMD5_STEP(QMD5_G, c, d, a, b, 3, 14, 0xf4d50d87u);
    QMD5_STEP(QMD5_G, b, c, d, a, 8, 20, 0x455a14edu);
    QMD5_STEP(QMD5_G, a, b, c, d, 13, 5, 0xa9e3e905u);
    QMD5_STEP(QMD5_G, d, a, b, c, 2, 9, 0xfcefa3f8u);
    QMD5_STEP(QMD5_G, c, d, a, b, 7, 14, 0x676f02d9u);
    QMD5_STEP(QMD5_G, b, c, d, a, 12, 20, 0x8d2a4c8au);

    // Here step i reads word (3i + 5) mod 16.
    QMD5_STEP(QMD5_H, a, b, c, d, 5, 4, 0xfffa3942u);
    QMD5_STEP(QMD5_H, d, a, b, c, 8, 11, 0x8771f681u);
    QMD5_STEP(QMD5_H, c, d, a, b, 11, 16, 0x6d9d6122u);
    QMD5_STEP(QMD5_H, b, c, d, a, 14, 23, 0xfde5380cu);
    QMD5_STEP(QMD5_H, a, b, c, d, 1, 4, 0xa4beea44u);
    QMD5_STEP(QMD5_H, d, a, b, c, 4, 11, 0x4bdecfa9u);
    QMD5_STEP(QMD5_H, c, d, a, b, 7, 16, 0xf6bb4b60u);
    QMD5_STEP(QMD5_H, b, c, d, a, 10, 23, 0xbebfbc70u);
    QMD5_STEP(QMD5_H, a, b, c, d, 13, 4, 0x289b7ec6u);
    QMD5_STEP(QMD5_H, d, a, b, c, 0, 11, 0xeaa127fau);
    QMD5_STEP(QMD5_H, c, d, a, b, 3, 16, 0xd4ef3085u);
    QMD5_STEP(QMD5_H, b, c, d, a, 6, 23, 0x04881d05u);
    QMD5_STEP(QMD5_H, a, b, c, d, 9, 4, 0xd9d4d039u);
    QMD5_STEP(QMD5_H, d, a, b, c, 12, 11, 0xe6db99e5u);
    QMD5_STEP(QMD5_H, c, d, a, b, 15, 16, 0x1fa27cf8u);
    QMD5_STEP(QMD5_H, b, c, d, a, 2, 23, 0xc4ac5665u);

    // Here step i reads word 7i mod 16.
    QMD5_STEP(QMD5_I, a, b, c, d, 0, 6, 0xf4292244u);
    QMD5_STEP(QMD5_I, d, a, b, c, 7, 10, 0x432aff97u);
    QMD5_STEP(QMD5_I, c, d, a, b, 14, 15, 0xab9423a7u);
    QMD5_STEP(QMD5_I, b, c, d, a, 5, 21, 0xfc93a039u);
    QMD5_STEP(QMD5_I, a, b, c, d, 12, 6, 0x655b59c3u);
    QMD5_STEP(QMD5_I, d, a, b, c, 3, 10, 0x8f0ccc92u);
    QMD5_STEP(QMD5_I, c, d, a, b, 10, 15, 0xffeff47du);
    QMD5_STEP(QMD5_I, b, c, d, a, 1, 21, 0x85845dd1u);
    QMD5_STEP(QMD5_I, a, b, c, d, 8, 6, 0x6fa87e4fu);
    QMD5_STEP(QMD5_I, d, a, b, c, 15, 10, 0xfe2ce6e0u);
    QMD5_STEP(QMD5_I, c, d, a, b, 6, 15, 0xa3014314u);
    QMD5_STEP(QMD5_I, b, c, d, a, 13, 21, 0x4e0811a1u);
    QMD5_STEP(QMD5_I, a, b, c, d, 4, 6, 0xf7537e82u);
    QMD5_STEP(QMD5_I, d, a, b, c, 11, 10, 0xbd3af235u);
    QMD5_STEP(QMD5_I, c, d, a, b, 2, 15, 0x2ad7d2bbu);
    QMD5_STEP(QMD5_I, b, c, d, a, 9, 21, 0xeb86d391u);

#undef QMD5_STEP
#undef QMD5_F
#undef QMD5_G
#undef QMD5_H
#undef QMD5_I

    pAbcd[0] += a;
    pAbcd[1] += b;
    pAbcd[2] += c;
    pAbcd[3] += d;
}

}  // namespace

// buf needs no clearing: with a count of 0, no byte of it is read before it is written.
void md5_init(md5_state_t* pState)
{
    pState->count[0] = pState->count[1] = 0;
    pState->abcd[0] = 0x67452301u;
    pState->abcd[1] = 0xefcdab89u;
    pState->abcd[2] = 0x98badcfeu;
    pState->abcd[3] = 0x10325476u;
}

void md5_append(md5_state_t* pState, const md5_byte_t* pData, int pSize)
{
    if (pSize <= 0)
        return;
    // Taken before the count grows, as it is the fill of buf left by earlier calls.
    uint32_t used = (pState->count[0] >> 3) & 63;
    uint32_t bits = uint32_t(pSize) << 3;
    // Adds the bits that the shift by 3 pushed out of the low word: a size of 2^29 gives bits 0
    // and adds 1 here.
    pState->count[1] += uint32_t(pSize) >> 29;
    pState->count[0] += bits;
    // An unsigned sum smaller than its addend has wrapped, so it carries.
    if (pState->count[0] < bits)
        ++pState->count[1];

    uint32_t left = uint32_t(pSize);
    if (used)
    {
        // With 60 bytes held and 10 arriving, take is 4; that completes the block and leaves 6 for
        // the start of buf.
        uint32_t take = 64 - used < left ? 64 - used : left;
        std::memcpy(pState->buf + used, pData, take);
        pData += take;
        left -= take;
        if (used + take < 64)
            return;
        Md5Block(pState->abcd, pState->buf);
    }
    // Whole blocks are read straight from the caller's data, without passing through buf.
    for (; left >= 64; left -= 64, pData += 64)
        Md5Block(pState->abcd, pData);
    if (left)
        std::memcpy(pState->buf, pData, left);
}

// Leaves the padding counted in the state, so md5_init must come before another message.
void md5_finish(md5_state_t* pState, md5_byte_t pDigest[16])
{
    static const md5_byte_t pad[64] = {0x80};
    md5_byte_t length[8];
    for (int i = 0; i < 8; ++i)
        length[i] = md5_byte_t(pState->count[i >> 2] >> ((i & 3) * 8));
    uint32_t used = (pState->count[0] >> 3) & 63;
    // Pad to 56 bytes modulo 64, then the bit count of the message (taken before padding).
    md5_append(pState, pad, int(((55 - used) & 63) + 1));
    md5_append(pState, length, 8);
    for (int i = 0; i < 16; ++i)
        pDigest[i] = md5_byte_t(pState->abcd[i >> 2] >> ((i & 3) * 8));
}
