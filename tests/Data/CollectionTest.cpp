/*
 * Checks a case-insensitive, ordered collection of variants and its array type by changing them
 * and comparing a text dump of the whole contents with an expected string. The Dump overloads do
 * that comparison, so order, key spelling and nesting are tested together. Reference counts and
 * observers show who holds a sub-collection and when it goes. A small value model repeats the
 * changing operations in plain code and is run beside the real collection on random steps. The
 * last tests count pool blocks and items before and after trees are freed, so they make the shared
 * empty array before the first count.
 */
#include "Data/Collection.h"

#include <cctype>
#include <climits>
#include <cstdio>
#include <cstdlib>
#include <functional>
#include <ostream>
#include <random>
#include <string>
#include <thread>
#include <utility>
#include <vector>

#include <gtest/gtest.h>

#include "Base/Allocator.h"
#include "Base/Object.h"
#include "ChildProcess.h"
#include "FailureRecorder.h"

using namespace Quenstrel::Common;
using TestSupport::FailureRecorder;

namespace
{

// Turns each byte into one UTF-16 unit without decoding, which is right for ASCII text such as the
// keys and paths used here, but would garble multi-byte UTF-8.
cString Wide(const std::string& text)
{
    const std::u16string wide(text.begin(), text.end());
    return cString(std::u16string_view(wide));
}

// The reverse of Wide: each unit is cut to a char, so ASCII comes back unchanged and anything
// beyond it loses its upper bits.
std::string Narrow(const cString& text)
{
    std::string out;
    for (int i = 0; i < text.Length(); ++i)
        out += char(text[i]);
    return out;
}

// %g keeps six significant digits and drops trailing zeros, so 4.0 prints as 4 and 1.5 as 1.5.
// Expected strings must be written in that form, and values that differ only past the sixth digit
// look equal.
std::string Number(double value)
{
    char text[32];
    std::snprintf(text, sizeof(text), "%g", value);
    return text;
}

// Declared ahead because the two overloads call each other: a variant holding a collection dumps
// the collection, which dumps its variants in turn.
std::string Dump(const cCollection* collection);

// A compact text of a value: - for nothing, numbers as they are (f and d mark floats and
// doubles), 'text', <vector>, [array] and {key:value,...}. Array keys that are not the element
// indexes in order show as !key.
std::string Dump(const cVariant& value)
{
    switch (value.Type())
    {
    case vtNone: return "-";
    case vtBool: return value.AsBool() ? "true" : "false";
    case vtInteger: return std::to_string(value.AsInteger());
    case vtFloat: return "f" + Number(value.AsFloat());
    case vtDouble: return "d" + Number(value.AsDouble());
    case vtString: return "'" + Narrow(value.AsString()) + "'";
    case vtTransformation: return "T";
    case vtColor: return "C";
    case vtVector:
    {
        std::string out = "<";
        const tArray<float>& floats = value.AsVector();
        for (int i = 0; i < floats.Count(); ++i)
            out += (i ? "," : "") + Number(floats[i]);
        return out + ">";
    }
    case vtArray:
    {
        std::string out = "[";
        int index = 0;
        const auto& items = value.AsArray().Collection()->Items();
        // The walk follows the insertion order and not the key order, so an array whose elements
        // were stored out of order shows it in the text.
        for (const auto* hi = items.FirstItem(); hi; hi = hi->mOrdNext, ++index)
        {
            out += index ? "," : "";
            // An element with key 2 standing at position 1 prints as !2:value. Expected strings
            // have no such mark, so a wrong key fails a test even where the values are right.
            if (Narrow(hi->mKey) != std::to_string(index))
                out += "!" + Narrow(hi->mKey) + ":";
            out += Dump(hi->mValue);
        }
        return out + "]";
    }
    case vtCollection: return Dump(value.AsCollection());
    }
    // Reached for a type that no case handles; the question mark matches no expected text, so the
    // comparison fails instead of passing unnoticed.
    return "?";
}

std::string Dump(const cCollection* collection)
{
    std::string out = "{";
    bool first = true;
    // Keys are printed as they are stored, so an expected text also fixes which spelling of a key
    // was kept.
    for (const auto* hi = collection->Items().FirstItem(); hi; hi = hi->mOrdNext)
    {
        out += (first ? "" : ",") + Narrow(hi->mKey) + ":" + Dump(hi->mValue);
        first = false;
    }
    return out + "}";
}

std::string Dump(const cCollection& collection) { return Dump(&collection); }

// Plain integers convert to cVariant, but an inner array has to be wrapped: Array({1,
// cVariant(Array({2, 3}))}) gives [1,[2,3]].
cVariantArray Array(std::initializer_list<cVariant> values)
{
    cVariantArray array;
    for (const cVariant& value : values)
        array.Append(value);
    return array;
}

// Records the moment a collection goes away, with a look at another collection at that moment.
class cReleaseWatch : public cObject
{
public:
    explicit cReleaseWatch(const cCollection* pLookAt = nullptr) : mLookAt(pLookAt) {}

    // Subscribes Gone to the target's observers. The watch must still exist when the target is
    // released, and so must the collection it looks at.
    void Watch(cCollection* pTarget) { pTarget->mObservers.Add(this, &cReleaseWatch::Gone); }
    void Gone(cReferenced*, int)
    {
        ++mCount;
        // Dumped inside the notification, so the text is the state of the other collection at that
        // very moment and not after the call under test has finished.
        mSeen = mLookAt ? Dump(mLookAt) : "";
    }

    const cCollection* mLookAt;
    int mCount = 0;
    std::string mSeen;
};

}  // namespace

// ---- Keys, insertion and arrays ------------------------------------------------------------

TEST(cCollection, KeysIgnoreCaseAndKeepTheirFirstSpellingInOrder)
{
    cCollection c;
    c.Insert(u"Beta", 1, false);
    c.Insert(u"alpha", 2, false);
    // Index -1 replaces the value and leaves the key's place and first spelling alone: Beta stays
    // first with 3. The insert of ALPHA as array then turns the plain 2 into [2,4].
    c.Set(u"BETA", 3, -1);
    c.Insert(u"ALPHA", 4, true);
    EXPECT_EQ(Dump(c), "{Beta:3,alpha:[2,4]}");
    EXPECT_TRUE(c.ContainsKey(u"beta"));
    EXPECT_EQ(c.GetInteger(u"bEtA", 0), 3);

    // Removed and inserted again: the new spelling, at the end.
    c.Delete(u"beta");
    c.Insert(u"BETA", 5, false);
    EXPECT_EQ(Dump(c), "{alpha:[2,4],BETA:5}");
    c.Delete(u"missing");
    EXPECT_EQ(c.Count(), 2);
    c.Clear();
    EXPECT_EQ(Dump(c), "{}");
}

TEST(cCollection, InsertingAKeyAgainAsArrayGrowsAnArray)
{
    cCollection c;
    // The first pass stores a plain 1, the second turns it into [1,2] and the third appends 3.
    for (int v : {1, 2, 3})
        c.Insert(u"A", v, true);
    EXPECT_EQ(Dump(c), "{A:[1,2,3]}");
    EXPECT_EQ(c.GetArrayCount(u"A"), 3);
    EXPECT_EQ(c.GetInteger(u"A", 0), 1);

    // The first insertion gives a plain value even as array.
    c.Insert(u"b", 7, true);
    EXPECT_EQ(Dump(c), "{A:[1,2,3],b:7}");
    EXPECT_EQ(c.GetArrayCount(u"b"), 1);
    EXPECT_EQ(c.GetArrayCount(u"none"), 0);

    // Repeated sub-collections, as repeated XML elements give.
    cCollection* first = c.InsertSubcollection(u"item", true);
    cCollection* second = c.InsertSubcollection(u"item", true);
    first->Insert(u"x", 1, false);
    second->Insert(u"x", 2, false);
    EXPECT_NE(first, second);
    // One reference each: the array's entry is the sole holder, and the returned pointers do not
    // count.
    EXPECT_EQ(first->RefCount(), 1);
    EXPECT_EQ(second->RefCount(), 1);
    EXPECT_EQ(Dump(c), "{A:[1,2,3],b:7,item:[{x:1},{x:2}]}");
    EXPECT_EQ(c.FindSubcollection(u"item"), first);

    // The plain 7 becomes element 0 of a new array and the returned reference is to the new
    // element 1. Assigning through it fills the stored slot, which gives [7,'s'].
    cVariant& empty = c.InsertEmpty(u"b", true);
    EXPECT_EQ(empty.Type(), vtNone);
    empty = cVariant(u"s", false);
    EXPECT_EQ(Dump(c), "{A:[1,2,3],b:[7,'s'],item:[{x:1},{x:2}]}");
}

TEST(cCollection, InsertingAnExistingKeyWithoutArrayIsAnAssertionFailure)
{
    cCollection c;
    c.Insert(u"k", 1, false);
    // Must be in place before the failing call. Without a recorder a failed assertion ends the
    // process, as the tests of First and Last on an empty array rely on.
    FailureRecorder failures;
    c.InsertEmpty(u"K", false);
    // The text looked for is the asserted expression as written in the collection's source, so
    // rewording that assertion breaks this test. Case is ignored here too: K collides with k.
    EXPECT_TRUE(failures.Saw(u"hi->mKey != pKey"));
    EXPECT_EQ(Dump(c), "{k:1}");
}

