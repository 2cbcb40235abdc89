/*
 * Checks tList's forward and backward links, its ends and its count through removal, node moves,
 * copying and appending, and then the iterator's behaviour at the end. Most checks go through
 * Values, which verifies the structure of the list while collecting its contents, so a comparison
 * of values also tests the links.
 */
#include "Base/List.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

using namespace Quenstrel::Common;

namespace
{

// Returns the values in forward order after comparing them with a walk along mPrev from the last
// node and with Count. A mismatch is recorded as a failure of the calling test, which still gets
// the forward values.
template <class T>
std::vector<T> Values(const tList<T>& list)
{
    std::vector<T> values;
    for (tListIterator<T> it(list); it.IsValid(); it.Next())
        values.push_back(it.Value());
    // The backward links must tell the same story.
    std::vector<T> backward;
    for (auto* item = list.Last(); item; item = item->mPrev)
        backward.insert(backward.begin(), item->mValue);
    EXPECT_EQ(values, backward);
    EXPECT_EQ(int(values.size()), list.Count());
    return values;
}

}  // namespace

// On a 64-bit platform 24 bytes are two links and one pointer, with no room for anything else in
// the node.
TEST(tList, PointerNodesAreTwentyFourBytes)
{
    tList<void*> list;
    EXPECT_EQ(list.Allocator()->ItemSize(), 24u);
}

TEST(tList, RemoveTakesTheFirstEqualNodeOnly)
{
    tList<int> list;
    for (int v : {1, 2, 3, 2, 4})
        list.Append(v);
    list.Remove(2);
    EXPECT_EQ(Values(list), (std::vector<int>{1, 3, 2, 4}));
    list.Remove(1);  // the head
    list.Remove(4);  // the tail
    list.Remove(9);  // absent: nothing
    EXPECT_EQ(Values(list), (std::vector<int>{3, 2}));
    list.Remove(3);
    list.Remove(2);
    // Removing the last node must reset both ends; a stale tail would break the Append that
    // follows.
    EXPECT_EQ(list.Count(), 0);
    EXPECT_EQ(list.First(), nullptr);
    EXPECT_EQ(list.Last(), nullptr);
    list.Append(5);
    EXPECT_EQ(Values(list), (std::vector<int>{5}));
}

// A node moved from the head, the middle and the tail keeps its value and its order in the
// other list, and both lists stay linked both ways; no node is made or freed.
TEST(tList, MoveToEndRelinksTheNodeItself)
{
    tList<std::string> from, to;
    for (const char* v : {"a", "b", "c", "d"})
        from.Append(v);
    to.Append("x");
    tListItem<std::string>* const b = from.First()->mNext;
    from.MoveToEnd(b, to);
    EXPECT_EQ(Values(from), (std::vector<std::string>{"a", "c", "d"}));
    EXPECT_EQ(Values(to), (std::vector<std::string>{"x", "b"}));
    // The address is compared, not the value: a copy of the node would pass the check above but
    // fail here.
    EXPECT_EQ(to.Last(), b);
    from.MoveToEnd(from.First(), to);
    from.MoveToEnd(from.Last(), to);
    EXPECT_EQ(Values(from), (std::vector<std::string>{"c"}));
    EXPECT_EQ(Values(to), (std::vector<std::string>{"x", "b", "a", "d"}));
    from.MoveToEnd(from.First(), to);
    EXPECT_EQ(Values(from), (std::vector<std::string>{}));
    EXPECT_EQ(from.First(), nullptr);
    EXPECT_EQ(from.Last(), nullptr);
    tList<std::string> empty;
    // Moving into an empty list must make the node both its first and its last.
    to.MoveToEnd(to.First(), empty);
    EXPECT_EQ(Values(empty), (std::vector<std::string>{"x"}));
    EXPECT_EQ(Values(to), (std::vector<std::string>{"b", "a", "d", "c"}));
}

TEST(tList, CopiesAssignmentAndAppendList)
{
    tList<std::string> source;
    for (const char* v : {"a", "b", "c"})
        source.Append(v);

    tList<std::string> copy(source);
    // The copy shares the source's allocator but has its own nodes, so clearing the source at the
    // end must leave the copy's values alone.
    EXPECT_EQ(copy.Allocator(), source.Allocator());
    EXPECT_EQ(Values(copy), Values(source));

    tList<std::string> assigned;
    assigned.Append("old");
    assigned = source;
    EXPECT_EQ(Values(assigned), (std::vector<std::string>{"a", "b", "c"}));

    const auto& itself = assigned;
    // An assignment that cleared its target before reading the source would leave the list empty
    // here.
    assigned = itself;  // nothing changes
    EXPECT_EQ(Values(assigned), (std::vector<std::string>{"a", "b", "c"}));

    assigned.AppendList(assigned);  // each value once, no endless walk
    EXPECT_EQ(Values(assigned), (std::vector<std::string>{"a", "b", "c", "a", "b", "c"}));

    source.Clear();
    EXPECT_EQ(source.Count(), 0);
    EXPECT_EQ(Values(copy), (std::vector<std::string>{"a", "b", "c"}));
}

TEST(tList, IteratorAdvanceReportsWhetherANodeFollows)
{
    tList<int> list;
    list.Append(1);
    list.Append(2);
    tListIterator<int> it(list);
    EXPECT_EQ(it.Value(), 1);
    // Next reports the state after the step: true on reaching 2, false on leaving it.
    EXPECT_TRUE(it.Next());
    EXPECT_EQ(it.Value(), 2);
    EXPECT_FALSE(it.Next());
    EXPECT_FALSE(it.IsValid());
}

TEST(tList, AdvancingPastTheEndIsAnAssertion)
{
    // The threadsafe style runs the test program again for the dying statement. On an empty list
    // the iterator starts out invalid, so the first Next must already end that process with code 3
    // and name mPos on stderr.
    GTEST_FLAG_SET(death_test_style, "threadsafe");
    tList<int> list;
    tListIterator<int> it(list);
    EXPECT_EXIT(it.Next(), ::testing::ExitedWithCode(3), "mPos");
}
