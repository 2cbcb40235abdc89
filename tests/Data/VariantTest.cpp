/*
 * Checks cVariant, a value that carries its own type tag, from the outside: how text becomes a
 * bool, integer, double or string, who owns the payload after copies, moves and self-assignment,
 * what typed access does on the wrong kind, and how each kind converts and prints. Many tests are
 * tables of cases run through one loop, with a trace that names the failing row. The tests of
 * number parsing and printing also compare random texts and bit patterns with an outside
 * reference: the C library, the platform's scanners and formatter, or python3. The helpers in the
 * unnamed namespace build variants briefly and turn strings and arrays into standard types that
 * gtest can compare and print.
 */
#include "Data/Variant.h"

#include <cctype>
#include <climits>
#include <cmath>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <limits>
#include <random>
#include <sstream>
#include <string>
#include <utility>
#include <vector>

#include <gtest/gtest.h>

#include "Base/Utils.h"
#include "Data/Collection.h"
#include "Data/TokenReader.h"
#include "FailureRecorder.h"
#include "IO/MemoryStream.h"
#include "Platform/CodePage.h"
#include "Platform/Text.h"
#include "PythonLines.h"

using namespace Quenstrel::Common;

namespace
{

constexpr float kNaN = std::numeric_limits<float>::quiet_NaN();
constexpr float kPi = 3.1415927f;

// Lets expected texts stand as narrow literals, which gtest compares and prints readably when a
// check fails.
std::string Utf8(const cString& text) { return Quenstrel::Platform::Utf16ToUtf8(std::u16string_view(text.View())); }
// One char becomes one code unit, so text.size() is also the length that cVariant sees; the
// nine-character limit in the parse tests is checked on the narrow text for that reason.
std::u16string Utf16(const std::string& text)
{
    return std::u16string(text.begin(), text.end());  // ASCII only
}

// Going through tArray<float> allows any number of components, also none, one, five or sixteen,
// which cVector2 to cVector4 cannot give.
cVariant Vector(std::vector<float> values)
{
    tArray<float> floats;
    for (float v : values)
        floats.Append(v);
    return cVariant(floats);
}

// As a std::vector, count and elements are compared by one EXPECT_EQ. The comparison is exact, so
// expected values must be the very floats, 0.1f and not 0.1.
std::vector<float> Floats(const tArray<float>& array)
{
    std::vector<float> out;
    for (int i = 0; i < array.Count(); ++i)
        out.push_back(array[i]);
    return out;
}

// Elements may be arrays themselves, which is how the nested cases for deep copies and
// self-assignment are built.
cVariant Array(std::vector<cVariant> elements)
{
    cVariantArray array;
    for (const cVariant& e : elements)
        array.Append(e);
    return cVariant(array);
}

// The false switches parsing off: u"123" stays a vtString here, where true would make it the
// integer 123.
cVariant Text(const char16_t* text) { return cVariant(text, false); }

// A matrix-primary transformation of the floats 1 to 16, row by row.
cTransformation CountingMatrix()
{
    float m[16];
    // All sixteen elements differ, so a transposed or shifted read shows. m[12] to m[14] become
    // 13, 14 and 15, the translation that the conversion tables look for.
    for (int i = 0; i < 16; ++i)
        m[i] = float(i + 1);
    return cTransformation(cMatrix4(m), false);
}

// Built from parts, a transformation prints in the form T[<...>, <...>, <...>], while the one from
// CountingMatrix prints as four rows.
cTransformation Components(cVector3 t, cRotation r, cVector3 s) { return cTransformation(t, r, s); }

using TestSupport::PythonLines;

}  // namespace

// ---- Parsing ----

TEST(cVariant, ParseGivesBoolIntegerDoubleOrString)
{
    struct Case
    {
        const char16_t* text;
        eVariantType type;
        double value;  // bool as 0/1; unused for strings
    };
    // The kinds are tried in order: a bool word, a whole integer, a whole floating number, else a
    // string. For "1e3" the integer reading stops at the e with two characters left over, the
    // floating reading takes all three, and so the result is the double 1000.
    const Case cases[] = {
        {u"true", vtBool, 1},
        {u"oFf", vtBool, 0},
        {u"ON", vtBool, 1},
        {u"False", vtBool, 0},
        {u"123", vtInteger, 123},
        {u"-42", vtInteger, -42},
        {u"+7", vtInteger, 7},
        {u"123456789", vtInteger, 123456789},  // nine characters are still a number
        {u" 12", vtInteger, 12},               // the C conversion skips leading blanks
        {u"1.5", vtDouble, 1.5},
        {u"-0.25", vtDouble, -0.25},
        {u"1e3", vtDouble, 1000},
        {u".5", vtDouble, 0.5},
        {u"0x10", vtDouble, 16},  // base 10 stops at the x; the floating conversion reads hex
        {u"inf", vtDouble, HUGE_VAL},  // the C conversion's words, whatever their case
        {u"-Infinity", vtDouble, -HUGE_VAL},
        {u"\u2000\u30007", vtInteger, 7},  // white space beyond ASCII is skipped as well
        {u"\t.5e1", vtDouble, 5},
        {u"1234567890", vtString, 0},  // ten characters are never a number
        {u"12345678.9", vtString, 0},
        {u"123abc", vtString, 0},
        {u"12 ", vtString, 0},  // trailing blanks are left over
        {u"", vtString, 0},
        {u"-", vtString, 0},
        {u"onn", vtString, 0},
        {u"yes", vtString, 0},
    };
    for (const Case& c : cases)
    {
        SCOPED_TRACE(Utf8(cString(c.text)));
        const cVariant parsed(c.text, true);
        // Stops here on a wrong kind, because the As... calls below insist on the kind and would
        // only add failed checks of their own.
        ASSERT_EQ(c.type, parsed.Type());
        if (c.type == vtBool)
            EXPECT_EQ(c.value != 0, parsed.AsBool());
        else if (c.type == vtInteger)
            EXPECT_EQ(int(c.value), parsed.AsInteger());
        else if (c.type == vtDouble)
            EXPECT_EQ(c.value, parsed.AsDouble());
        else
            EXPECT_TRUE(parsed.AsString().Equals(c.text));

        // Unparsed, through every road that takes text, it stays the text.
        cVariant set;
        set.Set(cString(c.text), false);
        cVariant assigned;
        assigned = cString(c.text);
        // The list holds pointers, since a list of variants would hold copies and the checks would
        // look at those instead.
        for (const cVariant* v : std::initializer_list<const cVariant*>{&set, &assigned})
        {
            ASSERT_EQ(vtString, v->Type());
            EXPECT_TRUE(v->AsString().Equals(c.text));
        }
        EXPECT_EQ(vtString, cVariant(c.text, false).Type());
    }
}

TEST(cVariant, ParseOfNullTextAndEmbeddedNul)
{
    // The cast gives the null pointer a type, so that it reaches the constructor for text. Null
    // text is an empty string, not vtNone as a null collection is.
    const cVariant null(static_cast<const char16_t*>(nullptr), true);
    ASSERT_EQ(vtString, null.Type());
    EXPECT_EQ(0, null.AsString().Length());

    // The characters behind a NUL are part of the text: it is neither a word nor a number.
    for (const cString& text : {cString(u"on\0x", 4), cString(u"12\0003", 4)})
    {
        // An octal escape takes at most three digits, so "12\0003" is the four characters 1, 2,
        // NUL and 3. The length is passed explicitly because a search for the NUL would find 2
        // characters, and "12" is an integer.
        const cVariant v(text, true);
        ASSERT_EQ(vtString, v.Type());
        EXPECT_EQ(4, v.AsString().Length());
    }
}

