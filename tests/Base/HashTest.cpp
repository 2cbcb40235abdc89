/*
 * Pins the results of cHash, crc32, the md5 functions and cBase64. Fixed expected numbers hold the
 * string and integer hashes in place, so a change to their arithmetic fails here even if the new
 * hash is just as good. GetKey is checked by its properties instead: which texts must agree and
 * which must differ. The last test writes random blobs to files, lets a python3 child process
 * compute the reference values, and compares them with the library's results for the same bytes in
 * the same order.
 */
#include "Base/Hash.h"

#include <gtest/gtest.h>

#include <cstdio>
#include <fstream>
#include <random>
#include <sstream>
#include <string>
#include <vector>

#include "Base/Base64.h"
#include "Base/String.h"
#include "ChildProcess.h"
#include "Hex.h"
#include "Platform/CodePage.h"

using namespace Quenstrel::Common;

namespace
{

// Digests the text in one append and returns the 16 bytes as hex. The random test further down
// covers input that arrives in several pieces.
std::string Md5(const std::string& text)
{
    md5_state_t state;
    md5_init(&state);
    md5_append(&state, reinterpret_cast<const md5_byte_t*>(text.data()), int(text.size()));
    md5_byte_t digest[16];
    md5_finish(&state, digest);
    return TestSupport::Hex(digest, 16);
}

}  // namespace

// A literal, a cString and a cAString with the same letters must give one value, in either width
// as long as the text is ASCII. The empty text gives 0.
TEST(cHash, StringsHashCaseInsensitivelyWithTheirLength)
{
    EXPECT_EQ(cHash::Get(u""), 0u);
    EXPECT_EQ(cHash::Get(""), 0u);
    EXPECT_EQ(cHash::Get(u"Key"), 0x2ab6du);
    EXPECT_EQ(cHash::Get(u"KEY"), 0x2ab6du);
    EXPECT_EQ(cHash::Get("key"), 0x2ab6du);
    EXPECT_EQ(cHash::Get(u"Hello, World"), 0x7f4ebf37u);
    EXPECT_EQ(cHash::Get(cString(u"hello, world")), 0x7f4ebf37u);
    EXPECT_EQ(cHash::Get(cAString("KEY")), 0x2ab6du);
    // Bytes from 0x80 up add their sign-extended value; a wide character its 16-bit value.
    EXPECT_EQ(cHash::Get("\xe9t\xe9"), 0x13608u);
    // The two widths part ways here: the narrow byte 0xE9 adds -23, the wide character adds 233.
    EXPECT_EQ(cHash::Get(u"\u00e9t\u00e9"), 0x50838u);
    EXPECT_EQ(cHash::Get(u"xxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxx"), 0x75d3366bu);
}

// With 64 characters the step is 3, and a position is used while at least 3 characters remain
// from it: 0, 3, ..., 60, but not 63.
TEST(cHash, LongTextsSampleEveryStepthCharacter)
{
    const std::u16string base(64, u'a');
    const unsigned h = cHash::Get(base.c_str());
    for (int pos = 0; pos < 64; ++pos)
    {
        std::u16string changed = base;
        changed[size_t(pos)] = u'q';
        // Position 63 is a multiple of 3 too, but only one character remains there, so the second
        // condition leaves it out. Comparing two bools catches both a sampled position that is
        // ignored and a skipped one that counts.
        bool used = pos % 3 == 0 && pos <= 60;
        EXPECT_EQ(cHash::Get(changed.c_str()) != h, used) << "position " << pos;
    }
    // Below 64 characters every character counts.
    const std::u16string shorter(63, u'a');
    for (int pos = 0; pos < 63; ++pos)
    {
        std::u16string changed = shorter;
        changed[size_t(pos)] = u'q';
        EXPECT_NE(cHash::Get(changed.c_str()), cHash::Get(shorter.c_str())) << "position " << pos;
    }
}

