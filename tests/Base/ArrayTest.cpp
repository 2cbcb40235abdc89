/*
 * Exercises a growable array in two forms, one for plain values and one for elements with
 * constructors and destructors, together with its range iterator. Tables of cases drive the
 * growth, precondition and iterator tests, and a seeded random run checks the array against a
 * std::vector. Contents are compared by copying them into a vector of int, so one set of
 * expectations serves both forms. Broken preconditions are observed through a recorder that is
 * alive during the call, or through a child process where the failure ends the program.
 */
#include "Base/Array.h"

#include <gtest/gtest.h>

#include <climits>
#include <random>
#include <string>
#include <vector>

#include "ChildProcess.h"
#include "FailureRecorder.h"

using namespace Quenstrel::Common;

namespace
{

// An element with a heap value, so that a lost, doubled or stale element shows under the
// sanitizers; it survives bitwise moves as the array requires.
struct Tracked
{
    // Number of objects alive: each constructor adds one and the destructor takes one away. A
    // bitwise move runs neither, so moving the buffer must leave it unchanged.
    static int sLive;
    // Owned by this object alone. Copies allocate their own int, so two elements sharing a pointer
    // would mean a double delete.
    int* value;

    Tracked() : value(new int(-1)) { ++sLive; }
    // Implicit on purpose of use: Fill passes a plain int to Append for both kinds of array, and
    // this conversion makes that compile for Tracked.
    Tracked(int v) : value(new int(v)) { ++sLive; }
    Tracked(const Tracked& other) : value(new int(*other.value)) { ++sLive; }
    // With assignment deleted, the array operations used here compile only if they replace
    // elements by destroying and constructing them.
    Tracked& operator=(const Tracked&) = delete;
    ~Tracked()
    {
        delete value;
        --sLive;
    }
    bool operator==(const Tracked& other) const { return *value == *other.value; }
};
int Tracked::sLive = 0;

template <typename A>
std::vector<int> Values(const A& a)
{
    std::vector<int> out;
    for (int i = 0; i < a.Count(); ++i)
    {
        // Must be decided at compile time, because a Tracked does not convert to int and the other
        // branch would not compile for it.
        if constexpr (std::is_same_v<A, tClassArray<Tracked>>)
            out.push_back(*a[i].value);
        else
            out.push_back(a[i]);
    }
    return out;
}

// Appends n consecutive numbers one at a time, so the capacity grows by the unit and never jumps
// to a batch size.
template <typename A>
void Fill(A& a, int n, int from = 0)
{
    for (int i = 0; i < n; ++i)
        a.Append(from + i);
}

}  // namespace

TEST(tArray, GrowsByItsUnitOrToExactlyWhatIsNeeded)
{
    struct Step
    {
        int append;    // elements appended at once
        int capacity;  // capacity afterwards
    };
    struct Case
    {
        int unit;
        std::vector<Step> steps;
    };
    // The new capacity is the larger of the old capacity plus the unit and the count needed. With
    // unit 8, three elements give 8; six more need 9, and 8 + 8 = 16 suffices; a hundred more need
    // 109, which exceeds 16 + 8 = 24, so the capacity becomes exactly 109.
    const Case cases[] = {
        {64, {{1, 64}, {63, 64}, {1, 128}}},
        {64, {{100, 100}, {1, 164}}},
        {1, {{1, 1}, {1, 2}, {1, 3}, {5, 8}}},
        {8, {{3, 8}, {6, 16}, {100, 109}}},
    };
    for (const Case& c : cases)
    {
        tArray<int> a;
        a.SetAllocUnit(c.unit);
        int appended = 0;
        for (const Step& s : c.steps)
        {
            std::vector<int> batch(static_cast<size_t>(s.append), 7);
            a.Append(batch.data(), s.append);
            appended += s.append;
            EXPECT_EQ(a.Capacity(), s.capacity) << "unit " << c.unit << " after " << appended;
            EXPECT_EQ(a.Count(), appended);
        }
    }
}

TEST(tArray, SetCountAndInsertFollowTheSameRule)
{
    tArray<int> a;
    a.SetCount(10);
    EXPECT_EQ(a.Capacity(), 64);
    // Growing from 64 by one unit gives 128, which is too small, so the requested 200 is taken
    // exactly.
    a.SetCount(200);
    EXPECT_EQ(a.Capacity(), 200);
    a.SetCount(0);
    EXPECT_EQ(a.Capacity(), 200) << "capacity never shrinks";
    tArray<int> b;
    const int one = 1;
    b.Insert(0, &one, 1);
    EXPECT_EQ(b.Capacity(), 64);
    tClassArray<Tracked> c;
    c.SetCount(65);
    EXPECT_EQ(c.Capacity(), 65);
}