// Short texts built from the characters numbers are made of, and a few letters no number has,
// against the C library's strtol and strtod in the C locale (the parse rule) and its atoi-like
// and atof-like prefix readings (the string conversions).
TEST(cVariant, ParseAndStringConversionsFollowTheCLibrary)
{
    const uint32_t seed = TestSupport::TestSeed();
    std::mt19937 random(seed);
    // There is no o, t or l among the characters, so none of the words on, off, true and false can
    // come up and the expected kind below needs no bool branch.
    const std::string alphabet = "0123456789+-.eExXaAfFinINpP \tkz";
    for (int round = 0; round < 20000; ++round)
    {
        // Lengths run from 0 to 11, which covers the empty text and both sides of the
        // nine-character limit.
        const int length = int(random() % 12);
        std::string text;
        for (int i = 0; i < length; ++i)
            text += alphabet[random() % alphabet.size()];
        SCOPED_TRACE("text \"" + text + "\" seed " + std::to_string(seed));
        const cString wide(Utf16(text).c_str());
        const cVariant parsed(wide, true);

        char* end = nullptr;
        const long integer = std::strtol(text.c_str(), &end, 10);
        // The text is a number only if the conversion stopped at its very end. The empty text
        // needs its own test: its start is its end, so it would count as read whole.
        const bool wholeInteger = !text.empty() && end == text.c_str() + text.size();
        // strtod takes its decimal point from the current locale. A program starts in the C
        // locale; under one with a decimal comma this reference would stop at the point in "1.5".
        const double number = std::strtod(text.c_str(), &end);
        const bool wholeNumber = !text.empty() && end == text.c_str() + text.size();
        // Nine characters hold at most 999999999, which is below INT_MAX, so no integer that
        // passes this test can overflow.
        if (text.size() <= 9 && wholeInteger)
        {
            ASSERT_EQ(vtInteger, parsed.Type());
            EXPECT_EQ(integer, parsed.AsInteger());
        }
        else if (text.size() <= 9 && wholeNumber)
        {
            ASSERT_EQ(vtDouble, parsed.Type());
            // NaN is unequal to itself, so it can't be compared with EXPECT_EQ and needs its own
            // branch here and in the tests below.
            if (std::isnan(number))
                EXPECT_TRUE(std::isnan(parsed.AsDouble()));
            else
                EXPECT_EQ(number, parsed.AsDouble());
        }
        else
        {
            ASSERT_EQ(vtString, parsed.Type());
        }

        const cVariant unparsed(wide, false);
        // The conversions of an unparsed string read a prefix and clamp it. strtoll is used
        // because long may have 32 bits: eleven nines don't fit an int, but they do fit a long
        // long, and the next line turns them into INT_MAX.
        const long long prefix = std::strtoll(text.c_str(), nullptr, 10);
        const int clamped = prefix > INT_MAX ? INT_MAX : prefix < INT_MIN ? INT_MIN : int(prefix);
        EXPECT_EQ(clamped, unparsed.ToInteger());
        const double prefixNumber = std::strtod(text.c_str(), nullptr);
        if (std::isnan(prefixNumber))
        {
            EXPECT_TRUE(std::isnan(unparsed.ToDouble()));
        }
        else
        {
            EXPECT_EQ(prefixNumber, unparsed.ToDouble());
            // The float is the narrowed double, not a separate reading of the text.
            EXPECT_EQ(float(prefixNumber), unparsed.ToFloat());
        }
    }
}

// Every ASCII first character before tails that make words, integers, decimals, hexadecimal
// numbers, infinities and NaNs, against the rule: "on"/"off"/"true"/"false" in any case are
// bools, a text of at most 9 characters that strtol or strtod (C locale) reads whole is a
// number, and everything else a string.
TEST(cVariant, ParseOfEveryAsciiFirstCharacterFollowsTheRule)
{
    // The tails complete different first characters: o with "ff" spells off, t with "rue" spells
    // true, 0 with "x1F" is the double 31, i with "nfinity" an infinity. "FFX" and "5 " are near
    // misses that have to stay strings after most characters.
    const char* const tails[] = {"", "1", "12", ".5", "e3", "x1F", "n", "N", "ff", "FF", "FFX", "rue", "RUE",
                                 "alse", "ALSE", "nf", "NF", "nfinity", "an", "AN", " 7", "\t-2", "5 ", "a"};
    // Starts at 1 because a NUL as first character would end the text for strtol and strtod, which
    // see only the narrow pointer.
    for (int c = 1; c < 128; ++c)
    {
        for (const char* tail : tails)
        {
            const std::string text = std::string(1, char(c)) + tail;
            SCOPED_TRACE("text \"" + text + "\" first " + std::to_string(c));
            const cVariant parsed(cString(Utf16(text).c_str()), true);

            std::string lower = text;
            for (char& ch : lower)
                ch = char(std::tolower(static_cast<unsigned char>(ch)));
            const bool isTrue = lower == "on" || lower == "true";
            const bool isFalse = lower == "off" || lower == "false";
            char* end = nullptr;
            const long integer = std::strtol(text.c_str(), &end, 10);
            // No test for an empty text is needed, as there is at least the first character. When
            // nothing can be converted, end is set to the start of the text, which here differs
            // from its end.
            const bool wholeInteger = end == text.c_str() + text.size();
            const double number = std::strtod(text.c_str(), &end);
            const bool wholeNumber = end == text.c_str() + text.size();
            if (isTrue || isFalse)
            {
                ASSERT_EQ(vtBool, parsed.Type());
                EXPECT_EQ(isTrue, parsed.AsBool());
            }
            else if (text.size() <= 9 && wholeInteger)
            {
                ASSERT_EQ(vtInteger, parsed.Type());
                EXPECT_EQ(integer, parsed.AsInteger());
            }
            else if (text.size() <= 9 && wholeNumber)
            {
                ASSERT_EQ(vtDouble, parsed.Type());
                if (std::isnan(number))
                    EXPECT_TRUE(std::isnan(parsed.AsDouble()));
                else
                    EXPECT_EQ(number, parsed.AsDouble());
            }
            else
            {
                ASSERT_EQ(vtString, parsed.Type());
                // A text that stays a string keeps its characters as given, blanks included.
                EXPECT_EQ(text, Utf8(parsed.AsString()));
            }
        }
    }
}

// Each character of "on", "off", "true" and "false" replaced by every code unit from 1 to 0x17F:
// the text is the word's bool exactly when the unit is the word's letter in either case.
TEST(cVariant, ParseOfWordsTakesOnlyTheirLettersInEitherCase)
{
    const std::pair<std::string, bool> words[] = {{"on", true}, {"true", true}, {"off", false}, {"false", false}};
    for (const auto& word : words)
    {
        for (size_t at = 0; at < word.first.size(); ++at)
        {
            // The range reaches U+017F, the long s, whose capital is a plain S. A comparison that
            // folded case by Unicode rules could take it for the s of "false".
            for (char16_t unit = 1; unit < 0x180; ++unit)
            {
                std::u16string text = Utf16(word.first);
                text[at] = unit;
                SCOPED_TRACE(word.first + " position " + std::to_string(at) + " unit " + std::to_string(unit));
                const cVariant parsed(cString(text.c_str()), true);
                // Looking at the replaced letter is enough: the four words have 2, 3, 4 and 5
                // letters, so no replacement can turn one word into another.
                const bool letter = unit == char16_t(word.first[at]) || unit == char16_t(std::toupper(word.first[at]));
                if (letter)
                {
                    ASSERT_EQ(vtBool, parsed.Type());
                    EXPECT_EQ(word.second, parsed.AsBool());
                }
                else
                {
                    EXPECT_NE(vtBool, parsed.Type());
                }
            }
        }
    }
}

// ---- Construction, copies and ownership ----

// The constructor, assignment and Set of one argument type give the same variant, also when
// the variant held a heap payload before.
template <typename T>
void ExpectRoadsAgree(const char* name, const T& value, eVariantType type)
{
    SCOPED_TRACE(name);
    const cVariant constructed(value);
    cVariant assigned = Text(u"old");
    assigned = value;
    cVariant set = Vector({9});
    set.Set(value);
    for (const cVariant* v : std::initializer_list<const cVariant*>{&constructed, &assigned, &set})
    {
        ASSERT_EQ(type, v->Type());
        // Text is a form that all these kinds share, but "%g" keeps only six digits.
        // ConstructionAssignmentAndSetAgree therefore also reads the vector, transformation and
        // colour payloads directly.
        EXPECT_EQ(Utf8(constructed.ToString(false, false)), Utf8(v->ToString(false, false)));
    }
}

TEST(cVariant, ConstructionAssignmentAndSetAgree)
{
    tArray<float> floats;
    floats.Append(1.5f);
    floats.Append(-2.0f);
    floats.Append(3.0f);
    const cTransformation transformation = Components({1, 2, 3}, {0.5f, 0, 0}, {1, 1, 2});
    const cColor4 color(0.25f, 0.5f, 0.75f, 1.0f);
    ExpectRoadsAgree("bool", true, vtBool);
    ExpectRoadsAgree("int", -9, vtInteger);
    ExpectRoadsAgree("float", 2.5f, vtFloat);
    ExpectRoadsAgree("double", 0.125, vtDouble);
    ExpectRoadsAgree("floats", floats, vtVector);
    ExpectRoadsAgree("empty floats", tArray<float>(), vtVector);
    ExpectRoadsAgree("vector2", cVector2(1, 2), vtVector);
    ExpectRoadsAgree("vector3", cVector3(1, 2, 3), vtVector);
    ExpectRoadsAgree("vector4", cVector4(1, 2, 3, 4), vtVector);
    ExpectRoadsAgree("transformation", transformation, vtTransformation);
    ExpectRoadsAgree("color", color, vtColor);

    // cVector2, cVector3 and cVector4 have no kinds of their own. They become float vectors of 2,
    // 3 and 4 elements, and the exact count must survive.
    EXPECT_EQ(std::vector<float>({1.5f, -2.0f, 3.0f}), Floats(cVariant(floats).AsVector()));
    EXPECT_EQ(std::vector<float>({1, 2}), Floats(cVariant(cVector2(1, 2)).AsVector()));
    EXPECT_EQ(std::vector<float>({1, 2, 3}), Floats(cVariant(cVector3(1, 2, 3)).AsVector()));
    EXPECT_EQ(std::vector<float>({1, 2, 3, 4}), Floats(cVariant(cVector4(1, 2, 3, 4)).AsVector()));
    EXPECT_EQ(0, cVariant(tArray<float>()).AsVector().Count());
    EXPECT_TRUE(cVariant(transformation).AsTransformation() == transformation);
    EXPECT_TRUE(cVariant(color).AsColor() == color);
}