// The key hash agrees with the strings' equality (ASCII fold, same length, nothing after a NUL
// counts) in both widths and at every length around the word size, and every character counts.
TEST(cHash, KeyHashFollowsStringEqualityAndUsesEveryCharacter)
{
    for (int length = 1; length <= 40; ++length)
    {
        std::u16string wide;
        std::string narrow;
        for (int i = 0; i < length; ++i)
        {
            // The texts hold nothing but lowercase letters, starting again at 'a' after 26. That
            // is why subtracting 32 below gives valid capitals, and why each replacement character
            // further down is a real change.
            wide += char16_t(u'a' + i % 26);
            narrow += char('a' + i % 26);
        }
        std::u16string upperWide = wide;
        std::string upperNarrow = narrow;
        for (char16_t& c : upperWide)
            c = char16_t(c - 32);
        for (char& c : upperNarrow)
            c = char(c - 32);
        // Wide and narrow get separate reference values; nothing here requires the two widths to
        // agree with each other.
        const unsigned hw = cHash::GetKey(wide.data(), length), hn = cHash::GetKey(narrow.data(), length);
        EXPECT_EQ(cHash::GetKey(upperWide.data(), length), hw) << length;
        EXPECT_EQ(cHash::GetKey(upperNarrow.data(), length), hn) << length;
        for (int pos = 0; pos < length; ++pos)
        {
            // One replacement in both widths. The last pair is not the same character twice:
            // U+4E2D has no single-byte form, so the narrow text takes the byte 0x80 instead.
            struct Change
            {
                char16_t wide;
                char narrow;
            };
            // A letter, the neighbours of the letter range and bytes from 0x80 up.
            for (const Change change : {Change{u'@', '@'}, Change{u'[', '['}, Change{u'\u00e9', '\xe9'}, Change{u'\u4e2d', '\x80'}})
            {
                std::u16string w = wide;
                std::string n = narrow;
                w[size_t(pos)] = change.wide;
                n[size_t(pos)] = change.narrow;
                EXPECT_NE(cHash::GetKey(w.data(), length), hw) << length << " at " << pos;
                EXPECT_NE(cHash::GetKey(n.data(), length), hn) << length << " at " << pos;
            }
            // Behind a NUL nothing counts, as for the comparison.
            std::u16string cut = wide, cutOther = wide;
            // Both texts keep the same prefix and the same passed length and differ only after the
            // NUL. With the NUL at the last position the loop below does nothing and the texts are
            // identical.
            cut[size_t(pos)] = cutOther[size_t(pos)] = 0;
            for (size_t i = size_t(pos) + 1; i < cutOther.size(); ++i)
                cutOther[i] = u'#';
            EXPECT_EQ(cHash::GetKey(cut.data(), length), cHash::GetKey(cutOther.data(), length)) << length << " at " << pos;
        }
        // The length takes part: a text and its prefix differ.
        EXPECT_NE(cHash::GetKey(wide.data(), length - 1), hw) << length;
    }
    // Letters fold, the neighbours of the letter range do not.
    EXPECT_NE(cHash::GetKey(u"a[", 2), cHash::GetKey(u"a{", 2));
    // '@' is 0x40 and '`' is 0x60, so they differ in the same bit as 'A' and 'a'. A fold that set
    // this bit without checking for a letter would make them equal. Eight wide characters fill two
    // whole 64-bit words.
    EXPECT_NE(cHash::GetKey(u"@@@@@@@@", 8), cHash::GetKey(u"````````", 8));
    EXPECT_EQ(cHash::GetKey(u"MiXeD CaSe TeXt", 15), cHash::GetKey(u"mixed case text", 15));
    EXPECT_EQ(cHash::GetKey("MiXeD CaSe TeXt", 15), cHash::GetKey("mixed case text", 15));
}

TEST(cHash, IntegersAndPointersAreTheirLow32BitsTimes11)
{
    EXPECT_EQ(cHash::Get(5), 55u);
    EXPECT_EQ(cHash::Get(5u), 55u);
    // 0xFFFFFFFF times 11, cut to 32 bits, is -11, which is 0xFFFFFFF5.
    EXPECT_EQ(cHash::Get(-1), 0xFFFFFFF5u);
    EXPECT_EQ(cHash::Get(0x100000005LL), 55u);
    EXPECT_EQ(cHash::Get(0xFFFFFFFF00000005ULL), 55u);
    EXPECT_EQ(cHash::Get(int64_t(0x700000005)), 55u);
    EXPECT_EQ(cHash::Get(size_t(0x700000005)), 55u);
    EXPECT_EQ(cHash::Get(reinterpret_cast<const void*>(uintptr_t(0x0001234500000005ULL))), 55u);
}

// The object's own value must come back unchanged: 4242, not multiplied by 11 as an integer would
// be.
TEST(cHash, HashableObjectsHashThemselves)
{
    struct Fixed : cHashable
    {
        unsigned int GetHash() const override { return 4242; }
    };
    Fixed f;
    EXPECT_EQ(cHash::Get(f), 4242u);
}

// 0xCBF43926 is the well-known CRC-32 check value for these nine digits. A result passed back in
// as the first argument continues the sum, so 4 and 5 bytes give the same as 9 at once, and zero
// bytes return the argument as it was.
TEST(crc32, CheckValueAndChaining)
{
    const char* digits = "123456789";
    EXPECT_EQ(crc32(0, digits, 9), 0xCBF43926u);
    EXPECT_EQ(crc32(crc32(0, digits, 4), digits + 4, 5), 0xCBF43926u);
    EXPECT_EQ(crc32(0x12345678u, digits, 0), 0x12345678u);
    EXPECT_EQ(crc32(0, "", 0), 0u);
}

