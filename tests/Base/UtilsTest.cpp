/*
 * Checks the helpers of cUtils: formatting, error texts, searching, byte order, number parsing and
 * code pages. Formatted results live in a ring of slots that belongs to the calling thread, and
 * wide, 8-bit and error texts all take their slots from it in turn. A result therefore stays
 * intact for the next kFmtSlotCount - 1 uses by its own thread, whatever other threads format, and
 * several tests count uses exactly up to that limit. The threaded tests use events to make the
 * threads overlap.
 */
#include "Base/Utils.h"

#include <atomic>
#include <cstdlib>
#include <cstring>
#include <set>
#include <string>
#include <thread>
#include <vector>

#include <gtest/gtest.h>

#include "Base/String.h"
#include "Multithreading/Event.h"
#include "Platform/LastError.h"

using namespace Quenstrel::Common;

TEST(cUtils, RingHandsOutOneHundredSlotsInTurn)
{
    // Untyped pointers, because wide and 8-bit results are compared as addresses of the same ring.
    std::vector<const void*> order;
    const char16_t* first = cUtils::FmtStr(u"first %d", 1);
    order.push_back(first);
    for (int i = 1; i < cUtils::kFmtSlotCount; ++i)
    {
        // The 8-bit functions share the ring and its index.
        if (i % 2)
            order.push_back(cUtils::FmtStr(u"%d", i));
        else
            order.push_back(cUtils::FmtStrA("%d", i));
    }
    EXPECT_EQ(std::set<const void*>(order.begin(), order.end()).size(), size_t(cUtils::kFmtSlotCount));
    // Has to come before the next three calls: the first of them is use 101 and takes this slot
    // again.
    EXPECT_EQ(std::u16string(first), u"first 1");  // still valid after 99 further uses
    EXPECT_EQ(static_cast<const void*>(cUtils::GetFmtStrBuff()), order[0]);
    EXPECT_EQ(static_cast<const void*>(cUtils::GetFmtStrBuffA()), order[1]);
    // An error text takes a slot like any other result, the third one of the second round here.
    EXPECT_EQ(static_cast<const void*>(cUtils::LastErrorStr(0, nullptr)), order[2]);
}

TEST(cUtils, ResultThatDoesNotFitItsSlotIsEmpty)
{
    // A slot holds 1024 characters with the terminator, so 1023 fit and 1024 do not.
    std::u16string fits(1023, u'x');
    EXPECT_EQ(std::u16string(cUtils::FmtStr(u"%s", fits.c_str())), fits);
    std::u16string tooLong(1024, u'x');
    EXPECT_EQ(std::u16string(cUtils::FmtStr(u"%s", tooLong.c_str())), u"");
    EXPECT_EQ(std::u16string(cUtils::FmtStr(u"%1024d", 1)), u"");
    std::string narrow(1023, 'y');
    EXPECT_EQ(std::string(cUtils::FmtStrA("%s", narrow.c_str())), narrow);
    // The added y makes 1024 characters, one too many; the result is empty and not cut short.
    EXPECT_EQ(std::string(cUtils::FmtStrA("%sy", narrow.c_str())), "");
    // A formatting error empties the slot, whatever it held before.
    EXPECT_EQ(std::u16string(cUtils::FmtStr(u"%d")), u"");
    // An argument that does not suit its specifier is a formatting error as well.
    EXPECT_EQ(std::u16string(cUtils::FmtStr(u"%s", 5)), u"");
    EXPECT_EQ(std::string(cUtils::FmtStrA("%hs|%ls|%u", "a", u"b", 7u)), "a|b|7");
    EXPECT_EQ(std::u16string(cUtils::FmtStr(u"%s-%02u", u"Worker", 3u)), u"Worker-03");
    // The string classes are taken as their text.
    cString name(u"Srv");
    cAString part("img");
    EXPECT_EQ(std::u16string(cUtils::FmtStr(u"%s/Client%04u %hs", name, 7u, part)), u"Srv/Client0007 img");
    // %S takes text of the other width, which in the 8-bit function is the wide name.
    EXPECT_EQ(std::string(cUtils::FmtStrA("%s_%S", part, name)), "img_Srv");
    EXPECT_EQ(std::u16string(cUtils::FmtStr(u"%hs", name)), u"");  // wide text for an 8-bit specifier
}

