/*
 * Tests the messages carried by the exception classes: empty in the base, a given string, or the
 * text of a system error code. Expected error texts come from the platform layer's own table
 * through TextOf(), so no wording is fixed here. The last test shows that the error code is taken
 * at construction and not when the message is read.
 */
#include "Base/Exception.h"

#include <gtest/gtest.h>

#include <thread>

#include "Platform/LastError.h"

using namespace Quenstrel::Common;

namespace
{

cString TextOf(uint32_t code)
{
    return cString(Quenstrel::Platform::KnownErrorText(code));
}

}  // namespace

TEST(cException, BaseMessageIsEmpty)
{
    EXPECT_EQ(cException().Message().Length(), 0);
}

TEST(cMessageException, CopiesShareTheMessageBuffer)
{
    cString text(u"decryption failed");
    cMessageException e(text);
    cMessageException copy(e);
    cMessageException moved(std::move(copy));
    // Compares addresses, not characters: equal pointers prove that the copy and the moved object
    // still use the original string's buffer.
    EXPECT_EQ(static_cast<const char16_t*>(e.Message()), static_cast<const char16_t*>(text));
    EXPECT_EQ(static_cast<const char16_t*>(moved.Message()), static_cast<const char16_t*>(text));
    cMessageException assigned(cString(u"other"));
    assigned = e;
    EXPECT_TRUE(assigned.Message().Equals(u"decryption failed"));
}

TEST(cMessageException, CaughtAsTheBaseGivesItsOwnMessage)
{
    try
    {
        throw cMessageException(cString(u"bad file"));
    }
    catch (const cException& e)
    {
        // Caught by reference, so the object is not sliced and the derived class's message is the
        // one returned.
        EXPECT_TRUE(e.Message().Equals(u"bad file"));
    }
    try
    {
        throw cLastErrorException(2);
    }
    catch (const cException& e)
    {
        EXPECT_TRUE(e.Message().Equals(TextOf(2)));
    }
}

TEST(cLastErrorException, MessageIsTheLayersTextWithoutLineBreaks)
{
    for (uint32_t code : {2u, 3u, 5u, 32u, 87u, 183u, 10054u})
    {
        cString message = cLastErrorException(int(code)).Message();
        // Fatal, because the line-break checks below read the character at Length() - 1.
        ASSERT_GT(message.Length(), 0) << code;
        EXPECT_TRUE(message.Equals(TextOf(code))) << code;
        EXPECT_NE(message[message.Length() - 1], u'\n') << code;
        EXPECT_NE(message[message.Length() - 1], u'\r') << code;
    }
    // A code without a text, from the system's table or a named module's.
    EXPECT_EQ(cLastErrorException(0x7FFF1234).Message().Length(), 0);
    cLastErrorException named(2, u"kernel32.dll");
    // Naming a module gives the same text for code 2 as the layer's table, and the copy below
    // keeps it.
    EXPECT_TRUE(named.Message().Equals(TextOf(2)));
    cLastErrorException copy(named);
    EXPECT_TRUE(copy.Message().Equals(TextOf(2)));
}

TEST(cLastErrorException, DefaultCapturesTheCallingThreadsLastError)
{
    Quenstrel::Platform::SetLastError(5);
    cLastErrorException e;
    // Overwrites the calling thread's error after construction, and the other thread sets 3 before
    // reading. A message looked up from the current error would therefore not be the text for 5.
    Quenstrel::Platform::SetLastError(0);
    cString seen;
    std::thread other([&] {
        Quenstrel::Platform::SetLastError(3);
        seen = e.Message();
    });
    // The join must come before seen is read, since the other thread writes it.
    other.join();
    EXPECT_TRUE(seen.Equals(TextOf(5)));
}
