/*
 * Checks the 16-byte identifier type with python3 as the reference for its text form, its parsing,
 * the version of new identifiers and their order. Identifiers travel to and from the scripts as
 * lines of hexadecimal digits, and results are matched by position, so both sides must keep the
 * same order. A FailureRecorder counts the checks that fail inside the type, which lets the tests
 * demand none for good text and exactly one for bad text. The last test covers how long the result
 * of ToString stays valid.
 */
#include "Base/UniqueID.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <cstring>
#include <random>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "FailureRecorder.h"
#include "Hex.h"
#include "PythonLines.h"

using namespace Quenstrel::Common;

namespace
{

// Cuts each unit down to one char, so it suits ASCII text only. The pointer must not be null.
std::string Narrow(const char16_t* text)
{
    std::string out;
    for (; *text; ++text)
        out += char(*text);
    return out;
}

std::u16string Widen(const std::string& text)
{
    return std::u16string(text.begin(), text.end());
}

// The bytes in the order they lie in memory, with no regard to the fields of a GUID.
std::string HexOf(const cUniqueID& id)
{
    return TestSupport::Hex(id.mBytes, sizeof(id.mBytes));
}

// The vector must hold at least 16 bytes, as that many are copied whatever its size.
cUniqueID FromBytes(const std::vector<unsigned char>& bytes)
{
    cUniqueID id;
    std::memcpy(id.mBytes, bytes.data(), sizeof(id.mBytes));
    return id;
}

using TestSupport::PythonLines;

// Seeded identifiers whose first bytes come from a few values around the sign boundary, so
// that many share prefixes, plus the extremes.
std::vector<cUniqueID> SeededIDs(int count)
{
    std::mt19937 random(TestSupport::TestSeed());
    const unsigned char edges[] = {0x00, 0x01, 0x7F, 0x80, 0xFE, 0xFF};
    std::vector<cUniqueID> ids;
    ids.push_back(cUniqueID());
    ids.push_back(FromBytes(std::vector<unsigned char>(16, 0xFF)));
    while (int(ids.size()) < count)
    {
        cUniqueID id;
        // From 0 to 16: that many leading bytes come from the edge values and the rest are random.
        // At 16 the whole identifier is made of edge values.
        const int shared = int(random() % 17);
        for (int i = 0; i < 16; ++i)
            id.mBytes[i] = i < shared ? edges[random() % 6] : uint8_t(random());
        ids.push_back(id);
    }
    return ids;
}

}  // namespace

TEST(cUniqueID, ToStringMatchesPython)
{
    std::vector<cUniqueID> ids = SeededIDs(300);
    // The bytes 00 to 0F show the order of the output at a glance. This identifier is added last,
    // so its line is the last one of expected.
    std::vector<unsigned char> counting(16);
    for (int i = 0; i < 16; ++i)
        counting[size_t(i)] = uint8_t(i);
    ids.push_back(FromBytes(counting));
    std::string input;
    for (const cUniqueID& id : ids)
        input += HexOf(id) + "\n";
    // With bytes=, python takes the 16 bytes in the order given, so ToString has to print them in
    // memory order, with no field swapped.
    const std::vector<std::string> expected = PythonLines(
        "import sys, uuid\n"
        "for line in sys.stdin:\n"
        "    print(str(uuid.UUID(bytes=bytes.fromhex(line.strip()))).upper())\n",
        input);
    // The loop below indexes both lists, so their sizes must agree first.
    ASSERT_EQ(expected.size(), ids.size());
    for (size_t i = 0; i < ids.size(); ++i)
        EXPECT_EQ(Narrow(ids[i].ToString()), expected[i]) << HexOf(ids[i]);
    EXPECT_EQ(expected.back(), "00010203-0405-0607-0809-0A0B0C0D0E0F");
}

