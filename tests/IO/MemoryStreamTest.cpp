#include "IO/MemoryStream.h"

#include <sys/resource.h>

#include <chrono>
#include <climits>
#include <fstream>
#include <new>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <random>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "ChildProcess.h"
#include "ChildRole.h"
#include "FailureRecorder.h"
#include "Hex.h"
#include "StreamTestSupport.h"
#include "Sanitizers.h"

using namespace Quenstrel::Common;
using StreamTest::Bytes;
using StreamTest::Contents;

namespace
{

// A buffer of n bytes handed back to the C heap full of a pattern, so that an allocation of the
// same size that follows is likely to get these very bytes back unless it clears them.
void LeaveDirtyMemory(size_t n)
{
    void* block = std::malloc(n);
    ASSERT_NE(block, nullptr);
    std::memset(block, 0xA5, n);
    std::free(block);
}

bool AllZero(const cMemoryStream& stream, unsigned from, unsigned to)
{
    const unsigned char* data = static_cast<const unsigned char*>(stream.Buffer());
    for (unsigned i = from; i < to; ++i)
        if (data[i])
            return false;
    return true;
}

}  // namespace

TEST(cMemoryStream, SeekClampsAnyOffsetIntoTheStream)
{
    struct sCase
    {
        unsigned start;
        int offset;
        eStreamOrigin origin;
        unsigned expected;
    };
    const sCase cases[] = {
        {0, -3, soEnd, 7},
        {0, 5, soEnd, 10},
        {0, -20, soCurrent, 0},
        {4, 3, soCurrent, 7},
        {4, 6, soBegin, 6},
        {4, -1, soBegin, 0},
        // Offsets whose sum with the position or size leaves the signed 32-bit range.
        {5, INT_MAX, soCurrent, 10},
        {5, INT_MIN, soCurrent, 0},
        {0, INT_MAX, soEnd, 10},
        {0, INT_MIN, soEnd, 0},
        {0, INT_MAX, soBegin, 10},
    };
    char data[10] = {};
    for (const sCase& c : cases)
    {
        cMemoryStream stream(data, sizeof(data), false);
        ASSERT_EQ(stream.SetPosition(c.start), c.start);
        EXPECT_EQ(stream.Seek(c.offset, c.origin), c.expected) << c.start << " " << c.offset << " " << c.origin;
        EXPECT_EQ(stream.Position(), c.expected);
    }
    cMemoryStream stream(data, sizeof(data), false);
    EXPECT_EQ(stream.SetPosition(11), 10u);
    EXPECT_TRUE(stream.EOS());
    EXPECT_EQ(stream.SetPosition(0xFFFFFFFFu), 10u);
}

// Seeking never touches the bytes, so a view that claims 3 GiB over one real byte shows how
// positions past 2 GiB are reached.
TEST(cMemoryStream, SeeksReachPositionsPast2GiB)
{
    char byte = 0;
    const unsigned size = 0xC0000000u;
    cMemoryStream stream(&byte, size, true);
    EXPECT_EQ(stream.Seek(0, soEnd), size);
    EXPECT_EQ(stream.Seek(-16, soEnd), size - 16);
    EXPECT_EQ(stream.Seek(8, soCurrent), size - 8);
    EXPECT_EQ(stream.SetPosition(0xB0000000u), 0xB0000000u);
    EXPECT_EQ(stream.Seek(0x7FFFFFFF, soCurrent), size);
    EXPECT_EQ(stream.SetPosition(0xFFFFFFFFu), size);
    EXPECT_EQ(stream.Seek(INT_MIN, soEnd), size - 0x80000000u);
    EXPECT_EQ(stream.SetPosition(0x80000000u), 0x80000000u);
    EXPECT_EQ(stream.Seek(INT_MIN, soCurrent), 0u);
}