// Existing values (a plain 5, the array [1,2], an array whose element 0 or 1 is an array) and a
// missing key, set at indexes -1 to 3; a and z stand around the key to show it keeps its place.
TEST(cCollection, SetCoversEveryIndexCase)
{
    enum eStart
    {
        Missing,
        Plain,
        Flat,
        InnerFirst,
        InnerSecond
    };
    struct sCase
    {
        eStart start;
        int index;
        const char* expected;
    };
    // An index past the end fills the gap with empty values: the plain 5 set at 2 becomes [5,-,9].
    // An element that is itself an array is entered at its element 0, so [[1,2],3] set at 0 gives
    // [[9,2],3] and not [9,3]. Index -1 replaces the entry whatever it holds.
    const sCase cases[] = {
        {Missing, -1, "{a:0,z:0,k:9}"},
        {Missing, 0, "{a:0,z:0,k:9}"},
        {Missing, 1, "{a:0,z:0,k:[-,9]}"},
        {Missing, 3, "{a:0,z:0,k:[-,-,-,9]}"},
        {Plain, -1, "{a:0,k:9,z:0}"},
        {Plain, 0, "{a:0,k:9,z:0}"},
        {Plain, 1, "{a:0,k:[5,9],z:0}"},
        {Plain, 2, "{a:0,k:[5,-,9],z:0}"},
        {Flat, -1, "{a:0,k:9,z:0}"},
        {Flat, 0, "{a:0,k:[9,2],z:0}"},
        {Flat, 1, "{a:0,k:[1,9],z:0}"},
        {Flat, 3, "{a:0,k:[1,2,-,9],z:0}"},
        {InnerFirst, 0, "{a:0,k:[[9,2],3],z:0}"},
        {InnerFirst, 1, "{a:0,k:[[1,2],9],z:0}"},
        {InnerFirst, -1, "{a:0,k:9,z:0}"},
        {InnerSecond, 1, "{a:0,k:[1,[9,3]],z:0}"},
        {InnerSecond, 2, "{a:0,k:[1,[2,3],9],z:0}"},
    };
    for (const sCase& test : cases)
    {
        cCollection c;
        c.Insert(u"a", 0, false);
        switch (test.start)
        {
        case Missing: break;
        case Plain: c.Insert(u"k", 5, false); break;
        case Flat: c.Insert(u"k", cVariant(Array({1, 2})), false); break;
        case InnerFirst: c.Insert(u"k", cVariant(Array({cVariant(Array({1, 2})), 3})), false); break;
        // The second insert appends the array [2,3] as one element behind the 1, giving [1,[2,3]];
        // its elements are not spliced in.
        case InnerSecond:
            c.Insert(u"k", 1, false);
            c.Insert(u"k", cVariant(Array({2, 3})), true);
            break;
        }
        // Inserted after k, so an entry that was removed and added again would show up behind z.
        // Only the Missing cases expect k there.
        c.Insert(u"z", 0, false);
        c.Set(u"k", 9, test.index);
        EXPECT_EQ(Dump(c), test.expected) << "start " << test.start << " index " << test.index;
    }
}

// The value handed in may be the entry that is about to become an array, or lie inside it.
TEST(cCollection, ValueTakenFromTheEntryItselfIsCopiedFirst)
{
    struct sCase
    {
        const char* name;
        std::function<void(cCollection&, const cVariant&)> change;
        const char* expected;
    };
    const sCase cases[] = {
        {"Set index 1", [](cCollection& c, const cVariant& v) { c.Set(u"k", v, 1); }, "{k:['v','v']}"},
        {"Set index 3", [](cCollection& c, const cVariant& v) { c.Set(u"k", v, 3); }, "{k:['v',-,-,'v']}"},
        {"Insert as array", [](cCollection& c, const cVariant& v) { c.Insert(u"k", v, true); }, "{k:['v','v']}"},
        {"SetByPath through it", [](cCollection& c, const cVariant& v) { c.SetByPath(u"k/x", v, -1); }, "{k:{x:'v'}}"},
    };
    for (const sCase& test : cases)
    {
        cCollection c;
        c.Insert(u"k", cVariant(cString(u"v"), false), false);
        const cVariant* value = nullptr;
        // Index -1 yields the entry itself, so value points into the collection that the next line
        // changes. The result is right only if the value is copied before the entry is rebuilt as
        // an array or sub-collection.
        ASSERT_TRUE(c.Find(u"k", value, -1));
        test.change(c, *value);
        EXPECT_EQ(Dump(c), test.expected) << test.name;
    }

    // An element of an array set into another element of it.
    cCollection c;
    c.Insert(u"k", cVariant(Array({1, 2})), false);
    const cVariant* element = nullptr;
    ASSERT_TRUE(c.Find(u"k", element, 1));
    // The source is element 1 and the target element 0 of the same array, so the value is read
    // from the storage being written; [1,2] must become [2,2].
    c.Set(u"k", *element, 0);
    EXPECT_EQ(Dump(c), "{k:[2,2]}");
}

// ---- Lookups --------------------------------------------------------------------------------

TEST(cCollection, FindPicksElementsOnlyOfArrays)
{
    cCollection c;
    c.Insert(u"plain", 5, false);
    c.Insert(u"array", cVariant(Array({1, 2})), false);
    struct sCase
    {
        const char16_t* key;
        int index;
        const char* expected;  // null: not found
    };
    // A plain value counts as its own element 0, so -1 and 0 both find 5 and index 1 finds
    // nothing. For an array -1 means the array as a whole and 0 its first element.
    const sCase cases[] = {
        {u"plain", -1, "5"}, {u"plain", 0, "5"},      {u"plain", 1, nullptr}, {u"plain", 2, nullptr},
        {u"array", -1, "[1,2]"}, {u"array", 0, "1"}, {u"array", 1, "2"},     {u"array", 2, nullptr},
        {u"missing", -1, nullptr}, {u"missing", 0, nullptr},
    };
    for (const sCase& test : cases)
    {
        const cVariant* out = nullptr;
        const bool found = c.Find(test.key, out, test.index);
        EXPECT_EQ(found, test.expected != nullptr) << Narrow(test.key) << " " << test.index;
        // EXPECT lets the test run on after a mismatch, so both sides are checked before out,
        // which may still be null, is read.
        if (found && test.expected)
        {
            EXPECT_EQ(Dump(*out), test.expected) << Narrow(test.key) << " " << test.index;
        }
    }
}

TEST(cCollection, SetByPathCreatesAndReplacesSubcollections)
{
    struct sCase
    {
        const char* name;
        std::function<void(cCollection&)> prepare;
        const char16_t* path;
        const char* expected;
    };
    const auto nothing = [](cCollection&) {};
    // A step that is no collection is deleted and inserted again, which moves it to the end:
    // {a:5,z:0} with a/b becomes {z:0,a:{b:1}}. An existing sub-collection stays where it is.
    // Separators are never merged, so a//b has an empty key in the middle and a lone / is two
    // empty keys.
    const sCase cases[] = {
        {"empty collection", nothing, u"a/b/c", "{a:{b:{c:1}}}"},
        {"single key", nothing, u"a", "{a:1}"},
        {"plain value in the way goes to the end",
         [](cCollection& c) {
             c.Insert(u"a", 5, false);
             c.Insert(u"z", 0, false);
         },
         u"a/b", "{z:0,a:{b:1}}"},
        {"existing sub-collection keeps its place and entries",
         [](cCollection& c) {
             c.InsertSubcollection(u"a", false)->Insert(u"x", 0, false);
             c.Insert(u"z", 0, false);
         },
         u"A/b", "{a:{x:0,b:1},z:0}"},
        {"array of sub-collections: element 0",
         [](cCollection& c) {
             c.InsertSubcollection(u"a", true)->Insert(u"x", 1, false);
             c.InsertSubcollection(u"a", true)->Insert(u"x", 2, false);
         },
         u"a/x", "{a:[{x:1},{x:2}]}"},
        {"array whose element 0 is not a collection is replaced",
         [](cCollection& c) {
             // Builds [5,{}]. Element 0 decides, and it is a plain 5, so the whole array is
             // replaced although a collection stands behind it.
             c.Insert(u"a", 5, false);
             c.InsertSubcollection(u"a", true);
         },
         u"a/x", "{a:{x:1}}"},
        {"empty array is replaced", [](cCollection& c) { c.Insert(u"a", cVariant(cVariantArray()), false); },
         u"a/x", "{a:{x:1}}"},
        {"empty path is the empty key", nothing, u"", "{:1}"},
        {"leading separator", nothing, u"/x", "{:{x:1}}"},
        {"double separator", nothing, u"a//b", "{a:{:{b:1}}}"},
        {"trailing separator", nothing, u"a/", "{a:{:1}}"},
        {"lone separator", nothing, u"/", "{:{:1}}"},
    };
    for (const sCase& test : cases)
    {
        cCollection c;
        test.prepare(c);
        c.SetByPath(test.path, 1, -1);
        EXPECT_EQ(Dump(c), test.expected) << test.name;
        // Writing and reading treat arrays differently. SetByPath enters element 0 by itself,
        // while FindByPath needs the index as a key, a/0/x, so for this case the path just written
        // cannot be looked up.
        if (std::string(test.name) != "array of sub-collections: element 0")
        {
            const cVariant* out = nullptr;
            ASSERT_TRUE(c.FindByPath(test.path, out, -1)) << test.name;
            EXPECT_EQ(Dump(*out), "1") << test.name;
        }
    }
}

// The path may be the very string that the walk replaces with a sub-collection.
TEST(cCollection, SetByPathOfAPathStoredOnTheWay)
{
    cCollection c;
    c.Insert(u"a", cVariant(cString(u"a/b"), false), false);
    // GetString returns a reference to the stored string and the first step replaces that entry.
    // The second key, b, has to be read from the path after the string's own entry has gone.
    c.SetByPath(c.GetString(u"a", cString()), 1, -1);
    EXPECT_EQ(Dump(c), "{a:{b:1}}");
}