TEST(cVariant, CopiesOwnTheirPayloadButShareACollection)
{
    // An array is cloned deeply: the copy's elements are its own.
    cVariant original = Array({cVariant(1), Array({cVariant(2)})});
    cVariant copy(original);
    // Both writes go through the copy. If it shared the array with the original, the original
    // would show a first element of 10 and a count of 3.
    copy.AsArray().Set(0, cVariant(10));
    copy.AsArray().Append(cVariant(11));
    EXPECT_EQ(2, original.AsArray().Count());
    EXPECT_EQ(1, original.AsArray()[0].AsInteger());
    EXPECT_EQ(3, copy.AsArray().Count());
    EXPECT_NE(original.AsArray().Collection(), copy.AsArray().Collection());
    // Cloning the outer array alone would pass the checks above and still leave both variants with
    // the same inner array.
    EXPECT_NE(original.AsArray()[1].AsArray().Collection(), copy.AsArray()[1].AsArray().Collection());

    // A vector, transformation, colour: heap copies of their own.
    cVariant vector = Vector({1, 2});
    cVariant vectorCopy = vector;
    vectorCopy.AsVector()[0] = 5;
    EXPECT_EQ(1, vector.AsVector()[0]);

    // A string shares its buffer with the source string, as string copies do.
    const cString text(u"shared text");
    const cVariant string(text, false);
    const cVariant stringCopy(string);
    // Addresses are compared, not characters: equal addresses mean that neither the constructor,
    // the copy nor ToString made a new buffer.
    EXPECT_EQ(static_cast<const char16_t*>(text), static_cast<const char16_t*>(string.AsString()));
    EXPECT_EQ(static_cast<const char16_t*>(text), static_cast<const char16_t*>(stringCopy.AsString()));
    EXPECT_EQ(static_cast<const char16_t*>(text), static_cast<const char16_t*>(string.ToString(false, false)));

    // A collection is shared: each variant holds one reference.
    cCollection* collection = new cCollection();
    {
        cVariant first(collection);
        EXPECT_EQ(1, collection->RefCount());
        cVariant second(first);
        EXPECT_EQ(2, collection->RefCount());
        // Written through one variant and read through the other, which works only because both
        // point to the same collection.
        second.AsCollection()->Insert(u"key", cVariant(5), false);
        EXPECT_EQ(5, first.AsCollection()->GetInteger(u"key", 0));
        // Setting the collection it already holds changes nothing.
        second = collection;
        second.Set(collection);
        EXPECT_EQ(2, collection->RefCount());
        second.Clear();
        EXPECT_EQ(vtNone, second.Type());
        EXPECT_EQ(1, collection->RefCount());
        collection->AddRef();  // keeps it alive past the last variant
    }
    EXPECT_EQ(1, collection->RefCount());
    // Gives back the reference taken by hand, the only one left once first has gone out of scope
    // and second has been cleared.
    collection->Release();

    // A null collection is nothing.
    cVariant none(static_cast<cCollection*>(nullptr));
    EXPECT_EQ(vtNone, none.Type());
    cVariant held = Text(u"x");
    held = static_cast<cCollection*>(nullptr);
    EXPECT_EQ(vtNone, held.Type());
}

TEST(cVariant, CopyOntoItselfKeepsAndCopyOfNoneClears)
{
    cVariant v = Array({cVariant(1), Text(u"two")});
    const cVariant& alias = v;
    // Source and target are the same object here. An assignment that released its payload first
    // would have nothing left to copy; the array and its string must come through both calls
    // whole.
    v = alias;
    v.Set(alias);
    ASSERT_EQ(vtArray, v.Type());
    EXPECT_EQ(2, v.AsArray().Count());
    EXPECT_EQ(u"two", v.AsArray()[1].AsString().View());

    // Taking over an empty variant lets go of the array: the result is vtNone, not an array
    // without elements.
    v = cVariant();
    EXPECT_EQ(vtNone, v.Type());
    v = Text(u"x");
    v.Set(cVariant());
    EXPECT_EQ(vtNone, v.Type());
}

TEST(cVariant, MoveTakesThePayloadAndEmptiesTheSource)
{
    cCollection* collection = new cCollection();
    // The test's own reference keeps the collection alive, and its count readable, after the last
    // variant is gone.
    collection->AddRef();
    {
        cVariant source(collection);
        cVariant moved(std::move(source));
        EXPECT_EQ(vtNone, source.Type());
        // The 2 is the test's reference plus that of moved. The move hands the reference on; if
        // source had kept one as well, the count would be 3.
        EXPECT_EQ(2, collection->RefCount());
        cVariant target = Text(u"old");
        target = std::move(moved);
        // Reading a variant after a move is defined here: it is vtNone and can be used again.
        EXPECT_EQ(vtNone, moved.Type());
        EXPECT_EQ(collection, target.AsCollection());
        EXPECT_EQ(2, collection->RefCount());
    }
    EXPECT_EQ(1, collection->RefCount());
    collection->Release();
}

// A value that lives inside the variant's own payload is copied before the payload goes; read
// after the release it would be freed memory (AddressSanitizer shows it) or a freed collection.
TEST(cVariant, SetFromItsOwnPayloadKeepsACopy)
{
    {
        cVariant v = Text(u"123");
        // The argument is the variant's own string and the kind changes as well, so the characters
        // must be parsed to 123 before the string is let go.
        v.Set(v.AsString(), true);
        ASSERT_EQ(vtInteger, v.Type());
        EXPECT_EQ(123, v.AsInteger());
    }
    {
        cVariant v = Text(u"a longer text of its own");
        // A bare pointer into the string's buffer holds no share in it, so nothing about the
        // argument itself keeps the characters alive.
        v.Set(static_cast<const char16_t*>(v.AsString()), false);
        ASSERT_EQ(vtString, v.Type());
        EXPECT_EQ(u"a longer text of its own", v.AsString().View());
        v = v.AsString();
        EXPECT_EQ(u"a longer text of its own", v.AsString().View());
    }
    {
        cVariant v = Vector({1, 2, 3});
        v = v.AsVector();
        EXPECT_EQ(std::vector<float>({1, 2, 3}), Floats(v.AsVector()));
    }
    {
        const cTransformation t = Components({1, 2, 3}, {0, 0, 0}, {1, 1, 1});
        cVariant v(t);
        v = v.AsTransformation();
        EXPECT_TRUE(v.AsTransformation() == t);
        cVariant c(cColor4(0.1f, 0.2f, 0.3f, 0.4f));
        c.Set(c.AsColor());
        EXPECT_TRUE(c.AsColor() == cColor4(0.1f, 0.2f, 0.3f, 0.4f));
    }
    {
        // An element of its own array, and an inner array.
        cVariant v = Array({Text(u"first element"), Array({cVariant(7), cVariant(8)})});
        // The right side is an element of the array that v is about to drop. Afterwards v is the
        // inner array of 7 and 8, and the next assignment of this sort takes its first element,
        // which leaves v as the integer 7.
        v = v.AsArray()[1];
        ASSERT_EQ(vtArray, v.Type());
        EXPECT_EQ(2, v.AsArray().Count());
        EXPECT_EQ(8, v.AsArray()[1].AsInteger());
        v = v.AsArray()[0];
        ASSERT_EQ(vtInteger, v.Type());
        cVariant s = Array({Text(u"first element")});
        s.Set(s.AsArray()[0]);
        ASSERT_EQ(vtString, s.Type());
        EXPECT_EQ(u"first element", s.AsString().View());
        cVariant a = Array({Array({cVariant(1)})});
        // The whole payload given back to its owner: the array must still have its one element.
        a.Set(a.AsArray());
        EXPECT_EQ(1, a.AsArray().Count());
    }
    {
        // A sub-collection whose only holder is the collection this variant lets go.
        cCollection* outer = new cCollection();
        cVariant v(outer);
        cCollection* inner = outer->InsertSubcollection(u"inner", false);
        inner->Insert(u"x", cVariant(3), false);
        // The reference to inner must be taken before outer is let go. v holds outer alone, and
        // outer's end gives up its reference to inner, which would then have no holder left. The
        // count of 1 afterwards is v's own.
        v = inner;
        ASSERT_EQ(vtCollection, v.Type());
        EXPECT_EQ(1, inner->RefCount());
        EXPECT_EQ(3, v.AsCollection()->GetInteger(u"x", 0));
        // The same with an entry of the collection moved in.
        cCollection* holder = new cCollection();
        cVariant w(holder);
        cVariant& entry = holder->InsertEmpty(u"entry", false);
        entry = Text(u"moved text");
        // The entry lives in the collection that w gives up, so its text must be taken out before
        // that collection is released. w held the only reference, which is why entry must not be
        // used after this line.
        w = std::move(entry);
        ASSERT_EQ(vtString, w.Type());
        EXPECT_EQ(u"moved text", w.AsString().View());
    }
}