TEST(tArray, AppendInsertRemoveEdges)
{
    TestSupport::FailureRecorder recorder;
    tArray<int> a;
    // A null source is accepted as long as the count is zero; the recorder check at the end of the
    // test confirms that nothing was reported.
    a.Append(nullptr, 0);
    EXPECT_EQ(a.Count(), 0);
    EXPECT_EQ(a.Capacity(), 0) << "nothing allocated for nothing";
    Fill(a, 5);
    // Only three elements follow index 2, so the count of 10 is cut down to the end of the array.
    a.Remove(2, 10);
    EXPECT_EQ(Values(a), (std::vector<int>{0, 1}));
    a.Remove(0, -3);
    a.Remove(1, 0);
    EXPECT_EQ(Values(a), (std::vector<int>{0, 1})) << "a count below 1 removes nothing";
    const int more[] = {7, 8};
    // Inserting at Count() is allowed and appends. The contents go from 0, 1 to 0, 1, 7, 8, then
    // 0, 7, 1, 7, 8, and finally 8, 0, 7, 1, 7, 8.
    a.Insert(a.Count(), more, 2);
    a.Insert(1, more, 1);
    a.Insert(0, more + 1, 1);
    EXPECT_EQ(Values(a), (std::vector<int>{8, 0, 7, 1, 7, 8}));
    // Adding INT_MAX to index 5 would overflow an int, so the range has to be clipped without
    // forming that sum.
    a.Remove(a.Count() - 1, INT_MAX);
    EXPECT_EQ(Values(a), (std::vector<int>{8, 0, 7, 1, 7})) << "no overflow in the end test";
    EXPECT_TRUE(a.Contains(1));
    EXPECT_FALSE(a.Contains(9));
    EXPECT_EQ(a.First(), 8);
    EXPECT_EQ(a.Last(), 7);
    EXPECT_EQ(recorder.Count(), 0u);
}

// Each violated precondition reports its expression from Array.h, and the array stays as it was.
TEST(tArray, ViolatedPreconditionsAreReported)
{
    struct Case
    {
        const char* expression;
        void (*operation)(tArray<int>&);
    };
    // Static storage lets the lambdas use it without a capture, which they need in order to
    // convert to plain function pointers.
    static const int data[] = {1, 2};
    // Each operation runs on three elements, so the indexes sit at the limits: Insert accepts 3
    // and rejects 4, while Remove and the iterator already reject 3. Insert also rejects a count
    // of zero, unlike Append.
    const Case cases[] = {
        {"pUnit >= 1", [](tArray<int>& a) { a.SetAllocUnit(0); }},
        {"pData && pCount > 0", [](tArray<int>& a) { a.Append(nullptr, 1); }},
        {"pData && pCount > 0", [](tArray<int>& a) { a.Append(data, -1); }},
        {"pIdx >= 0 && pIdx <= mCount && pData && pCount > 0", [](tArray<int>& a) { a.Insert(4, data, 1); }},
        {"pIdx >= 0 && pIdx <= mCount && pData && pCount > 0", [](tArray<int>& a) { a.Insert(-1, data, 1); }},
        {"pIdx >= 0 && pIdx <= mCount && pData && pCount > 0", [](tArray<int>& a) { a.Insert(0, data, 0); }},
        {"pIdx>=0 && pIdx<mCount", [](tArray<int>& a) { a.Remove(3, 1); }},
        {"pIdx>=0 && pIdx<mCount", [](tArray<int>& a) { a.Remove(-1, 1); }},
        {"pCount >= 0", [](tArray<int>& a) { a.SetCount(-1); }},
        {"0 <= pFrom && pFrom < pArray.mCount && 0 <= pTo && pTo < pArray.mCount",
         [](tArray<int>& a) { tArrayIterator<int> it(a, 0, 3); }},
    };
    for (const Case& c : cases)
    {
        SCOPED_TRACE(c.expression);
        tArray<int> a;
        a.SetAllocUnit(4);
        Fill(a, 3);
        TestSupport::FailureRecorder recorder;
        c.operation(a);
        // Exactly one report is required, and the assertion stops the test before Last() is read
        // without one.
        ASSERT_EQ(recorder.Count(), 1u);
        EXPECT_NE(recorder.Last().find("File: Array.h\n"), std::string::npos) << recorder.Last();
        EXPECT_NE(recorder.Last().find("\n\nExpression: " + std::string(c.expression)), std::string::npos) << recorder.Last();
        EXPECT_EQ(Values(a), (std::vector<int>{0, 1, 2}));
        EXPECT_EQ(a.AllocUnit(), 4);
    }
}