TEST(cCollection, FindByPathWalksThroughArraysByElementIndex)
{
    cCollection c;
    c.InsertSubcollection(u"a", true)->Insert(u"x", 1, false);
    cCollection* second = c.InsertSubcollection(u"a", true);
    second->Insert(u"x", 2, false);
    second->Insert(u"list", cVariant(Array({10, 20})), false);
    second->InsertSubcollection(u"sub", false)->Insert(u"deep", 3, false);
    c.Insert(u"plain", 5, false);
    // An empty key inside an empty key. The path / splits into both and finds 6, while the empty
    // path is one empty key and finds the sub-collection {:6}.
    c.InsertSubcollection(u"", false)->Insert(u"", 6, false);

    struct sCase
    {
        const char16_t* path;
        int index;
        const char* expected;  // null: not found
    };
    const sCase cases[] = {
        {u"a/1/x", -1, "2"},
        {u"a/0/x", 0, "1"},
        {u"A/1/X", 0, "2"},
        {u"a/x", -1, nullptr},  // the array's keys are indexes
        {u"a/2/x", -1, nullptr},
        {u"a/1/list", -1, "[10,20]"},
        {u"a/1/list", 1, "20"},
        {u"a/1/list", 2, nullptr},
        {u"a/1/list/1", -1, "20"},
        {u"a/1/sub/deep", -1, "3"},
        {u"a/1", -1, "{x:2,list:[10,20],sub:{deep:3}}"},
        {u"a", 1, "{x:2,list:[10,20],sub:{deep:3}}"},
        {u"plain", 0, "5"},
        {u"plain", 1, nullptr},
        {u"plain/x", -1, nullptr},  // a plain value has nothing under it
        {u"missing/x", -1, nullptr},
        {u"/", -1, "6"},
        {u"", -1, "{:6}"},
    };
    for (const sCase& test : cases)
    {
        const cVariant* out = nullptr;
        const bool found = c.FindByPath(test.path, out, test.index);
        EXPECT_EQ(found, test.expected != nullptr) << Narrow(test.path) << " " << test.index;
        if (found && test.expected)
        {
            EXPECT_EQ(Dump(*out), test.expected) << Narrow(test.path) << " " << test.index;
        }
    }

    // Counts elements for an array, 1 for any other value that exists and 0 for a path that leads
    // nowhere, as the next three lines show.
    EXPECT_EQ(c.GetArrayCountByPath(u"a"), 2);
    EXPECT_EQ(c.GetArrayCountByPath(u"a/1/list"), 2);
    EXPECT_EQ(c.GetArrayCountByPath(u"a/1/x"), 1);
    EXPECT_EQ(c.GetArrayCountByPath(u"a/9/x"), 0);
    EXPECT_EQ(c.FindSubcollectionByPath(u"a"), c.FindSubcollection(u"a"));
    EXPECT_EQ(c.FindSubcollectionByPath(u"a/1"), second);
    EXPECT_EQ(Dump(c.FindSubcollectionByPath(u"a/1/sub")), "{deep:3}");
    EXPECT_EQ(c.FindSubcollectionByPath(u"a/1/x"), nullptr);
    EXPECT_EQ(c.FindSubcollectionByPath(u"nowhere"), nullptr);
}

TEST(cCollection, FindSubcollectionTakesElementZeroOfAnArray)
{
    cCollection c;
    cCollection* sub = c.InsertSubcollection(u"sub", false);
    c.Insert(u"plain", 1, false);
    c.Insert(u"empty", cVariant(cVariantArray()), false);
    // Gives [1,{}], where element 0 is plain, so the lookup fails; the entry named first is [{},2]
    // and succeeds. Only element 0 is looked at.
    c.Insert(u"second", 1, false);
    c.InsertSubcollection(u"second", true);
    cCollection* first = c.InsertSubcollection(u"first", false);
    c.Insert(u"first", 2, true);

    EXPECT_EQ(c.FindSubcollection(u"sub"), sub);
    EXPECT_EQ(c.FindSubcollection(u"first"), first);
    for (const char16_t* key : {u"plain", u"empty", u"second", u"missing"})
        EXPECT_EQ(c.FindSubcollection(key), nullptr) << Narrow(key);
}

// No conversion: each getter gives the value only for its own kind (or an array whose element
// 0 has it), and the default for every other key.
TEST(cCollection, TypedGettersReturnOnlyTheirOwnKind)
{
    cCollection c;
    const cTransformation moved(cVector3(4, 5, 6), cRotation(0, 0, 0), cVector3(1, 1, 1));
    const cColor4 colour(0.25f, 0.5f, 0.75f, 1.0f);
    c.Insert(u"bool", true, false);
    c.Insert(u"int", 7, false);
    c.Insert(u"float", 1.5f, false);
    c.Insert(u"double", 2.5, false);
    c.Insert(u"vector", cVariant(cVector3(1, 2, 3)), false);
    c.Insert(u"transform", cVariant(moved), false);
    c.Insert(u"colour", cVariant(colour), false);
    c.Insert(u"string", cVariant(cString(u"text"), false), false);
    // Mixed on purpose: the getters judge element 0 alone, so GetInteger returns 8 whatever
    // follows, and GetString falls back although a string stands at index 1.
    c.Insert(u"intArray", cVariant(Array({8, cVariant(cString(u"x"), false)})), false);
    c.Insert(u"emptyArray", cVariant(cVariantArray()), false);
    c.Insert(u"vectorArray", cVariant(Array({cVariant(cVector2(5, 6)), 1})), false);
    // A string that looks like a number: GetInteger must still return its default.
    c.Insert(u"digits", cVariant(cString(u"12"), false), false);
    c.InsertEmpty(u"none", false);
    c.InsertSubcollection(u"sub", false);
    const std::vector<std::string> keys = {"bool",   "int",      "float",      "double", "vector",
                                           "transform", "colour", "string",     "intArray",
                                           "emptyArray", "vectorArray", "digits", "none",      "sub",    "missing"};

    auto vec = [](const cVector4& v) { return Number(v.x) + "," + Number(v.y) + "," + Number(v.z) + "," + Number(v.w); };
    struct sGetter
    {
        const char* name;
        std::function<std::string(const cCollection&, const cString&)> get;
        std::string fallback;
        std::vector<std::pair<std::string, std::string>> hits;
    };
    // Declared before the table because the GetString lambda captures it by reference; the address
    // checks at the end of the test need this same object.
    const cString fallbackText(u"fallback");
    // hits names the keys for which a getter gives something other than its default. Vectors are
    // fitted to the size asked for: <1,2,3> read as two values is 1,2, and <5,6> read as four is
    // 5,6,0,0. The transformation and colour getters are compared by one component whose value
    // differs from that of their default.
    const sGetter getters[] = {
        {"GetBool", [](const cCollection& c, const cString& k) { return std::string(c.GetBool(k, false) ? "true" : "false"); },
         "false", {{"bool", "true"}}},
        {"GetInteger", [](const cCollection& c, const cString& k) { return std::to_string(c.GetInteger(k, -1)); }, "-1",
         {{"int", "7"}, {"intArray", "8"}}},
        {"GetFloat", [](const cCollection& c, const cString& k) { return Number(c.GetFloat(k, -1)); }, "-1",
         {{"float", "1.5"}}},
        {"GetDouble", [](const cCollection& c, const cString& k) { return Number(c.GetDouble(k, -1)); }, "-1",
         {{"double", "2.5"}}},
        {"GetVector2",
         [](const cCollection& c, const cString& k) {
             const cVector2 v = c.GetVector2(k, cVector2(-1, -1));
             return Number(v.x) + "," + Number(v.y);
         },
         "-1,-1", {{"vector", "1,2"}, {"vectorArray", "5,6"}}},
        {"GetVector3",
         [](const cCollection& c, const cString& k) {
             const cVector3 v = c.GetVector3(k, cVector3(-1, -1, -1));
             return Number(v.x) + "," + Number(v.y) + "," + Number(v.z);
         },
         "-1,-1,-1", {{"vector", "1,2,3"}, {"vectorArray", "5,6,0"}}},
        {"GetVector4", [&](const cCollection& c, const cString& k) { return vec(c.GetVector4(k, cVector4(-1, -1, -1, -1))); },
         "-1,-1,-1,-1", {{"vector", "1,2,3,0"}, {"vectorArray", "5,6,0,0"}}},
        {"GetTransformation",
         [](const cCollection& c, const cString& k) {
             return Number(c.GetTransformation(k, cTransformation::Identity).Translation().x);
         },
         "0", {{"transform", "4"}}},
        {"GetColor", [](const cCollection& c, const cString& k) { return Number(c.GetColor(k, cColor4::RED).b); }, "0",
         {{"colour", "0.75"}}},
        {"GetString", [&](const cCollection& c, const cString& k) { return Narrow(c.GetString(k, fallbackText)); },
         "fallback", {{"string", "text"}, {"digits", "12"}}},
        {"GetVector",
         [](const cCollection& c, const cString& k) {
             std::string out;
             const tArray<float>& floats = c.GetVector(k);
             for (int i = 0; i < floats.Count(); ++i)
                 out += (i ? "," : "") + Number(floats[i]);
             return out;
         },
         "", {{"vector", "1,2,3"}, {"vectorArray", "5,6"}}},
    };
    for (const sGetter& getter : getters)
    {
        for (const std::string& key : keys)
        {
            // Starts from the default and is overwritten when the key is among the hits, so each
            // getter is tried on all the keys and an unlisted pair must give the default.
            std::string expected = getter.fallback;
            for (const auto& hit : getter.hits)
                if (hit.first == key)
                    expected = hit.second;
            EXPECT_EQ(getter.get(c, Wide(key)), expected) << getter.name << "(" << key << ")";
        }
    }

    // References: to the stored string, or to the default itself.
    const cVariant* stored = nullptr;
    ASSERT_TRUE(c.Find(u"string", stored, 0));
    // Addresses are compared, not texts: a returned copy would have equal contents but fail here.
    EXPECT_EQ(&c.GetString(u"string", fallbackText), &stored->AsString());
    EXPECT_EQ(&c.GetString(u"int", fallbackText), &fallbackText);
    EXPECT_EQ(&c.GetColor(u"missing", colour), &colour);
    // Without a default to hand back, a missing key and a key of another type both give one shared
    // empty vector.
    EXPECT_EQ(&c.GetVector(u"missing"), &c.GetVector(u"int"));
}