// ---- Typed access ----

TEST(cVariant, TypedAccessInsistsOnTheKind)
{
    cCollection* collection = new cCollection();
    // One variant of each kind. The order matters to the end of the test, which picks the bool,
    // the integer and the collection by the indices 1, 2 and 10; a new kind belongs at the end.
    const cVariant kinds[] = {cVariant(),
                              cVariant(true),
                              cVariant(1),
                              cVariant(1.0f),
                              cVariant(1.0),
                              Vector({1}),
                              cVariant(cTransformation::Identity),
                              cVariant(cColor4::WHITE),
                              Text(u"x"),
                              Array({}),
                              cVariant(collection)};
    struct Access
    {
        eVariantType kind;
        const char16_t* expression;
        // Each call also checks what a failed access hands out: false, zero, null or something
        // empty. The parameter is const because writable access to the wrong kind of vector or
        // array ends the process. Lambdas without captures convert to this plain function pointer.
        void (*call)(const cVariant&);
    };
    const Access accesses[] = {
        {vtBool, u"mType == vtBool", [](const cVariant& v) { EXPECT_FALSE(v.AsBool()); }},
        {vtInteger, u"mType == vtInteger", [](const cVariant& v) { EXPECT_EQ(0, v.AsInteger()); }},
        {vtFloat, u"mType == vtFloat", [](const cVariant& v) { EXPECT_EQ(0, v.AsFloat()); }},
        {vtDouble, u"mType == vtDouble", [](const cVariant& v) { EXPECT_EQ(0, v.AsDouble()); }},
        {vtVector, u"mType == vtVector", [](const cVariant& v) { EXPECT_EQ(0, v.AsVector().Count()); }},
        {vtVector, u"mType == vtVector", [](const cVariant& v) { EXPECT_TRUE(v.AsVector2() == cVector2::Null); }},
        {vtVector, u"mType == vtVector", [](const cVariant& v) { EXPECT_TRUE(v.AsVector3() == cVector3::Null); }},
        {vtVector, u"mType == vtVector", [](const cVariant& v) { EXPECT_TRUE(v.AsVector4() == cVector4::Null); }},
        {vtTransformation, u"mType == vtTransformation",
         [](const cVariant& v) { EXPECT_TRUE(v.AsTransformation() == cTransformation::Zero); }},
        {vtColor, u"mType == vtColor", [](const cVariant& v) { EXPECT_TRUE(v.AsColor() == cColor4::Null); }},
        {vtString, u"mType == vtString", [](const cVariant& v) { EXPECT_EQ(0, v.AsString().Length()); }},
        {vtArray, u"mType == vtArray", [](const cVariant& v) { EXPECT_EQ(0, v.AsArray().Count()); }},
        {vtCollection, u"mType == vtCollection", [](const cVariant& v) { EXPECT_EQ(nullptr, v.AsCollection()); }},
    };
    for (const cVariant& v : kinds)
        for (const Access& access : accesses)
        {
            // Eleven kinds against thirteen accesses make 143 pairs. The 13 that match are
            // skipped, four of them for the vector, and 130 wrong ones are left.
            if (access.kind == v.Type())
                continue;
            SCOPED_TRACE(Utf8(cString(access.expression)) + " on kind " + std::to_string(v.Type()));
            // A new recorder for each pair, so that the count of 1 below means one failed check
            // for this very access.
            TestSupport::FailureRecorder recorder;
            access.call(v);
            // Must hold before the text of failure 0 is read below, since without a failure there
            // is no such text.
            ASSERT_EQ(1u, recorder.Count());
            EXPECT_TRUE(recorder.Saw(access.expression)) << recorder.Last();
            EXPECT_NE(std::u16string::npos, recorder.Text(0).find(u"Variant.cpp")) << recorder.Last();
        }

    // The right kind asserts nothing.
    TestSupport::FailureRecorder recorder;
    EXPECT_TRUE(kinds[1].AsBool());
    EXPECT_EQ(1, kinds[2].AsInteger());
    EXPECT_EQ(collection, kinds[10].AsCollection());
    EXPECT_EQ(0u, recorder.Count());
}

// The constant array of a failed check is shared by every later failure: an assignment from it
// must not make it writable.
TEST(cVariant, FallbackArrayOfAFailedCheckStaysEmpty)
{
    TestSupport::FailureRecorder recorder;
    // Being const, the variant offers the reading access, which returns a fallback after the
    // failed check. On a writable variant the same call ends the process, as the next test shows.
    const cVariant number(5);
    cVariantArray grabbed;
    grabbed = number.AsArray();
    grabbed.Append(cVariant(1));
    const cVariant other(7);
    EXPECT_EQ(0, other.AsArray().Count());
    // One failure for each of the two AsArray calls on an integer; the assignment and the append
    // add none.
    EXPECT_EQ(2u, recorder.Count());
}

TEST(cVariant, WritableAccessToTheWrongKindEndsTheProcess)
{
    // EXPECT_EXIT runs the block in a child process, so the test program itself goes on. v is not
    // const, which picks the writable access: on the wrong kind it doesn't return but leaves with
    // code 3, after writing the failed expression to stderr.
    EXPECT_EXIT(
        {
            cVariant v(1);
            v.AsVector().Append(1.0f);
        },
        ::testing::ExitedWithCode(3), "Expression: mType == vtVector\n");
    EXPECT_EXIT(
        {
            cVariant v(1);
            v.AsArray().Append(cVariant(1));
        },
        ::testing::ExitedWithCode(3), "Expression: mType == vtArray\n");
}

TEST(cVariant, VectorAccessFillsMissingComponentsWithZero)
{
    // Missing components are filled with 0, also the fourth, which does not become 1. Surplus ones
    // are dropped: five floats read as a cVector4 give 1, 2, 3, 4.
    const cVariant one = Vector({4});
    EXPECT_TRUE(one.AsVector2() == cVector2(4, 0));
    EXPECT_TRUE(one.AsVector3() == cVector3(4, 0, 0));
    EXPECT_TRUE(one.AsVector4() == cVector4(4, 0, 0, 0));
    const cVariant five = Vector({1, 2, 3, 4, 5});
    EXPECT_TRUE(five.AsVector2() == cVector2(1, 2));
    EXPECT_TRUE(five.AsVector4() == cVector4(1, 2, 3, 4));
    EXPECT_TRUE(Vector({}).AsVector3() == cVector3::Null);
}

// ---- Conversions ----

