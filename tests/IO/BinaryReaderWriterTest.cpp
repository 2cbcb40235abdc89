/*
 * Checks the library's binary writer and reader against python3's struct module, so that both
 * sides are measured by an outside packer and not only by each other. Scalars travel as sValue
 * entries, which hold the struct code, the python source of the value and two closures that write
 * it and read it back. AllValues builds the list, PythonPack turns it into bytes, and the writer's
 * output or the reader's results are compared with those. Further tests cover counted texts, texts
 * written by several threads to one stream, and reads that run out of bytes.
 */
#include "IO/BinaryReader.h"
#include "IO/BinaryWriter.h"

#include <cinttypes>
#include <cmath>
#include <condition_variable>
#include <cstdio>
#include <cstring>
#include <functional>
#include <limits>
#include <mutex>
#include <random>
#include <string>
#include <thread>
#include <vector>

#include <gtest/gtest.h>

#include "ChildProcess.h"
#include "FailureRecorder.h"
#include "Hex.h"
#include "IO/MemoryStream.h"
#include "StreamTestSupport.h"

using namespace Quenstrel::Common;
using StreamTest::Bytes;
using StreamTest::Contents;

namespace
{

// One value of any scalar type of the binary form, with the python3 struct code that packs it
// and its value as python3 source.
struct sValue
{
    // The code is appended to a struct format that begins with "<", so it stands for a fixed size
    // whatever the platform's own sizes are.
    char code;
    std::string python;
    // The closures hide the C++ type, so one vector can mix all scalar types and the tests can
    // loop over it.
    std::function<void(cBinaryWriter&)> write;
    // Reads the value back and tells whether it is the one written.
    std::function<bool(cBinaryReader&)> readBack;
};

// T selects the stream operators under test, so the helpers below take exactly the type they mean;
// passing an int where a short is meant would test another overload. Both closures hold their own
// copy of the value and stay valid after this call returns.
template <class T>
sValue Scalar(char code, T value, std::string python)
{
    return {code, std::move(python), [value](cBinaryWriter& w) { w << value; },
            [value](cBinaryReader& r) {
                // The bytes are compared, not the values: a NaN would never equal itself with ==,
                // and -0.0 would pass for 0.0.
                T read{};
                r >> read;
                return std::memcmp(&read, &value, sizeof(T)) == 0;
            }};
}

// Gives python source that evaluates to the same double. NaN and infinity have no literal in
// python and go through float(). Seventeen significant digits are enough to bring back any finite
// double, and a float widened to double is exact, so packing it with 'f' gives the same float
// again.
std::string Exact(double value)
{
    if (std::isnan(value))
        return "float('nan')";
    if (std::isinf(value))
        return value > 0 ? "float('inf')" : "float('-inf')";
    char text[40];
    std::snprintf(text, sizeof(text), "%.17g", value);
    return std::string("float('") + text + "')";  // so that -0 stays a negative zero
}

// The detour over signed char keeps the text within the -128 to 127 that 'b' accepts, even where
// plain char is unsigned: char(0x80) becomes "-128", not "128".
sValue Char(char v) { return Scalar('b', v, std::to_string(int(static_cast<signed char>(v)))); }
sValue UChar(unsigned char v) { return Scalar('B', v, std::to_string(v)); }
sValue Bool(bool v) { return Scalar('?', v, v ? "True" : "False"); }
sValue Short(short v) { return Scalar('h', v, std::to_string(v)); }
sValue UShort(unsigned short v) { return Scalar('H', v, std::to_string(v)); }
sValue Int(int v) { return Scalar('i', v, std::to_string(v)); }
sValue UInt(unsigned v) { return Scalar('I', v, std::to_string(v)); }
sValue Quad(long long v) { return Scalar('q', v, std::to_string(v)); }
sValue UQuad(unsigned long long v) { return Scalar('Q', v, std::to_string(v)); }
sValue Float(float v) { return Scalar('f', v, Exact(v)); }
sValue Double(double v) { return Scalar('d', v, Exact(v)); }

// Picks limits, signs and values whose bytes all differ. A value such as 0x01020304 must come out
// as 04 03 02 01, so a wrong byte order shows, which 0 or -1 could not reveal.
std::vector<sValue> EdgeValues()
{
    using std::numeric_limits;
    return {
        Char('A'), Char(char(-1)), Char(char(0x80)), UChar(0), UChar(255), Bool(true), Bool(false),
        Short(-32768), Short(1), Short(-2), UShort(65535), UShort(0x1234),
        Int(1), Int(-1), Int(numeric_limits<int>::min()), Int(numeric_limits<int>::max()),
        UInt(0xFFFFFFFFu), UInt(0x01020304u),
        Quad(numeric_limits<long long>::min()), Quad(-5), Quad(0x0102030405060708LL),
        UQuad(numeric_limits<unsigned long long>::max()), UQuad(1),
        Float(1.5f), Float(-0.0f), Float(1e20f), Float(numeric_limits<float>::max()),
        Float(numeric_limits<float>::denorm_min()), Float(numeric_limits<float>::infinity()),
        Float(-numeric_limits<float>::infinity()), Float(numeric_limits<float>::quiet_NaN()),
        Double(3.141592653589793), Double(-0.0), Double(numeric_limits<double>::denorm_min()),
        Double(numeric_limits<double>::max()), Double(-numeric_limits<double>::infinity()),
        Double(numeric_limits<double>::quiet_NaN()),
    };
}

// Draws a type first and then a value for it. The caller owns the generator, so its state moves on
// with each call.
std::vector<sValue> RandomValues(std::mt19937& random, int count)
{
    std::vector<sValue> values;
    // The generator yields 32 bits a call, so two draws are joined to fill the 64-bit types; the
    // narrower cases cut off what they don't need.
    auto bits = [&random] { return (uint64_t(random()) << 32) | random(); };
    for (int i = 0; i < count; ++i)
    {
        switch (random() % 11)
        {
        case 0: values.push_back(Char(char(bits()))); break;
        case 1: values.push_back(UChar(static_cast<unsigned char>(bits()))); break;
        case 2: values.push_back(Bool(bits() & 1)); break;
        case 3: values.push_back(Short(short(bits()))); break;
        case 4: values.push_back(UShort(static_cast<unsigned short>(bits()))); break;
        case 5: values.push_back(Int(int(bits()))); break;
        case 6: values.push_back(UInt(unsigned(bits()))); break;
        case 7: values.push_back(Quad((long long)bits())); break;
        case 8: values.push_back(UQuad(bits())); break;
        case 9:
        {
            // Copying random bits into the float reaches denormals, infinities and every exponent,
            // which converting a random integer would not.
            const uint32_t b = uint32_t(bits());
            float f;
            std::memcpy(&f, &b, sizeof(f));
            values.push_back(Float(std::isnan(f) ? 0.25f : f));  // python3 keeps no NaN payload
            break;
        }
        default:
        {
            const uint64_t b = bits();
            double d;
            std::memcpy(&d, &b, sizeof(d));
            values.push_back(Double(std::isnan(d) ? 0.5 : d));
            break;
        }
        }
    }
    return values;
}

// What python3's struct makes of the values, with little-endian sizes and no alignment.
std::string PythonPack(const std::vector<sValue>& values)
{
    // The format and the arguments grow in step, one code for each value. For Char('A') and
    // Short(1) the call becomes struct.pack('<bh', 65, 1), which yields 41 01 00.
    std::string format = "<", arguments;
    for (const sValue& v : values)
    {
        format += v.code;
        arguments += ", " + v.python;
    }
    return StreamTest::Python("import struct\nsys.stdout.buffer.write(struct.pack('" + format + "'" + arguments + "))");
}

// The 37 edge values come first and the 400 random ones after them, so an index below 37 in a
// failure message points into EdgeValues.
std::vector<sValue> AllValues()
{
    std::mt19937 random(TestSupport::TestSeed());
    std::vector<sValue> values = EdgeValues();
    for (sValue& v : RandomValues(random, 400))
        values.push_back(std::move(v));
    return values;
}

}  // namespace

