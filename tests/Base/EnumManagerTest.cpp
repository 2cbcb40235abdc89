/*
 * Tests the registry of named enumerations: adding elements one by one or as a whole enumeration,
 * and looking them up by name or by value. The fixture discards the singleton around each test, so
 * a test sees only what it registered itself. Names are compared without regard to case, and
 * elements keep the order in which they were added, which decides the winner when two share a
 * value. Checks that are meant to fail are counted with a FailureRecorder, so the result returned
 * after the failure can be tested too.
 */
#include "Base/EnumManager.h"

#include <gtest/gtest.h>

#include <string>
#include <type_traits>
#include <utility>
#include <vector>

#include "FailureRecorder.h"

using namespace Quenstrel::Common;

namespace
{

std::u16string Text(const cString& s)
{
    return std::u16string(static_cast<const char16_t*>(s), size_t(s.Length()));
}

sEnumElement Element(const char16_t* name, const char16_t* display, int value)
{
    sEnumElement element;
    element.mName = name;
    element.mDisplayName = display;
    element.mValue = value;
    return element;
}

// Follows mOrdNext, so the names come in the order of the elements. A null info gives an empty
// vector, which turns a missing enumeration into a failed comparison instead of a crash.
std::vector<std::u16string> ElementNames(const sEnumInfo* info)
{
    std::vector<std::u16string> names;
    if (info)
        for (auto* item = info->mElements.FirstItem(); item; item = item->mOrdNext)
            names.push_back(Text(item->mValue.mName));
    return names;
}

// Each test starts from an empty registry and leaves none behind.
class cEnumManagerTest : public ::testing::Test
{
protected:
    // Done() runs before the test as well as after it, so a registry left by other code in the
    // same process does not leak in.
    void SetUp() override { cEnumManager::Done(); }
    void TearDown() override { cEnumManager::Done(); }
    // Fetches the instance on each call. A reference obtained here must not be used after Done().
    cEnumManager& Enums() { return *cEnumManager::Instance(); }
};

}  // namespace

// Made with new, since the destructor is private and std::is_copy_constructible would say no
// for that reason alone.
template <class T, class = void>
struct sCopyConstructible : std::false_type
{
};
// Chosen only when the expression T(const T&) under new compiles; otherwise substitution fails
// quietly and the false primary template is used.
template <class T>
struct sCopyConstructible<T, std::void_t<decltype(::new T(std::declval<const T&>()))>> : std::true_type
{
};

// A copy would clear the singleton's pointer when it goes.
static_assert(!sCopyConstructible<cEnumManager>::value && !std::is_copy_assignable_v<cEnumManager>);

TEST_F(cEnumManagerTest, LookupsIgnoreCaseAndFindTheFirstOfAValue)
{
    cEnumManager& enums = Enums();
    // The first add creates the enumeration, and the differently cased names that follow all reach
    // the same one.
    enums.AddEnumElement(u"Quality", Element(u"Low", u"Low quality", 0));
    enums.AddEnumElement(u"QUALITY", Element(u"High", u"High quality", 1));
    enums.AddEnumElement(u"quality", Element(u"Best", u"Best quality", 1));
    enums.AddEnumElement(u"Quality", Element(u"Draft", u"Draft", 3));
    enums.AddEnumElement(u"qUALITY", Element(u"DRAFT", u"Draft again", 4));  // replaces Draft

    // One row is one lookup. A non-null elementName selects the lookup by name, which uses
    // expectedValue; null selects the lookup by value, which uses the two expected texts.
    struct sCase
    {
        const char16_t* enumName;
        const char16_t* elementName;  // null: look up by value
        int value;
        int expectedValue;                // GetEnumValue with -1 as default, by name
        const char16_t* expectedName;     // GetEnumElementName / FindEnumElement, by value
        const char16_t* expectedDisplay;  // GetEnumDisplayName, by value
    };
    const sCase cases[] = {
        {u"Quality", u"HIGH", 0, 1, nullptr, nullptr},
        {u"quality", u"low", 0, 0, nullptr, nullptr},
        {u"QuAlItY", u"Medium", 0, -1, nullptr, nullptr},
        {u"Quality", u"draft", 0, 4, nullptr, nullptr},
        {u"Quality", nullptr, 0, 0, u"Low", u"Low quality"},
        {u"QUALITY", nullptr, 1, 0, u"High", u"High quality"},
        {u"quality", nullptr, 5, 0, u"", u""},
        {u"Quality", nullptr, 3, 0, u"", u""},
        {u"Quality", nullptr, 4, 0, u"DRAFT", u"Draft again"},
    };
    for (const sCase& c : cases)
    {
        // Narrows each char16_t to char, which is exact because the names in the table are ASCII.
        SCOPED_TRACE(std::string(c.enumName, c.enumName + std::char_traits<char16_t>::length(c.enumName)) + " " +
                     std::to_string(c.value));
        if (c.elementName)
        {
            // No element has the value -1, so getting the default back means the name was not
            // found, and FindEnumElement must then return null too.
            EXPECT_EQ(enums.GetEnumValue(c.enumName, c.elementName, -1), c.expectedValue);
            const sEnumElement* element = enums.FindEnumElement(c.enumName, c.elementName);
            EXPECT_EQ(element != nullptr, c.expectedValue != -1);
            // Rows looked up by name have null expected texts, which must not reach the string
            // comparisons below.
            continue;
        }
        // Value 1 belongs to both High and Best, and High wins as the earlier one. Value 3 gives
        // an empty text, since its element Draft was replaced by DRAFT with value 4.
        EXPECT_EQ(Text(enums.GetEnumElementName(c.enumName, c.value)), c.expectedName);
        EXPECT_EQ(Text(enums.GetEnumDisplayName(c.enumName, c.value)), c.expectedDisplay);
        const sEnumElement* element = enums.FindEnumElement(c.enumName, c.value);
        // A missing element is read as an empty text, so the same column serves this lookup and
        // GetEnumElementName.
        EXPECT_EQ(element ? Text(element->mName) : u"", c.expectedName);
    }

    // The enumeration made by adding elements has no name of its own; a re-added element
    // moved to the end.
    const sEnumInfo* info = enums.FindEnum(u"QUALITY");
    ASSERT_NE(info, nullptr);
    EXPECT_EQ(Text(info->mName), u"");
    EXPECT_EQ(ElementNames(info), (std::vector<std::u16string>{u"Low", u"High", u"Best", u"DRAFT"}));

    // Replaces Low with another spelling, value and position: value 0 is no longer found, Low now
    // gives 2, and LOW stands at the end.
    enums.AddEnumElement(u"Quality", Element(u"LOW", u"Low again", 2));
    EXPECT_EQ(enums.FindEnumElement(u"Quality", 0), nullptr);
    EXPECT_EQ(enums.GetEnumValue(u"quality", u"Low", -1), 2);
    EXPECT_EQ(ElementNames(enums.FindEnum(u"Quality")), (std::vector<std::u16string>{u"High", u"Best", u"DRAFT", u"LOW"}));
    EXPECT_EQ(enums.FindEnum(u"Qualities"), nullptr);
}