TEST(cVariant, ScalarConversionsOfEveryKind)
{
    cCollection* collection = new cCollection();
    // Filled with an entry, to show that even a collection with content converts to false and 0.
    collection->Insert(u"a", cVariant(5), false);
    cTransformation fromMatrix = CountingMatrix();  // translation row 13, 14, 15
    struct Case
    {
        const char* name;
        cVariant value;
        // Not the same as toInteger != 0: -0.5 is true though its integer is 0, NaN is true, and
        // black is true though its number is 0. For strings only the words count, so "1" is false
        // and "on" is true.
        bool toBool;
        int toInteger;
        double toDouble;  // NaN: ToFloat and ToDouble are NaN
    };
    const double nan = std::numeric_limits<double>::quiet_NaN();
    // Integers are cut towards zero, so -2.75 gives -2. What does not fit after the cut gives
    // INT_MIN, as NaN and the infinities do: 2147483647.75 is cut to INT_MAX and fits,
    // 2147483648.0 does not. Vectors, colours and arrays answer with their first component or
    // element, a transformation with the x of its translation.
    const Case cases[] = {
        {"true", cVariant(true), true, 1, 1},
        {"false", cVariant(false), false, 0, 0},
        {"int", cVariant(-7), true, -7, -7},
        {"int zero", cVariant(0), false, 0, 0},
        {"float", cVariant(2.75f), true, 2, 2.75},
        {"negative float", cVariant(-2.75f), true, -2, -2.75},
        {"float NaN", cVariant(kNaN), true, INT_MIN, nan},
        {"float above int", cVariant(3e9f), true, INT_MIN, 3e9},
        {"float below int", cVariant(-3e9f), true, INT_MIN, -3e9},
        {"float -2^31", cVariant(-2147483648.0f), true, INT_MIN, -2147483648.0},
        {"float 2^31", cVariant(2147483648.0f), true, INT_MIN, 2147483648.0},
        {"float infinity", cVariant(std::numeric_limits<float>::infinity()), true, INT_MIN, INFINITY},
        {"negative zero", cVariant(-0.0f), false, 0, 0},
        {"double", cVariant(-0.5), true, 0, -0.5},
        {"double below 2^31", cVariant(2147483647.75), true, INT_MAX, 2147483647.75},
        {"double above -2^31 - 1", cVariant(-2147483648.75), true, INT_MIN, -2147483648.75},
        {"double 2^31", cVariant(2147483648.0), true, INT_MIN, 2147483648.0},
        {"double NaN", cVariant(nan), true, INT_MIN, nan},
        {"double -infinity", cVariant(-double(INFINITY)), true, INT_MIN, -double(INFINITY)},
        {"empty vector", Vector({}), false, 0, 0},
        {"vector", Vector({0, 5}), false, 0, 0},
        {"vector", Vector({6.5f, 0}), true, 6, 6.5},
        {"vector NaN", Vector({kNaN}), true, INT_MIN, nan},
        {"transformation zero", cVariant(cTransformation::Zero), false, 0, 0},
        {"transformation identity", cVariant(cTransformation::Identity), true, 0, 0},
        {"transformation", cVariant(Components({4.5f, 1, 1}, {0, 0, 0}, {1, 1, 1})), true, 4, 4.5},
        {"matrix", cVariant(fromMatrix), true, 13, 13},
        {"null color", cVariant(cColor4::Null), false, 0, 0},
        {"black", cVariant(cColor4::BLACK), true, 0, 0},
        {"color", cVariant(cColor4(3.9f, 0, 0, 0)), true, 3, double(3.9f)},
        {"string 1", Text(u"1"), false, 1, 1},
        {"string on", Text(u"on"), true, 0, 0},
        {"string TrUe", Text(u"TrUe"), true, 0, 0},
        {"string prefix", Text(u"  -3.5x"), false, -3, -3.5},
        {"string large", Text(u"99999999999"), false, INT_MAX, 99999999999.0},
        {"string word", Text(u"abc"), false, 0, 0},
        {"empty array", Array({}), false, 0, 0},
        {"array", Array({cVariant(2.5f), cVariant(0)}), true, 2, 2.5},
        {"array of text", Array({Text(u"ON")}), true, 0, 0},
        {"collection", cVariant(collection), false, 0, 0},
        {"none", cVariant(), false, 0, 0},
    };
    for (const Case& c : cases)
    {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(c.toBool, c.value.ToBool());
        EXPECT_EQ(c.toInteger, c.value.ToInteger());
        if (std::isnan(c.toDouble))
        {
            EXPECT_TRUE(std::isnan(c.value.ToDouble()));
            EXPECT_TRUE(std::isnan(c.value.ToFloat()));
        }
        else
        {
            // The comparison is exact. That is why the colour row expects double(3.9f): the double
            // 3.9 is a slightly different number.
            EXPECT_EQ(c.toDouble, c.value.ToDouble());
            EXPECT_EQ(float(c.toDouble), c.value.ToFloat());
        }
    }
    // A double is narrowed for ToFloat.
    EXPECT_EQ(0.1f, cVariant(0.1).ToFloat());
    EXPECT_EQ(0.1, cVariant(0.1).ToDouble());
}

TEST(cVariant, ToVectorOfEveryKind)
{
    cCollection* collection = new cCollection();
    struct Case
    {
        const char* name;
        cVariant value;
        std::vector<float> floats;
    };
    std::vector<float> counting;
    for (int i = 1; i <= 16; ++i)
        counting.push_back(float(i));
    // An array gives one float for each element, so the nested vector of 4 and 9 adds only its 4.
    // A text that fails midway gives nothing at all: "1, 2, x" leaves the output empty instead of
    // keeping 1 and 2.
    const Case cases[] = {
        {"true", cVariant(true), {1}},
        {"false", cVariant(false), {0}},
        {"int", cVariant(3), {3}},
        {"float", cVariant(0.5f), {0.5f}},
        {"double", cVariant(0.1), {0.1f}},
        {"vector", Vector({1, 2, 3, 4, 5}), {1, 2, 3, 4, 5}},
        {"empty vector", Vector({}), {}},
        {"matrix", cVariant(CountingMatrix()), counting},
        {"identity", cVariant(cTransformation::Identity), {1, 0, 0, 0, 0, 1, 0, 0, 0, 0, 1, 0, 0, 0, 0, 1}},
        {"color", cVariant(cColor4(0.1f, 0.2f, 0.3f, 0.4f)), {0.1f, 0.2f, 0.3f, 0.4f}},
        {"string", Text(u"<1, 2.5, -3>"), {1, 2.5f, -3}},
        {"string without brackets", Text(u"4, 5"), {4, 5}},
        {"string that does not parse", Text(u"1, 2, x"), {}},
        {"array", Array({cVariant(1), Text(u"2"), cVariant(true), Vector({4, 9})}), {1, 2, 1, 4}},
        {"collection", cVariant(collection), {}},
        {"none", cVariant(), {}},
    };
    for (const Case& c : cases)
    {
        SCOPED_TRACE(c.name);
        tArray<float> out;
        out.Append(99.0f);  // emptied first
        c.value.ToVector(out);
        EXPECT_EQ(c.floats, Floats(out));
    }

    // Into its own vector.
    cVariant v = Vector({1, 2});
    // The output is the variant's own payload here. Emptying it first, as is done for other
    // outputs, would wipe the floats before they are read.
    v.ToVector(v.AsVector());
    EXPECT_EQ(std::vector<float>({1, 2}), Floats(v.AsVector()));
}

TEST(cVariant, ToVector234OfEveryKind)
{
    cCollection* collection = new cCollection();
    struct Case
    {
        const char* name;
        cVariant value;
        cVector4 v2, v3, v4;  // the expected ToVector2 (x, y), ToVector3 (x, y, z), ToVector4
    };
    const cTransformation moved = Components({1, 2, 3}, {0.5f, 0, 0}, {2, 2, 2});
    // In brackets a text must hold just as many numbers as are asked for, so "<1, 2, 3, 4>" is
    // zero as a cVector2. Without brackets surplus numbers are ignored and "1, 2, 3" gives (1, 2),
    // but too few still give zero. A transformation gives its translation, with 1 as the fourth
    // component, and an array converts element by element.
    const Case cases[] = {
        {"true", cVariant(true), {1, 0, 0, 0}, {1, 0, 0, 0}, {1, 0, 0, 0}},
        {"int", cVariant(-4), {-4, 0, 0, 0}, {-4, 0, 0, 0}, {-4, 0, 0, 0}},
        {"double", cVariant(0.5), {0.5f, 0, 0, 0}, {0.5f, 0, 0, 0}, {0.5f, 0, 0, 0}},
        {"vector of one", Vector({7}), {7, 0, 0, 0}, {7, 0, 0, 0}, {7, 0, 0, 0}},
        {"vector of five", Vector({1, 2, 3, 4, 5}), {1, 2, 0, 0}, {1, 2, 3, 0}, {1, 2, 3, 4}},
        {"transformation", cVariant(moved), {1, 2, 0, 0}, {1, 2, 3, 0}, {1, 2, 3, 1}},
        {"color", cVariant(cColor4(0.1f, 0.2f, 0.3f, 0.4f)), {0.1f, 0.2f, 0, 0}, {0.1f, 0.2f, 0.3f, 0}, {0.1f, 0.2f, 0.3f, 0.4f}},
        {"string in brackets", Text(u"<1, 2, 3, 4>"), {0, 0, 0, 0}, {0, 0, 0, 0}, {1, 2, 3, 4}},
        {"string of two", Text(u"<5, 6>"), {5, 6, 0, 0}, {0, 0, 0, 0}, {0, 0, 0, 0}},
        {"string of three", Text(u"1, 2, 3"), {1, 2, 0, 0}, {1, 2, 3, 0}, {0, 0, 0, 0}},
        {"single number", Text(u"5"), {0, 0, 0, 0}, {0, 0, 0, 0}, {0, 0, 0, 0}},
        {"not a vector", Text(u"north"), {0, 0, 0, 0}, {0, 0, 0, 0}, {0, 0, 0, 0}},
        {"array", Array({cVariant(7), Text(u"2")}), {7, 2, 0, 0}, {7, 2, 0, 0}, {7, 2, 0, 0}},
        {"long array", Array({cVariant(1), cVariant(2), cVariant(3), cVariant(4), cVariant(5)}), {1, 2, 0, 0}, {1, 2, 3, 0}, {1, 2, 3, 4}},
        {"collection", cVariant(collection), {0, 0, 0, 0}, {0, 0, 0, 0}, {0, 0, 0, 0}},
        {"none", cVariant(), {0, 0, 0, 0}, {0, 0, 0, 0}, {0, 0, 0, 0}},
    };
    for (const Case& c : cases)
    {
        SCOPED_TRACE(c.name);
        const cVector2 v2 = c.value.ToVector2();
        const cVector3 v3 = c.value.ToVector3();
        const cVector4 v4 = c.value.ToVector4();
        EXPECT_EQ(c.v2.x, v2.x);
        EXPECT_EQ(c.v2.y, v2.y);
        EXPECT_EQ(c.v3.x, v3.x);
        EXPECT_EQ(c.v3.y, v3.y);
        EXPECT_EQ(c.v3.z, v3.z);
        EXPECT_TRUE(c.v4 == v4) << v4.x << " " << v4.y << " " << v4.z << " " << v4.w;
    }
}