TEST(cCollection, GetArrayGivesOnlyAnInnerArray)
{
    cCollection c;
    c.Insert(u"plain", 5, false);
    c.Insert(u"empty", cVariant(cVariantArray()), false);
    // Element 0 is the integer 1, not an array, so GetArray treats this as a miss; it does not
    // return the outer array. The late entry, [1,[2]], misses as well because its inner array
    // stands at index 1.
    c.Insert(u"flat", cVariant(Array({1, 2})), false);
    c.Insert(u"nested", cVariant(Array({cVariant(Array({1, 2})), 3})), false);
    c.Insert(u"late", 1, false);
    c.Insert(u"late", cVariant(Array({2})), true);

    EXPECT_EQ(Dump(cVariant(c.GetArray(u"nested"))), "[1,2]");
    // Kept as a reference so that the loop can check by address that a miss of any sort gives this
    // same array.
    const cVariantArray& shared = c.GetArray(u"missing");
    EXPECT_EQ(shared.Count(), 0);
    for (const char16_t* key : {u"plain", u"empty", u"flat", u"late"})
        EXPECT_EQ(&c.GetArray(key), &shared) << Narrow(key);
}

// Assigning shares a collection; the shared empty array must not be shared that way, or a write
// through the array would change what every later miss returns.
TEST(cCollection, TheEmptyArrayOfAMissCannotBeWrittenThroughAnAssignedArray)
{
    cCollection c;
    cVariantArray grabbed;
    grabbed = c.GetArray(u"missing");
    grabbed.Append(cVariant(1));
    // Index 3 in an array of one: elements 1 and 2 are filled with nothing first, hence [1,-,-,2].
    grabbed.Set(3, cVariant(2));
    EXPECT_EQ(Dump(cVariant(grabbed)), "[1,-,-,2]");
    EXPECT_EQ(c.GetArray(u"missing").Count(), 0);
    EXPECT_EQ(c.GetArray(u"other").Count(), 0);
    EXPECT_EQ(cVariantArray::Empty().Count(), 0);

    // A second array assigned from the first shares the first's own collection, as usual.
    cVariantArray again;
    again = grabbed;
    // Removes the 2 from the collection that both arrays hold, so grabbed drops to three elements
    // as well.
    again.RemoveLast();
    EXPECT_EQ(grabbed.Count(), 3);
    EXPECT_EQ(grabbed.Collection()->RefCount(), 2);

    // Taking the empty array again lets go of the shared collection.
    again = cVariantArray::Empty();
    EXPECT_EQ(grabbed.Collection()->RefCount(), 1);
    again.Append(cVariant(5));
    EXPECT_EQ(again.Count(), 1);
    EXPECT_EQ(grabbed.Count(), 3);
    EXPECT_EQ(cVariantArray::Empty().Count(), 0);

    // An inner array handed out by GetArray is the stored one and stays shared by assignment.
    c.Insert(u"nested", cVariant(Array({cVariant(Array({1})), 2})), false);
    cVariantArray inner;
    inner = c.GetArray(u"nested");
    // The assigned array shares the stored inner collection, so the append shows in c without
    // anything being set back.
    inner.Append(cVariant(9));
    EXPECT_EQ(Dump(c), "{nested:[[1,9],2]}");
}

TEST(cCollection, RemoveLastDescendsIntoArraysOfTwoOrMore)
{
    struct sCase
    {
        const char* name;
        std::function<void(cCollection&)> prepare;
        const char* expected;
    };
    // As long as the newest value is an array of at least two, the removal goes into it and looks
    // again at its newest. [1,[2,3]] loses the 3, while in [1,[2]] the inner array has one element
    // and goes whole, leaving [1]. An array is thus not left empty.
    const sCase cases[] = {
        {"empty", [](cCollection&) {}, "{}"},
        {"plain newest", [](cCollection& c) { c.Insert(u"a", 1, false); c.Insert(u"b", 2, false); }, "{a:1}"},
        {"array of three", [](cCollection& c) { c.Insert(u"a", 1, false); c.Insert(u"b", cVariant(Array({1, 2, 3})), false); },
         "{a:1,b:[1,2]}"},
        {"array of one goes whole", [](cCollection& c) { c.Insert(u"a", 1, false); c.Insert(u"b", cVariant(Array({7})), false); },
         "{a:1}"},
        {"nested arrays", [](cCollection& c) { c.Insert(u"b", cVariant(Array({1, cVariant(Array({2, 3}))})), false); },
         "{b:[1,[2]]}"},
        {"inner array of one goes whole", [](cCollection& c) { c.Insert(u"b", cVariant(Array({1, cVariant(Array({2}))})), false); },
         "{b:[1]}"},
        {"only the newest entry counts", [](cCollection& c) { c.Insert(u"b", cVariant(Array({1, 2})), false); c.Insert(u"a", 1, false); },
         "{b:[1,2]}"},
    };
    for (const sCase& test : cases)
    {
        cCollection c;
        test.prepare(c);
        c.RemoveLast(false);
        EXPECT_EQ(Dump(c), test.expected) << test.name;
    }
}

TEST(cCollection, GetUniqueKeyNumbersTheBase)
{
    struct sCase
    {
        std::vector<const char16_t*> keys;
        const char16_t* base;
        bool appendToLast;
        const char* expected;
    };
    // The base comes back unchanged if it is free. Otherwise the numbers from 1 upward are tried:
    // with Item and Item2 taken the answer is Item1. With appendToLast the base is also returned
    // when it is the newest key, so that the caller can extend it; Item followed by x still gives
    // Item1. Case is ignored in both checks, but the result is spelt as the base was.
    const sCase cases[] = {
        {{}, u"Item", false, "Item"},
        {{}, u"Item", true, "Item"},
        {{u"x"}, u"Item", false, "Item"},
        {{u"Item", u"Item1"}, u"Item", false, "Item2"},
        {{u"Item", u"Item2"}, u"Item", false, "Item1"},
        {{u"ITEM", u"item1"}, u"Item", false, "Item2"},
        {{u"Item"}, u"Item", true, "Item"},
        {{u"x", u"item"}, u"Item", true, "Item"},
        {{u"Item", u"x"}, u"Item", true, "Item1"},
        {{u"", u"1"}, u"", false, "2"},
        {{u"a", u"a1", u"a2", u"a3", u"a4", u"a5", u"a6", u"a7", u"a8", u"a9"}, u"a", false, "a10"},
    };
    for (const sCase& test : cases)
    {
        cCollection c;
        for (const char16_t* key : test.keys)
            c.Insert(key, 0, false);
        EXPECT_EQ(Narrow(c.GetUniqueKey(test.base, test.appendToLast)), test.expected)
            << Narrow(test.base) << " after " << test.keys.size() << " keys";
    }
}

// ---- Clone and Merge ------------------------------------------------------------------------

namespace
{

// {plain:1,sub:{x:1},list:[{y:2},3]} held by one reference.
struct sCloneSource
{
    // The members' initialisers have run by now, so mRoot exists. A new collection has a count of
    // zero, and the AddRef gives the fixture the reference that its destructor releases.
    sCloneSource()
    {
        mRoot->AddRef();
        mRoot->Insert(u"plain", 1, false);
        mSub = mRoot->InsertSubcollection(u"sub", false);
        mSub->Insert(u"x", 1, false);
        // Inserted plain at first; the 3 inserted as array on the next line turns the entry into
        // [{y:2},3], with this collection as element 0.
        mRoot->InsertSubcollection(u"list", false)->Insert(u"y", 2, false);
        mRoot->Insert(u"list", 3, true);
        mListInner = mRoot->FindSubcollection(u"list");
    }
    ~sCloneSource() { mRoot->Release(); }
    // A copy would hold the same mRoot without a reference of its own, and both destructors would
    // release it.
    sCloneSource(const sCloneSource&) = delete;
    sCloneSource& operator=(const sCloneSource&) = delete;

    // The index is a path key here, so list/0 is the collection inside the array. It works on a
    // clone and a merge target as well as on the source.
    static cCollection* InnerOf(const cCollection* c) { return c->FindSubcollectionByPath(u"list/0"); }

    cCollection* mRoot = new cCollection();
    cCollection* mSub = nullptr;
    cCollection* mListInner = nullptr;
};

}  // namespace

