/*
 * Tests the JSON helpers that stand between received text and the code using it: parsing a frame
 * under a nesting limit, moving an object member out of a message, and reading typed members with
 * a fallback. Except for the move test, each test walks a table of inputs and expected results in
 * one loop. Where a helper has an output argument, a marker value put there before the call shows
 * what a failure does to it.
 */
#include "JsonReading.h"

#include <gtest/gtest.h>

#include <limits>
#include <string>

using nlohmann::json;

namespace
{

// levels arrays (or objects, each with one member "a") around a number.
std::string Nested(int levels, bool objects = false)
{
    // Two levels give [[1]] or {"a":{"a":1}}. All closers are the same character, so they can be
    // appended without reversing their order. Zero levels leave just the number.
    std::string open, close;
    for (int i = 0; i < levels; ++i)
    {
        open += objects ? "{\"a\":" : "[";
        close += objects ? '}' : ']';
    }
    return open + "1" + close;
}

}  // namespace

TEST(JsonReading, FramesParseUpToTheDepthLimitAndNoDeeper)
{
    const int limit = kMaxJsonDepth;
    // The innermost container holds no value here, which catches a depth count that only advances
    // when a value is reached.
    const std::string empties = std::string(size_t(limit), '[') + std::string(size_t(limit), ']');
    // Each row is a frame and whether it must parse. A wrapper costs one level: an object around
    // Nested(limit - 1) reaches exactly the limit, around Nested(limit) it is one level over.
    const std::pair<std::string, bool> cases[] = {
        {"1", true},
        {R"("text")", true},
        {Nested(limit), true},
        {Nested(limit + 1), false},
        {Nested(limit, true), true},
        {Nested(limit + 1, true), false},
        // Empty containers count as a level too.
        {empties, true},
        {"[" + empties + "]", false},
        // The deepest branch counts, wherever it is; siblings do not add up.
        {R"({"a":1,"b":[2,3],"c":)" + Nested(limit - 1) + "}", true},
        {R"({"a":1,"b":[2,3],"c":)" + Nested(limit) + "}", false},
        {"[" + Nested(limit - 1) + "," + Nested(limit - 1, true) + "," + Nested(limit - 1) + "]", true},
        {"[" + Nested(limit - 1) + "," + Nested(limit, true) + ",1]", false},
        {"[[1]," + Nested(limit) + "]", false},
        // Far too deep, whole or cut short.
        {Nested(100000, true), false},
        {std::string(1000000, '['), false},
        {std::string(size_t(limit) + 1, '[') + "x", false},
        // Not JSON.
        {"", false},
        {"{", false},
        {"[1,]", false},
        {"not json", false},
        {Nested(limit - 1) + "]", false},
    };
    for (const auto& c : cases)
    {
        const std::string shown = c.first.substr(0, 60) + (c.first.size() > 60 ? "..." : "");
        // A failed parse must replace this text with null, unlike the member readers below, which
        // leave their output alone on failure.
        json out = "untouched";
        EXPECT_EQ(ParseJsonFrame(c.first, out), c.second) << shown;
        if (c.second)
            EXPECT_EQ(out.dump(), json::parse(c.first).dump()) << shown;
        else
            EXPECT_TRUE(out.is_null()) << shown;
    }
}

TEST(JsonReading, TakeJsonObjectMovesTheMemberOutAndLeavesTheRest)
{
    json message = json::parse(R"({"payload":{"settings":{"ButtonID":7}},"list":[1],"text":"t"})");
    json out;
    ASSERT_TRUE(TakeJsonObject(message, "payload", out));
    EXPECT_EQ(out, json::parse(R"({"settings":{"ButtonID":7}})"));
    EXPECT_EQ(message, json::parse(R"({"payload":null,"list":[1],"text":"t"})"));

    // Anything but an object member leaves both sides as they were.
    for (const char* key : {"payload", "list", "text", "missing"})
    {
        // The key payload is still present but became null through the move above, so taking it a
        // second time must fail.
        out = "untouched";
        const json before = message;
        EXPECT_FALSE(TakeJsonObject(message, key, out)) << key;
        EXPECT_EQ(out, json("untouched")) << key;
        EXPECT_EQ(message, before) << key;
    }
    json notObject = json::parse(R"([{"payload":{}}])");
    EXPECT_FALSE(TakeJsonObject(notObject, "payload", out));
    EXPECT_EQ(notObject, json::parse(R"([{"payload":{}}])"));
}