TEST(cVariant, ToTransformationOfEveryKind)
{
    cCollection* collection = new cCollection();
    const cTransformation placed = Components({1, 2, 3}, {0.5f, 0.25f, 0}, {1, 2, 3});
    struct Case
    {
        const char* name;
        cVariant value;
        cTransformation expected;
    };
    // A number becomes a shift along x with no rotation and a scale of one. A vector counts only
    // with sixteen floats, taken as a matrix row by row; three or fifteen give Zero. An array is
    // converted by its first element, so true followed by 5 gives Identity.
    const Case cases[] = {
        {"true", cVariant(true), cTransformation::Identity},
        {"false", cVariant(false), cTransformation::Zero},
        {"int", cVariant(5), Components({5, 0, 0}, cRotation::Null, cVector3::One)},
        {"float", cVariant(-1.5f), Components({-1.5f, 0, 0}, cRotation::Null, cVector3::One)},
        {"color", cVariant(cColor4(0.1f, 0.2f, 0.3f, 0.4f)), Components({0.1f, 0.2f, 0.3f}, cRotation::Null, cVector3::One)},
        {"sixteen floats", Vector({1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 12, 13, 14, 15, 16}), CountingMatrix()},
        {"fifteen floats", Vector(std::vector<float>(15, 1.0f)), cTransformation::Zero},
        {"vector3", cVariant(cVector3(1, 2, 3)), cTransformation::Zero},
        {"transformation", cVariant(placed), placed},
        {"matrix", cVariant(CountingMatrix()), CountingMatrix()},
        {"string", Text(u"T[<1, 2, 3>, <0, 0, 0>, <2, 2, 2>]"), Components({1, 2, 3}, {0, 0, 0}, {2, 2, 2})},
        {"string that does not parse", Text(u"T[<1, 2>"), cTransformation::Zero},
        {"empty array", Array({}), cTransformation::Zero},
        {"array", Array({cVariant(true), cVariant(5)}), cTransformation::Identity},
        {"collection", cVariant(collection), cTransformation::Zero},
        {"none", cVariant(), cTransformation::Zero},
    };
    for (const Case& c : cases)
    {
        SCOPED_TRACE(c.name);
        const cTransformation t = c.value.ToTransformation();
        // Which form is primary is part of the result and is compared on its own: sixteen floats
        // must give a matrix, the T[...] text must give components.
        EXPECT_EQ(c.expected.PrimaryIsMatrix(), t.PrimaryIsMatrix());
        EXPECT_TRUE(c.expected == t) << Utf8(cVariant(t).ToString(false, false));
    }
}

TEST(cVariant, ToColorOfEveryKind)
{
    cCollection* collection = new cCollection();
    struct Case
    {
        const char* name;
        cVariant value;
        cColor4 expected;
    };
    // Alpha is 1 where the source has none, and a single number is a grey. With eight hexadecimal
    // digits the alpha comes first: "#80FF0000" is red with an alpha of 128 / 255. Numbers in
    // square brackets are bytes, so 51 becomes 51 / 255 = 0.2.
    const Case cases[] = {
        {"true", cVariant(true), cColor4::WHITE},
        {"false", cVariant(false), cColor4::Null},
        {"number", cVariant(0.5), cColor4(0.5f, 0.5f, 0.5f, 1)},
        {"empty vector", Vector({}), cColor4::Null},
        {"one float", Vector({0.25f}), cColor4(0.25f, 0.25f, 0.25f, 1)},
        {"two floats", Vector({1, 2}), cColor4(1, 2, 0, 1)},
        {"three floats", Vector({1, 2, 3}), cColor4(1, 2, 3, 1)},
        {"five floats", Vector({1, 2, 3, 4, 5}), cColor4(1, 2, 3, 4)},
        {"transformation", cVariant(Components({1, 2, 3}, {0, 0, 0}, {1, 1, 1})), cColor4(1, 2, 3, 1)},
        {"color", cVariant(cColor4(0.1f, 0.2f, 0.3f, 0.4f)), cColor4(0.1f, 0.2f, 0.3f, 0.4f)},
        {"hexadecimal", Text(u"#FF8000"), cColor4(1, 128 / 255.0f, 0, 1)},
        {"hexadecimal with alpha", Text(u"#80FF0000"), cColor4(1, 0, 0, 128 / 255.0f)},
        {"bytes", Text(u"[255, 0, 51]"), cColor4(1, 0, 0.2f, 1)},
        {"grey level", Text(u"0.5"), cColor4(0.5f, 0.5f, 0.5f, 1)},
        {"not a colour", Text(u"blue-ish"), cColor4::Null},
        {"empty array", Array({}), cColor4::Null},
        {"array", Array({cVariant(true)}), cColor4::WHITE},
        {"collection", cVariant(collection), cColor4::Null},
        {"none", cVariant(), cColor4::Null},
    };
    for (const Case& c : cases)
    {
        SCOPED_TRACE(c.name);
        const cColor4 color = c.value.ToColor();
        // The tolerance leaves room for the rounding of the divisions by 255.
        EXPECT_NEAR(c.expected.r, color.r, 1e-6f);
        EXPECT_NEAR(c.expected.g, color.g, 1e-6f);
        EXPECT_NEAR(c.expected.b, color.b, 1e-6f);
        EXPECT_NEAR(c.expected.a, color.a, 1e-6f);
    }
}

// A text value never opens a file or expands a definition: what the token reader would make of
// it with directives on is shown beside it, so the test proves the file is there to be read.
TEST(cVariant, TextValuesRunNoDirectives)
{
    TestSupport::TempDir dir;
    const std::string path = dir.File("included.txt");
    {
        // The inner block closes the file, which writes its content out before the token reader
        // below opens it.
        std::ofstream file(path);
        file << "1, 2, 3";
    }
    // The directive carries the full path, so finding the file does not depend on the directory
    // the test runs in.
    const cString include(Utf16("#include \"" + path + "\"").c_str());
    const cString define(u"#define ONE 1, 2, 3\nONE");
    for (const cString& text : {include, define})
    {
        SCOPED_TRACE(Utf8(text));
        {
            cMemoryStream stream(text);
            cTokenReader reader(stream, nullptr, cTokenReader::kRawUtf16);
            EXPECT_TRUE(reader.ReadVector3(false) == cVector3(1, 2, 3));
        }
        // Parsing is switched on, and still the text stays a string: neither directive is run to
        // find a number behind it.
        const cVariant v(text, true);
        ASSERT_EQ(vtString, v.Type());
        tArray<float> floats;
        v.ToVector(floats);
        EXPECT_EQ(0, floats.Count());
        EXPECT_TRUE(v.ToVector2() == cVector2::Null);
        EXPECT_TRUE(v.ToVector3() == cVector3::Null);
        EXPECT_TRUE(v.ToVector4() == cVector4::Null);
        EXPECT_TRUE(v.ToTransformation() == cTransformation::Zero);
    }
}

// ---- Printing ----

