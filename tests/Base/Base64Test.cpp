#include "Base/Base64.h"

#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <algorithm>
#include <vector>

using namespace Quenstrel::Common;

namespace
{

cString Encode(const std::string& bytes)
{
    return cBase64::EncodeS(reinterpret_cast<const unsigned char*>(bytes.data()), int(bytes.size()));
}

// The decoded bytes, or "<invalid>". Counting and decoding must agree, so a text found invalid
// while counting is decoded too, into a buffer of room enough.
std::string Decode(const char16_t* text)
{
    int length = int(std::char_traits<char16_t>::length(text));
    int n = cBase64::Decode(text, length, nullptr);
    if (n < 0)
    {
        std::vector<unsigned char> room(size_t(length) + 4);
        EXPECT_EQ(cBase64::Decode(text, length, room.data()), -1) << "decoding accepts what counting refused";
        return "<invalid>";
    }
    std::string out(size_t(n), '\0');
    EXPECT_EQ(cBase64::Decode(text, length, reinterpret_cast<unsigned char*>(&out[0])), n);
    return out;
}

}  // namespace

TEST(cBase64, Rfc4648Vectors)
{
    const std::pair<const char*, const char16_t*> vectors[] = {
        {"", u""},         {"f", u"Zg=="},       {"fo", u"Zm8="},      {"foo", u"Zm9v"},
        {"foob", u"Zm9vYg=="}, {"fooba", u"Zm9vYmE="}, {"foobar", u"Zm9vYmFy"}, {"Man", u"TWFu"},
        {"M", u"TQ=="},
    };
    for (const auto& v : vectors)
    {
        EXPECT_TRUE(Encode(v.first).Equals(v.second)) << v.first;
        EXPECT_EQ(Decode(v.second), v.first) << v.first;
        char16_t raw[16] = {};
        int n = cBase64::Encode(reinterpret_cast<const unsigned char*>(v.first), int(std::strlen(v.first)), raw);
        EXPECT_EQ(n, int(std::char_traits<char16_t>::length(v.second)));
        EXPECT_EQ(std::u16string(raw, size_t(n)), v.second);
    }
    // Every byte value survives, and both extra characters of the alphabet appear.
    std::string all;
    for (int i = 0; i < 256; ++i)
        all += char(i);
    cString text = Encode(all);
    EXPECT_TRUE(text.ContainsCS(u"+"));
    EXPECT_TRUE(text.ContainsCS(u"/"));
    EXPECT_EQ(Decode(text), all);
}

TEST(cBase64, EncodeSReservesAndPadsOnlyTheLastPiece)
{
    std::string bytes(2047, 'x');
    cString text = Encode(bytes);
    EXPECT_EQ(text.Length(), 2732);
    EXPECT_TRUE(text.CheckPostfix(u"==", true));
    EXPECT_EQ(text.CharIdx(u'='), 2730);
    EXPECT_EQ(text.Size(), 2047 * 4 / 3 + 16);
    EXPECT_EQ(Encode("Man").Size(), 20);
    // Nothing is reserved for an empty result.
    cString none = cBase64::EncodeS(reinterpret_cast<const unsigned char*>("x"), 0);
    EXPECT_EQ(none.Length(), 0);
    EXPECT_EQ(none.Size(), 1);
    EXPECT_EQ(cBase64::EncodeS(nullptr, -3).Size(), 1);
    EXPECT_EQ(cBase64::Encode(reinterpret_cast<const unsigned char*>("x"), 0, nullptr), 0);
}

TEST(cBase64, DecodeRules)
{
    const std::pair<const char16_t*, const char*> cases[] = {
        {u"TQ==", "M"},
        {u"TQ", "M"},            // a short last group is completed with "="
        {u"TWE", "Ma"},
        {u"T", ""},              // one character and three "=": no byte
        {u"TWFuTQ", "ManM"},
        {u"====", "<invalid>"},  // four "=" in a group
        {u"TQ-=", "<invalid>"},
        {u"TQ!=", "<invalid>"},
        {u"TQ==\n", "<invalid>"},
        {u"TW{u", "<invalid>"},  // above 'z'
        {u"T\u012bFu", "<invalid>"},  // low byte '+', but not an ASCII character
        {u"\u0154WFu", "<invalid>"},  // low byte 'T'
        {u"TWFu\uff54", "<invalid>"},
        // Longer texts, whose whole groups are read two at a time: each flaw in either group.
        {u"TWFuTWFuTWFu", "ManManMan"},
        {u"TWFuTQ==TWFu", "ManMMan"},
        {u"TWFu\u0154WFu", "<invalid>"},
        {u"TWF\u0175TWFu", "<invalid>"},
        {u"TW!uTWFuTWFu", "<invalid>"},
        {u"TWFuTWF{TWFu", "<invalid>"},
    };
    for (const auto& c : cases)
        EXPECT_EQ(Decode(c.first), c.second) << std::u16string(c.first).size();
    // "=" counts wherever it stands in a group.
    EXPECT_EQ(cBase64::Decode(u"T=Q=", 4, nullptr), 1);
    EXPECT_EQ(cBase64::Decode(u"=TWF", 4, nullptr), 2);
    EXPECT_EQ(cBase64::Decode(u"TWFu", 0, nullptr), 0);
    EXPECT_EQ(cBase64::Decode(u"TWFu", -4, nullptr), 0);
    // A bad group may come after good ones have been written.
    unsigned char out[8] = {};
    EXPECT_EQ(cBase64::Decode(u"TWFu!!!!", 8, out), -1);
    EXPECT_EQ(std::memcmp(out, "Man", 3), 0);
}

// Every length from 0 to 200 and every byte value: what Encode writes, Decode gives back, both
// into an exact buffer (nothing written past the count) and when only counting.
TEST(cBase64, DecodeUndoesEncodeForEveryLength)
{
    std::vector<unsigned char> data(200);
    for (size_t i = 0; i < data.size(); ++i)
        data[i] = static_cast<unsigned char>(i * 151 + 7);
    for (int n = 0; n <= 200; ++n)
    {
        std::vector<char16_t> text(size_t(n) / 3 * 4 + 4);
        const int length = cBase64::Encode(data.data(), n, text.data());
        ASSERT_EQ(cBase64::Decode(text.data(), length, nullptr), n);
        std::vector<unsigned char> out(size_t(n) + 1, 0xA5);
        ASSERT_EQ(cBase64::Decode(text.data(), length, out.data()), n);
        EXPECT_TRUE(std::equal(out.begin(), out.begin() + n, data.begin())) << n;
        EXPECT_EQ(out[size_t(n)], 0xA5) << "written past the decoded bytes at length " << n;
    }
}

TEST(cBase64, DecodeSIntoAnArray)
{
    tArray<unsigned char> out;
    ASSERT_TRUE(cBase64::DecodeS(cString(u"Zm9vYmFy"), out));
    ASSERT_EQ(out.Count(), 6);
    EXPECT_EQ(std::memcmp(&out[0], "foobar", 6), 0);
    EXPECT_FALSE(cBase64::DecodeS(cString(u"Zm9v!mFy"), out));
    EXPECT_EQ(out.Count(), 6);  // unchanged
    ASSERT_TRUE(cBase64::DecodeS(cString(), out));
    EXPECT_EQ(out.Count(), 0);
    unsigned char raw[4];
    EXPECT_EQ(cBase64::DecodeS(cString(u"TWFu"), raw), 3);
    EXPECT_EQ(cBase64::sDecodeTableInitialized, 1);
}