TEST(cCollection, CloneShallowSharesSubcollectionsButNotArrays)
{
    const sCloneSource s;
    ASSERT_EQ(Dump(s.mRoot), "{plain:1,sub:{x:1},list:[{y:2},3]}");
    ASSERT_EQ(s.mSub->RefCount(), 1);
    cCollection* clone = s.mRoot->Clone(false);
    EXPECT_EQ(clone->RefCount(), 0);
    EXPECT_EQ(Dump(clone), Dump(s.mRoot));
    // The same pointer and a count of 2: the shallow clone refers to the source's sub-collection,
    // so a change through either is seen in both.
    EXPECT_EQ(clone->FindSubcollection(u"sub"), s.mSub);
    EXPECT_EQ(s.mSub->RefCount(), 2);
    // Arrays are cloned deeply, collections inside them too.
    EXPECT_NE(s.InnerOf(clone), s.mListInner);
    EXPECT_EQ(s.mListInner->RefCount(), 1);
    EXPECT_EQ(s.InnerOf(clone)->RefCount(), 1);

    // Clone returns a collection with a count of zero. Taking one reference and releasing it
    // destroys the clone, which gives up its share of mSub and brings that count back to 1.
    clone->AddRef();
    clone->Release();
    EXPECT_EQ(s.mSub->RefCount(), 1);
}

TEST(cCollection, CloneDeepSharesNothing)
{
    const sCloneSource s;
    cCollection* clone = s.mRoot->Clone(true);
    clone->AddRef();
    EXPECT_EQ(Dump(clone), Dump(s.mRoot));
    cCollection* sub = clone->FindSubcollection(u"sub");
    EXPECT_NE(sub, s.mSub);
    EXPECT_EQ(sub->RefCount(), 1);
    EXPECT_EQ(s.mSub->RefCount(), 1);
    EXPECT_NE(s.InnerOf(clone), s.mListInner);

    // Written into the clone's sub-collection; the source's must still read {x:1}.
    sub->Insert(u"changed", 1, false);
    EXPECT_EQ(Dump(s.mSub), "{x:1}");
    clone->Release();
}

TEST(cCollection, MergeMovesMergedKeysBehindTheUntouchedOnes)
{
    cCollection c;
    c.Insert(u"a", 1, false);
    c.Insert(u"b", 2, false);
    c.Insert(u"c", 3, false);
    cCollection other;
    other.Insert(u"B", 20, false);
    other.Insert(u"d", cVariant(Array({4, 5})), false);
    // A key found in both is removed and inserted again, so b leaves its place and returns at the
    // end with the other's spelling B. Keys found only in c keep their order.
    c.Merge(&other, false);
    EXPECT_EQ(Dump(c), "{a:1,c:3,B:20,d:[4,5]}");
    EXPECT_EQ(Dump(other), "{B:20,d:[4,5]}");
    c.Merge(nullptr, true);
    EXPECT_EQ(Dump(c), "{a:1,c:3,B:20,d:[4,5]}");
}

TEST(cCollection, MergeSharesSubcollectionsUnlessDeep)
{
    const sCloneSource s;
    cCollection shallow;
    shallow.Merge(s.mRoot, false);
    EXPECT_EQ(Dump(shallow), Dump(s.mRoot));
    EXPECT_EQ(shallow.FindSubcollection(u"sub"), s.mSub);
    EXPECT_EQ(s.mSub->RefCount(), 2);
    EXPECT_NE(s.InnerOf(&shallow), s.mListInner);

    cCollection deep;
    deep.Merge(s.mRoot, true);
    EXPECT_EQ(Dump(deep), Dump(s.mRoot));
    EXPECT_NE(deep.FindSubcollection(u"sub"), s.mSub);
    // Still 2, because the shallow target above is alive and holds one reference; the deep merge
    // has added none.
    EXPECT_EQ(s.mSub->RefCount(), 2);
    EXPECT_EQ(s.mRoot->RefCount(), 1);
}

TEST(cCollection, MergeWithItselfChangesNothing)
{
    const sCloneSource s;
    const std::string before = Dump(s.mRoot);
    for (bool deep : {false, true})
    {
        s.mRoot->Merge(s.mRoot, deep);
        EXPECT_EQ(Dump(s.mRoot), before) << deep;
        // Back at 1 after each round: the merge neither leaves an extra reference behind nor drops
        // the one the entry holds.
        EXPECT_EQ(s.mSub->RefCount(), 1);
    }
}

// The other collection hangs only under an entry of this one that the merge replaces: it must
// live until the merge has read all of it.
TEST(cCollection, MergeKeepsTheOtherCollectionAliveForTheCall)
{
    cCollection c;
    cCollection* other = c.InsertSubcollection(u"k", false);
    c.Insert(u"z", 1, false);
    other->Insert(u"k", 5, false);
    other->Insert(u"m", 6, false);
    ASSERT_EQ(other->RefCount(), 1);

    cReleaseWatch watch(&c);
    watch.Watch(other);
    // other holds a k of its own, so the merge replaces the entry that is its last holder before m
    // has been read. The expected m:6 appears only if other outlives that replacement.
    c.Merge(other, false);
    EXPECT_EQ(Dump(c), "{z:1,k:5,m:6}");
    // Released once, at the end, when nothing holds it any more.
    EXPECT_EQ(watch.mCount, 1);
    // Taken at the moment of release: c already holds everything, which shows that other went
    // after the last entry was copied and not midway.
    EXPECT_EQ(watch.mSeen, "{z:1,k:5,m:6}");
}

TEST(cCollection, MergeLeavesTheOtherCollectionsCountAsItWas)
{
    cCollection c;
    cCollection* held = new cCollection();
    // The variant takes the one reference to held and releases it at the end of the test.
    cVariant holder(held);
    held->Insert(u"a", 1, false);
    c.Merge(held, true);
    EXPECT_EQ(held->RefCount(), 1);

    // A collection nobody references yet is not deleted by being merged.
    cCollection* fresh = held->Clone(true);
    cReleaseWatch watch;
    watch.Watch(fresh);
    c.Merge(fresh, false);
    EXPECT_EQ(watch.mCount, 0);
    EXPECT_EQ(fresh->RefCount(), 0);
    EXPECT_EQ(Dump(fresh), "{a:1}");
    // Nobody holds a reference, so there is none to release and the object is deleted directly.
    // The watch is still in scope when that happens.
    delete fresh;
}

// ---- Against a model ------------------------------------------------------------------------

namespace
{

// The collection as plain values: a collection or an array is an ordered list of entries (the
// array's keys are its indexes), compared without regard to case.
struct sModel
{
    enum eKind
    {
        None,
        Int,
        Arr,
        Col
    } kind = None;
    int value = 0;
    // Used by Arr and Col alike, which lets FindIn and SetIn work on both. For Arr the key of an
    // entry must equal its position.
    std::vector<std::pair<std::string, sModel>> items;