TEST(cMemoryStream, TransfersStopAtTheEnd)
{
    char data[10] = {};
    cMemoryStream stream(data, sizeof(data), false);
    stream.SetPosition(8);
    EXPECT_EQ(stream.Write("wxyz", 4), 2u);
    EXPECT_EQ(std::string(data + 8, 2), "wx");
    EXPECT_EQ(stream.Position(), 10u);
    EXPECT_EQ(stream.Write("q", 1), 0u);
    EXPECT_EQ(stream.Size(), 10u);

    char out[4] = {};
    stream.SetPosition(8);
    EXPECT_EQ(stream.Read(out, 4), 2u);
    EXPECT_EQ(std::string(out, 2), "wx");
    EXPECT_EQ(stream.Read(out, 4), 0u);

    // Empty transfers need no buffer.
    EXPECT_EQ(stream.Read(nullptr, 0), 0u);
    stream.SetPosition(0);
    EXPECT_EQ(stream.Write(nullptr, 0), 0u);
    EXPECT_EQ(stream.Position(), 0u);

    cMemoryStream none(static_cast<void*>(nullptr), 100, false);
    EXPECT_EQ(none.Size(), 0u);
    EXPECT_TRUE(none.EOS());
}

TEST(cMemoryStream, ViewsOfStringsShowTheirCharacters)
{
    const cString wide(u"ab");
    cMemoryStream units(wide);
    EXPECT_EQ(units.Size(), 4u);
    EXPECT_TRUE(units.ReadOnly());
    char out[4];
    ASSERT_EQ(units.Read(out, 4), 4u);
    EXPECT_EQ(std::string(out, 4), Bytes({0x61, 0, 0x62, 0}));
    EXPECT_TRUE(units.AsString().Equals(u"ab"));
    EXPECT_EQ(units.AsAnsiString().Length(), 4);

    const cAString narrow("xyz");
    cMemoryStream bytes(narrow);
    EXPECT_EQ(bytes.Size(), 3u);
    EXPECT_TRUE(bytes.AsAnsiString().Equals("xyz"));
    // An odd byte is not a code unit.
    EXPECT_EQ(bytes.AsString().Length(), 1);

    const cString none;
    cMemoryStream empty(none);
    EXPECT_EQ(empty.Size(), 0u);
    EXPECT_EQ(empty.AsString().Length(), 0);
}

// A caller's buffer need not be aligned for code units (UBSan checks the access).
TEST(cMemoryStream, AsStringReadsAnOddlyPlacedBuffer)
{
    alignas(4) char data[8] = {0, 'h', 0, 'i', 0, 0, 0, 0};
    cMemoryStream stream(data + 1, 4);
    EXPECT_TRUE(stream.AsString().Equals(u"hi"));
}

TEST(cMemoryStream, MisuseIsAnAssertionFailure)
{
    TestSupport::FailureRecorder failures;
    char data[4] = {};
    cMemoryStream readOnly(static_cast<const void*>(data), sizeof(data));
    EXPECT_EQ(readOnly.Write("ab", 2), 0u);
    EXPECT_TRUE(failures.Saw(u"!mReadOnly"));
    EXPECT_EQ(data[0], 0);

    failures.Reset();
    cMemoryStream fixed(data, sizeof(data), false);
    EXPECT_EQ(fixed.SetSize(100), 0u);
    EXPECT_TRUE(failures.Saw(u"false"));
    EXPECT_NE(failures.Last().find("Buffer is not dynamic"), std::string::npos);
    EXPECT_EQ(fixed.Size(), 4u);

    failures.Reset();
    EXPECT_EQ(fixed.Read(nullptr, 2), 0u);
    EXPECT_TRUE(failures.Saw(u"pDest"));
    failures.Reset();
    EXPECT_EQ(fixed.Write(nullptr, 2), 0u);
    EXPECT_TRUE(failures.Saw(u"pSrc"));
    EXPECT_EQ(fixed.Position(), 0u);

    failures.Reset();
    fixed.SetPosition(3);
    // 3 is past the enumerators but still a value of the type (7 would not be, and its mere
    // load is undefined).
    EXPECT_EQ(fixed.Seek(1, eStreamOrigin(3)), 3u);
    EXPECT_EQ(failures.Count(), 1u);
}