TEST(tArrayDeathTest, ElementAccessOutsideTheArrayEndsTheProcess)
{
    // This style runs the test afresh in a new process for each death check, so the arrays below
    // are built again there.
    GTEST_FLAG_SET(death_test_style, "threadsafe");
    tArray<int> empty;
    tArray<int> three;
    Fill(three, 3);
    EXPECT_EXIT(three[3], ::testing::ExitedWithCode(3), "Expression: pIdx >= 0 && pIdx < mCount\n");
    EXPECT_EXIT(three[-1], ::testing::ExitedWithCode(3), "Expression: pIdx >= 0 && pIdx < mCount\n");
    EXPECT_EXIT(empty.First(), ::testing::ExitedWithCode(3), "File: Array.h\nLine: [0-9]+\n\nExpression: mCount\n");
    EXPECT_EXIT(empty.Last(), ::testing::ExitedWithCode(3), "Expression: mCount\n");
}

TEST(tArray, ImpossibleSizeIsAnOutOfMemoryReport)
{
    TestSupport::FailureRecorder recorder;
    tArray<char> a;
    a.Append('x');
    static const char one = 'y';
    const char* volatile source = &one;  // hidden from the compiler's bounds warnings: never read
    // One element plus INT_MAX more does not fit in an int. The request has to fail before any
    // copying, since the source holds a single char, and must leave count and capacity alone.
    a.Append(source, INT_MAX);
    ASSERT_EQ(recorder.Count(), 1u);
    EXPECT_EQ(recorder.Last().rfind("Out of memory.", 0), 0u) << recorder.Last();
    EXPECT_EQ(a.Count(), 1);
    EXPECT_EQ(a.Capacity(), 64);
    a.Insert(1, source, INT_MAX);
    EXPECT_EQ(recorder.Count(), 2u);
    EXPECT_EQ(a.Count(), 1);
}

TEST(tArray, CopyTakesElementsButNotTheUnit)
{
    tArray<int> source;
    source.SetAllocUnit(8);
    Fill(source, 3);
    tArray<int> copy(source);
    EXPECT_EQ(Values(copy), Values(source));
    EXPECT_EQ(copy.AllocUnit(), 64);

    tArray<int> target;
    target.SetAllocUnit(5);
    // One hundred single appends with unit 5 bring the capacity to 100, far more than the three
    // elements assigned next.
    Fill(target, 100, 50);
    const int capacity = target.Capacity();
    target = source;
    EXPECT_EQ(Values(target), Values(source));
    EXPECT_EQ(target.AllocUnit(), 5) << "the target keeps its unit";
    EXPECT_EQ(target.Capacity(), capacity) << "and its buffer";
}

TEST(tClassArray, SelfAssignmentChangesNothing)
{
    tClassArray<Tracked> a;
    Fill(a, 5);
    tClassArray<Tracked>& alias = a;
    a = alias;
    EXPECT_EQ(Values(a), (std::vector<int>{0, 1, 2, 3, 4}));
    tArray<int> b;
    Fill(b, 3);
    tArray<int>& bAlias = b;
    b = bAlias;
    EXPECT_EQ(Values(b), (std::vector<int>{0, 1, 2}));
}

TEST(tClassArray, ElementsAreConstructedAndDestroyed)
{
    ASSERT_EQ(Tracked::sLive, 0);
    {
        tClassArray<Tracked> a;
        Fill(a, 4);
        EXPECT_EQ(Tracked::sLive, 4);
        a.SetCount(6);
        EXPECT_EQ(Tracked::sLive, 6);
        EXPECT_EQ(Values(a), (std::vector<int>{0, 1, 2, 3, -1, -1})) << "new elements are default-constructed";
        a.SetCount(2);
        EXPECT_EQ(Tracked::sLive, 2);
        a.Remove(0, 1);
        EXPECT_EQ(Tracked::sLive, 1);
        tClassArray<Tracked> copy(a);
        EXPECT_EQ(Tracked::sLive, 2);
        // The element already in copy is destroyed and one is constructed in its place, so the
        // total stays at two.
        copy = a;
        EXPECT_EQ(Tracked::sLive, 2);
        a.Clear();
        EXPECT_EQ(Tracked::sLive, 1);
        // SetCount(2) left 0 and 1, and Remove(0, 1) took the 0. The copy still holds its own 1
        // after the source was cleared.
        EXPECT_EQ(Values(copy), (std::vector<int>{1}));
    }
    EXPECT_EQ(Tracked::sLive, 0);
}

