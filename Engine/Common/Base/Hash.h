// Hashes and checksums. cHash::Get is the library's fixed-value hash, which callers rely on:
// strings hash case-insensitively (the ASCII fold) over a sample of their characters, integers
// and pointers as their low 32 bits times 11. cHash::GetKey hashes every character of a text,
// for the dictionaries' string buckets: the sample alone lets crafted keys share one chain. Its
// values hold for one process only (a seed drawn at load), so keys cannot be crafted to collide.
// cHashable is the interface of objects that hash themselves.
// crc32 (ISO-HDLC, as zlib and PNG) and the MD5 digest (md5_init, md5_append, md5_finish) are
// exported outside the namespace with C++ linkage, so they never clash with zlib's C crc32.
// Everything is pure or works on the caller's state, so any thread may call it.
#pragma once

#include <cstdint>

#include "Platform/Platform.h"

namespace Quenstrel::Common
{

// No data and no virtual destructor: only the hash itself.
class QUENSTREL_COMMON_API cHashable
{
public:
    virtual unsigned int GetHash() const = 0;

protected:
    cHashable() = default;
    cHashable(const cHashable&) = default;
    cHashable& operator=(const cHashable&) = default;
};

class QUENSTREL_COMMON_API cHash
{
public:
    // The text's length mixed with its characters at positions 0, step, 2 step, ... while at
    // least step characters remain from that position, step being (length >> 5) | 1. The empty
    // text gives 0; keys that differ only in the case of ASCII letters hash alike.
    static unsigned int Get(const char16_t* pText);
    // The same over bytes; a byte from 0x80 up adds its sign-extended value.
    static unsigned int Get(const char* pText);
    // The low 32 bits of the value times 11, modulo 2^32. long and unsigned long are here so
    // that int64_t and size_t (long types on this platform) pick a form.
    static unsigned int Get(int pValue) { return Mix(uint64(pValue)); }
    static unsigned int Get(unsigned int pValue) { return Mix(pValue); }
    static unsigned int Get(long pValue) { return Mix(uint64(pValue)); }
    static unsigned int Get(unsigned long pValue) { return Mix(pValue); }
    static unsigned int Get(long long pValue) { return Mix(uint64(pValue)); }
    static unsigned int Get(unsigned long long pValue) { return Mix(pValue); }
    static unsigned int Get(const void* pPointer) { return Mix(uint64(reinterpret_cast<uintptr_t>(pPointer))); }
    static unsigned int Get(const cHashable& pObject) { return pObject.GetHash(); }

    // The ASCII-folded characters of a text up to pLength or its first NUL, whichever comes
    // first, mixed with pLength: texts equal by the strings' case-insensitive comparison (same
    // length, same folded characters up to a NUL) hash alike, and every character counts.
    static unsigned int GetKey(const char16_t* pText, int pLength);
    static unsigned int GetKey(const char* pText, int pLength);

private:
    typedef unsigned long long uint64;
    static unsigned int Mix(uint64 pValue) { return static_cast<unsigned int>(pValue) * 11u; }
};

}  // namespace Quenstrel::Common

// The CRC-32 of ISO-HDLC (reflected polynomial 0xEDB88320, initial value and final XOR all
// ones). pCrc is the result for the preceding bytes, 0 for the first block; size 0 returns it.
QUENSTREL_COMMON_API unsigned int crc32(unsigned int pCrc, const void* pData, unsigned long long pSize);

typedef unsigned char md5_byte_t;
typedef unsigned int md5_word_t;

// The running MD5 state: the number of bits so far (low word first), the chaining value A, B,
// C, D, and the bytes of the current incomplete 64-byte block.
struct md5_state_t
{
    md5_word_t count[2];
    md5_word_t abcd[4];
    md5_byte_t buf[64];
};

QUENSTREL_COMMON_API void md5_init(md5_state_t* pState);
// Appends pSize bytes; nothing for pSize <= 0.
QUENSTREL_COMMON_API void md5_append(md5_state_t* pState, const md5_byte_t* pData, int pSize);
// Pads, appends the bit count and writes the 16-byte digest.
QUENSTREL_COMMON_API void md5_finish(md5_state_t* pState, md5_byte_t pDigest[16]);