    static sModel Integer(int v)
    {
        sModel m;
        m.kind = Int;
        m.value = v;
        return m;
    }
    static sModel Of(eKind k)
    {
        sModel m;
        m.kind = k;
        return m;
    }
};

// Lower-cases byte by byte, enough for the ASCII keys of the pool. The casts matter because
// std::tolower is undefined for a negative char.
bool SameKey(const std::string& a, const std::string& b)
{
    if (a.size() != b.size())
        return false;
    for (size_t i = 0; i < a.size(); ++i)
        if (std::tolower(static_cast<unsigned char>(a[i])) != std::tolower(static_cast<unsigned char>(b[i])))
            return false;
    return true;
}

// Returns a pointer into the vector, or null when the key is absent. Adding or removing entries
// may move the items, so the pointer must be used before that.
sModel* FindIn(sModel& m, const std::string& key)
{
    for (auto& item : m.items)
        if (SameKey(item.first, key))
            return &item.second;
    return nullptr;
}

// The cast is there to share one search; the version called changes nothing in the model.
const sModel* FindIn(const sModel& m, const std::string& key) { return FindIn(const_cast<sModel&>(m), key); }

void RemoveIn(sModel& m, const std::string& key)
{
    for (auto it = m.items.begin(); it != m.items.end(); ++it)
        if (SameKey(it->first, key))
        {
            // Erasing invalidates the iterator, so the loop is left at once. A list holds a key at
            // most once, so nothing further is to be found.
            m.items.erase(it);
            return;
        }
}

sModel& Append(sModel& array)
{
    // The key is the size before the new entry is added, which keeps keys and positions equal: the
    // third element gets 2.
    array.items.emplace_back(std::to_string(array.items.size()), sModel());
    return array.items.back().second;
}

void ToArray(sModel& m)
{
    // Copied first, because the next line overwrites m. A plain 5 becomes [5].
    sModel old = m;
    m = sModel::Of(sModel::Arr);
    Append(m) = old;
}

// SetIn and ArraySet call each other, since an element of an array may be an array again.
void SetIn(sModel& col, const std::string& key, const sModel& v, int index);

void ArraySet(sModel& array, int index, const sModel& v)
{
    // Runs until the index itself exists, so the call below always finds the key. For [1] and
    // index 3 it adds three empty elements and the value then replaces the last: [1,-,-,9].
    while (int(array.items.size()) <= index)
        Append(array);
    // Index 0 is what makes an inner array be entered: a plain element is replaced, while for an
    // array element SetIn comes back here with that array. [[1,2],3] set at 0 so becomes
    // [[9,2],3].
    SetIn(array, std::to_string(index), v, 0);
}

void SetIn(sModel& col, const std::string& key, const sModel& v, int index)
{
    sModel* found = FindIn(col, key);
    if (!found)
    {
        // A missing key with index -1 or 0 stores the plain value and makes no array of one. From
        // index 1 on it starts as an empty array that ArraySet fills up.
        col.items.emplace_back(key, index < 1 ? v : sModel::Of(sModel::Arr));
        if (index >= 1)
            ArraySet(col.items.back().second, index, v);
        return;
    }
    // Two ways to replace the entry whole: a negative index, whatever is there, or index 0 on a
    // value that is no array. The remaining cases go on to ArraySet, if need be after wrapping the
    // old value as element 0.
    if (index < 0 || (index == 0 && found->kind != sModel::Arr))
    {
        *found = v;
        return;
    }
    if (found->kind != sModel::Arr)
        ToArray(*found);
    ArraySet(*found, index, v);
}

// Returns the new slot for the caller to fill, the way InsertEmpty does. It must be assigned
// before the list changes again.
sModel& InsertEmptyIn(sModel& col, const std::string& key, bool asArray)
{
    if (asArray)
        if (sModel* found = FindIn(col, key))
        {
            if (found->kind != sModel::Arr)
                ToArray(*found);
            return Append(*found);
        }
    // Adds without looking for the key when asArray is false, so the caller must know that it is
    // absent; otherwise the model would hold it twice.
    col.items.emplace_back(key, sModel());
    return col.items.back().second;
}

std::vector<std::string> SplitPath(const std::string& path)
{
    // Starts with one empty key, so the result has at least one and back() can be used on it. The
    // empty path gives one empty key, a//b gives a, an empty key and b, and a/ ends with an empty
    // key.
    std::vector<std::string> keys(1);
    for (char ch : path)
        if (ch == '/')
            keys.emplace_back();
        else
            keys.back() += ch;
    return keys;
}

void SetByPathIn(sModel& root, const std::string& path, const sModel& v, int index)
{
    const std::vector<std::string> keys = SplitPath(path);
    sModel* current = &root;
    for (size_t i = 0; i + 1 < keys.size(); ++i)
    {
        sModel* found = FindIn(*current, keys[i]);
        // Writing enters element 0 of an array by itself. An empty array has none, stays what it
        // is and is replaced below.
        if (found && found->kind == sModel::Arr && !found->items.empty())
            found = &found->items.front().second;
        if (!found || found->kind != sModel::Col)
        {
            // Removes the entry under the key, not the element looked at: for a holding [5,{}] and
            // the path a/x the whole array goes, and a new collection is put at the end.
            RemoveIn(*current, keys[i]);
            current->items.emplace_back(keys[i], sModel::Of(sModel::Col));
            found = &current->items.back().second;
        }
        current = found;
    }
    // The index applies to the last key alone; the steps before it have just been made into
    // collections.
    SetIn(*current, keys.back(), v, index);
}

// Applies the index to a value already found. An array gives itself for -1 and otherwise the
// element with that key, or false past its end. Any other value answers to -1 and 0 and has
// nothing at 1 or above.
bool JudgeIn(const sModel& value, int index, const sModel*& out)
{
    if (value.kind == sModel::Arr)
    {
        if (index < 0)
        {
            out = &value;
            return true;
        }
        out = FindIn(value, std::to_string(index));
        return out != nullptr;
    }
    if (index > 0)
        return false;
    out = &value;
    return true;
}

bool FindByPathIn(const sModel& root, const std::string& path, int index, const sModel*& out)
{
    const std::vector<std::string> keys = SplitPath(path);
    const sModel* current = &root;
    for (size_t i = 0; i + 1 < keys.size(); ++i)
    {
        current = FindIn(*current, keys[i]);
        // Arrays may be walked through here because their entries are keyed by index, so a/1/x
        // works and a/x on an array fails at x. This differs from SetByPathIn, which picks element
        // 0 unasked.
        if (!current || (current->kind != sModel::Arr && current->kind != sModel::Col))
            return false;
    }
    const sModel* found = FindIn(*current, keys.back());
    return found && JudgeIn(*found, index, out);
}

void RemoveLastIn(sModel& root)
{
    sModel* current = &root;
    while (!current->items.empty())
    {
        sModel& newest = current->items.back().second;
        // Fewer than two elements stops the descent, so an array of one is removed as a whole with
        // its key.
        if (newest.kind != sModel::Arr || newest.items.size() < 2)
            break;
        current = &newest;
    }
    if (!current->items.empty())
        current->items.pop_back();
}

int CountIn(const sModel& value) { return value.kind == sModel::Arr ? int(value.items.size()) : 1; }

std::string DumpModel(const sModel& m)
{
    switch (m.kind)
    {
    case sModel::None: return "-";
    case sModel::Int: return std::to_string(m.value);
    case sModel::Arr:
    {
        std::string out = "[";
        // Array keys are left out. Dump marks a key that differs from its position with !, so a
        // wrongly keyed element in the real array makes the two texts differ.
        for (size_t i = 0; i < m.items.size(); ++i)
            out += (i ? "," : "") + DumpModel(m.items[i].second);
        return out + "]";
    }
    case sModel::Col:
    {
        std::string out = "{";
        for (size_t i = 0; i < m.items.size(); ++i)
            out += (i ? "," : "") + m.items[i].first + ":" + DumpModel(m.items[i].second);
        return out + "}";
    }
    }
    return "?";
}

}  // namespace

// Random runs of every changing operation, compared with the model after each step; lookups
// compared on the way. The seed is printed and may be set with QUENSTREL_TEST_SEED.
TEST(cCollection, PathsAndArraysFollowAModel)
{
    const uint32_t seed = TestSupport::TestSeed();
    std::mt19937 random(seed);
    // Small, so that steps keep hitting the same entries. The pairs a/A and b/B test the ignored
    // case, the empty key gives paths with empty steps, and the digits can be collection keys as
    // well as array indexes.
    const std::vector<std::string> keyPool = {"a", "A", "b", "B", "c", "", "0", "1", "2"};
    // A plain remainder on the generator's output, whose sequence the standard fixes, so a seed
    // repeats the same run with another standard library. The results of the standard
    // distributions may differ between libraries.
    auto pick = [&](int n) { return int(random() % unsigned(n)); };
    auto key = [&] { return keyPool[size_t(pick(int(keyPool.size())))]; };
    auto path = [&] {
        std::string p = key();
        // Adds none, one or two keys, so a path has one to three.
        for (int n = pick(3); n > 0; --n)
            p += "/" + key();
        return p;
    };

    for (int run = 0; run < 20; ++run)
    {
        cCollection c;
        sModel model = sModel::Of(sModel::Col);
        std::vector<std::string> log;
        for (int step = 0; step < 300; ++step)
        {
            // Eleven equally likely numbers: inserts and path writes have two each, the other
            // changes one each, and 8 to 10 fall to the lookups in the default case.
            const int op = pick(11);
            // From -1 to 3, which covers the whole entry, the first element and gaps past the end
            // of a short array.
            const int index = pick(5) - 1;
            const int value = pick(100);
            const std::string k = key();
            const std::string p = path();
            std::string what;
            switch (op)
            {
            case 0:
            case 1:
            {
                // A key that is already present forces asArray, since inserting it without is an
                // assertion failure in the collection and would give the model a duplicate.
                const bool asArray = pick(2) == 0 || FindIn(model, k);
                what = "Insert " + k + " " + std::to_string(value) + (asArray ? " asArray" : "");
                c.Insert(Wide(k), value, asArray);
                InsertEmptyIn(model, k, asArray) = sModel::Integer(value);
                break;
            }
            case 2:
            {
                const bool asArray = pick(2) == 0 || FindIn(model, k);
                what = "InsertSubcollection " + k + (asArray ? " asArray" : "");
                // The new sub-collection is empty, so v can be inserted plainly. The model builds
                // its counterpart first and then assigns it to the slot.
                c.InsertSubcollection(Wide(k), asArray)->Insert(u"v", value, false);
                sModel sub = sModel::Of(sModel::Col);
                sub.items.emplace_back("v", sModel::Integer(value));
                InsertEmptyIn(model, k, asArray) = sub;
                break;
            }
            case 3:
                what = "Set " + k + " " + std::to_string(value) + " @" + std::to_string(index);
                c.Set(Wide(k), value, index);
                SetIn(model, k, sModel::Integer(value), index);
                break;
            case 4:
            case 5:
                what = "SetByPath " + p + " " + std::to_string(value) + " @" + std::to_string(index);
                c.SetByPath(Wide(p), value, index);
                SetByPathIn(model, p, sModel::Integer(value), index);
                break;
            case 6:
                what = "Delete " + k;
                c.Delete(Wide(k));
                RemoveIn(model, k);
                break;
            case 7:
                what = "RemoveLast";
                // The flag is drawn at random and not given to the model: the remaining contents
                // must be the same for either value.
                c.RemoveLast(pick(2) == 0);
                RemoveLastIn(model);
                break;
            default:
            {
                what = "lookups " + p + " @" + std::to_string(index);
                const cVariant* out = nullptr;
                const sModel* expected = nullptr;
                const bool found = c.FindByPath(Wide(p), out, index);
                ASSERT_EQ(found, FindByPathIn(model, p, index, expected)) << "seed " << seed << " " << what;
                if (found)
                {
                    ASSERT_EQ(Dump(*out), DumpModel(*expected)) << "seed " << seed << " " << what;
                }
                // Index -1 makes the model return the array itself, whose elements are then
                // counted; a path that is not found counts 0.
                ASSERT_EQ(c.GetArrayCountByPath(Wide(p)), FindByPathIn(model, p, -1, expected) ? CountIn(*expected) : 0)
                    << "seed " << seed << " " << what;
                const sModel* first = nullptr;
                // Index 0 turns an array into its first element and leaves a plain value alone,
                // which is the rule by which a sub-collection is found at the end of a path.
                const bool isCollection = FindByPathIn(model, p, 0, first) && first->kind == sModel::Col;
                ASSERT_EQ(c.FindSubcollectionByPath(Wide(p)) != nullptr, isCollection) << "seed " << seed << " " << what;
                const sModel* plain = FindIn(model, k);
                ASSERT_EQ(c.GetArrayCount(Wide(k)), plain ? CountIn(*plain) : 0) << "seed " << seed << " " << what;
                // GetInteger looks at element 0 of an array, so the model steps down once. An
                // empty array has no such element and leads to the default.
                if (plain && plain->kind == sModel::Arr)
                    plain = plain->items.empty() ? nullptr : &plain->items.front().second;
                ASSERT_EQ(c.GetInteger(Wide(k), -1), plain && plain->kind == sModel::Int ? plain->value : -1)
                    << "seed " << seed << " " << what;
                break;
            }
            }
            log.push_back(what);
            // Compared after each step and over the whole contents, so a failure names the very
            // operation that caused it.
            ASSERT_EQ(Dump(c), DumpModel(model)) << "seed " << seed << " run " << run << " after " << what;
        }
        cCollection* clone = c.Clone(pick(2) == 0);
        // Both depths must give equal contents; they differ in what is shared, which the text does
        // not show.
        ASSERT_EQ(Dump(clone), DumpModel(model)) << "seed " << seed << " run " << run;
        // The clone has a count of zero, so it is deleted here and not released.
        delete clone;
    }
}

