/*
 * Checks the text that cTextWriter produces for each type it accepts. A writer puts its output
 * into a memory stream, and the bytes are read back as UTF-16 units, except for 8-bit strings,
 * which are compared as raw bytes because they are not widened. Expected numbers are either
 * written out in a table or computed by python3 from the same values.
 */
#include "IO/TextWriter.h"

#include <cmath>
#include <cstdio>
#include <cstring>
#include <functional>
#include <limits>
#include <random>
#include <sstream>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "ChildProcess.h"
#include "IO/MemoryStream.h"
#include "StreamTestSupport.h"

using namespace Quenstrel::Common;
using StreamTest::Bytes;
using StreamTest::Contents;

namespace
{

// What the writer puts into a fresh stream, read as UTF-16LE code units.
std::u16string Written(const std::function<void(cTextWriter&)>& write)
{
    // The writer works on a stream made for this one call, so no case sees the output of another.
    // An odd size would mean that something wrote single bytes, and such output could not be read
    // as 16-bit units. The text is returned as a copy because the stream ends with the function.
    cDynMemoryStream stream;
    cTextWriter writer(stream);
    write(writer);
    EXPECT_EQ(stream.Size() % 2, 0u);
    return std::u16string(stream.AsString().View());
}

// Each char becomes one unit without any decoding, so this is right for ASCII only.
std::u16string Wide(const std::string& ascii)
{
    return std::u16string(ascii.begin(), ascii.end());
}

tArray<float> Floats(std::initializer_list<float> values)
{
    tArray<float> array;
    for (float v : values)
        array.Append(v);
    return array;
}

}  // namespace

TEST(cTextWriter, WritesEachTypeInItsTextForm)
{
    using std::numeric_limits;
    struct sCase
    {
        const char* name;
        std::function<void(cTextWriter&)> write;
        std::u16string expected;
    };
    // The type picks the form: char(0xE9) is written as the character U+00E9, while an unsigned
    // char of 200 is written as the digits "200". A zero char writes nothing. Negative zero loses
    // its sign, inside arrays too. Floating-point values keep six significant digits, so
    // 123456789.0 becomes 1.23457e+08, and the error 0.1f picks up when widened to double does not
    // show.
    const sCase cases[] = {
        {"char", [](cTextWriter& w) { w << 'A'; }, u"A"},
        {"char above 0x7F is its unsigned value", [](cTextWriter& w) { w << char(0xE9); }, u"\u00E9"},
        {"char 0", [](cTextWriter& w) { w << char(0); }, u""},
        {"uchar", [](cTextWriter& w) { w << static_cast<unsigned char>(200); }, u"200"},
        {"short", [](cTextWriter& w) { w << short(-32768); }, u"-32768"},
        {"ushort", [](cTextWriter& w) { w << static_cast<unsigned short>(65535); }, u"65535"},
        {"int", [](cTextWriter& w) { w << numeric_limits<int>::min(); }, u"-2147483648"},
        {"uint", [](cTextWriter& w) { w << 4294967295u; }, u"4294967295"},
        {"quad", [](cTextWriter& w) { w << numeric_limits<long long>::min(); }, u"-9223372036854775808"},
        {"uquad", [](cTextWriter& w) { w << numeric_limits<unsigned long long>::max(); }, u"18446744073709551615"},
        {"float -0", [](cTextWriter& w) { w << -0.0f; }, u"0"},
        {"float 1e20", [](cTextWriter& w) { w << 1e20f; }, u"1e+20"},
        {"float 0.1 widened", [](cTextWriter& w) { w << 0.1f; }, u"0.1"},
        {"float small", [](cTextWriter& w) { w << 1e-5f; }, u"1e-05"},
        {"double 1.5", [](cTextWriter& w) { w << 1.5; }, u"1.5"},
        {"double -0", [](cTextWriter& w) { w << -0.0; }, u"0"},
        {"double six digits", [](cTextWriter& w) { w << 123456789.0; }, u"1.23457e+08"},
        {"double inf", [](cTextWriter& w) { w << numeric_limits<double>::infinity(); }, u"inf"},
        {"bools", [](cTextWriter& w) { w << true << false; }, u"truefalse"},
        {"wide text", [](cTextWriter& w) { w << u"h\u00E9 \U0001F600" << u""; }, u"h\u00E9 \U0001F600"},
        {"array", [](cTextWriter& w) { w << Floats({1.0f, -0.0f, 0.25f}); }, u"<1, 0, 0.25>"},
        {"empty array", [](cTextWriter& w) { w << tArray<float>(); }, u"<>"},
        {"one element", [](cTextWriter& w) { w << Floats({-2.5f}); }, u"<-2.5>"},
        {"a line", [](cTextWriter& w) { w << u"x=" << 3 << u", y=" << 0.5 << u"\r\n"; }, u"x=3, y=0.5\r\n"},
    };
    for (const sCase& c : cases)
        EXPECT_EQ(Written(c.write), c.expected) << c.name;
}