TEST(cBinaryWriter, ScalarsMatchPythonStruct)
{
    const std::vector<sValue> values = AllValues();
    cDynMemoryStream stream;
    // One writer takes all values in a row, so a value written with a wrong size also shifts
    // everything behind it.
    cBinaryWriter writer(stream);
    for (const sValue& v : values)
        v.write(writer);
    EXPECT_EQ(TestSupport::Hex(Contents(stream)), TestSupport::Hex(PythonPack(values)));
}

TEST(cBinaryWriter, TextsAreCountedUnitsWithoutTerminator)
{
    cDynMemoryStream stream;
    cBinaryWriter writer(stream);
    writer << u"ab";
    // The count 2 takes four bytes, low byte first, and two UTF-16 units of two bytes each follow;
    // nothing marks the end.
    EXPECT_EQ(Contents(stream), Bytes({2, 0, 0, 0, 'a', 0, 'b', 0}));
    cDynMemoryStream empty;
    cBinaryWriter(empty) << "";
    EXPECT_EQ(Contents(empty), Bytes({0, 0, 0, 0}));

    // Against python3: a count of UTF-16 code units (two for a character beyond the plane), or
    // of bytes for 8-bit text.
    const std::u16string wide = u"Gr\u00FC\u00DFe \U0001F600 \u65E5";
    // Bytes above 0x7F must arrive unchanged, as 8-bit text is written without any conversion.
    const std::string narrow = "caf\xE9 \x80\xFF";
    cDynMemoryStream both;
    cBinaryWriter(both) << wide.c_str() << narrow.c_str() << u"";
    // The wide text counts 10 units, since the emoji takes two, and the narrow one 7 bytes. The
    // empty text at the end leaves only a zero count, which shows that the texts follow each other
    // without a gap.
    const std::string expected = StreamTest::Python(
        "import struct\n"
        "w = 'Gr\\u00fc\\u00dfe \\U0001F600 \\u65e5'.encode('utf-16-le')\n"
        "n = b'caf\\xe9 \\x80\\xff'\n"
        "sys.stdout.buffer.write(struct.pack('<I', len(w) // 2) + w + struct.pack('<I', len(n)) + n + struct.pack('<I', 0))");
    EXPECT_EQ(TestSupport::Hex(Contents(both)), TestSupport::Hex(expected));

    // A null text is not an empty one: it writes no count at all and reports one failure.
    TestSupport::FailureRecorder failures;
    cDynMemoryStream none;
    cBinaryWriter(none) << static_cast<const char16_t*>(nullptr);
    EXPECT_EQ(none.Size(), 0u);
    EXPECT_EQ(failures.Count(), 1u);
}