// Threads that take slots at the same time never get the same one.
TEST(cUtils, ConcurrentUsersGetDistinctSlots)
{
    constexpr int kThreads = 4;
    // 100 slots shared by 4 threads make 25 uses each, so together they take as many slots as one
    // ring has.
    constexpr int kEach = cUtils::kFmtSlotCount / kThreads;
    cEvent start(true, false, nullptr);
    // Has its full size before the threads start, and each thread touches only its own element, so
    // no lock is needed.
    std::vector<std::vector<const char16_t*>> taken(kThreads);
    std::vector<std::thread> threads;
    for (int t = 0; t < kThreads; ++t)
        threads.emplace_back([&, t] {
            start.WaitFor(cEvent::kInfinite);
            for (int i = 0; i < kEach; ++i)
                taken[t].push_back(cUtils::FmtStr(u"%d:%d", t, i));
        });
    start.Set();
    for (std::thread& thread : threads)
        thread.join();
    // Filled after the threads have ended: their results must still be readable, and 4 * 25 = 100
    // addresses must all differ.
    std::set<const char16_t*> all;
    for (int t = 0; t < kThreads; ++t)
        for (int i = 0; i < kEach; ++i)
        {
            all.insert(taken[t][i]);
            std::string expected = std::to_string(t) + ":" + std::to_string(i);
            EXPECT_EQ(std::u16string(taken[t][i]), std::u16string(expected.begin(), expected.end()));
        }
    EXPECT_EQ(all.size(), size_t(kThreads * kEach));
}

namespace
{

// Lets a group of threads go on together once all of them have arrived.
class Barrier
{
public:
    // count must be the number of threads that will arrive. It is never set back, so a barrier
    // serves one meeting only.
    explicit Barrier(int count) : mLeft(count), mAll(true, false, nullptr) {}
    // fetch_sub returns the value before the subtraction, so with six threads the last one sees 1
    // and sets the event for all. False means the wait ran out, so a thread that never arrives
    // does not hang the test.
    bool ArriveAndWait()
    {
        if (mLeft.fetch_sub(1) == 1)
            mAll.Set();
        return mAll.WaitFor(120000);
    }

private:
    std::atomic<int> mLeft;
    cEvent mAll;
};

}  // namespace

// Each thread holds a result while it and every other thread take 99 further slots: every
// result is intact afterwards, however the threads interleave.
TEST(cUtils, ResultSurvivesItsThreadsNext99UsesWhateverOtherThreadsFormat)
{
    constexpr int kThreads = 6;
    // Two barriers because there are two meetings: all threads hold their results, and later all
    // have finished formatting.
    Barrier held(kThreads), formatted(kThreads);
    std::vector<std::u16string> seen(kThreads);
    std::vector<std::thread> threads;
    for (int t = 0; t < kThreads; ++t)
        threads.emplace_back([&, t] {
            const char16_t* wide = cUtils::FmtStr(u"held %d", t);
            const char* narrow = cUtils::FmtStrA("narrow %d", t);
            if (!held.ArriveAndWait())
                return;
            // The two held results took two slots, so 98 more uses fill the ring of 100. One more
            // would overwrite wide.
            for (int i = 0; i < cUtils::kFmtSlotCount - 2; ++i)
                cUtils::FmtStr(u"%d:%d", t, i);
            // Reads nothing until every other thread has done its formatting too. A thread that
            // gives up leaves its entry empty, which the comparison below reports.
            if (!formatted.ArriveAndWait())
                return;
            // Built with std::string, since another formatting call would take the slot of wide.
            const std::string bytes(narrow);
            seen[t] = std::u16string(wide) + u"|" + std::u16string(bytes.begin(), bytes.end());
        });
    for (std::thread& thread : threads)
        thread.join();
    for (int t = 0; t < kThreads; ++t)
    {
        const std::string expected = "held " + std::to_string(t) + "|narrow " + std::to_string(t);
        EXPECT_EQ(seen[t], std::u16string(expected.begin(), expected.end())) << t;
    }
}

