/*
 * Tests the dictionary's ordering, case-insensitive keys, duplicate handling, copying and lookup
 * cost. Small fixed cases come first, then two templated tests that run on both an
 * allocator-backed and a pool-backed dictionary: one compares random operations with a plain
 * vector model, the other fills and clears dictionaries of many sizes. Contents() turns a
 * dictionary into a vector of pairs in iteration order, so most order checks are a single
 * comparison. Failed checks inside the dictionary are counted with a FailureRecorder, or, with no
 * recorder alive, are expected to end a child process.
 */
#include "Base/Dictionary.h"

#include <gtest/gtest.h>

#include <random>
#include <string>
#include <utility>
#include <vector>

#include "Base/Debug.h"
#include "Base/String.h"
#include "ChildProcess.h"
#include "FailureRecorder.h"

using namespace Quenstrel::Common;

namespace
{

using tStringDictionary = tDictionary<cString, int, 255, cAllocator>;
// Items from the item pool, whose bucket chains are linked one way.
using tPoolDictionary = tDictionary<cString, int, 255, cItemPool>;

// Passes the length explicitly, so the copy does not depend on finding a terminator.
std::u16string Text(const cString& s)
{
    return std::u16string(static_cast<const char16_t*>(s), size_t(s.Length()));
}

// Reads everything through the iterator and compares the number of items seen with Count(), so
// each use also checks that the order chain and the counter agree.
template <class tDict>
std::vector<std::pair<std::u16string, int>> Contents(const tDict& dictionary)
{
    std::vector<std::pair<std::u16string, int>> contents;
    for (typename tDict::tIterator it(dictionary); it.IsValid(); it.Next())
        contents.emplace_back(Text(it.Key()), it.Value());
    EXPECT_EQ(int(contents.size()), dictionary.Count());
    return contents;
}

// The one fold: ASCII letters only.
std::u16string Fold(const std::u16string& s)
{
    // Serves only the model, which needs its own idea of equal keys. 'A' is 65 and becomes 97,
    // 'a'; '_' is 95, outside the range, and stays as it is.
    std::u16string folded = s;
    for (char16_t& c : folded)
        if (c >= u'A' && c <= u'Z')
            c = char16_t(c + 32);
    return folded;
}

}  // namespace

TEST(tDictionary, ItemSizesAndSharedAllocator)
{
    tDictionary<cString, cString> strings;
    tDictionary<void*, int> pointers;
    EXPECT_EQ(strings.Allocator()->ItemSize(), 64u);
    EXPECT_EQ(pointers.Allocator()->ItemSize(), 48u);
    // Allocators are shared by item size: a dictionary with 64-byte items uses the very object the
    // manager hands out for 64.
    EXPECT_EQ(strings.Allocator(), cAllocatorManager::Instance()->GetAllocator(64));
}

TEST(tDictionary, IterationFollowsInsertionOrderThroughRemovals)
{
    tStringDictionary d;
    d.Add(u"B", 1);
    d.Add(u"A", 2);
    d.Add(u"C", 3);
    EXPECT_EQ(Contents(d), (std::vector<std::pair<std::u16string, int>>{{u"B", 1}, {u"A", 2}, {u"C", 3}}));

    d.Remove(u"a");  // the middle, in another case
    EXPECT_EQ(Contents(d), (std::vector<std::pair<std::u16string, int>>{{u"B", 1}, {u"C", 3}}));
    d.Remove(u"B");  // the first, added again: now the last
    d.Add(u"B", 4);
    EXPECT_EQ(Contents(d), (std::vector<std::pair<std::u16string, int>>{{u"C", 3}, {u"B", 4}}));
    // First() and LastValue() give values, while Last() gives the item, from which the key can be
    // read.
    EXPECT_EQ(d.First(), 3);
    EXPECT_EQ(d.LastValue(), 4);
    EXPECT_EQ(Text(d.Last()->mKey), u"B");

    d.Remove(u"x");  // absent: nothing
    d.Remove(u"C");
    d.Remove(u"b");
    EXPECT_EQ(d.Count(), 0);
    EXPECT_EQ(d.FirstItem(), nullptr);
    // Removing the last remaining item must reset both ends of the order chain; an add through a
    // stale end would not give a list of just D.
    d.Add(u"D", 5);
    EXPECT_EQ(Contents(d), (std::vector<std::pair<std::u16string, int>>{{u"D", 5}}));
}

