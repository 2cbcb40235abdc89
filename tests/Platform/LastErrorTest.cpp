#include "Platform/LastError.h"

#include <cerrno>
#include <thread>

#include <gtest/gtest.h>

using namespace Quenstrel::Platform;

TEST(LastError, IsPerThreadAndMappedFromErrno)
{
    EXPECT_EQ(SetLastErrorFromErrno(ENOENT), 2u);
    EXPECT_EQ(LastError(), 2u);
    uint32_t seenByOther = 99;
    std::thread([&] { seenByOther = LastError(); }).join();
    EXPECT_EQ(seenByOther, 0u);
    EXPECT_EQ(LastError(), 2u);
}