TEST(cDynMemoryStream, GrowsByWholeAllocationUnits)
{
    struct sCase
    {
        unsigned initial;
        unsigned expected;
    };
    for (const sCase& c : {sCase{0, 4096}, sCase{100, 4096}, sCase{4096, 4096}, sCase{4097, 8192}})
        EXPECT_EQ(cDynMemoryStream(c.initial).Capacity(), c.expected) << c.initial;

    cDynMemoryStream stream(100);
    EXPECT_EQ(stream.Size(), 0u);
    EXPECT_EQ(stream.AllocUnit(), 4096u);
    const std::vector<char> block(5000, 'x');
    EXPECT_EQ(stream.Write(block.data(), 5000), 5000u);
    EXPECT_EQ(stream.Size(), 5000u);
    EXPECT_EQ(stream.Capacity(), 8192u);
    EXPECT_EQ(stream.Position(), 5000u);

    EXPECT_EQ(stream.SetAllocUnit(10000), 10240u);
    stream.SetSize(8193);
    EXPECT_EQ(stream.Capacity(), 10240u);
    // The capacity never shrinks.
    stream.SetSize(10);
    EXPECT_EQ(stream.Capacity(), 10240u);
    EXPECT_EQ(stream.Position(), 10u);
}

TEST(cDynMemoryStream, AllocationUnitIsAWholeNumberOfKiB)
{
    struct sCase
    {
        unsigned unit;
        unsigned expected;
    };
    const sCase cases[] = {
        {1500, 2048}, {1024, 1024}, {1, 1024}, {0, 1024}, {1025, 2048}, {0x80000000u, 0x80000000u},
        // Rounding up would pass 4 GiB: the largest multiple below it.
        {0xFFFFFC01u, 0xFFFFFC00u}, {0xFFFFFFFFu, 0xFFFFFC00u},
    };
    for (const sCase& c : cases)
    {
        cDynMemoryStream stream;
        EXPECT_EQ(stream.SetAllocUnit(c.unit), c.expected) << c.unit;
        EXPECT_EQ(stream.AllocUnit(), c.expected);
    }
}

TEST(cDynMemoryStream, NewBuffersAreZeroFilled)
{
    LeaveDirtyMemory(4096);
    cDynMemoryStream fresh;
    fresh.SetSize(4096);
    EXPECT_TRUE(AllZero(fresh, 0, 4096));

    // A growth keeps the old bytes and clears everything behind them.
    fresh.SetPosition(0);
    fresh.Write("abc", 3);
    LeaveDirtyMemory(8192);
    fresh.SetSize(8192);
    EXPECT_EQ(Contents(fresh).substr(0, 3), "abc");
    EXPECT_TRUE(AllZero(fresh, 3, 8192));

    // Growing past the capacity clears from the old size on, also bytes an earlier shrink left
    // behind it.
    cDynMemoryStream shrunk;
    const std::string full(8192, 'x');
    shrunk.Write(full.data(), 8192);
    shrunk.SetSize(7000);
    shrunk.SetSize(8193);
    EXPECT_EQ(shrunk.Capacity(), 12288u);
    EXPECT_EQ(Contents(shrunk).substr(0, 7000), full.substr(0, 7000));
    EXPECT_TRUE(AllZero(shrunk, 7000, 12288));
    shrunk.SetSize(100);
    shrunk.SetSize(12289);
    EXPECT_EQ(Contents(shrunk).substr(0, 100), full.substr(0, 100));
    EXPECT_TRUE(AllZero(shrunk, 100, 16384));

    // After Steal the next buffer is new, and clear as well.
    std::free(fresh.Steal());
    LeaveDirtyMemory(4096);
    fresh.SetSize(100);
    EXPECT_EQ(fresh.Capacity(), 4096u);
    EXPECT_TRUE(AllZero(fresh, 0, 100));
}

TEST(cDynMemoryStream, GrowingWithinTheCapacityKeepsWhatTheBufferHeld)
{
    cDynMemoryStream stream;
    stream.Write("abcdef", 6);
    stream.SetSize(2);
    EXPECT_EQ(stream.Position(), 2u);
    stream.SetSize(6);
    EXPECT_EQ(Contents(stream), "abcdef");
}

