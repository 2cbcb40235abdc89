#include "Base/CircularBuffer.h"

#include <gtest/gtest.h>

#include <climits>
#include <cstdlib>
#include <cstring>
#include <deque>
#include <random>
#include <string>
#include <vector>

#include "ChildProcess.h"
#include "FailureRecorder.h"

using namespace Quenstrel::Common;

namespace
{

using tBytes = std::vector<unsigned char>;

// first, first + 1, ... (mod 256).
tBytes Seq(int count, int first)
{
    tBytes bytes(static_cast<size_t>(count));
    for (int i = 0; i < count; ++i)
        bytes[size_t(i)] = static_cast<unsigned char>(first + i);
    return bytes;
}

tBytes Concat(tBytes a, const tBytes& b)
{
    a.insert(a.end(), b.begin(), b.end());
    return a;
}

int Write(cCircularBuffer& ring, const tBytes& bytes)
{
    return ring.Write(bytes.data(), int(bytes.size()));
}

// Reads up to count bytes; the result holds what Read says it gave.
tBytes Read(cCircularBuffer& ring, int count)
{
    tBytes out(size_t(count) + 1, 0xEE);
    const int n = ring.Read(out.data(), count);
    EXPECT_GE(n, 0);
    EXPECT_LE(n, count);
    EXPECT_EQ(out[size_t(count)], 0xEE) << "wrote past the requested count";
    out.resize(size_t(n < 0 ? 0 : n));
    return out;
}

// Leaves freed heap blocks of size bytes full of 0xAB, so that a buffer made next of that size
// shows whatever it was not given.
void DirtyTheHeap(size_t size)
{
    std::vector<void*> blocks;
    for (int i = 0; i < 8; ++i)
    {
        void* block = std::malloc(size);
        std::memset(block, 0xAB, size);
        blocks.push_back(block);
    }
    for (void* block : blocks)
        std::free(block);
}

}  // namespace

TEST(cCircularBuffer, QueueCases)
{
    struct sCase
    {
        const char* name;
        int size;
        bool autoGrow;
        std::vector<int> steps;  // positive: write that many of the next bytes; negative: read
        std::vector<int> results;
        int finalSize;
        tBytes lastRead;
    };
    const sCase cases[] = {
        {"full ring cuts a write", 8, false, {10, -10}, {8, 8}, 8, Seq(8, 0)},
        {"write wraps around the end", 8, false, {6, -4, 5, -7}, {6, 4, 5, 7}, 8, Concat(Seq(2, 4), Seq(5, 6))},
        {"auto-grow of a wrapped queue", 8, true, {6, -4, 9, -20}, {6, 4, 9, 11}, 11, Concat(Seq(2, 4), Seq(9, 6))},
        {"auto-grow of a straight queue", 8, true, {3, 9, -20}, {3, 9, 12}, 12, Seq(12, 0)},
        {"auto-grow of a full ring read from 0", 4, true, {4, 2, -20}, {4, 2, 6}, 6, Seq(6, 0)},
        {"auto-grow of a full ring read halfway", 4, true, {4, -2, 2, 3, -20}, {4, 2, 2, 3, 7}, 7, Seq(7, 2)},
        {"read of an empty queue", 8, false, {-3}, {0}, 8, {}},
    };
    for (const sCase& c : cases)
    {
        SCOPED_TRACE(c.name);
        cCircularBuffer ring(c.size, c.autoGrow, false);
        int next = 0;
        tBytes lastRead;
        std::vector<int> results;
        for (int step : c.steps)
        {
            if (step > 0)
            {
                results.push_back(Write(ring, Seq(step, next)));
                next += results.back();
            }
            else
            {
                lastRead = Read(ring, -step);
                results.push_back(int(lastRead.size()));
            }
        }
        EXPECT_EQ(results, c.results);
        EXPECT_EQ(ring.Size(), c.finalSize);
        EXPECT_EQ(lastRead, c.lastRead);
        EXPECT_EQ(ring.UsedSize(), 0);
    }
}

TEST(cCircularBuffer, TailModeKeepsTheLatestBytes)
{
    cCircularBuffer ring(4, false, true);
    for (int i = 1; i <= 10; ++i)
        EXPECT_EQ(Write(ring, Seq(1, i)), 1);
    EXPECT_EQ(Read(ring, 3), (tBytes{8, 9, 10}));
    // A tail read does not consume: the same bytes again, and longer ones reach further back.
    EXPECT_EQ(Read(ring, 3), (tBytes{8, 9, 10}));
    EXPECT_EQ(Read(ring, 4), (tBytes{7, 8, 9, 10}));
    EXPECT_EQ(Write(ring, Seq(3, 11)), 3);
    EXPECT_EQ(Read(ring, 4), (tBytes{10, 11, 12, 13}));
}

