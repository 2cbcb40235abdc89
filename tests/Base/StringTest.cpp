#include "Base/String.h"

#include <gtest/gtest.h>

using namespace Quenstrel::Common;

TEST(cString, Smoke)
{
    cString a(u"abc");
    EXPECT_EQ(a.Size(), 4);
    cString b = a;
    EXPECT_EQ((const char16_t*)a, (const char16_t*)b);
    b.SetChar(0, u'x');
    EXPECT_TRUE(a.Equals(u"abc"));
    EXPECT_TRUE(b.Equals(u"xbc"));
    a.Append(a);
    EXPECT_TRUE(a.Equals(u"abcabc"));
    cString s(u"aAa");
    EXPECT_EQ(s.ReplaceAll(u"a", u"aa", 0, false), 3);
    EXPECT_TRUE(s.Equals(u"aaaaaa"));
    cAString n("key");
    EXPECT_TRUE(n.AsWideChar(65001).Equals(u"key"));
}