TEST(cDynMemoryStream, StealHandsOutTheBufferForFree)
{
    cDynMemoryStream stream;
    stream.Write("0123456789", 10);
    void* buffer = stream.Steal();
    ASSERT_NE(buffer, nullptr);
    EXPECT_EQ(std::string(static_cast<char*>(buffer), 10), "0123456789");
    std::free(buffer);  // AddressSanitizer reports a mismatch with the allocation here
    EXPECT_EQ(stream.Size(), 0u);
    EXPECT_EQ(stream.Position(), 0u);
    EXPECT_EQ(stream.Capacity(), 0u);
    EXPECT_EQ(stream.Buffer(), nullptr);
    EXPECT_TRUE(stream.EOS());

    stream.Write("abcdefghij", 10);
    EXPECT_EQ(stream.Size(), 10u);
    EXPECT_NE(stream.Buffer(), nullptr);
    EXPECT_EQ(Contents(stream), "abcdefghij");
    // Stealing twice gives nothing the second time.
    std::free(stream.Steal());
    EXPECT_EQ(stream.Steal(), nullptr);
}

// Random positioning, writes, reads and resizes against a byte vector doing the same.
TEST(cDynMemoryStream, BehavesAsAGrowingByteVector)
{
    std::mt19937 random(TestSupport::TestSeed());
    cDynMemoryStream stream(0);
    stream.SetAllocUnit(1024);
    std::vector<unsigned char> model;
    size_t position = 0;
    for (int step = 0; step < 4000; ++step)
    {
        const unsigned size = unsigned(model.size());
        switch (random() % 5)
        {
        case 0:
        case 1:
        {
            std::vector<unsigned char> data(random() % 3000);
            for (auto& b : data)
                b = static_cast<unsigned char>(random());
            ASSERT_EQ(stream.Write(data.data(), unsigned(data.size())), data.size());
            if (position + data.size() > model.size())
                model.resize(position + data.size());
            std::copy(data.begin(), data.end(), model.begin() + long(position));
            position += data.size();
            break;
        }
        case 2:
        {
            const unsigned target = unsigned(random() % (size + 100));
            position = std::min<size_t>(target, size);
            ASSERT_EQ(stream.SetPosition(target), position);
            break;
        }
        case 3:
        {
            std::vector<unsigned char> out(random() % 2000);
            const size_t expected = std::min(out.size(), model.size() - position);
            ASSERT_EQ(stream.Read(out.data(), unsigned(out.size())), expected);
            ASSERT_TRUE(std::equal(out.begin(), out.begin() + long(expected), model.begin() + long(position)));
            position += expected;
            break;
        }
        case 4:
        {
            // Shrinks and regrowths within the capacity bring back old bytes, so the model
            // only grows or cuts.
            const unsigned target = unsigned(random() % (size + 1));
            ASSERT_EQ(stream.SetSize(target), target);
            model.resize(target);
            position = std::min<size_t>(position, target);
            break;
        }
        }
        ASSERT_EQ(stream.Size(), model.size());
        ASSERT_EQ(stream.Position(), position);
        ASSERT_EQ(stream.Capacity() % 1024, 0u);
        ASSERT_GE(stream.Capacity(), stream.Size());
    }
    ASSERT_EQ(Contents(stream), std::string(model.begin(), model.end()));
}

TEST(cDynMemoryStream, WriteThatWouldPass4GiBIsRefused)
{
    TestSupport::FailureRecorder failures;
    cDynMemoryStream stream;
    stream.Write("0123456789abcdef", 16);
    char source[16] = {};
    // The end lies past 4 GiB; in 32 bits it would wrap to 8, inside the stream.
    EXPECT_EQ(stream.Write(source, 0xFFFFFFF8u), 0u);
    EXPECT_EQ(failures.Count(), 1u);
    EXPECT_EQ(stream.Size(), 16u);
    EXPECT_EQ(stream.Position(), 16u);
    EXPECT_EQ(Contents(stream), "0123456789abcdef");
}