TEST(tDictionary, KeysIgnoreCaseAndDuplicatesAreRefused)
{
    tStringDictionary d;
    d.Add(u"MixedCase", 1);
    ASSERT_NE(d.Find(u"mixedcase"), nullptr);
    EXPECT_EQ(d.Find(u"MIXEDCASE")->mValue, 1);
    EXPECT_EQ(d.Find(u"mixedcas"), nullptr);

    // While the recorder is in place a failed check is counted and the call goes on, so the state
    // left by a refused add can be examined.
    TestSupport::FailureRecorder failures;
    d.Add(u"MIXEDCASE", 2);
    ASSERT_EQ(failures.Count(), 1u);
    EXPECT_NE(failures.Text(0).find(u"hi->mKey != pKey"), std::u16string::npos);
    EXPECT_NE(failures.Text(0).find(u"File: Dictionary.h"), std::u16string::npos);
    // The old item stays, alone.
    EXPECT_EQ(Contents(d), (std::vector<std::pair<std::u16string, int>>{{u"MixedCase", 1}}));
    // A refused add returns the value of the item already there, so this assignment turns its 1
    // into 7, although the check fails a second time.
    d.Add(u"mixedCASE") = 7;
    EXPECT_EQ(failures.Count(), 2u);
    EXPECT_EQ(d.Find(u"mixedcase")->mValue, 7);
}

TEST(tDictionary, IntegerKeysInOneBucketAreAllFound)
{
    // 0 × 11 and 255 × 11 are both 0 modulo 255.
    tDictionary<int, int> d;
    d.Add(0, 10);
    d.Add(255, 20);
    d.Add(510, 30);
    EXPECT_EQ(d.Find(0)->mValue, 10);
    EXPECT_EQ(d.Find(255)->mValue, 20);
    EXPECT_EQ(d.Find(510)->mValue, 30);
    // 255 was added second of three, so it sits in the middle whichever end the chain grows from.
    // Its neighbours must be joined again for 0 and 510 to stay reachable.
    d.Remove(255);
    EXPECT_EQ(d.Find(255), nullptr);
    EXPECT_EQ(d.Find(0)->mValue, 10);
    EXPECT_EQ(d.Find(510)->mValue, 30);
}

TEST(tDictionary, CopiesKeepOrderAndAllocatorAndSelfAssignmentChangesNothing)
{
    tDictionary<cString, cString> source;
    source.Add(u"one", u"1");
    source.Add(u"two", u"2");
    source.Add(u"three", u"3");

    tDictionary<cString, cString> copy(source);
    EXPECT_EQ(copy.Allocator(), source.Allocator());
    tDictionary<cString, cString> assigned;
    // The target already holds an item, which must be gone after the assignment rather than mixed
    // with the three new ones.
    assigned.Add(u"old", u"0");
    assigned = source;
    const auto& itself = source;
    // An assignment that cleared its target before reading the source would lose all three items
    // here.
    source = itself;
    for (const auto* d : {&source, &copy, &assigned})
    {
        std::vector<std::u16string> keys;
        for (tDictionaryIterator<cString, cString> it(*d); it.IsValid(); it.Next())
            keys.push_back(Text(it.Key()) + u"=" + Text(it.Value()));
        EXPECT_EQ(keys, (std::vector<std::u16string>{u"one=1", u"two=2", u"three=3"}));
    }
    // Emptying the source shows that the copy owns its items instead of sharing them.
    source.Clear();
    EXPECT_EQ(copy.Count(), 3);
    EXPECT_EQ(Text(copy.Find(u"TWO")->mValue), u"2");
}

TEST(tDictionary, EmptyEndsAndFinishedIteratorsAreAssertions)
{
    // In this style each death test runs its statement in a freshly started child process, so the
    // parent's dictionary is untouched. With no FailureRecorder here, a failed check ends the
    // child with code 3, and its error output must contain the name of the checked member.
    GTEST_FLAG_SET(death_test_style, "threadsafe");
    tStringDictionary d;
    EXPECT_EXIT(d.First(), ::testing::ExitedWithCode(3), "mOrdFirst");
    EXPECT_EXIT(d.LastValue(), ::testing::ExitedWithCode(3), "mOrdLast");
    EXPECT_EXIT(d.Last(), ::testing::ExitedWithCode(3), "mOrdLast");
    tStringDictionary::tIterator it(d);
    EXPECT_EXIT(it.Next(), ::testing::ExitedWithCode(3), "mItem");
}