TEST(cVariant, ToStringInEveryFlagCombination)
{
    cCollection* collection = new cCollection();
    // The rotation is in radians and prints in degrees, kPi / 2 as 90 and -kPi as -180. The
    // negative zero in the translation must print as 0.
    const cTransformation placed = Components({1, -0.0f, 3}, {kPi / 2, 0, -kPi}, {1, 1, 2});
    struct Case
    {
        const char* name;
        cVariant value;
        const char* plain;     // (false, false), also (false, true)
        const char* readable;  // (true, false)
        // A colour prints here as intensity and base colour. For (2, 1, 0, 1) the largest channel
        // is 2; divided by it, the base is (1, 0.5, 0), or FF8000. A largest channel between 0 and
        // 1 gives intensity 1 and unscaled channels, so (0.5, 0.25, 0) is 804000. With no colour
        // at all the intensity is 0 and the base white. Negative channels count as 0, and an alpha
        // below 1 goes in front.
        const char* hex;       // (true, true)
    };
    // Negative zero prints as 0 in each kind that holds floats, where a bare "%g" would write -0.
    // An array prints its first element in the plain form whatever the flags are: the array of
    // true and 2 gives ON even in the readable columns, where true alone gives True.
    const Case cases[] = {
        {"true", cVariant(true), "ON", "True", "True"},
        {"false", cVariant(false), "OFF", "False", "False"},
        {"int", cVariant(-12), "-12", "-12", "-12"},
        {"int min", cVariant(INT_MIN), "-2147483648", "-2147483648", "-2147483648"},
        {"float", cVariant(0.1f), "0.1", "0.1", "0.1"},
        {"float negative zero", cVariant(-0.0f), "0", "0", "0"},
        {"float large", cVariant(1234567.0f), "1.23457e+06", "1.23457e+06", "1.23457e+06"},
        {"double", cVariant(0.333333333), "0.333333", "0.333333", "0.333333"},
        {"double negative zero", cVariant(-0.0), "0", "0", "0"},
        {"double small", cVariant(1.5e-7), "1.5e-07", "1.5e-07", "1.5e-07"},
        {"vector", Vector({1, 2.5f}), "<1, 2.5>", "1, 2.5", "1, 2.5"},
        {"vector with negative zero", Vector({-0.0f, -1}), "<0, -1>", "0, -1", "0, -1"},
        {"empty vector", Vector({}), "<>", "", ""},
        {"transformation", cVariant(placed), "T[<1, 0, 3>, <90, 0, -180>, <1, 1, 2>]",
         "T [1, 0, 3], [90, 0, -180], [1, 1, 2]", "T [1, 0, 3], [90, 0, -180], [1, 1, 2]"},
        {"matrix", cVariant(CountingMatrix()), "[<1, 2, 3, 4>, <5, 6, 7, 8>, <9, 10, 11, 12>, <13, 14, 15, 16>]",
         "[[1, 2, 3, 4], [5, 6, 7, 8], [9, 10, 11, 12], [13, 14, 15, 16]]",
         "[[1, 2, 3, 4], [5, 6, 7, 8], [9, 10, 11, 12], [13, 14, 15, 16]]"},
        {"hdr color", cVariant(cColor4(2, 1, 0, 1)), "<2, 1, 0, 1>", "2, 1, 0, 1", "2, #FF8000"},
        {"transparent black", cVariant(cColor4(0, 0, 0, 0.5f)), "<0, 0, 0, 0.5>", "0, 0, 0, 0.5", "0, #80FFFFFF"},
        {"color in range", cVariant(cColor4(0.5f, 0.25f, 1, 1)), "<0.5, 0.25, 1, 1>", "0.5, 0.25, 1, 1", "1, #8040FF"},
        {"dim color", cVariant(cColor4(0.5f, 0.25f, 0, 1)), "<0.5, 0.25, 0, 1>", "0.5, 0.25, 0, 1", "1, #804000"},
        {"negative channels", cVariant(cColor4(-1, 4, -0.0f, 0.25f)), "<-1, 4, 0, 0.25>", "-1, 4, 0, 0.25", "4, #4000FF00"},
        {"string", Text(u"as it is, <1>"), "as it is, <1>", "as it is, <1>", "as it is, <1>"},
        {"array", Array({cVariant(true), cVariant(2)}), "ON", "ON", "ON"},
        {"array of vectors", Array({Vector({1, 2})}), "<1, 2>", "<1, 2>", "<1, 2>"},
        {"empty array", Array({}), "", "", ""},
        {"collection", cVariant(collection), "", "", ""},
        {"none", cVariant(), "", "", ""},
    };
    for (const Case& c : cases)
    {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(c.plain, Utf8(c.value.ToString(false, false)));
        // The second flag has no effect without the first.
        EXPECT_EQ(c.plain, Utf8(c.value.ToString(false, true)));
        EXPECT_EQ(c.readable, Utf8(c.value.ToString(true, false)));
        EXPECT_EQ(c.hex, Utf8(c.value.ToString(true, true)));
    }
}

// What ToString(false, false) writes, parsing and the conversions read back.
TEST(cVariant, PlainTextReadsBack)
{
    // A float comes back as a double, since parsing yields no vtFloat. For that reason the text
    // and the number are compared below, and not the kind.
    const cVariant scalars[] = {cVariant(true), cVariant(false), cVariant(-12), cVariant(0.5), cVariant(1.5f)};
    for (const cVariant& v : scalars)
    {
        const cVariant back(v.ToString(false, false), true);
        EXPECT_EQ(v.ToString(false, false).View(), back.ToString(false, false).View());
        EXPECT_EQ(v.ToDouble(), back.ToDouble());
    }

    // Each component is short enough for the six digits of "%g" to give back the same float. A
    // value such as 0.1234567f would not come back equal.
    const cVariant vector = Vector({1, -2.5f, 1e-3f, 4});
    tArray<float> floats;
    Text(vector.ToString(false, false)).ToVector(floats);
    EXPECT_EQ(Floats(vector.AsVector()), Floats(floats));
    EXPECT_TRUE(Text(vector.ToString(false, false)).ToVector4() == vector.AsVector4());

    const cColor4 color(0.25f, 0.5f, 2, 0.75f);
    EXPECT_TRUE(Text(cVariant(color).ToString(false, false)).ToColor() == color);
    // The intensity form reads back to the colour, within the 8-bit steps of its base.
    const cColor4 hdr = Text(cVariant(cColor4(2, 1, 0, 1)).ToString(true, true)).ToColor();
    EXPECT_NEAR(2, hdr.r, 1e-6f);
    // The text is "2, #FF8000". The green byte 0x80 is 128, and 128 / 255 * 2 is about 1.0039, so
    // green misses 1 by 0.0039. The tolerance is one byte step times the intensity, about 0.0078.
    EXPECT_NEAR(1, hdr.g, 2.0f / 255);
    EXPECT_NEAR(0, hdr.b, 1e-6f);
    EXPECT_NEAR(1, hdr.a, 1e-6f);

    const cTransformation matrix = CountingMatrix();
    EXPECT_TRUE(Text(cVariant(matrix).ToString(false, false)).ToTransformation() == matrix);
    const cTransformation components = Components({1, 2, 3}, {kPi / 2, kPi / 4, 0}, {1, 2, 4});
    const cTransformation back = Text(cVariant(components).ToString(false, false)).ToTransformation();
    ASSERT_FALSE(back.PrimaryIsMatrix());
    EXPECT_TRUE(back.Translation() == components.Translation());
    EXPECT_TRUE(back.Scale() == components.Scale());
    // Angles go to degrees for the text and back to radians, which may round. Translation and
    // scale are written as they are and must come back equal.
    EXPECT_NEAR(components.Rotation().yaw, back.Rotation().yaw, 1e-6f);
    EXPECT_NEAR(components.Rotation().pitch, back.Rotation().pitch, 1e-6f);
}

// "%g" of float32 values against python3's '%g' of the same values: random bit patterns (every
// finite float), the neighbourhood of the points where "%g" switches notation or rounds up to a
// new digit, and subnormals.
TEST(cVariant, FloatTextMatchesPython)
{
    const uint32_t seed = TestSupport::TestSeed();
    std::mt19937 random(seed);
    std::vector<uint32_t> bits;
    auto add = [&](float f) {
        uint32_t b;
        // memcpy takes the bit pattern without reading the float through a pointer of another
        // type, which the language does not allow.
        std::memcpy(&b, &f, 4);
        bits.push_back(b);
    };
    // "%g" uses an exponent below 1e-4 and from 1e6 on, after rounding to six digits: 999999.5
    // rounds up and prints as 1e+06, while 999999.4 stays 999999. The last three are the largest
    // float, the smallest normal one and the smallest subnormal.
    for (const float edge : {1e-5f, 1e-4f, 9.999995e-5f, 1e6f, 999999.5f, 999999.4f, 123456.5f, 0.5f, 1.0f, 9.9999995f,
                             3.4028235e38f, 1.17549435e-38f, 1.4e-45f})
    {
        // Four steps towards zero and then nine values upwards cover the edge with four neighbours
        // on either side. From the smallest subnormal the way down ends at zero, which is left
        // out. Above the largest float the walk reaches infinity and stays there, so inf and -inf
        // are compared as well.
        float f = edge;
        for (int i = 0; i < 4; ++i)
            f = std::nextafter(f, 0.0f);
        for (int i = 0; i < 9; ++i, f = std::nextafter(f, INFINITY))
            if (f != 0.0f)  // python keeps the sign of zero; zero has its own case
            {
                add(f);
                add(-f);
            }
    }
    while (bits.size() < 6000)
    {
        const uint32_t b = uint32_t(random());
        // The first mask holds the eight exponent bits, which are all set in an infinity or NaN.
        // The second leaves out the sign bit, so that both zeros are caught.
        if ((b & 0x7F800000u) != 0x7F800000u && (b & 0x7FFFFFFFu) != 0)  // no NaN, infinity or zero
            bits.push_back(b);
    }
    std::string input;
    for (uint32_t b : bits)
    {
        char hex[16];
        // The bits go to Python and not a decimal text, so both sides start from the same value.
        // The highest digit comes first, which is why the script unpacks with ">f": 3f800000 is
        // 1.0 whatever the byte order of the machine.
        std::snprintf(hex, sizeof hex, "%08x\n", b);
        input += hex;
    }
    const std::vector<std::string> expected = PythonLines(
        "import struct, sys\n"
        "for line in sys.stdin:\n"
        "    print('%g' % struct.unpack('>f', bytes.fromhex(line.strip()))[0])\n",
        input);
    // Python must answer with one line for each value. With fewer lines the loop below would read
    // past the end of expected.
    ASSERT_EQ(bits.size(), expected.size());
    for (size_t i = 0; i < bits.size(); ++i)
    {
        float f;
        std::memcpy(&f, &bits[i], 4);
        SCOPED_TRACE("bits " + std::to_string(bits[i]) + " seed " + std::to_string(seed));
        ASSERT_EQ(expected[i], Utf8(cVariant(f).ToString(false, false)));
        // The same numbers as double values, and inside a vector.
        ASSERT_EQ(expected[i], Utf8(cVariant(double(f)).ToString(false, false)));
        ASSERT_EQ("<" + expected[i] + ", " + expected[i] + ">", Utf8(Vector({f, f}).ToString(false, false)));
    }
}