// uuid4() texts in the forms people write them: dashed in either case, braced, bare digits.
TEST(cUniqueID, SetReadsPythonTextsInEveryForm)
{
    // Each line holds the plain bytes and then seven spellings of them. The last spelling is upper
    // case in its first 13 characters, the first two groups and their dash, and lower case after
    // that.
    const std::vector<std::string> lines = PythonLines(
        "import uuid\n"
        "for _ in range(100):\n"
        "    u = uuid.uuid4()\n"
        "    s = str(u)\n"
        "    print(u.bytes.hex(), s, s.upper(), '{' + s + '}', '{' + s.upper() + '}', u.hex, u.hex.upper(),\n"
        "          s[:13].upper() + s[13:])\n",
        "");
    ASSERT_EQ(lines.size(), 100u);
    TestSupport::FailureRecorder failures;
    for (const std::string& line : lines)
    {
        std::istringstream fields(line);
        std::string hex;
        fields >> hex;
        for (std::string text; fields >> text;)
        {
            // Each spelling goes through the constructor and through Set, and both must give the
            // same bytes.
            const cUniqueID id(Widen(text).c_str());
            EXPECT_EQ(HexOf(id), hex) << text;
            cUniqueID again;
            again.Set(Widen(text).c_str());
            EXPECT_TRUE(again == id) << text;
        }
    }
    EXPECT_EQ(failures.Count(), 0u) << failures.Last();
}

TEST(cUniqueID, CreateNewGivesDistinctVersion4Guids)
{
    std::vector<cUniqueID> ids(1000000);
    for (cUniqueID& id : ids)
        id.CreateNew();
    // A copy is sorted, which leaves ids in the order of creation for the checks further down.
    std::vector<cUniqueID> sorted = ids;
    // Sorting puts equal identifiers next to each other, so one pass over neighbours finds a
    // repeat anywhere among the million.
    std::sort(sorted.begin(), sorted.end(), [](const cUniqueID& a, const cUniqueID& b) { return a < b; });
    EXPECT_EQ(std::adjacent_find(sorted.begin(), sorted.end()), sorted.end()) << "two identifiers alike";

    std::string input;
    for (size_t i = 0; i < 500; ++i)
        input += HexOf(ids[i]) + "\n";
    // bytes_le reads the first three fields as little-endian, so the version digit is looked for
    // in byte 7 and not in byte 6.
    const std::vector<std::string> checks = PythonLines(
        "import sys, uuid\n"
        "for line in sys.stdin:\n"
        "    u = uuid.UUID(bytes_le=bytes.fromhex(line.strip()))\n"
        "    print(u.version, u.variant == uuid.RFC_4122)\n",
        input);
    ASSERT_EQ(checks.size(), 500u);
    for (const std::string& check : checks)
        EXPECT_EQ(check, "4 True");

    // Round trip through the text form.
    for (size_t i = 0; i < 100; ++i)
        EXPECT_TRUE(cUniqueID(ids[i].ToString()) == ids[i]);
    EXPECT_FALSE(ids[0].IsEmpty());
}

TEST(cUniqueID, CompareToOrdersAsPythonSortsBytes)
{
    std::vector<cUniqueID> ids = SeededIDs(400);
    std::string input;
    for (const cUniqueID& id : ids)
        input += HexOf(id) + "\n";
    // Python compares bytes objects from the first byte on, as unsigned values, and CompareTo has
    // to give the same order.
    const std::vector<std::string> expected = PythonLines(
        "import sys\n"
        "for b in sorted(bytes.fromhex(line.strip()) for line in sys.stdin):\n"
        "    print(b.hex())\n",
        input);
    // Identifiers that compare equal have the same digits, so it does not matter that std::sort
    // may swap them.
    std::sort(ids.begin(), ids.end(), [](const cUniqueID& a, const cUniqueID& b) { return a.CompareTo(b) < 0; });
    ASSERT_EQ(expected.size(), ids.size());
    for (size_t i = 0; i < ids.size(); ++i)
        EXPECT_EQ(HexOf(ids[i]), expected[i]) << i;

    // Every operator agrees with CompareTo, and equality sees a difference in any byte.
    for (size_t i = 0; i + 1 < ids.size(); ++i)
    {
        const cUniqueID& a = ids[i];
        const cUniqueID& b = ids[i + 1];
        const int c = a.CompareTo(b);
        EXPECT_EQ(a == b, c == 0);
        EXPECT_EQ(a.Equals(b), c == 0);
        EXPECT_EQ(a != b, c != 0);
        EXPECT_EQ(a < b, c < 0);
        EXPECT_EQ(a > b, c > 0);
        EXPECT_EQ(a <= b, c <= 0);
        EXPECT_EQ(a >= b, c >= 0);
        EXPECT_EQ(b.CompareTo(a) < 0, c > 0);
    }
    // A difference of 1 in a single byte, tried at each position, must show in equality, order and
    // IsEmpty alike.
    for (int i = 0; i < 16; ++i)
    {
        cUniqueID a;
        cUniqueID b;
        b.mBytes[i] = 1;
        EXPECT_FALSE(a == b) << "byte " << i;
        EXPECT_TRUE(a < b) << "byte " << i;
        EXPECT_FALSE(b.IsEmpty()) << "byte " << i;
    }
    cUniqueID high = FromBytes(std::vector<unsigned char>(16, 0x00));
    cUniqueID low = FromBytes(std::vector<unsigned char>(16, 0xFF));
    high.mBytes[0] = 0x80;
    low.mBytes[0] = 0x7F;
    // 80 00 ... against 7F FF ...: the first byte decides and counts as unsigned. Read as signed,
    // 0x80 would be -128 and come first.
    EXPECT_GT(high.CompareTo(low), 0);
    cUniqueID cleared = low;
    cleared.Clear();
    EXPECT_TRUE(cleared == cUniqueID());
    EXPECT_TRUE(cleared.IsEmpty());
}