TEST(md5, Rfc1321TestSuite)
{
    const std::pair<const char*, const char*> suite[] = {
        {"", "d41d8cd98f00b204e9800998ecf8427e"},
        {"a", "0cc175b9c0f1b6a831c399e269772661"},
        {"abc", "900150983cd24fb0d6963f7d28e17f72"},
        {"message digest", "f96b697d7cb7938d525a2f31aaf161d0"},
        {"abcdefghijklmnopqrstuvwxyz", "c3fcd3d76192e4007dfb496cca67e13b"},
        {"ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789", "d174ab98d277d9f5a5611c2c9f419d9f"},
        {"12345678901234567890123456789012345678901234567890123456789012345678901234567890",
         "57edf4a22be3c955ac49da2e2107b67a"},
    };
    for (const auto& c : suite)
        EXPECT_EQ(Md5(c.first), c.second) << c.first;

    // Zero and negative counts must add nothing, so the digest is still that of the empty message,
    // the first entry of the suite.
    md5_state_t state;
    md5_init(&state);
    md5_append(&state, reinterpret_cast<const md5_byte_t*>("abc"), 0);
    md5_append(&state, reinterpret_cast<const md5_byte_t*>("abc"), -5);
    md5_byte_t digest[16];
    md5_finish(&state, digest);
    EXPECT_EQ(TestSupport::Hex(digest, 16), "d41d8cd98f00b204e9800998ecf8427e");
}

// Random blobs, fed in pieces split at random points, against python3's hashlib, zlib and
// base64 modules.
TEST(md5, RandomDataMatchesPythonInPiecesOfAnySize)
{
    std::mt19937 random(TestSupport::TestSeed());
    TestSupport::TempDir dir;
    std::vector<std::string> blobs;
    // Prints one line per file, in argument order: MD5 in hex, CRC in decimal, Base64. The reading
    // loop below relies on this order.
    std::vector<std::string> args = {"-c",
                                     "import sys, hashlib, zlib, base64\n"
                                     "for p in sys.argv[1:]:\n"
                                     "    d = open(p, 'rb').read()\n"
                                     "    print(hashlib.md5(d).hexdigest(), zlib.crc32(d), base64.b64encode(d).decode())\n"};
    // MD5 padding needs 9 bytes in a 64-byte block, so 55 is the last size that fits one block and
    // 56 needs a second; 119 and 120 are the same edge one block later. Sizes 0 to 3 go through
    // the Base64 padding cases.
    const int sizes[] = {0, 1, 2, 3, 55, 56, 63, 64, 65, 119, 120, 127, 128, 1000, 4093, 65536, 200001};
    // The 17 fixed sizes come first, then 8 random ones from 0 to 4999.
    for (size_t i = 0; i < sizeof sizes / sizeof sizes[0] + 8; ++i)
    {
        size_t n = i < sizeof sizes / sizeof sizes[0] ? size_t(sizes[i]) : size_t(random() % 5000);
        std::string blob(n, '\0');
        for (char& c : blob)
            c = char(random());
        std::string path = dir.File("blob" + std::to_string(i));
        // The stream is a temporary, so the file is flushed and closed at the end of this
        // statement, before python opens it.
        std::ofstream(path, std::ios::binary).write(blob.data(), std::streamsize(blob.size()));
        blobs.push_back(blob);
        args.push_back(path);
    }
    TestSupport::ChildProcess python("/usr/bin/python3", args);
    ASSERT_TRUE(python.Started());
    TestSupport::ChildResult result = python.Wait(std::chrono::seconds(60));
    ASSERT_TRUE(result.exited && result.exitCode == 0) << python.StdErr();
    std::istringstream lines(python.StdOut());
    for (const std::string& blob : blobs)
    {
        std::string md5Hex, b64;
        unsigned long long crc = 0;
        lines >> md5Hex >> crc;
        // For an empty blob the Base64 field is empty. Reading it with >> would skip the line end
        // and take the next blob's MD5, so the rest of the line is read and its leading space
        // removed.
        std::getline(lines, b64);
        if (!b64.empty() && b64[0] == ' ')
            b64.erase(0, 1);
        ASSERT_FALSE(md5Hex.empty());

        md5_state_t state;
        md5_init(&state);
        unsigned int c = 0;
        for (size_t done = 0; done < blob.size();)
        {
            // A piece has 0 to 299 bytes. An empty one makes no progress but checks that both
            // functions accept it in mid-stream.
            size_t piece = std::min(blob.size() - done, size_t(random() % 300));
            md5_append(&state, reinterpret_cast<const md5_byte_t*>(blob.data() + done), int(piece));
            c = crc32(c, blob.data() + done, piece);
            done += piece;
        }
        md5_byte_t digest[16];
        md5_finish(&state, digest);
        EXPECT_EQ(TestSupport::Hex(digest, 16), md5Hex) << "size " << blob.size();
        EXPECT_EQ(c, unsigned(crc)) << "size " << blob.size();

        const unsigned char* bytes = reinterpret_cast<const unsigned char*>(blob.data());
        cString text = cBase64::EncodeS(bytes, int(blob.size()));
        EXPECT_EQ(Quenstrel::Platform::Utf16ToUtf8(static_cast<const char16_t*>(text)), b64) << "size " << blob.size();
        // The extra bytes give the empty blob a real buffer as well.
        std::vector<unsigned char> back(blob.size() + 3);
        // A wrong length ends the test here, before the bytes are compared.
        ASSERT_EQ(cBase64::DecodeS(text, back.data()), int(blob.size()));
        EXPECT_EQ(0, std::memcmp(back.data(), blob.data(), blob.size()));
    }
}