// A result handed to another thread stays readable after its own thread ended, also while later
// threads format (they may take the ended thread's ring over).
TEST(cUtils, ResultOfAnEndedThreadStaysReadable)
{
    const char16_t* text = nullptr;
    std::thread([&] { text = cUtils::FmtStr(u"from a thread that ended"); }).join();
    // Four threads with 20 uses each make 80. Even if each takes over the same ring and goes on
    // from its index, the slot of text is not reached again.
    for (int t = 0; t < 4; ++t)
        std::thread([] {
            for (int i = 0; i < 20; ++i)
                cUtils::FmtStr(u"later %d", i);
        }).join();
    EXPECT_EQ(std::u16string(text), u"from a thread that ended");
}

TEST(cUtils, LastErrorStrGivesTheTextOfACode)
{
    EXPECT_EQ(std::u16string(cUtils::LastErrorStr(2, nullptr)), u"The system cannot find the file specified.");
    EXPECT_EQ(std::u16string(cUtils::LastErrorStr(10054, nullptr)), u"An existing connection was forcibly closed by the remote host.");
    // The text of this code comes from the module named as the second argument.
    EXPECT_EQ(std::u16string(cUtils::LastErrorStr(12002, u"wininet.dll")), u"The operation timed out.");
    // A code without a text gives an empty string.
    EXPECT_EQ(std::u16string(cUtils::LastErrorStr(987654, nullptr)), u"");
    // A code of -1 asks for the text of the last error, which is set to 5 here.
    Quenstrel::Platform::SetLastError(5);
    EXPECT_EQ(std::u16string(cUtils::LastErrorStr(-1, nullptr)), u"Access is denied.");
}

TEST(cUtils, SearchHexAndByteOrder)
{
    const char16_t* hello = u"Hello World";
    EXPECT_EQ(cUtils::StrIStr(hello, u"WORLD"), hello + 6);
    // An empty search text is found at the very start.
    EXPECT_EQ(cUtils::StrIStr(hello, u""), hello);
    EXPECT_EQ(cUtils::StrIStr(u"", u"x"), nullptr);
    const char* narrow = "Hello World";
    EXPECT_EQ(cUtils::AStrIStr(narrow, "wORLD"), narrow + 6);
    EXPECT_EQ(cUtils::AStrIStr(narrow, "x"), nullptr);

    const struct
    {
        char16_t c;
        int value;
    } digits[] = {{u'0', 0}, {u'9', 9}, {u'a', 10}, {u'F', 15}, {u'g', -1}, {u' ', -1}, {u'\uFF10', -1}};
    for (const auto& d : digits)
        EXPECT_EQ(cUtils::HexDigitToInt(d.c), d.value) << int(d.c);

    EXPECT_EQ(cUtils::RevEndian(0x11223344u), 0x44332211u);
    EXPECT_EQ(cUtils::RevEndian(int32_t(0x11223344)), int32_t(0x44332211));
    EXPECT_EQ(cUtils::RevEndian(uint16_t(0x1122)), uint16_t(0x2211));
    // 00FF becomes FF00, which is -256 as a signed 16-bit number.
    EXPECT_EQ(cUtils::RevEndian(int16_t(0x00FF)), int16_t(-256));
    EXPECT_EQ(cUtils::RevEndian(char16_t(0x00E9)), char16_t(0xE900));
    EXPECT_EQ(cUtils::RevEndian(0x1122334455667788ull), 0x8877665544332211ull);
    EXPECT_EQ(cUtils::RevEndian(0x1122334455667788ll), (long long)0x8877665544332211ull);
    EXPECT_EQ(cUtils::RevEndian(cUtils::RevEndian(3.5)), 3.5);
    float f = 1.0f;  // 3F800000
    EXPECT_EQ(cUtils::RevEndian(cUtils::RevEndian(f)), f);
    float reversed = cUtils::RevEndian(f);
    // The reversed float is compared by its bits: 3F 80 00 00 turns into 00 00 80 3F.
    uint32_t bits;
    std::memcpy(&bits, &reversed, sizeof(bits));
    EXPECT_EQ(bits, 0x0000803Fu);
}