// Sizes near 4 GiB: the capacity is capped rather than wrapped to almost nothing. The buffer is
// 4 GiB of untouched zero pages, so only the pages written here are ever backed by memory.
TEST(cDynMemoryStream, SizeNear4GiBGetsABufferThatHoldsIt)
{
#if TEST_THREAD_SANITIZER
    GTEST_SKIP() << "ThreadSanitizer's allocator writes every byte of the 4 GiB";
#endif
    struct sCase
    {
        unsigned unit;
        unsigned size;
    };
    for (const sCase& c : {sCase{4096, 0xFFFFF001u}, sCase{0x80000000u, 0x80000001u}})
    {
        cDynMemoryStream stream;
        stream.Write("head", 4);
        stream.SetAllocUnit(c.unit);
        ASSERT_EQ(stream.SetSize(c.size), c.size);
        EXPECT_EQ(stream.Capacity(), 0xFFFFFFFFu);
        const char* data = static_cast<const char*>(stream.Buffer());
        EXPECT_EQ(std::string(data, 4), "head");
        EXPECT_EQ(stream.SetPosition(c.size - 3), c.size - 3);
        EXPECT_EQ(stream.Write("tail", 4), 4u);
        EXPECT_EQ(stream.Size(), c.size + 1);
        EXPECT_EQ(std::string(data + c.size - 3, 4), "tail");
    }
}

namespace
{

// The address space this process uses now, in bytes.
uint64_t AddressSpace()
{
    std::ifstream statm("/proc/self/statm");
    uint64_t pages = 0;
    statm >> pages;
    return pages * 4096;
}

}  // namespace

// The child side: growths that the address space refuses, with a limit set for this process only.
TEST(cDynMemoryStreamChild, Entry)
{
    if (TestSupport::ChildRole() != "address-space")
        GTEST_SKIP() << "runs only as a child of the cDynMemoryStream tests";
    const rlim_t limit = rlim_t(AddressSpace() + (1ull << 30));
    const rlimit bound = {limit, limit};
    ASSERT_EQ(setrlimit(RLIMIT_AS, &bound), 0);

    // A jump that needs a fresh block.
    cDynMemoryStream small;
    small.Write("keep", 4);
    EXPECT_THROW(small.SetSize(0xF0000000u), std::bad_alloc);
    EXPECT_EQ(small.Size(), 4u);
    EXPECT_EQ(small.Capacity(), 4096u);
    EXPECT_EQ(small.Position(), 4u);
    EXPECT_EQ(Contents(small), "keep");
    EXPECT_EQ(small.Write("!", 1), 1u);

    // A growth by no more than the stream holds, which reallocates.
    cDynMemoryStream large;
    const unsigned size = 768u << 20;
    ASSERT_EQ(large.SetSize(size), size);
    large.SetPosition(size - 4);
    large.Write("tail", 4);
    large.SetAllocUnit(size);
    EXPECT_THROW(large.SetSize(size + 1), std::bad_alloc);
    EXPECT_EQ(large.Size(), size);
    EXPECT_EQ(large.Capacity(), size);
    EXPECT_EQ(std::string(static_cast<const char*>(large.Buffer()) + size - 4, 4), "tail");
}

TEST(cDynMemoryStream, AllocationFailureLeavesTheStreamAsItWas)
{
#if TEST_ADDRESS_SANITIZER || TEST_THREAD_SANITIZER
    GTEST_SKIP() << "the sanitizers reserve more address space than any limit leaves";
#endif
    auto child = TestSupport::StartChildRole("cDynMemoryStreamChild.Entry", "address-space");
    const TestSupport::ChildResult result = child->Wait(std::chrono::seconds(120));
    EXPECT_TRUE(result.exited && result.exitCode == 0) << child->StdOut() << child->StdErr();
    EXPECT_NE(child->StdOut().find("[  PASSED  ] 1 test"), std::string::npos) << child->StdOut();
}