// The template parameter has the same name as the alias above and hides it, so inside the function
// the type is whichever dictionary the caller passes.
template <class tStringDictionary>
void MatchOrderedModelOverRandomOperations()
{
    std::mt19937 random(TestSupport::TestSeed());
    // The array also holds a terminator, which random() % 6 never picks. Its six letters fold to
    // four, so keys of one to three letters give only 4 + 16 + 64 = 84 different ones, and
    // repeated adds, hits and removals are frequent.
    const char16_t alphabet[] = u"aAbB_z";
    auto randomKey = [&] {
        std::u16string key;
        const int length = 1 + int(random() % 3);
        for (int i = 0; i < length; ++i)
            key += alphabet[random() % 6];
        return key;
    };

    tStringDictionary d;
    std::vector<std::pair<std::u16string, int>> model;  // insertion order, keys as added
    // Returns the position of the key in the model, or -1. It compares folded keys, because the
    // model stores them as first added, just as the dictionary should.
    auto find = [&](const std::u16string& key) {
        for (size_t i = 0; i < model.size(); ++i)
            if (Fold(model[i].first) == Fold(key))
                return int(i);
        return -1;
    };

    for (int step = 0; step < 20000; ++step)
    {
        const std::u16string key = randomKey();
        const cString cKey(key.c_str(), int(key.size()));
        // Looked up before the operation, since every branch below needs to know whether the key
        // was present beforehand.
        const int at = find(key);
        switch (random() % 4)
        {
            // Two of the four outcomes add, so adding is tried twice as often as removing or
            // finding.
            case 0:
            case 1:
                if (at < 0)
                {
                    d.Add(cKey, step);
                    model.emplace_back(key, step);
                }
                else if (step % 50 == 0)
                {
                    TestSupport::FailureRecorder failures;
                    d.Add(cKey, -1);
                    ASSERT_EQ(failures.Count(), 1u) << "step " << step;
                }
                break;
            case 2:
                // Also called for absent keys, which must change nothing; the count check after
                // the switch would notice.
                d.Remove(cKey);
                if (at >= 0)
                    model.erase(model.begin() + at);
                break;
            case 3:
            {
                const auto* item = d.Find(cKey);
                ASSERT_EQ(item != nullptr, at >= 0) << "step " << step;
                if (item)
                {
                    ASSERT_EQ(item->mValue, model[size_t(at)].second) << "step " << step;
                }
                break;
            }
        }
        ASSERT_EQ(d.Count(), int(model.size())) << "step " << step;
        // The full comparison walks everything, so it runs on every 64th step, while the cheap
        // count check runs on each one. The copy is compared with the same model, so copying is
        // tested in many different states.
        if (step % 64 == 0)
        {
            ASSERT_EQ(Contents(d), model) << "step " << step;
            tStringDictionary copy(d);
            ASSERT_EQ(Contents(copy), model) << "step " << step;
        }
        // Clears at steps 4999, 9999, 14999 and 19999; after the first three the same object is
        // filled again.
        if (step % 5000 == 4999)
        {
            d.Clear();
            model.clear();
        }
    }
    EXPECT_EQ(Contents(d), model);
}

TEST(tDictionary, MatchesAnOrderedModelOverRandomOperations)
{
    MatchOrderedModelOverRandomOperations<tStringDictionary>();
}

TEST(tDictionary, PoolItemsMatchAnOrderedModelOverRandomOperations)
{
    MatchOrderedModelOverRandomOperations<tPoolDictionary>();
    // A default-constructed pool dictionary already uses the pool for its own item size.
    EXPECT_EQ(tPoolDictionary().Allocator(), cItemPool::ForSize(sizeof(tPoolDictionary::tItem)));
}

