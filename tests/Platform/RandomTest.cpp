#include "Platform/Random.h"

#include <cstdint>
#include <set>
#include <vector>

#include <gtest/gtest.h>

using namespace Quenstrel::Platform;

TEST(Random, FillsEveryByteWithEveryValue)
{
    // 64 KiB of uniform bytes miss one of the 256 values with a probability of about e^-256.
    std::vector<unsigned char> bytes(65536, 0);
    RandomBytes(bytes.data(), bytes.size());
    std::set<unsigned char> seen(bytes.begin(), bytes.end());
    EXPECT_EQ(seen.size(), 256u);
    // An odd size at an odd address is filled to its last byte.
    unsigned char buffer[40] = {};
    for (int attempt = 0; attempt < 4 && buffer[38] == 0; ++attempt)
        RandomBytes(buffer + 1, 38);
    EXPECT_NE(buffer[38], 0);
    EXPECT_EQ(buffer[0], 0);
    EXPECT_EQ(buffer[39], 0);
}

TEST(Random, NumbersDiffer)
{
    std::set<uint32_t> values;
    for (int i = 0; i < 1000; ++i)
        values.insert(RandomUInt32());
    EXPECT_GT(values.size(), 990u);  // 1000 draws of 32 bits collide rarely
}