// Against a std::deque of the queued bytes, in long seeded runs of writes and reads of random
// sizes, with and without auto-grow; the tail mode against the bytes written since the last
// reset, read only as far back as they go.
TEST(cCircularBuffer, MatchesModelOverSeededRuns)
{
    const uint32_t seed = TestSupport::TestSeed();
    std::mt19937 random(seed);
    for (int run = 0; run < 60; ++run)
    {
        const bool autoGrow = run % 3 == 1;
        const bool tail = run % 3 == 2;
        const int initialSize = 1 + int(random() % 40);
        SCOPED_TRACE("seed " + std::to_string(seed) + " run " + std::to_string(run) + " size " +
                     std::to_string(initialSize) + (autoGrow ? " auto-grow" : "") + (tail ? " tail" : ""));
        cCircularBuffer ring(initialSize, autoGrow, tail);
        std::deque<unsigned char> queue;
        tBytes written;  // tail mode: since the last reset
        int size = initialSize;
        unsigned char next = 0;
        for (int step = 0; step < 400; ++step)
        {
            const unsigned action = random() % 20;
            if (action == 0)
            {
                ring.Clear();
                queue.clear();
                written.clear();
                continue;
            }
            if (action == 1)
            {
                const int newSize = 1 + int(random() % 60);
                ring.SetSize(newSize);
                if (newSize != size)
                {
                    queue.clear();
                    written.clear();
                }
                size = newSize;
                continue;
            }
            const int n = int(random() % unsigned(tail ? size + 1 : std::min(size, 50) * 2 + 2));
            if (action < 11)
            {
                tBytes data(static_cast<size_t>(n));
                for (auto& b : data)
                    b = next++;
                const int expected = tail || autoGrow ? n : std::min(n, size - int(queue.size()));
                ASSERT_EQ(Write(ring, data), expected) << "step " << step;
                if (tail)
                    written.insert(written.end(), data.begin(), data.end());
                else
                    queue.insert(queue.end(), data.begin(), data.begin() + expected);
                if (autoGrow)
                    size = std::max(size, int(queue.size()));
            }
            else if (tail)
            {
                const int m = std::min(n, int(written.size()));
                ASSERT_EQ(Read(ring, m), tBytes(written.end() - m, written.end())) << "step " << step;
            }
            else
            {
                const int m = std::min(n, int(queue.size()));
                ASSERT_EQ(Read(ring, n), tBytes(queue.begin(), queue.begin() + m)) << "step " << step;
                queue.erase(queue.begin(), queue.begin() + m);
            }
            ASSERT_EQ(ring.Size(), size) << "step " << step;
            if (!tail)
            {
                ASSERT_EQ(ring.UsedSize(), int(queue.size())) << "step " << step;
            }
        }
    }
}

TEST(cCircularBuffer, SizeAndModeChanges)
{
    cCircularBuffer ring(8, false, false);
    Write(ring, Seq(5, 1));
    ring.SetSize(8);  // the same size: the queue stays
    EXPECT_EQ(ring.UsedSize(), 5);
    ring.SetSize(6);  // another: empty, leading bytes kept
    EXPECT_EQ(ring.Size(), 6);
    EXPECT_EQ(ring.UsedSize(), 0);
    EXPECT_EQ(Read(ring, 5), tBytes{});
    ring.SetTailMode(true);
    EXPECT_EQ(Read(ring, 6), (tBytes{1, 2, 3, 4, 5, 0}));

    ring.SetTailMode(false);
    Write(ring, Seq(4, 9));
    ring.SetTailMode(false);  // no change: the queue stays
    EXPECT_EQ(ring.UsedSize(), 4);
    ring.SetTailMode(true);   // a change empties it
    EXPECT_EQ(ring.UsedSize(), 0);

    ring.Zero();
    EXPECT_EQ(Read(ring, 6), tBytes(6, 0));
}

// The bytes of a ring are zero until written: a tail read longer than what was written shows
// zeros, never what the heap held before, after construction and after growth alike.
TEST(cCircularBuffer, UnwrittenBytesReadAsZero)
{
    DirtyTheHeap(64);
    cCircularBuffer ring(64, false, true);
    Write(ring, Seq(3, 1));
    EXPECT_EQ(Read(ring, 64), Concat(tBytes(61, 0), Seq(3, 1)));

    DirtyTheHeap(500);
    ring.SetSize(500);
    Write(ring, Seq(1, 7));
    const tBytes all = Read(ring, 500);
    ASSERT_EQ(all.size(), 500u);
    EXPECT_EQ(tBytes(all.begin() + 63, all.end() - 1), tBytes(436, 0));
}