// Appending or inserting elements of the array itself (or the array itself) while the buffer has
// to move, compared with the same steps on a std::vector.
template <typename A>
void CheckAliasing(uint32_t seed)
{
    std::mt19937 random(seed);
    A a;
    a.SetAllocUnit(1 + static_cast<int>(random() % 4));  // small units: nearly every step reallocates
    std::vector<int> model;
    for (int step = 0; step < 400; ++step)
    {
        // An empty array has to be refilled before the modulo by count below. The upper limit
        // bounds growth, as one step can at most double the array.
        if (a.Count() == 0 || a.Count() > 300)
        {
            a.Clear();
            model.clear();
            const int n = 1 + static_cast<int>(random() % 5);
            Fill(a, n, step * 10);
            for (int i = 0; i < n; ++i)
                model.push_back(step * 10 + i);
        }
        const int count = a.Count();
        const int from = static_cast<int>(random() % static_cast<uint32_t>(count));
        // Keeps the range inside the array: with count 5 and from 3, n is 1 or 2.
        const int n = 1 + static_cast<int>(random() % static_cast<uint32_t>(count - from));
        // Taken as a separate copy because std::vector does not allow inserting a range of its own
        // elements.
        const std::vector<int> picked(model.begin() + from, model.begin() + from + n);
        switch (random() % 4)
        {
            case 0:
                // The source pointer refers to the buffer that this call may replace, so the old
                // elements must stay readable until they are copied.
                a.Append(&a[from], n);
                model.insert(model.end(), picked.begin(), picked.end());
                break;
            case 1:
            {
                // May fall inside the source range, where opening the gap shifts part of the
                // source. Inserting the first two elements of a, b, c at 1 must give a, a, b, b,
                // c.
                const int at = static_cast<int>(random() % static_cast<uint32_t>(count + 1));
                a.Insert(at, &a[from], n);
                model.insert(model.begin() + at, picked.begin(), picked.end());
                break;
            }
            case 2:
            {
                const std::vector<int> whole = model;
                a.Append(a);
                model.insert(model.end(), whole.begin(), whole.end());
                break;
            }
            default:
                a.Remove(from, n);
                model.erase(model.begin() + from, model.begin() + from + n);
                break;
        }
        ASSERT_EQ(Values(a), model) << "step " << step;
    }
}

TEST(tArray, AppendAndInsertOfItsOwnElements)
{
    CheckAliasing<tArray<int>>(TestSupport::TestSeed());
}

TEST(tClassArray, AppendAndInsertOfItsOwnElements)
{
    CheckAliasing<tClassArray<Tracked>>(TestSupport::TestSeed());
    // The array was local to the helper, so each element created in the run must be gone by now.
    EXPECT_EQ(Tracked::sLive, 0);
}

TEST(tArrayIterator, VisitsTheRangeInEitherDirection)
{
    tArray<int> a;
    Fill(a, 5, 10);
    struct Case
    {
        int from, to;
        std::vector<int> expected;
    };
    // Both ends belong to the range, and the direction follows from their order: 3 to 1 walks
    // down, and 2 to 2 visits one element.
    const Case cases[] = {{3, 1, {13, 12, 11}}, {0, 4, {10, 11, 12, 13, 14}}, {2, 2, {12}}};
    for (const Case& c : cases)
    {
        std::vector<int> seen;
        tArrayIterator<int> it(a, c.from, c.to);
        // Current() is valid right after construction and a range holds at least one element, so
        // the body runs before the first Next().
        do
            seen.push_back(it.Current());
        while (it.Next());
        EXPECT_EQ(seen, c.expected);
        // Created after the loop, so the report looked up below comes from the extra Next() call.
        TestSupport::FailureRecorder recorder;
        EXPECT_FALSE(it.Next());
        EXPECT_NE(recorder.Last().find("Expression: mPos != mEnd"), std::string::npos) << "stepping past the end";
    }
}