// ---- cVariantArray --------------------------------------------------------------------------

TEST(cVariantArray, IndexToKeyWritesTheIndexInDecimal)
{
    const std::pair<int, const char*> cases[] = {
        {0, "0"},       {7, "7"},       {10, "10"},       {99, "99"},
        {100, "100"},   {1023, "1023"}, {1024, "1024"},   {1025, "1025"},
        {40960, "40960"}, {123456789, "123456789"}, {1000000000, "1000000000"}, {INT_MAX, "2147483647"},
    };
    for (const auto& test : cases)
        EXPECT_EQ(Narrow(cVariantArray::IndexToKey(test.first)), test.second);

    FailureRecorder failures;
    cVariantArray::IndexToKey(-1);
    EXPECT_TRUE(failures.Saw(u"pIndex >= 0"));
}

// Elements past the shared keys get keys of their own: each element is its index's, found by it
// and keyed by it in order.
TEST(cVariantArray, ElementsPastTheSharedKeysAreKeyedByTheirIndex)
{
    cVariantArray array;
    constexpr int kCount = 3000;
    for (int i = 0; i < kCount; ++i)
        array.Append(cVariant(i));
    ASSERT_EQ(array.Count(), kCount);
    int index = 0;
    // Walks in stored order, which checks keys and order; the loop at the end looks elements up by
    // index and so checks that the keys can be found as well.
    for (const auto* item = array.Collection()->Items().FirstItem(); item; item = item->mOrdNext, ++index)
    {
        ASSERT_EQ(Narrow(item->mKey), std::to_string(index));
        ASSERT_EQ(item->mValue.AsInteger(), index);
    }
    EXPECT_EQ(index, kCount);
    for (const int i : {0, 1023, 1024, 1025, 2047, 2999})
        EXPECT_EQ(array[i].AsInteger(), i) << i;
}

TEST(cVariantArray, ElementsAreAppendedAndSetByIndex)
{
    cVariantArray array;
    EXPECT_EQ(array.Count(), 0);
    // On an empty array elements 0 and 1 are created with nothing in them before the 9 is stored.
    array.Set(2, cVariant(9));
    EXPECT_EQ(Dump(cVariant(array)), "[-,-,9]");
    array.Append() = cVariant(4);
    array.Append(cVariant(Array({5, 6})));
    array.Set(4, cVariant(7));  // into the inner array's element 0
    array.Set(0, cVariant(1));
    EXPECT_EQ(Dump(cVariant(array)), "[1,-,9,4,[7,6]]");
    EXPECT_EQ(array.Count(), 5);
    EXPECT_EQ(Dump(array.First()), "1");
    EXPECT_EQ(Dump(array.Last()), "[7,6]");
    EXPECT_EQ(Dump(array[2]), "9");
    EXPECT_EQ(Dump(array[4]), "[7,6]");

    array.RemoveLast();  // the inner array has two elements: its last goes
    EXPECT_EQ(Dump(cVariant(array)), "[1,-,9,4,[7]]");
    // The inner array is down to one element after the last call, so this one removes it whole and
    // the outer array drops to four.
    array.RemoveLast();
    EXPECT_EQ(Dump(cVariant(array)), "[1,-,9,4]");

    FailureRecorder failures;
    // An array has no place for a negative index, unlike the collection's Set, where -1 means the
    // whole entry. The elements must be untouched afterwards.
    array.Set(-1, cVariant(3));
    EXPECT_TRUE(failures.Saw(u"pIndex >= 0"));
    EXPECT_EQ(Dump(cVariant(array)), "[1,-,9,4]");
}

TEST(cVariantArray, MissingElementIsAnAssertionFailure)
{
    cVariantArray array = Array({1});
    FailureRecorder failures;
    // With the failure recorded the call still returns, and gives an empty value.
    EXPECT_EQ(array[1].Type(), vtNone);
    EXPECT_TRUE(failures.Saw(u"mCollection->Find(IndexToKey(pIndex), v, -1)"));
}

TEST(cVariantArray, FirstAndLastOfAnEmptyArrayAreAssertionFailures)
{
    const cVariantArray empty;
    // No recorder is set here, so the failure prints its expression and ends the process with code
    // 3. EXPECT_EXIT runs the statement in a child process, so the tests after it go on.
    EXPECT_EXIT(empty.First(), ::testing::ExitedWithCode(3), "Expression: mOrdFirst\n");
    EXPECT_EXIT(empty.Last(), ::testing::ExitedWithCode(3), "Expression: mOrdLast\n");
}

// Registered before the shared index keys are first made, so exit() runs it after the statics
// made since then are destroyed.
namespace
{
void UseAnArrayAtExit()
{
    cVariantArray array;
    array.Append(cVariant(7));
    array.Append(cVariant(9));
    // Dump compares each key with the element's position, so damaged shared keys would show as !
    // marks or wrong text and not match the expected [7,9].
    std::fprintf(stderr, "at exit: %s\n", Dump(cVariant(array)).c_str());
    std::fflush(stderr);
}
}  // namespace

// The element keys are shared by every array; an array used during static destruction (or by a
// thread still running at exit) must still find them.
TEST(cVariantArray, IsUsableDuringStaticDestruction)
{
    // A fresh process, so the keys are made after the handler is registered.
    GTEST_FLAG_SET(death_test_style, "threadsafe");
    // The order inside matters: the handler is registered first, and the array then makes the
    // shared keys, so exit() reaches the handler after them. The expected output is a regular
    // expression, hence the escaped brackets.
    EXPECT_EXIT(
        {
            std::atexit(UseAnArrayAtExit);
            cVariantArray array = Array({1, 2});
            std::fprintf(stderr, "before exit: %s\n", Dump(cVariant(array)).c_str());
            std::exit(0);
        },
        ::testing::ExitedWithCode(0), "before exit: \\[1,2\\]\nat exit: \\[7,9\\]\n");
}

TEST(cVariantArray, CopyingClonesAndAssigningShares)
{
    cCollection* sub = new cCollection();
    // A reference of the test's own, so that sub can be inspected whatever happens to the arrays.
    // The variant in source holds the second.
    sub->AddRef();
    cVariantArray source = Array({1, cVariant(sub)});
    EXPECT_EQ(sub->RefCount(), 2);

    // A copy clones deeply, the collections inside too.
    cVariantArray copy(source);
    copy.Append(cVariant(2));
    EXPECT_EQ(Dump(cVariant(source)), "[1,{}]");
    EXPECT_EQ(Dump(cVariant(copy)), "[1,{},2]");
    // Unchanged at 2: the copy has a sub-collection of its own and takes no reference to this one.
    EXPECT_EQ(sub->RefCount(), 2);
    EXPECT_NE(copy[1].AsCollection(), sub);

    // Assignment shares; the old collection is released.
    cVariantArray shared;
    const cCollection* before = copy.Collection();
    copy = source;
    EXPECT_EQ(copy.Collection(), source.Collection());
    EXPECT_NE(copy.Collection(), before);
    EXPECT_EQ(source.Collection()->RefCount(), 2);
    copy.Append(cVariant(3));
    EXPECT_EQ(Dump(cVariant(source)), "[1,{},3]");

    shared = copy;
    EXPECT_EQ(source.Collection()->RefCount(), 3);
    const auto& itself = shared;
    // Assigning an array to itself must leave the count at 3. Releasing the old collection before
    // taking the new one would be dangerous in the case where this array is its last holder.
    shared = itself;
    EXPECT_EQ(source.Collection()->RefCount(), 3);
    shared = cVariantArray();
    EXPECT_EQ(source.Collection()->RefCount(), 2);
    EXPECT_EQ(shared.Count(), 0);
    sub->Release();
}

