/*
 * Checks how the shared text table answers lookups: a key without a registered text comes back as
 * its own text, and a registered key is found in whatever case it is asked for.
 */
#include "Base/TextManager.h"

#include <gtest/gtest.h>

#include <string>

using namespace Quenstrel::Common;

namespace
{

std::u16string Text(const cString& s)
{
    return std::u16string(static_cast<const char16_t*>(s), size_t(s.Length()));
}

}  // namespace

TEST(cTextManager, UnregisteredKeyIsItsOwnText)
{
    cTextManager* manager = cTextManager::Instance();
    EXPECT_EQ(Text(manager->GetText(u"cThread_ThreadStarted")), u"cThread_ThreadStarted");
    // A temporary key: the result is a value of its own and outlives the key.
    const cString result = manager->GetText(cString(u"cTest_") + u"Temporary");
    EXPECT_EQ(Text(result), u"cTest_Temporary");
}

TEST(cTextManager, RegisteredTextIsFoundInAnyCaseAndReplaced)
{
    cTextManager* manager = cTextManager::Instance();
    // The manager may already hold other texts, so the count is compared with this value: two
    // spellings of one key add a single entry.
    const int before = manager->Count();
    manager->AddText(u"greeting", u"Hello");
    EXPECT_EQ(Text(manager->GetText(u"GREETING")), u"Hello");
    manager->AddText(u"Greeting", u"Hi");
    EXPECT_EQ(manager->Count(), before + 1);
    EXPECT_EQ(Text(manager->GetText(u"greeting")), u"Hi");
}
