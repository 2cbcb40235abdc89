#include "IO/Aes128.h"

#include <array>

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
        for (int e = 254; e; e >>= 1)
        {
            if (e & 1)
                inverse = Multiply(inverse, power);
            power = Multiply(power, power);
        }
        if (x == 0)
            inverse = 0;
        box[x] = uint8_t(inverse ^ Rotl8(inverse, 1) ^ Rotl8(inverse, 2) ^ Rotl8(inverse, 3) ^ Rotl8(inverse, 4) ^ 0x63);
    }
    return box;
}

constexpr std::array<uint8_t, 256> kSBox = MakeSBox();

constexpr std::array<uint8_t, 256> MakeInverseSBox()
{
    std::array<uint8_t, 256> box{};
    for (int x = 0; x < 256; ++x)
        box[kSBox[x]] = uint8_t(x);
    return box;
}

constexpr std::array<uint8_t, 256> kInverseSBox = MakeInverseSBox();

constexpr uint32_t Word(uint8_t a, uint8_t b, uint8_t c, uint8_t d)
{
    return (uint32_t(a) << 24) | (uint32_t(b) << 16) | (uint32_t(c) << 8) | uint32_t(d);
}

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
        const uint32_t w = Word(Multiply(s, 14), Multiply(s, 9), Multiply(s, 13), Multiply(s, 11));
        for (int r = 0; r < 4; ++r)
            tables.t[r][x] = r ? Rotr32(w, 8 * r) : w;
    }
    return tables;
}

constexpr sRoundTables kEncrypt = MakeEncryptTables();
constexpr sRoundTables kDecrypt = MakeDecryptTables();

constexpr uint8_t kRoundConstants[10] = {0x01, 0x02, 0x04, 0x08, 0x10, 0x20, 0x40, 0x80, 0x1B, 0x36};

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
    return kDecrypt.t[0][kSBox[w >> 24]] ^ kDecrypt.t[1][kSBox[(w >> 16) & 0xFF]] ^
           kDecrypt.t[2][kSBox[(w >> 8) & 0xFF]] ^ kDecrypt.t[3][kSBox[w & 0xFF]];
}

}  // namespace

cAes128::cAes128(const unsigned char* pKey)
{
    uint32_t* w = mEncryptKeys;
    for (int i = 0; i < 4; ++i)
        w[i] = Load(pKey + 4 * i);
    for (int i = 4; i < 44; ++i)
    {
        uint32_t temp = w[i - 1];
        if (i % 4 == 0)
            temp = SubWord((temp << 8) | (temp >> 24)) ^ (uint32_t(kRoundConstants[i / 4 - 1]) << 24);
        w[i] = w[i - 4] ^ temp;
    }
    // The decryption schedule runs the rounds backwards, with InvMixColumns applied to the
    // middle rounds' keys so that each round has the cipher's shape.
    for (int round = 0; round <= 10; ++round)
        for (int c = 0; c < 4; ++c)
        {
            const uint32_t key = w[4 * (10 - round) + c];
            mDecryptKeys[4 * round + c] = (round == 0 || round == 10) ? key : InverseMixColumn(key);
        }
}

cAes128::~cAes128()
{
    Wipe(mEncryptKeys, sizeof mEncryptKeys);
    Wipe(mDecryptKeys, sizeof mDecryptKeys);
}

void cAes128::Wipe(void* pData, size_t pSize)
{
    volatile unsigned char* bytes = static_cast<volatile unsigned char*>(pData);
    for (size_t i = 0; i < pSize; ++i)
        bytes[i] = 0;
}

void cAes128::EncryptBlock(const unsigned char* pIn, unsigned char* pOut) const
{
    const uint32_t* rk = mEncryptKeys;
    const auto& T = kEncrypt.t;
    uint32_t s0 = Load(pIn) ^ rk[0], s1 = Load(pIn + 4) ^ rk[1], s2 = Load(pIn + 8) ^ rk[2], s3 = Load(pIn + 12) ^ rk[3];
    for (int round = 1; round < 10; ++round)
    {
        rk += 4;
        const uint32_t t0 = T[0][s0 >> 24] ^ T[1][(s1 >> 16) & 0xFF] ^ T[2][(s2 >> 8) & 0xFF] ^ T[3][s3 & 0xFF] ^ rk[0];
        const uint32_t t1 = T[0][s1 >> 24] ^ T[1][(s2 >> 16) & 0xFF] ^ T[2][(s3 >> 8) & 0xFF] ^ T[3][s0 & 0xFF] ^ rk[1];
        const uint32_t t2 = T[0][s2 >> 24] ^ T[1][(s3 >> 16) & 0xFF] ^ T[2][(s0 >> 8) & 0xFF] ^ T[3][s1 & 0xFF] ^ rk[2];
        const uint32_t t3 = T[0][s3 >> 24] ^ T[1][(s0 >> 16) & 0xFF] ^ T[2][(s1 >> 8) & 0xFF] ^ T[3][s2 & 0xFF] ^ rk[3];
        s0 = t0, s1 = t1, s2 = t2, s3 = t3;
    }
    rk += 4;
    const auto& S = kSBox;
    Store(Word(S[s0 >> 24], S[(s1 >> 16) & 0xFF], S[(s2 >> 8) & 0xFF], S[s3 & 0xFF]) ^ rk[0], pOut);
    Store(Word(S[s1 >> 24], S[(s2 >> 16) & 0xFF], S[(s3 >> 8) & 0xFF], S[s0 & 0xFF]) ^ rk[1], pOut + 4);
    Store(Word(S[s2 >> 24], S[(s3 >> 16) & 0xFF], S[(s0 >> 8) & 0xFF], S[s1 & 0xFF]) ^ rk[2], pOut + 8);
    Store(Word(S[s3 >> 24], S[(s0 >> 16) & 0xFF], S[(s1 >> 8) & 0xFF], S[s2 & 0xFF]) ^ rk[3], pOut + 12);
}

void cAes128::DecryptBlock(const unsigned char* pIn, unsigned char* pOut) const
{
    const uint32_t* rk = mDecryptKeys;
    const auto& T = kDecrypt.t;
    uint32_t s0 = Load(pIn) ^ rk[0], s1 = Load(pIn + 4) ^ rk[1], s2 = Load(pIn + 8) ^ rk[2], s3 = Load(pIn + 12) ^ rk[3];
    for (int round = 1; round < 10; ++round)
    {
        rk += 4;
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
            block[i] ^= previous[i];
            previous[i] = cipher[i];
        }
    }
    Wipe(previous, sizeof previous);
    Wipe(cipher, sizeof cipher);
}

}  // namespace Common
}  // namespace Quenstrel