// Numbers print as the formatter prints "%d" and "%g", and short texts parse as the library's
// own scanners read them, over random values of every size and texts of every short form.
TEST(cVariant, NumbersPrintAndParseAsTheFormatterAndScannersDo)
{
    // The seed is fixed, so each run checks the same values and a failure can be repeated as it
    // is.
    std::mt19937 random(7);
    for (int i = 0; i < 20000; ++i)
    {
        const int integer = int(random());
        EXPECT_EQ(Quenstrel::Platform::Utf16ToUtf8(std::u16string(cVariant(integer).ToString(false, false).View())),
                  std::to_string(integer));
        uint32_t bits = uint32_t(random());
        float f;
        // Any bit pattern will do here, NaN and infinity included, because the expected text comes
        // from the formatter itself.
        std::memcpy(&f, &bits, 4);
        // The exponent shift runs from -130 to 69. With 32-bit integers this gives sizes from
        // 2^-130 to 2^100, in both signs.
        const double d = std::ldexp(double(int(random())), int(random() % 200) - 130);
        for (const cVariant& v : {cVariant(f), cVariant(d)})
        {
            const double value = v.Type() == vtFloat ? double(v.AsFloat()) : v.AsDouble();
            // -0.0 equals 0.0, so the condition replaces it by a plain zero; otherwise the
            // formatter would write -0 where ToString writes 0.
            const cString expected(Quenstrel::Common::cUtils::FmtStr(u"%g", value == 0.0 ? 0.0 : value));
            ASSERT_TRUE(v.ToString(false, false).Equals(expected)) << value;
        }
    }
    for (int v : {0, -1, INT_MAX, INT_MIN})
        EXPECT_TRUE(cVariant(v).ToString(false, false).Equals(cString(Quenstrel::Common::cUtils::FmtStr(u"%d", v))));

    const char16_t kChars[] = u"0123456789+-.eE x";
    for (int i = 0; i < 200000; ++i)
    {
        std::u16string text;
        // One to nine characters, so the length limit plays no part and the scanners alone decide
        // between number and string. The - 1 in the index below leaves out the terminating NUL of
        // kChars.
        for (int n = 1 + int(random() % 9); n > 0; --n)
            text += kChars[random() % (sizeof kChars / sizeof kChars[0] - 1)];
        const cVariant v(cString(text.c_str()), true);
        const char16_t* end = nullptr;
        // The integer reading goes first, as it does in cVariant: "12" is read whole by both
        // scanners and must come out as an integer.
        const int integer = Quenstrel::Platform::StrToInt32(text.c_str(), &end, 10);
        if (end == text.c_str() + text.size())
        {
            ASSERT_EQ(v.Type(), vtInteger) << Quenstrel::Platform::Utf16ToUtf8(text);
            ASSERT_EQ(v.AsInteger(), integer);
            continue;
        }
        const double number = Quenstrel::Platform::StrToDouble(text.c_str(), &end);
        if (end == text.c_str() + text.size())
        {
            ASSERT_EQ(v.Type(), vtDouble) << Quenstrel::Platform::Utf16ToUtf8(text);
            const double read = v.AsDouble();
            // Compared byte by byte because == takes -0.0 for 0.0, and "-0." must keep its sign.
            // NaN, for which == fails, cannot come up from these characters.
            ASSERT_EQ(std::memcmp(&number, &read, sizeof number), 0) << Quenstrel::Platform::Utf16ToUtf8(text);
            continue;
        }
        ASSERT_EQ(v.Type(), vtString) << Quenstrel::Platform::Utf16ToUtf8(text);
    }
}

// Numbers in plain decimal form of at most 9 characters, built from their parts (sign, whole
// digits, point, fraction digits, exponent), parse to the very double that the C library's
// scanner reads, bit for bit; the edges of the exactly representable powers of ten first.
TEST(cVariant, ShortDecimalsParseAsTheScannerReadsThem)
{
    const uint32_t seed = TestSupport::TestSeed();
    std::mt19937 random(seed);
    // 1e22 is the largest power of ten that a double holds exactly and 1e23 the first it does not,
    // so a result made by one multiplication or division can be off from there on. 5e-324 is the
    // smallest subnormal, and 1e309 overflows to infinity. A text added here must have at most
    // nine characters: the length test in the loop below does not cover this list, and a longer
    // number would parse as a string.
    std::vector<std::string> texts = {"1e22",  "1e23",   "1e-22",  "1e-23",    "9e22",      "-9e-22",   "0.1",
                                      ".1e-21", "-0.",   "-.0e5",  "+.5",      "999999e17", "1.2345678", "0e999",
                                      "5e-324", "1e308", "1e309",  "0.000001", "8.1e+22",   "8.1e-23",  "4294967.3",
                                      // No digit, sign or point first: the C conversions alone read these.
                                      "e5", "E+1", "e", ".", "-", "+", "inf", "-nan", "x1", " 5", "\t.5e1", "INF"};
    const char* kSigns[] = {"", "-", "+"};
    for (int round = 0; round < 100000; ++round)
    {
        std::string text = kSigns[random() % 3];
        // Each part may be missing, so bare signs, bare points, exponents without digits before
        // them and the empty text come up too.
        for (int n = int(random() % 10); n > 0; --n)
            text += char('0' + random() % 10);
        if (random() % 4)
        {
            text += '.';
            for (int n = int(random() % 9); n > 0; --n)
                text += char('0' + random() % 10);
        }
        if (random() % 2)
        {
            text += random() % 2 ? 'e' : 'E';
            text += kSigns[random() % 3];
            for (int n = 1 + int(random() % 3); n > 0; --n)
                text += char('0' + random() % 10);
        }
        // The parts can add up to 24 characters. Texts of more than nine are dropped, because for
        // them the length alone makes a string.
        if (text.size() <= 9)
            texts.push_back(text);
    }
    for (const std::string& text : texts)
    {
        const std::u16string wide = Utf16(text);
        const char16_t* end = nullptr;
        // Only end is of interest here, to tell whether the text is an integer as a whole; the
        // value was the subject of the test before.
        Quenstrel::Platform::StrToInt32(wide.c_str(), &end, 10);
        if (end == wide.c_str() + wide.size())
            continue;  // an integer
        const double expected = Quenstrel::Platform::StrToDouble(wide.c_str(), &end);
        const cVariant v(cString(wide.c_str()), true);
        SCOPED_TRACE("text \"" + text + "\" seed " + std::to_string(seed));
        // The scanner left something over, so the text is no number and must stay a string, as
        // with "e5" or a lone point.
        if (end != wide.c_str() + wide.size())
        {
            ASSERT_EQ(v.Type(), vtString);
            continue;
        }
        ASSERT_EQ(v.Type(), vtDouble);
        const double read = v.AsDouble();
        ASSERT_EQ(std::memcmp(&expected, &read, sizeof read), 0) << read << " against " << expected;
        // A second reading of the same text by the C library, so that a mistake shared by cVariant
        // and StrToDouble would still show.
        char* cEnd = nullptr;
        const double c = std::strtod(text.c_str(), &cEnd);
        ASSERT_EQ(std::memcmp(&c, &read, sizeof read), 0) << read << " against strtod " << c;
    }
}