// A text that is not 32 ASCII hexadecimal digits fails the check, and the identifier is left
// empty rather than half parsed.
TEST(cUniqueID, BadTextFailsTheCheckAndLeavesItEmpty)
{
    // 32 digits by count, but from U+FF10 to U+FF19, so the length alone would let them pass.
    std::u16string fullWidth;
    for (int i = 0; i < 32; ++i)
        fullWidth += char16_t(0xFF10 + i % 10);
    const std::u16string thirtyOne = u"0123456789ABCDEF0123456789ABCDE";
    // The table below keeps pointers into these strings, so they have to outlive it.
    const std::u16string long5000(5000, u'a');
    struct sCase
    {
        const char* name;
        const char16_t* text;
        std::string shown;  // how the message shows the text
    };
    const sCase cases[] = {
        {"null", nullptr, "(null)"},
        {"empty", u"", ""},
        {"31 digits", thirtyOne.c_str(), Narrow(thirtyOne.c_str())},
        {"33 digits", u"{0123456789ABCDEF-0123456789ABCDEF-0}", "{0123456789ABCDEF-0123456789ABCDEF-0}"},
        {"full-width digits", fullWidth.c_str(), ""},
        {"31 digits and a full-width one", u"0123456789ABCDEF0123456789ABCDE\uFF10", ""},
        {"5000 digits", long5000.c_str(), std::string(900, 'a')},
    };
    TestSupport::FailureRecorder failures;
    for (const sCase& c : cases)
    {
        SCOPED_TRACE(c.name);
        // Forgets the failures of the case before, so that the count below is for this text alone.
        failures.Reset();
        cUniqueID id;
        // Fills the identifier first, so that the empty result is known to come from Set.
        id.CreateNew();
        id.Set(c.text);
        EXPECT_TRUE(id.IsEmpty()) << HexOf(id);
        ASSERT_EQ(failures.Count(), 1u);
        EXPECT_TRUE(failures.Saw(u"src.Length() == 32")) << failures.Last();
        // The two cases with full-width digits leave shown empty although they have text. For them
        // only the failed check is tested and not the message.
        if (!c.shown.empty() || !c.text || !*c.text)
        {
            EXPECT_NE(failures.Last().find("Invalid UniqueID: " + c.shown), std::string::npos) << failures.Last();
        }

        failures.Reset();
        EXPECT_TRUE(cUniqueID(c.text).IsEmpty());
        EXPECT_EQ(failures.Count(), 1u);
    }
}

// The text form lives in the calling thread's ring: other threads formatting meanwhile, however
// much, leave it as it was.
TEST(cUniqueID, ToStringSurvivesOtherThreadsFormatting)
{
    cUniqueID id;
    id.Set(u"01234567-89ab-cdef-0123-456789ABCDEF");
    const char16_t* text = id.ToString();
    // A thousand results go round a ring of 100 slots ten times, so text would be overwritten if
    // the threads shared one. The join comes before the comparison, so nothing runs at the same
    // time as it.
    std::thread([] {
        cUniqueID other;
        other.CreateNew();
        for (int i = 0; i < 1000; ++i)
            other.ToString();
    }).join();
    EXPECT_EQ(std::u16string(text), u"01234567-89AB-CDEF-0123-456789ABCDEF");
}