// A document's entries, collections and value holders come from item pools; once the document
// is freed the pools give its blocks back instead of keeping them for the next one.
TEST(cCollection, AFreedDocumentLeavesItsPoolsWithoutItsBlocks)
{
    cItemPool* const pools[] = {cItemPool::ForSize(sizeof(cCollection::tItems::tItem)),
                                cItemPool::ForSize(sizeof(cCollection)), cItemPool::ForSize(sizeof(cString))};
    // The shared empty array lives on: made before the count.
    cVariantArray::Empty();
    int before[3];
    for (int i = 0; i < 3; ++i)
        before[i] = pools[i]->BlockCount();

    cCollection* document = new cCollection;
    document->AddRef();
    cVariant& value = document->InsertEmpty(u"records", false);
    value = cVariantArray::Empty();
    // Taken after the assignment, when the value is an array, and it refers to the one stored in
    // the document, so the loop fills the document directly. The document gets no further entries,
    // so the value stays where it is.
    cVariantArray& records = value.AsArray();
    for (int i = 0; i < 20000; ++i)
    {
        cCollection* record = new cCollection;
        // The variant takes the record's first reference at once, so the document owns it while it
        // is being filled.
        records.Append() = record;
        record->Insert(u"id", i, false);
        record->Insert(u"title", cVariant(cString(u"Scene ") + cVariantArray::IndexToKey(i), false), false);
        record->InsertSubcollection(u"meta", false)->Insert(u"key", i % 32, false);
    }
    // Makes sure that the document has outgrown the spare blocks. Without that the check after the
    // release would hold even if no block were given back.
    for (int i = 0; i < 3; ++i)
        EXPECT_GT(pools[i]->BlockCount(), before[i] + cItemPool::kSpareBlocks) << i;

    document->Release();
    // Up to kSpareBlocks more than before is allowed, as a pool may keep that many in reserve.
    for (int i = 0; i < 3; ++i)
        EXPECT_LE(pools[i]->BlockCount(), before[i] + cItemPool::kSpareBlocks) << i;
}

namespace
{

// The pools a tree's destruction gives back to: entries, collections, string and array holders.
struct sPoolCounts
{
    int mItems, mCollections, mStrings, mArrays;
    // The pools are chosen by object size, so the numbers include whatever else is drawn from the
    // same pools. Two calls can be compared only if nothing else has been taken from them or given
    // back in between.
    static sPoolCounts Now()
    {
        return {cItemPool::ForSize(sizeof(cCollection::tItems::tItem))->HandedOut(),
                cItemPool::ForSize(sizeof(cCollection))->HandedOut(), cItemPool::ForSize(sizeof(cString))->HandedOut(),
                cItemPool::ForSize(sizeof(cVariantArray))->HandedOut()};
    }
    bool operator==(const sPoolCounts& other) const
    {
        return mItems == other.mItems && mCollections == other.mCollections && mStrings == other.mStrings &&
               mArrays == other.mArrays;
    }
};

// Lets the test framework print both sets of counts when a comparison fails, which shows the kind
// of item that was lost.
std::ostream& operator<<(std::ostream& out, const sPoolCounts& counts)
{
    return out << "{items " << counts.mItems << ", collections " << counts.mCollections << ", strings " << counts.mStrings
               << ", arrays " << counts.mArrays << "}";
}

// A record as the readers build them: strings, a number, a sub-collection and an array.
void FillRecord(cCollection* pRecord, int pIndex)
{
    pRecord->Insert(u"title", cVariant(cString(u"Scene ") + cVariantArray::IndexToKey(pIndex), false), false);
    pRecord->Insert(u"key", pIndex % 32, false);
    cCollection* action = pRecord->InsertSubcollection(u"action", false);
    action->Insert(u"type", cVariant(cString(u"switch"), false), false);
    action->Insert(u"$content", cVariant(cString(u"cam ") + cVariantArray::IndexToKey(pIndex), false), false);
    pRecord->Insert(u"tag", cVariant(cString(u"key"), false), true);
    pRecord->Insert(u"tag", cVariant(cString(u"deck"), false), true);
}

// Returned with one reference that belongs to the caller, who ends the document with Release. With
// two records or more, button is an array and button/1 is a valid path; a single record would be
// stored as a plain sub-collection.
cCollection* NewDocument(int pRecords)
{
    cCollection* document = new cCollection;
    document->AddRef();
    for (int i = 0; i < pRecords; ++i)
        FillRecord(document->InsertSubcollection(u"button", true), i);
    return document;
}

// During a sub-collection's release: builds and frees a document of its own, and clears and
// refills a live collection.
class cBusyObserver : public cObject
{
public:
    explicit cBusyObserver(cCollection* pLive) : mLive(pLive) {}
    void OnRelease(cReferenced*, int)
    {
        ++mCalls;
        // A whole tree is built and freed while the outer tree is still being destroyed, so
        // whatever the outer destruction has put aside must not be mixed up with it.
        NewDocument(50)->Release();
        // FillRecord inserts plain keys, so the live collection has to be emptied first. It also
        // returns items to the pools and takes new ones in the middle of the release.
        mLive->Clear();
        FillRecord(mLive, 7);
    }
    int mCalls = 0;

private:
    // Not owned. The live collection must outlast each release that this observer listens to.
    cCollection* mLive;
};

// Of another size than cCollection, so it is not one of the pool's objects.
class cLargerCollection : public cCollection
{
public:
    ~cLargerCollection() override { ++sDestroyed; }
    static inline int sDestroyed = 0;
    char mPadding[40] = {};
};

}  // namespace

// A tree's destruction gives its entries, collections and strings back together at its end:
// whatever runs while it goes (observers building and freeing other trees, a live collection
// cleared and refilled, a sub-collection shared with another tree, one of another class) finds
// every live value intact, and at the end every pool holds what it held before.
TEST(cCollection, AFreedTreeGivesEveryItemBackWhateverRunsWhileItGoes)
{
    // The shared empty array is made on first use and stays; made after the count below, it would
    // look like a lost item.
    cVariantArray::Empty();
    const sPoolCounts before = sPoolCounts::Now();
    {
        cCollection live;
        FillRecord(&live, 3);
        cBusyObserver observer(&live);

        cCollection* shared = new cCollection;
        FillRecord(shared, 5);
        cCollection* first = NewDocument(200);
        cCollection* second = NewDocument(10);
        // Neither tree owns shared alone: the two inserts bring its count to 2, so freeing the
        // first tree must leave it whole.
        first->Insert(u"shared", shared, false);
        second->Insert(u"shared", shared, false);
        cCollection* watched = first->InsertSubcollection(u"watched", false);
        FillRecord(watched, 9);
        watched->mObservers.Add(&observer, &cBusyObserver::OnRelease);
        cCollection* larger = new cLargerCollection;
        FillRecord(larger, 11);
        // The added button is element 200 of the array, so the object of another size lies deep in
        // the tree, among records that do come from the pools.
        first->InsertSubcollection(u"button", true)->Insert(u"larger", larger, false);

        // Drops the sole reference, so the tree goes within this call, and the observer runs
        // before it returns.
        first->Release();
        EXPECT_EQ(observer.mCalls, 1);
        EXPECT_EQ(cLargerCollection::sDestroyed, 1);
        // What the first tree shared and what the observer refilled lives on, unharmed.
        EXPECT_EQ(Dump(shared), Dump(second->FindSubcollection(u"shared")));
        EXPECT_EQ(shared->RefCount(), 1);
        EXPECT_EQ(Narrow(shared->GetString(u"title", cString())), "Scene 5");
        EXPECT_EQ(Narrow(shared->FindSubcollection(u"action")->GetString(u"$content", cString())), "cam 5");
        // 7 and no longer 3, so the observer's refill took place and its strings have survived the
        // rest of the destruction.
        EXPECT_EQ(Narrow(live.GetString(u"title", cString())), "Scene 7");
        EXPECT_EQ(live.GetArrayCount(u"tag"), 2);
        EXPECT_EQ(Narrow(second->FindSubcollectionByPath(u"button/9")->GetString(u"title", cString())), "Scene 9");

        second->Release();
        // A tree freed after the others finds the pools in order: its items are fresh ones.
        cCollection* third = NewDocument(20);
        EXPECT_EQ(Narrow(third->FindSubcollectionByPath(u"button/19/action")->GetString(u"$content", cString())), "cam 19");
        third->Release();
    }
    // Compared after the block has ended, so that live and the observer, along with what they took
    // from the pools, are gone too.
    EXPECT_EQ(sPoolCounts::Now(), before);
}

// Trees built and freed on several threads at once: each thread's destruction gives back only
// its own tree's items, at its own end.
TEST(cCollection, TreesFreedOnSeveralThreadsAtOnceGiveEveryItemBack)
{
    cVariantArray::Empty();
    const sPoolCounts before = sPoolCounts::Now();
    std::vector<std::thread> threads;
    // One slot per thread, sized before the threads start, so they write without a lock. The slots
    // are read after the joins.
    std::vector<std::string> failures(4);
    for (int t = 0; t < 4; ++t)
    {
        // t is captured by value because the loop changes it while the threads are already
        // running.
        threads.emplace_back([t, &failures] {
            for (int round = 0; round < 20; ++round)
            {
                cCollection* document = NewDocument(30 + t);
                // The document has 30 + t records, so 29 + t is the last index: thread 2 builds 32
                // and looks up button/31. Reading it back shows that another thread's release has
                // not touched this tree.
                cCollection* last = document->FindSubcollectionByPath(cString(u"button/") + cVariantArray::IndexToKey(29 + t));
                if (!last || Narrow(last->GetString(u"title", cString())) != "Scene " + std::to_string(29 + t))
                    failures[t] = "round " + std::to_string(round);
                document->Release();
            }
        });
    }
    for (std::thread& thread : threads)
        thread.join();
    for (int t = 0; t < 4; ++t)
        EXPECT_EQ(failures[t], "") << t;
    // Valid only after the joins; a thread still running would have items out of the pools.
    EXPECT_EQ(sPoolCounts::Now(), before);
}