TEST(cTextWriter, EightBitTextIsWrittenAsItsRawBytes)
{
    // Three bytes go out as three bytes, with no terminator and no widening, unlike a single char,
    // which takes a whole unit. The odd length is why this case looks at the raw contents and not
    // at units.
    cDynMemoryStream stream;
    cTextWriter(stream) << "ab\xE9" << "";
    EXPECT_EQ(Contents(stream), "ab\xE9");
}

// Floating-point values of every magnitude against python3's "%g", which follows C's printf.
TEST(cTextWriter, FloatingPointMatchesPythonG)
{
    std::mt19937 random(TestSupport::TestSeed());
    std::vector<double> doubles;
    std::vector<float> floats;
    for (int i = 0; i < 300; ++i)
    {
        const double mantissa = std::uniform_real_distribution<double>(-10.0, 10.0)(random);
        // The remainder is made an int before the subtraction, so exponents run from -40 to 39 and
        // do not wrap around as unsigned values would.
        const int exponent = int(random() % 80) - 40;
        doubles.push_back(mantissa * std::pow(10.0, exponent));
        // The remainder by 30 keeps exponents between -29 and 29. With a mantissa of at most 10
        // the value stays near 1e30, well inside the range of float, so the conversion cannot
        // overflow.
        floats.push_back(float(mantissa * std::pow(10.0, exponent % 30)));
    }
    // These sit on both sides of the points where %g changes its form: 100000 stays as it is and
    // 1000000 becomes 1e+06, 0.0001 stays and 0.00001 becomes 1e-05. The last one is the smallest
    // positive double.
    for (double d : {0.5, 100000.0, 1000000.0, 0.0001, 0.00001, 1e-300, 1e300, 5e-324})
        doubles.push_back(d);

    std::string input;
    char line[64];
    cDynMemoryStream stream;
    cTextWriter writer(stream);
    for (double d : doubles)
    {
        // Seventeen significant digits are enough to give back exactly the same double, so python
        // formats the very value the writer got.
        std::snprintf(line, sizeof(line), "%.17g\n", d);
        input += line;
        writer << d << u"\n";
    }
    for (float f : floats)
    {
        // Widening a float to double is exact, so python sees the float's own value although it
        // has no such type itself.
        std::snprintf(line, sizeof(line), "%.17g\n", double(f));
        input += line;
        writer << f << u"\n";
    }
    // One line comes back for each line sent. The doubles and then the floats were added to the
    // input and to the writer in the same order, so the two texts can be compared as a whole.
    const std::string expected = StreamTest::Python(
        "for line in sys.stdin:\n"
        "    sys.stdout.write('%g\\n' % float(line))\n",
        input);
    EXPECT_EQ(std::u16string(stream.AsString().View()), Wide(expected));
}