TEST(JsonReading, EachReaderTakesOnlyItsOwnTypeAndFallsBackOtherwise)
{
    // One member value per row and what each reader makes of it ("-" for the fallback).
    struct Row
    {
        const char* member;
        bool object, array;
        const char* string;
        // Also 0 for a member that is not an integer: 3.0 gives 0 here although the float reader
        // gives 3.
        int integer;
        float number;
    };
    const Row rows[] = {
        {R"({"a":1})", true, false, "-", 0, -1.0f},
        {R"([1,2])", false, true, "-", 0, -1.0f},
        {R"("text")", false, false, "text", 0, -1.0f},
        {R"("")", false, false, "", 0, -1.0f},
        {R"("12")", false, false, "12", 0, -1.0f},
        {"42", false, false, "-", 42, 42.0f},
        {"-7", false, false, "-", -7, -7.0f},
        {"2.75", false, false, "-", 0, 2.75f},
        {"3.0", false, false, "-", 0, 3.0f},
        {"true", false, false, "-", 0, -1.0f},
        {"false", false, false, "-", 0, -1.0f},
        {"null", false, false, "-", 0, -1.0f},
    };
    for (const Row& row : rows)
    {
        // The neighbour with value 5 exposes a reader that picks the wrong member, since no row
        // expects a 5.
        const json message = json::parse(std::string(R"({"other":5,"key":)") + row.member + "}");
        const json member = json::parse(row.member);
        json out = "untouched";
        EXPECT_EQ(ReadJsonObject(message, "key", out), row.object) << row.member;
        EXPECT_EQ(out, row.object ? member : json("untouched")) << row.member;
        out = "untouched";
        EXPECT_EQ(ReadJsonArray(message, "key", out), row.array) << row.member;
        EXPECT_EQ(out, row.array ? member : json("untouched")) << row.member;
        EXPECT_EQ(ReadJsonString(message, "key", "-"), row.string) << row.member;
        EXPECT_EQ(ReadJsonInt(message, "key"), row.integer) << row.member;
        EXPECT_EQ(ReadJsonFloat(message, "key", -1.0f), row.number) << row.member;
    }
}

TEST(JsonReading, MissingMembersAndNonObjectsGiveTheFallbackWithoutThrowing)
{
    // The first three texts do contain the word key, but nested in another member, inside an array
    // element or as a plain string. None of these is a member of the value itself.
    const char* const values[] = {R"({"other":{"key":1}})", "[{\"key\":1}]", R"("key")", "7", "null", "true"};
    for (const char* text : values)
    {
        const json value = json::parse(text);
        json out = 1;
        EXPECT_FALSE(ReadJsonObject(value, "key", out)) << text;
        EXPECT_FALSE(ReadJsonArray(value, "key", out)) << text;
        EXPECT_EQ(out, json(1));
        EXPECT_EQ(ReadJsonString(value, "key", "fallback"), "fallback") << text;
        EXPECT_EQ(ReadJsonString(value, "key"), "") << text;
        EXPECT_EQ(ReadJsonInt(value, "key"), 0) << text;
        EXPECT_EQ(ReadJsonFloat(value, "key", 0.5f), 0.5f) << text;
    }
}

TEST(JsonReading, IntegersKeepTheirLow32Bits)
{
    // The expected value is the number modulo 4294967296, read as signed: 3000000000 - 4294967296
    // gives -1294967296. The lowest int is written as a subtraction because 2147483648 does not
    // fit an int.
    const std::pair<const char*, int> cases[] = {
        {"2147483647", 2147483647},
        {"2147483648", -2147483647 - 1},
        {"4294967297", 1},
        {"-4294967297", -1},
        {"3000000000", -1294967296},
        {"18446744073709551615", -1},  // unsigned 64-bit
        {"9223372036854775813", 5},     // unsigned, beyond the signed range
        {"-9223372036854775808", 0},
    };
    for (const auto& c : cases)
        EXPECT_EQ(ReadJsonInt(json::parse(std::string("{\"key\":") + c.first + "}"), "key"), c.second) << c.first;
}

TEST(JsonReading, FloatsBeyondTheRangeOfFloatBecomeInfinities)
{
    // Results are compared exactly. The largest unsigned 64-bit integer rounds to 2 to the power
    // of 64, the largest finite float stays finite, and 0.44 must round to the same float as the
    // literal.
    const std::pair<const char*, float> cases[] = {
        {"1e300", std::numeric_limits<float>::infinity()},
        {"-1e300", -std::numeric_limits<float>::infinity()},
        {"18446744073709551615", 1.8446744e19f},
        {"3.4028234663852886e38", std::numeric_limits<float>::max()},
        {"0.44", 0.44f},
    };
    for (const auto& c : cases)
        EXPECT_EQ(ReadJsonFloat(json::parse(std::string("{\"key\":") + c.first + "}"), "key", 0.0f), c.second)
            << c.first;
}