// A text's count and its units stay together when several threads write texts to one stream.
TEST(cBinaryWriter, TextsFromSeveralThreadsStayWhole)
{
    constexpr int kThreads = 4;
    constexpr int kTexts = 500;
    cDynMemoryStream stream;
    std::mutex mutex;
    std::condition_variable go;
    int ready = 0;
    std::vector<std::thread> writers;
    for (int t = 0; t < kThreads; ++t)
        writers.emplace_back([&, t] {
            // Threads 0 to 3 write texts of 3, 10, 17 and 24 units, each filled with a letter of
            // its own. Length and letter both name the writer, so units mixed from two threads
            // can't go unnoticed.
            const std::u16string text(size_t(t) * 7 + 3, char16_t(u'a' + t));
            {
                // Holds every thread until all have started, so that their writes really overlap.
                // The last one to arrive finds the condition true and doesn't wait; the predicate
                // also covers spurious wakeups.
                std::unique_lock<std::mutex> lock(mutex);
                ++ready;
                go.notify_all();
                go.wait(lock, [&] { return ready == kThreads; });
            }
            // Each thread has its own writer and shares only the stream, so keeping a text whole
            // can't rest on state within one writer.
            cBinaryWriter writer(stream);
            for (int i = 0; i < kTexts; ++i)
                writer << text.c_str();
        });
    for (auto& w : writers)
        w.join();

    stream.SetPosition(0);
    cBinaryReader reader(stream);
    int counts[kThreads] = {};
    while (!stream.EOS())
    {
        unsigned length = 0;
        reader >> length;
        // The bound is 31, above the longest text of 24. A torn count could be huge, so it must be
        // checked before memory is taken for it.
        ASSERT_LE(length, unsigned(kThreads * 7 + 3));
        std::u16string text(length, u' ');
        stream.ReadText(text.data(), int(length), u"text");
        ASSERT_FALSE(text.empty());
        const int t = text[0] - u'a';
        ASSERT_TRUE(t >= 0 && t < kThreads);
        // The first letter fixes both the expected length and every other unit of the text.
        ASSERT_EQ(text, std::u16string(size_t(t) * 7 + 3, text[0]));
        ++counts[t];
    }
    // Exactly 500 texts per thread means that none was lost or written twice.
    for (int count : counts)
        EXPECT_EQ(count, kTexts);
}