TEST(cUtils, NumberParsingReportsErrors)
{
    struct Case
    {
        const char16_t* text;
        int base;
        // If true, the number has to take up the whole text: "12abc" still gives 12 but reports an
        // error, and so does the trailing blank of "12 ".
        bool whole;
        int value;
        bool error;
    };
    const Case cases[] = {
        {u"12abc", 10, true, 12, true},
        {u"12abc", 10, false, 12, false},
        {u"abc", 10, false, 0, true},
        {u"", 10, false, 0, true},
        {u" -42", 10, true, -42, false},
        {u"ff", 16, true, 255, false},
        {u"2147483648", 10, true, 2147483647, true},   // overflow is an error, the value clamped
        {u"-2147483649", 10, false, -2147483647 - 1, true},
        {u"12 ", 10, true, 12, true},
    };
    for (const Case& c : cases)
    {
        // Starts as the opposite of what is expected, so the call has to write the flag in both
        // cases.
        bool error = !c.error;
        EXPECT_EQ(cUtils::StrToIntW(c.text, &error, c.base, c.whole), c.value);
        EXPECT_EQ(error, c.error);
    }
    // The flag is optional: a null pointer for it is accepted.
    EXPECT_EQ(cUtils::StrToIntW(u"7", nullptr, 10, true), 7);
    bool error = false;
    EXPECT_EQ(cUtils::StrToIntW(nullptr, &error, 10, false), 0);
    EXPECT_TRUE(error);

    // error is still true from the call before, so success has to clear it.
    EXPECT_EQ(cUtils::StrToFloat(u"2.5", &error, true), 2.5);
    EXPECT_FALSE(error);
    EXPECT_EQ(cUtils::StrToFloat(u"2.5ms", &error, true), 2.5);
    EXPECT_TRUE(error);
    EXPECT_EQ(cUtils::StrToFloat(u"2.5ms", &error, false), 2.5);
    EXPECT_FALSE(error);
    EXPECT_EQ(cUtils::StrToFloat(u"ms", &error, false), 0.0);
    EXPECT_TRUE(error);
}

TEST(cUtils, CodePageWrappersCountTheTerminatorForLengthMinusOne)
{
    // In UTF-8 the two accented letters take 2 bytes each and the t takes 1, which makes 5, or 6
    // with the terminator. An explicit length counts no terminator.
    EXPECT_EQ(cUtils::MultibyteLen(65001, u"\u00E9t\u00E9", -1), 6);
    EXPECT_EQ(cUtils::MultibyteLen(65001, u"\u00E9t\u00E9", 3), 5);
    char bytes[8];
    EXPECT_EQ(cUtils::ToMultibyte(1252, u"\u00E9\u20AC", -1, bytes, 8), 3);
    EXPECT_STREQ(bytes, "\xE9\x80");
    // Three bytes are needed and two are offered, so the result is 0.
    EXPECT_EQ(cUtils::ToMultibyte(1252, u"\u00E9\u20AC", -1, bytes, 2), 0);
    // Code page 0 reads C3 A9 as one letter here, that is as UTF-8; the terminator makes it 2.
    EXPECT_EQ(cUtils::WideCharLen(0, "\xC3\xA9", -1), 2);
    char16_t wide[4];
    // The literal is split so that the a is not read as a further digit of the \x80 escape.
    EXPECT_EQ(cUtils::ToWideChar(1252, "\x80" "a", 2, wide, 4), 2);
    EXPECT_EQ(wide[0], u'\u20AC');
    // An unknown code page gives 0.
    EXPECT_EQ(cUtils::ToWideChar(54321, "a", 1, wide, 4), 0);
}

// In a fresh process the first use takes slot 0: the lowest of the 100 consecutive slots, and
// the 101st use is slot 0 again.
TEST(cUtilsDeathTest, FirstUseOfTheProcessTakesSlotZero)
{
    GTEST_FLAG_SET(death_test_style, "threadsafe");  // re-runs the program: the ring is untouched
    // Makes 101 calls in the child. Result i must lie i * kFmtSlotChars after the first, and the
    // last must be the first address again. Only the exit code comes back, hence 0 or 1, and _Exit
    // leaves at once without running exit handlers or static destructors.
    EXPECT_EXIT(
        {
            const char16_t* slots[cUtils::kFmtSlotCount + 1];
            for (auto& slot : slots)
                slot = cUtils::FmtStr(u"x");
            bool ok = true;
            for (int i = 1; i < cUtils::kFmtSlotCount; ++i)
                ok = ok && slots[i] == slots[0] + i * cUtils::kFmtSlotChars;
            ok = ok && slots[cUtils::kFmtSlotCount] == slots[0];
            std::_Exit(ok ? 0 : 1);
        },
        ::testing::ExitedWithCode(0), "");
}