// A ring of size 0 (only the constructor makes one) has no position to move bytes to.
TEST(cCircularBuffer, RingOfSizeZeroMovesNothing)
{
    TestSupport::FailureRecorder failures;
    for (const bool autoGrow : {false, true})
        for (const bool tail : {false, true})
        {
            SCOPED_TRACE(std::string(autoGrow ? "auto-grow" : "fixed") + (tail ? " tail" : " queue"));
            cCircularBuffer ring(0, autoGrow, tail);
            EXPECT_EQ(Write(ring, Seq(5, 1)), 0);
            EXPECT_EQ(Read(ring, 5), tBytes{});
            EXPECT_EQ(ring.Size(), 0);
            EXPECT_EQ(ring.UsedSize(), 0);
        }
    cCircularBuffer negative(-4, false, false);
    EXPECT_EQ(negative.Size(), 0);
    EXPECT_EQ(failures.Count(), 0u);
}

// After each failed check nothing outside the ring and the caller's range is touched and the
// ring is as before (or, for a tail transfer, the transfer is cut to the ring).
TEST(cCircularBuffer, FailedChecksTouchNothingOutside)
{
    TestSupport::FailureRecorder failures;
    {
        cCircularBuffer ring(8, true, false);
        Write(ring, Seq(3, 1));
        unsigned char canary[4] = {0xEE, 0xEE, 0xEE, 0xEE};
        EXPECT_EQ(ring.Write(canary, -1), 0);
        EXPECT_EQ(ring.Read(canary, -5), 0);
        EXPECT_EQ(canary[0], 0xEE);
        EXPECT_TRUE(failures.Saw(u"pSize >= 0"));
        EXPECT_EQ(ring.Size(), 8);
        ring.SetSize(0);
        ring.SetSize(-3);
        EXPECT_TRUE(failures.Saw(u"pSize > 0"));
        EXPECT_EQ(ring.Size(), 8);
        EXPECT_EQ(Read(ring, 8), Seq(3, 1));
    }
    failures.Reset();
    {
        cCircularBuffer ring(4, false, true);
        Write(ring, Seq(2, 50));
        // A write longer than the ring: its last four bytes go in, the latest written.
        EXPECT_EQ(Write(ring, Seq(11, 1)), 4);
        EXPECT_TRUE(failures.Saw(u"pSize <= Size()"));
        failures.Reset();
        tBytes dest(11, 0xEE);
        EXPECT_EQ(ring.Read(dest.data(), 11), 4);
        EXPECT_TRUE(failures.Saw(u"pSize <= Size()"));
        EXPECT_EQ(dest, Concat(Seq(4, 8), tBytes(7, 0xEE)));
    }
}

TEST(cCircularBuffer, CopiesOwnTheirBytes)
{
    cCircularBuffer ring(6, false, false);
    Write(ring, Seq(4, 1));
    Read(ring, 2);
    cCircularBuffer copy(ring);
    cCircularBuffer assigned;
    assigned = ring;
    Write(ring, Seq(4, 20));  // wraps over bytes the copies still hold
    for (cCircularBuffer* c : {&copy, &assigned})
    {
        EXPECT_EQ(c->Size(), 6);
        EXPECT_EQ(c->UsedSize(), 2);
        EXPECT_EQ(Write(*c, Seq(3, 9)), 3);
        EXPECT_EQ(Read(*c, 9), (tBytes{3, 4, 9, 10, 11}));
    }
    EXPECT_EQ(Read(ring, 9), (tBytes{3, 4, 20, 21, 22, 23}));
}

// A write whose growth would take the ring past 2^31 bytes cannot grow it: it is cut to the
// free room, and only that much of the source is read.
TEST(cCircularBuffer, GrowthPastTheIntRangeIsCutToTheFreeRoom)
{
    TestSupport::FailureRecorder failures;
    cCircularBuffer ring(8, true, false);
    Write(ring, Seq(4, 1));
    const tBytes source = Seq(4, 9);  // all the write may read
    EXPECT_EQ(ring.Write(source.data(), INT_MAX - 1), 4);
    EXPECT_EQ(ring.Size(), 8);
    EXPECT_EQ(failures.Count(), 0u) << failures.Last();
    EXPECT_EQ(Read(ring, 8), Concat(Seq(4, 1), Seq(4, 9)));
}

// A tail-mode write longer than the ring fails its check and keeps its end, the latest bytes.
TEST(cCircularBuffer, OversizeTailWriteKeepsItsEnd)
{
    TestSupport::FailureRecorder failures;
    cCircularBuffer ring(4, false, true);
    EXPECT_EQ(Write(ring, Seq(10, 1)), 4);
    EXPECT_EQ(failures.Count(), 1u);
    EXPECT_EQ(Read(ring, 4), (tBytes{7, 8, 9, 10}));
}