TEST_F(cEnumManagerTest, AddEnumCopiesTheInfoAndKeepsTheFirstOfAName)
{
    TestSupport::FailureRecorder failures;
    cEnumManager& enums = Enums();
    sEnumInfo mode;
    mode.mName = u"Mode";
    mode.mElements.Add(u"Off", Element(u"Off", u"Switched off", 0));
    mode.mElements.Add(u"On", Element(u"On", u"Switched on", 1));
    mode.mElements.Add(u"Auto", Element(u"Auto", u"Automatic", 2));
    enums.AddEnum(mode);
    mode.mElements.Clear();  // the registry holds its own copy

    // Found in another case, while mName keeps the spelling it was registered with.
    const sEnumInfo* info = enums.FindEnum(u"mode");
    ASSERT_NE(info, nullptr);
    EXPECT_EQ(Text(info->mName), u"Mode");
    EXPECT_EQ(ElementNames(info), (std::vector<std::u16string>{u"Off", u"On", u"Auto"}));
    EXPECT_EQ(enums.GetEnumValue(u"MODE", u"auto", -1), 2);
    EXPECT_EQ(failures.Count(), 0u);

    sEnumInfo again;
    again.mName = u"MODE";
    again.mElements.Add(u"Other", Element(u"Other", u"Other", 7));
    // The second enumeration of the same name fails one check and is dropped whole: Other is not
    // merged into the three existing elements.
    enums.AddEnum(again);
    EXPECT_EQ(failures.Count(), 1u);
    EXPECT_EQ(ElementNames(enums.FindEnum(u"Mode")), (std::vector<std::u16string>{u"Off", u"On", u"Auto"}));
}

// Looking up an element of an enumeration that is not registered fails the check and then
// gives the lookup's not-found result.
TEST_F(cEnumManagerTest, UnknownEnumerationFailsTheCheckAndFindsNothing)
{
    TestSupport::FailureRecorder failures;
    cEnumManager& enums = Enums();
    // Something is registered, so the failures below come from the unknown name and not from an
    // empty registry.
    enums.AddEnumElement(u"Known", Element(u"A", u"a", 1));

    // Each of these five lookups fails the check once, which gives the count of 5 below.
    // GetEnumValue returns the caller's own default, here -7.
    EXPECT_EQ(enums.FindEnumElement(u"Unknown", u"A"), nullptr);
    EXPECT_EQ(enums.FindEnumElement(u"Unknown", 1), nullptr);
    EXPECT_EQ(enums.GetEnumValue(u"Unknown", u"A", -7), -7);
    EXPECT_EQ(Text(enums.GetEnumElementName(u"Unknown", 1)), u"");
    EXPECT_EQ(Text(enums.GetEnumDisplayName(u"Unknown", 1)), u"");
    EXPECT_EQ(failures.Count(), 5u);
    for (const std::u16string& text : failures.Failures())
        EXPECT_NE(text.find(u"Expression: info"), std::u16string::npos);

    // Drops the five recorded failures so that the next count starts at 0.
    failures.Reset();
    EXPECT_EQ(enums.FindEnum(u"Unknown"), nullptr);  // only element lookups check
    EXPECT_EQ(failures.Count(), 0u);
}
