// cAes128: the block cipher AES with 128-bit keys, as FIPS-197 publishes it (key expansion into
// 11 round keys, the cipher and the inverse cipher on 16-byte blocks in the standard's byte
// order), and CBC chaining over whole buffers. Encrypted files keep their content with it.
//
// A cipher object holds the expanded key of one key and wipes it when destroyed; it is
// immutable after construction, so one object may encrypt and decrypt on several threads at
// once. Where the processor has AES instructions (checked at run time) the rounds run on them;
// elsewhere the portable code looks tables up by secret bytes, so the timing of a block depends
// on its data: this is a file format's cipher, not a defence against an attacker who times this
// process. Both give the same bytes.
#pragma once

#include <cstddef>
#include <cstdint>

#include "Platform/Platform.h"

namespace Quenstrel
{
namespace Common
{

class QUENSTREL_COMMON_API cAes128
{
public:
    static constexpr int kBlockSize = 16;
    static constexpr int kKeySize = 16;

    // Expands the 16-byte key.
    explicit cAes128(const unsigned char* pKey);
    ~cAes128();
    cAes128(const cAes128&) = delete;
    cAes128& operator=(const cAes128&) = delete;

    // One 16-byte block; pIn and pOut may be the same bytes.
    void EncryptBlock(const unsigned char* pIn, unsigned char* pOut) const;
    void DecryptBlock(const unsigned char* pIn, unsigned char* pOut) const;

    // CBC in place over pSize bytes, a multiple of 16 (the rest of a last partial block is left
    // as it is), starting from the 16-byte initialization vector pIv.
    void EncryptCbc(unsigned char* pData, size_t pSize, const unsigned char* pIv) const;
    void DecryptCbc(unsigned char* pData, size_t pSize, const unsigned char* pIv) const;

    // Overwrites pSize bytes with zeros in a way the compiler keeps, for key material.
    static void Wipe(void* pData, size_t pSize);

    // Whether the cipher may use the processor's AES instructions where it has them (the
    // default); false makes every object run the portable code. The bytes are the same either
    // way, so this is for tests that check one against the other. Safe from any thread.
    static void UseProcessorInstructions(bool pUse);

private:
    uint32_t mEncryptKeys[44];
    uint32_t mDecryptKeys[44];  // the equivalent inverse cipher's schedule, last round first
    // The same two schedules as bytes in the state's order, for the AES instructions.
    alignas(16) unsigned char mEncryptBytes[176];
    alignas(16) unsigned char mDecryptBytes[176];
};

}  // namespace Common
}  // namespace Quenstrel
