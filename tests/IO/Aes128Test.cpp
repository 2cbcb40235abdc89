/*
 * Checks cAes128's single blocks and CBC mode against fixed vectors, the openssl command and a
 * chain rebuilt block by block. Each test goes through kPaths and holds an sPath while it checks
 * one setting. That setting is static in cAes128, not part of an object, so the CBC tests build
 * one object and use it on both paths.
 */
#include "IO/Aes128.h"

#include <chrono>
#include <fstream>
#include <iterator>
#include <random>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "ChildProcess.h"
#include "Hex.h"

using namespace Quenstrel::Common;
using TestSupport::Hex;

namespace
{

// A bad digit string is reported as a failure, but the test goes on with whatever was parsed.
std::vector<unsigned char> Bytes(const char* hex)
{
    std::vector<unsigned char> bytes;
    EXPECT_TRUE(TestSupport::ParseHex(hex, bytes)) << hex;
    return bytes;
}

// The cipher runs on the processor's AES instructions where it has them, or the portable
// code: each test runs both.
const bool kPaths[] = {true, false};

// Selects a path for as long as the object lives and adds its name to the message of any failure
// in that time. It has to be a named variable, since a temporary would end at once.
struct sPath
{
    explicit sPath(bool instructions) : mTrace(__FILE__, __LINE__, instructions ? "processor's instructions" : "portable code")
    {
        cAes128::UseProcessorInstructions(instructions);
    }
    // Runs on an early return from a failed ASSERT too, so later tests do not stay on the portable
    // code. It sets true rather than the earlier setting, so these objects should not be nested.
    ~sPath() { cAes128::UseProcessorInstructions(true); }
    ::testing::ScopedTrace mTrace;
};

TEST(cAes128, StandardBlockVectors)
{
    struct sCase
    {
        const char* mKey;
        const char* mPlain;
        const char* mCipher;
    } cases[] = {
        // The cipher example and the AES-128 example vector of the standard's appendices.
        {"2b7e151628aed2a6abf7158809cf4f3c", "3243f6a8885a308d313198a2e0370734", "3925841d02dc09fbdc118597196a0b32"},
        {"000102030405060708090a0b0c0d0e0f", "00112233445566778899aabbccddeeff", "69c4e0d86a7b0430d8cdb78070b4c55a"},
        // The ECB vectors of the block-cipher modes recommendation.
        {"2b7e151628aed2a6abf7158809cf4f3c", "6bc1bee22e409f96e93d7e117393172a", "3ad77bb40d7a3660a89ecaf32466ef97"},
        {"2b7e151628aed2a6abf7158809cf4f3c", "f69f2445df4f9b17ad2b417be66c3710", "7b0c785e27e8ad3f8223207104725dd4"},
    };
    for (const bool instructions : kPaths)
    {
        const sPath path(instructions);
        for (const sCase& c : cases)
        {
            const auto key = Bytes(c.mKey);
            // Built after the path is chosen, so the key is set up under the same setting as the
            // blocks.
            const cAes128 aes(key.data());
            auto block = Bytes(c.mPlain);
            // Input and output are the same buffer, so this also checks that a block can be
            // encrypted in place.
            aes.EncryptBlock(block.data(), block.data());
            EXPECT_EQ(Hex(block.data(), block.size()), c.mCipher);
            // Starts from the cipher text just produced, so the plaintext has to come back.
            aes.DecryptBlock(block.data(), block.data());
            EXPECT_EQ(Hex(block.data(), block.size()), c.mPlain);
        }
    }
}

TEST(cAes128, StandardCbcVectors)
{
    const auto key = Bytes("2b7e151628aed2a6abf7158809cf4f3c");
    // The same vector serves every call below, so a call that changed it would make the next
    // comparison fail.
    const auto iv = Bytes("000102030405060708090a0b0c0d0e0f");
    const std::string plain =
        "6bc1bee22e409f96e93d7e117393172aae2d8a571e03ac9c9eb76fac45af8e51"
        "30c81c46a35ce411e5fbc1191a0a52eff69f2445df4f9b17ad2b417be66c3710";
    const std::string cipher =
        "7649abac8119b246cee98e9b12e9197d5086cb9b507219ee95db113a917678b2"
        "73bed6b8e3c1743b7116e69e222295163ff1caa1681fac09120eca307586e1a7";
    const cAes128 aes(key.data());
    for (const bool instructions : kPaths)
    {
        const sPath path(instructions);
        auto data = Bytes(plain.c_str());
        aes.EncryptCbc(data.data(), data.size(), iv.data());
        EXPECT_EQ(Hex(data.data(), data.size()), cipher);
        aes.DecryptCbc(data.data(), data.size(), iv.data());
        EXPECT_EQ(Hex(data.data(), data.size()), plain);

        // A trailing partial block is left alone; the whole blocks before it chain as usual.
        auto partial = Bytes(plain.c_str());
        // 20 bytes are one whole block and 4 bytes over.
        partial.resize(20);
        aes.EncryptCbc(partial.data(), partial.size(), iv.data());
        EXPECT_EQ(Hex(partial.data(), 16), cipher.substr(0, 32));
        // Bytes 16 to 19 are hex digits 32 to 39 of the text, and they must still be those of the
        // plaintext.
        EXPECT_EQ(Hex(partial.data() + 16, 4), plain.substr(32, 8));
    }
}

// Random keys, vectors and lengths against the openssl command.
TEST(cAes128, CbcAgreesWithOpenssl)
{
    // The seed is printed when a comparison of cipher texts fails, so that the same keys and data
    // can be made again.
    const uint32_t seed = TestSupport::TestSeed();
    std::mt19937 random(seed);
    TestSupport::TempDir dir;
    for (int round = 0; round < 6; ++round)
    {
        unsigned char key[16], iv[16];
        for (auto& b : key)
            b = uint8_t(random());
        for (auto& b : iv)
            b = uint8_t(random());
        // Between 1 and 300 whole blocks, 16 to 4800 bytes, because openssl runs without padding
        // and needs whole blocks.
        std::vector<unsigned char> data(16 * (1 + random() % 300));
        for (auto& b : data)
            b = uint8_t(random());
        const std::string input = dir.File("plain" + std::to_string(round));
        // The stream is a temporary, so the file is flushed and closed at the end of this
        // statement, before openssl opens it.
        std::ofstream(input, std::ios::binary).write(reinterpret_cast<const char*>(data.data()), std::streamsize(data.size()));

        // Without -nopad openssl would add a block of padding, and its output would be longer than
        // ours.
        TestSupport::ChildProcess openssl("/usr/bin/openssl",
                                          {"enc", "-aes-128-cbc", "-nopad", "-K", Hex(key, 16), "-iv", Hex(iv, 16),
                                           "-in", input, "-out", input + ".enc"});
        const auto result = openssl.Wait(std::chrono::seconds(30));
        // Stops the test here, since without openssl's output there is nothing to compare with.
        ASSERT_TRUE(result.exited && result.exitCode == 0) << openssl.StdErr();
        std::ifstream in(input + ".enc", std::ios::binary);
        const std::vector<unsigned char> expected((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());

        const cAes128 aes(key);
        for (const bool instructions : kPaths)
        {
            const sPath path(instructions);
            std::vector<unsigned char> ours = data;
            aes.EncryptCbc(ours.data(), ours.size(), iv);
            EXPECT_EQ(Hex(ours.data(), ours.size()), Hex(expected.data(), expected.size())) << "seed " << seed << " round " << round;
            aes.DecryptCbc(ours.data(), ours.size(), iv);
            EXPECT_EQ(ours, data);
        }
    }
}

// Every length around the decryption's groups of eight blocks, with a partial last block: the
// two paths give the same bytes, a block done alone matches its place in the chain, and the
// bytes after the whole blocks are left as they are.
TEST(cAes128, PathsAgreeOnEveryLength)
{
    const uint32_t seed = TestSupport::TestSeed();
    std::mt19937 random(seed);
    unsigned char key[16], iv[16];
    for (auto& b : key)
        b = uint8_t(random());
    for (auto& b : iv)
        b = uint8_t(random());
    const cAes128 aes(key);
    // Sizes run from 0 to 431: 0 to 26 whole blocks, each with 0 to 15 bytes over. That passes
    // three groups of eight and includes the empty input.
    for (size_t size = 0; size <= 16 * 26 + 15; ++size)
    {
        std::vector<unsigned char> plain(size);
        for (auto& b : plain)
            b = uint8_t(random());
        // Indexed by the bool itself: 0 is the portable code, 1 the processor's instructions.
        std::vector<unsigned char> cipher[2];
        for (const bool instructions : kPaths)
        {
            const sPath path(instructions);
            std::vector<unsigned char> data = plain;
            aes.EncryptCbc(data.data(), data.size(), iv);
            // Copied now because data is decrypted in place further down.
            cipher[instructions] = data;
            // Block by block: each block's cipher text is that of its plaintext XOR the one before.
            const size_t whole = size / 16 * 16;
            // Only whole blocks are visited: for size 37 whole is 32, the offsets are 0 and 16,
            // and 5 bytes are left over.
            for (size_t offset = 0; offset < whole; offset += 16)
            {
                unsigned char block[16];
                // The first block is mixed with the vector, each later one with the cipher block
                // before it, which is still in data.
                for (int i = 0; i < 16; ++i)
                    block[i] = uint8_t(plain[offset + i] ^ (offset ? data[offset - 16 + i] : iv[i]));
                aes.EncryptBlock(block, block);
                ASSERT_EQ(Hex(block, 16), Hex(data.data() + offset, 16)) << "size " << size << " offset " << offset;
                // Decrypting alone gives the plaintext still mixed with the previous block; the
                // same XOR again removes it.
                aes.DecryptBlock(block, block);
                for (int i = 0; i < 16; ++i)
                    block[i] = uint8_t(block[i] ^ (offset ? data[offset - 16 + i] : iv[i]));
                ASSERT_EQ(Hex(block, 16), Hex(plain.data() + offset, 16)) << "size " << size << " offset " << offset;
            }
            // Compares the bytes after the last whole block; for a multiple of 16 both sides are
            // empty.
            ASSERT_EQ(Hex(data.data() + whole, size - whole), Hex(plain.data() + whole, size - whole)) << "size " << size;
            aes.DecryptCbc(data.data(), data.size(), iv);
            ASSERT_EQ(Hex(data.data(), size), Hex(plain.data(), size)) << "size " << size << " seed " << seed;
        }
        // Runs after both passes, when each entry of cipher has been filled.
        ASSERT_EQ(Hex(cipher[0].data(), size), Hex(cipher[1].data(), size)) << "size " << size << " seed " << seed;
    }
}

}  // namespace