// Small dictionaries walk their order chain; larger ones build a table and grow it. Every size
// on the way, and a dictionary cleared and filled again, must find each key and keep the order.
template <class tStringDictionary>
void FindEveryKeyAcrossTableGrowthAndClear()
{
    // Makes a distinct key for each index. The largest product, 9999 * 7919 = 79182081, fits an
    // int. The text is plain ASCII, so widening it one char at a time is exact.
    const auto Key = [](int i) {
        const std::string text = "Key" + std::to_string(i * 7919);
        return cString(std::u16string(text.begin(), text.end()).c_str());
    };
    for (const int size : {1, 4, 5, 12, 13, 30, 31, 32, 100, 10000})
    {
        tStringDictionary d;
        // The second round refills the same object after Clear(), so anything left over from the
        // first would show up as a wrong count, value or order.
        for (int round = 0; round < 2; ++round)
        {
            for (int i = 0; i < size; ++i)
                d.Add(Key(i), i);
            ASSERT_EQ(d.Count(), size);
            for (int i = 0; i < size; ++i)
            {
                const auto* item = d.Find(Key(i));
                ASSERT_NE(item, nullptr) << "size " << size << " key " << i;
                ASSERT_EQ(item->mValue, i);
            }
            EXPECT_EQ(d.Find(u"missing"), nullptr);
            // Each value is the index at which it was added, so values counting up from 0 prove
            // insertion order.
            int expected = 0;
            for (typename tStringDictionary::tIterator it(d); it.IsValid(); it.Next())
                ASSERT_EQ(it.Value(), expected++) << "size " << size;
            // Removing every other key keeps the rest reachable through the table's chains.
            for (int i = 0; i < size; i += 2)
                d.Remove(Key(i));
            // The even indices were removed, so exactly the odd ones must be found. With size 1
            // nothing is left, and Clear() then runs on an empty dictionary.
            for (int i = 0; i < size; ++i)
                ASSERT_EQ(d.Find(Key(i)) != nullptr, i % 2 == 1);
            d.Clear();
            ASSERT_EQ(d.Count(), 0);
            ASSERT_EQ(d.FirstItem(), nullptr);
        }
    }
}

TEST(tDictionary, EverySizeFindsItsKeysAcrossTableGrowthAndClear)
{
    FindEveryKeyAcrossTableGrowthAndClear<tStringDictionary>();
}

TEST(tDictionary, PoolItemsAtEverySizeAreFoundAcrossTableGrowthAndClear)
{
    FindEveryKeyAcrossTableGrowthAndClear<tPoolDictionary>();
}

namespace
{

// A string key that counts its comparisons: every probe of a lookup is one.
int gKeyCompares = 0;

struct tCountedKey
{
    cString mText;
    operator const char16_t*() const { return mText; }
    std::u16string_view View() const { return mText.View(); }
    bool operator==(const tCountedKey& pOther) const
    {
        ++gKeyCompares;
        return mText == pOther.mText;
    }
    // Goes through operator==, so a comparison written with != is counted as well.
    bool operator!=(const tCountedKey& pOther) const { return !(*this == pOther); }
};

}  // namespace

// 64-character keys that differ only where the sampled hash never looks all hash alike; the
// buckets still tell them apart, so adding and finding each costs a few probes, not a walk of
// every key before it.
TEST(tDictionary, KeysAlikeInTheSampledHashSpreadOverTheBuckets)
{
    // 4096 is 64 * 64, one key for each pair of the two varying characters. Index 200 gives 0x108
    // and 0x103, since 200 % 64 is 8 and 200 / 64 is 3.
    constexpr int kKeys = 4096;
    std::vector<tCountedKey> keys;
    for (int i = 0; i < kKeys; ++i)
    {
        std::u16string text(64, u'x');
        text[1] = char16_t(0x100 + i % 64);  // positions 1 and 2 are never sampled at this length
        text[2] = char16_t(0x100 + i / 64);
        keys.push_back({cString(text.c_str())});
    }
    // The test rests on this: if the keys already differed in this hash, a low comparison count
    // would say nothing about the buckets.
    ASSERT_EQ(cHash::Get(keys[0].mText), cHash::Get(keys[kKeys - 1].mText));

    tDictionary<tCountedKey, int, 255, cAllocator> dictionary;
    // The counter is global and is reset before the measured part. The limit below is 16 * 4096 =
    // 65536 for 8192 adds and finds together, an average of 8 each, against about 8.4 million for
    // one shared chain.
    gKeyCompares = 0;
    for (int i = 0; i < kKeys; ++i)
        dictionary.Add(keys[i], i);
    for (int i = 0; i < kKeys; ++i)
    {
        const auto* item = dictionary.Find(keys[i]);
        ASSERT_NE(item, nullptr);
        EXPECT_EQ(item->mValue, i);
    }
    // One walk of a shared chain would be kKeys * kKeys / 2 comparisons.
    EXPECT_LT(gKeyCompares, 16 * kKeys);

    // The same keys in another case are the same keys.
    for (int i = 0; i < kKeys; i += 97)
    {
        tCountedKey upper{keys[i].mText};
        // Only the x characters may change here. Unicode pairs 0x121 with the capital 0x120 and
        // 0x101 with 0x100, so a wider mapping would turn key 97 into key 32 and the lookup would
        // give the wrong value.
        upper.mText.ToUpper();
        const auto* item = dictionary.Find(upper);
        ASSERT_NE(item, nullptr);
        EXPECT_EQ(item->mValue, i);
    }
}