TEST(cBinaryReader, ReadsWhatPythonStructPacks)
{
    const std::vector<sValue> values = AllValues();
    const std::string packed = PythonPack(values);
    cMemoryStream stream(packed.data(), unsigned(packed.size()));
    cBinaryReader reader(stream);
    for (size_t i = 0; i < values.size(); ++i)
        EXPECT_TRUE(values[i].readBack(reader)) << "value " << i << ": " << values[i].python;
    // Reaching the end exactly shows that the reads together took as many bytes as python3 packed.
    EXPECT_TRUE(stream.EOS());

    // Any byte but 0 is true.
    const std::string flags = Bytes({0, 1, 2, 0xFF});
    cMemoryStream bools(flags.data(), unsigned(flags.size()));
    bool b[4];
    cBinaryReader(bools) >> b[0] >> b[1] >> b[2] >> b[3];
    EXPECT_FALSE(b[0]);
    EXPECT_TRUE(b[1] && b[2] && b[3]);
}

TEST(cBinaryReader, ShortValueThrowsWithItsWord)
{
    struct sCase
    {
        const char16_t* word;
        unsigned size;
        // The returned bool is not used. The check is made inside the closure, where the target is
        // still in scope.
        std::function<bool(cBinaryReader&)> readLeavesTarget;
    };
    // The sentinel's type selects the read operator, and its value shows whether a failed read
    // touched the target.
    auto reads = [](auto sentinel) {
        return [sentinel](cBinaryReader& r) {
            auto value = sentinel;
            try
            {
                r >> value;
            }
            catch (...)
            {
                EXPECT_EQ(std::memcmp(&value, &sentinel, sizeof(value)), 0);
                // Thrown on so that the caller can still check the exception's text and position.
                throw;
            }
            return false;
        };
    };
    const sCase cases[] = {
        {u"char", 1, reads(char('s'))},
        {u"uchar", 1, reads(static_cast<unsigned char>(7))},
        {u"bool", 1, reads(true)},
        {u"short", 2, reads(short(-7))},
        {u"ushort", 2, reads(static_cast<unsigned short>(7))},
        {u"int", 4, reads(-7)},
        {u"uint", 4, reads(7u)},
        {u"quad", 8, reads(-7LL)},
        {u"uquad", 8, reads(7ULL)},
        {u"float", 4, reads(7.5f)},
        {u"double", 8, reads(7.5)},
    };
    const StreamTest::ReadFailureText wording;
    for (const sCase& c : cases)
    {
        // One byte is skipped and one less than needed follows. For an int the stream is 78 01 01
        // 01: reading starts at 1 and finds three bytes instead of four. For the one-byte types
        // nothing is left at all.
        const std::string bytes = "x" + std::string(c.size - 1, '\x01');
        cMemoryStream stream(bytes.data(), unsigned(bytes.size()));
        stream.SetPosition(1);
        cBinaryReader reader(stream);
        try
        {
            c.readLeavesTarget(reader);
            ADD_FAILURE() << "no exception for " << cString(c.word).AsAnsi().View();
        }
        catch (const cStreamException& e)
        {
            EXPECT_TRUE(e.Text().Equals(cString(u"Failed to read ") + c.word)) << e.Text().AsAnsi().View();
            // The exception gives the place where the value began, not where the bytes ran out.
            EXPECT_EQ(e.Position(), 1u);
        }
        // The failed read still uses up the bytes that were left, so the stream stands at its end.
        EXPECT_EQ(stream.Position(), unsigned(bytes.size()));
    }
}
