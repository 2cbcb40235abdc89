// Shared pieces of the JSON writer and reader tests: writing and reading through real streams,
// a typed description of a collection for exact comparisons, the comparison of a collection with
// what reading its written form must give, random collections, and python3 run on real files.
#pragma once

#include <chrono>
#include <cmath>
#include <cstdint>
#include <cstring>
#include <fstream>
#include <iterator>
#include <limits>
#include <random>
#include <sstream>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "Base/Utils.h"
#include "ChildProcess.h"
#include "Data/Collection.h"
#include "Data/JsonReader.h"
#include "Data/JsonWriter.h"
#include "Data/Variant.h"
#include "IO/FileStream.h"
#include "IO/MemoryStream.h"
#include "Platform/CodePage.h"

namespace JsonTest
{

using namespace Quenstrel::Common;

// Holds one reference on a collection for the test's lifetime.
class Held
{
public:
    Held() : mCollection(new cCollection) { mCollection->AddRef(); }
    ~Held() { mCollection->Release(); }
    Held(const Held&) = delete;
    Held& operator=(const Held&) = delete;
    cCollection* operator->() const { return mCollection; }
    cCollection* get() const { return mCollection; }

private:
    cCollection* mCollection;
};

inline std::string Utf8(const cString& text) { return Quenstrel::Platform::Utf16ToUtf8(std::u16string(text.View())); }
inline cString Wide(const std::string& utf8) { return cString(Quenstrel::Platform::Utf8ToUtf16(utf8)); }

inline std::u16string FromUtf16Le(const std::string& bytes)
{
    std::u16string text;
    for (size_t i = 0; i + 1 < bytes.size(); i += 2)
        text += char16_t(uint8_t(bytes[i]) | (uint8_t(bytes[i + 1]) << 8));
    return text;
}

inline std::string ToUtf16Le(const std::u16string& text)
{
    std::string bytes;
    for (char16_t c : text)
        bytes += {char(c & 0xFF), char(c >> 8)};
    return bytes;
}

// The raw bytes the writer gives.
inline std::string Write(const cCollection* collection, bool compact, bool quoteKeys)
{
    cDynMemoryStream stream;
    cJsonWriter writer(stream, compact, quoteKeys);
    writer.WriteFromCollection(collection);
    const char* data = static_cast<const char*>(stream.Buffer());
    return std::string(data, stream.Size());
}

inline void Read(const std::string& bytes, cCollection* into, bool directives = true)
{
    cMemoryStream stream(bytes.data(), unsigned(bytes.size()));
    cJsonReader reader(stream);
    reader.SetDirectives(directives);
    reader.ReadAllToCollection(into);
}

inline std::string Number(double value)
{
    char text[40];
    std::snprintf(text, sizeof text, "%.17g", value);
    return text;
}

inline std::string Describe(const cCollection* collection, bool asArray = false);

// A typed text of a value: i7, d2.5, "text", true, false, null, [..], {key:..}.
inline std::string Describe(const cVariant& value)
{
    switch (value.Type())
    {
    case vtNone: return "null";
    case vtBool: return value.AsBool() ? "true" : "false";
    case vtInteger: return "i" + std::to_string(value.AsInteger());
    case vtFloat: return "f" + Number(value.AsFloat());
    case vtDouble: return "d" + Number(value.AsDouble());
    case vtString: return "\"" + Utf8(value.AsString()) + "\"";
    case vtArray: return Describe(value.AsArray().Collection(), true);
    case vtCollection: return Describe(value.AsCollection());
    default: return "<" + Utf8(value.ToString(false, false)) + ">";
    }
}

inline std::string Describe(const cCollection* collection, bool asArray)
{
    std::string text = asArray ? "[" : "{";
    bool first = true;
    for (const auto* item = collection->Items().FirstItem(); item; item = item->mOrdNext)
    {
        if (!first)
            text += ",";
        first = false;
        if (!asArray)
            text += Utf8(item->mKey) + ":";
        text += Describe(item->mValue);
    }
    return text + (asArray ? "]" : "}");
}

inline std::string Quoted(const cString& text)
{
    std::ostringstream out;
    out << "\"";
    for (char16_t c : text.View())
    {
        if (c >= 0x20 && c < 0x7F && c != u'"' && c != u'\\')
            out << char(c);
        else
        {
            char hex[8];
            std::snprintf(hex, sizeof hex, "\\u%04x", unsigned(c));
            out << hex;
        }
    }
    return out.str() + "\"";
}

inline std::string Difference(const cCollection* written, const cCollection* read, bool asArray, const std::string& path);

// How a written value must read back: empty, booleans and integers as they are; numbers as
// numbers of the same value (an integral double may come back as an integer, a float as the
// double that narrows to it; what is not finite as null); strings, vectors, transformations and
// colours as the string of their text form; arrays and collections element by element. The
// first difference, or "" when there is none.
inline std::string Difference(const cVariant& written, const cVariant& read, const std::string& path)
{
    const auto number = [&](double& out) {
        if (read.Type() == vtInteger)
            out = read.AsInteger();
        else if (read.Type() == vtDouble)
            out = read.AsDouble();
        else
            return false;
        return true;
    };
    double got = 0;
    const std::string where = path + ": wrote " + Describe(written) + ", read " + Describe(read);
    switch (written.Type())
    {
    case vtNone:
        return read.Type() == vtNone ? "" : where;
    case vtBool:
        return read.Type() == vtBool && read.AsBool() == written.AsBool() ? "" : where;
    case vtInteger:
        return read.Type() == vtInteger && read.AsInteger() == written.AsInteger() ? "" : where;
    case vtFloat:
        if (!std::isfinite(written.AsFloat()))
            return read.Type() == vtNone ? "" : where;
        return number(got) && float(got) == written.AsFloat() ? "" : where;
    case vtDouble:
        if (!std::isfinite(written.AsDouble()))
            return read.Type() == vtNone ? "" : where;
        return number(got) && got == written.AsDouble() ? "" : where;
    case vtArray:
        if (read.Type() != vtArray)
            return where;
        return Difference(written.AsArray().Collection(), read.AsArray().Collection(), true, path);
    case vtCollection:
        if (read.Type() != vtCollection)
            return where;
        return Difference(written.AsCollection(), read.AsCollection(), false, path);
    default:
        return read.Type() == vtString && read.AsString().Equals(written.ToString(false, false)) ? "" : where;
    }
}

inline std::string Difference(const cCollection* written, const cCollection* read, bool asArray, const std::string& path)
{
    if (written->Count() != read->Count())
        return path + ": " + std::to_string(written->Count()) + " entries written, " + std::to_string(read->Count()) + " read";
    const auto* a = written->Items().FirstItem();
    const auto* b = read->Items().FirstItem();
    for (; a && b; a = a->mOrdNext, b = b->mOrdNext)
    {
        if (!asArray && !a->mKey.Equals(b->mKey))
            return path + ": key " + Quoted(a->mKey) + " read as " + Quoted(b->mKey);
        const std::string inner = Difference(a->mValue, b->mValue, path + "/" + Quoted(a->mKey));
        if (!inner.empty())
            return inner;
    }
    return "";
}

// The reader's conformance tables: texts with the typed description of what they read to, and
// texts with the key of the failure they give. The reader tests check them; the scanner's
// differential test reads them through both paths.
struct ReadCase
{
    std::string text;
    std::string expected;
};

inline std::vector<ReadCase> ReadCases()
{
    return {
        {R"({"a": [1, 2.5, "x", true, null, {"b": 0}]})", R"({a:[i1,d2.5,"x",true,null,{b:i0}]})"},
        {R"({"a": 1, "a": 2})", "{a:[i1,i2]}"},
        {R"({"A": 1, "a": 2})", "{A:[i1,i2]}"},
        // A first value that is an array takes the later ones in; a later array is one value.
        {R"({"a": [1, 2], "a": 3})", "{a:[i1,i2,i3]}"},
        {R"({"a": [], "a": 1})", "{a:[i1]}"},
        {R"({"a": 1, "a": [2, 3]})", "{a:[i1,[i2,i3]]}"},
        {"[1, 2]", "{:[i1,i2]}"},
        {R"("x")", R"({:"x"})"},
        {"null", "{:null}"},
        {R"({"x": 1e3, "y": -0.25, "z": 5E-1})", "{x:d1000,y:d-0.25,z:d0.5}"},
        {"{}", "{}"},
        {R"({"a": {}, "b": [], "c": [[]], "d": [{}], "e": [[1, [2]]]})", "{a:{},b:[],c:[[]],d:[{}],e:[[i1,[i2]]]}"},
        {R"({"a": 1} trailing ] text)", "{a:i1}"},
        // The relaxed forms.
        {"{a: 1, _b2: 'it \"is\"'}", R"({a:i1,_b2:"it "is""})"},
        {"// lead\n{/* in */\"a\"/**/:1 // end\n}", "{a:i1}"},
        {R"({"a": +5, "b": 0x1F, "c": TRUE, "d": Null, "e": False})", "{a:i5,b:i31,c:true,d:null,e:false}"},
        {"{\n\t\"a\": 1,\r\n\t\"b\": 2\r\n}", "{a:i1,b:i2}"},
        {R"({"s": "\u00e9\ud83d\ude00\/\b\f\n\r\t\"\\"})", "{s:\"\u00e9\U0001F600/\b\f\n\r\t\"\\\"}"},
        // Structure comes from symbols only: a string that looks like one is a string.
        {R"({"a": "{", "b": "[", "c": "}", "d": "]", "e": ",", "f": ":"})", R"({a:"{",b:"[",c:"}",d:"]",e:",",f:":"})"},
        {R"("{")", R"({:"{"})"},
        {R"(["]", "["])", R"({:["]","["]})"},
        {R"({"{": 1, "}": 2})", "{{:i1,}:i2}"},
        // A member with an empty name is a member, not the top level.
        {R"({"": {"x": 1}})", "{:{x:i1}}"},
        {R"({"": 1, "": 2})", "{:[i1,i2]}"},
        {R"({"a": {"": {"x": 1}}})", "{a:{:{x:i1}}}"},
        // Whole numbers beyond 32 bits keep their value as doubles.
        {"[2147483647, -2147483648, 2147483648, -2147483649, 0x7fffffff, 0xFFFFFFFF]",
         "{:[i2147483647,i-2147483648,d" + Number(2147483648.0) + ",d" + Number(-2147483649.0) + ",i2147483647,d" +
             Number(4294967295.0) + "]}"},
        // Hexadecimal stops at 32 bits: anything larger is the largest 32-bit value.
        {"[0x100000000, 0xFFFFFFFFFFFFFFFF, 0x123456789]",
         "{:[d" + Number(4294967295.0) + ",d" + Number(4294967295.0) + ",d" + Number(4294967295.0) + "]}"},
        {"[12345678901234567890, -99999999999999999999]",
         "{:[d" + Number(12345678901234567890.0) + ",d" + Number(-99999999999999999999.0) + "]}"},
    };
}

struct FailureCase
{
    std::string text;
    std::string key;
};

inline std::vector<FailureCase> FailureCases()
{
    return {
        {R"({"a": 1,})", "cJsonReader_IdentifierExpected"},
        {R"({1: 2})", "cJsonReader_IdentifierExpected"},
        {R"({"a": 1, [)", "cJsonReader_IdentifierExpected"},
        {"[1,]", "cJsonReader_InvalidValue"},
        {"", "cJsonReader_InvalidValue"},
        {R"({"a": undefined})", "cJsonReader_InvalidValue"},
        {R"({"a": -})", "cJsonReader_InvalidValue"},
        {R"({"a": })", "cJsonReader_InvalidValue"},
        {"]", "cJsonReader_InvalidValue"},
        {R"({"a" 1})", "cTokenReader_Expected"},
        {R"({"a": 1 "b": 2})", "cTokenReader_Expected"},
        {R"({"a" "{" 1})", "cTokenReader_Expected"},
        {R"({"a": 1)", "cTokenReader_Expected"},
        {"[1 2]", "cTokenReader_Expected"},
        {"[1", "cTokenReader_Expected"},
        // A string never closes what a symbol opened.
        {R"({"a": 1 "}")", "cTokenReader_Expected"},
        {R"([1 "]")", "cTokenReader_Expected"},
        {R"({"a": 1 ","})", "cTokenReader_SymbolExpected"},
        {R"({"a" ":" 1})", "cTokenReader_SymbolExpected"},
        {R"({"a": "x)", "cTokenReader_UnclosedString"},
        {R"({"a": 1.2.3})", "cTokenReader_DuplicateDecimalPoint"},
    };
}

// Random collections of every kind of value, with keys and strings that need escapes.
class RandomCollections
{
public:
    explicit RandomCollections(uint32_t seed, bool identifierKeys = false) : mRandom(seed), mIdentifierKeys(identifierKeys) {}

    void Fill(cCollection* collection, int depth)
    {
        const int count = Below(depth > 2 ? 3 : 7);
        for (int i = 0; i < count; ++i)
        {
            const cString key = Key();
            if (collection->ContainsKey(key))
                continue;
            Value(collection->InsertEmpty(key, false), depth);
        }
    }

    double Double()
    {
        switch (Below(6))
        {
        case 0: return double(int(Below(2001)) - 1000);
        case 1: return double(int(Below(2001)) - 1000) / 8.0;
        case 2: return std::ldexp(Uniform() - 0.5, int(Below(2000)) - 1000);
        case 3: return Below(2) ? 0.1 : 1.0 / 3.0;
        case 4: return double(int64_t(mRandom()) << 20);  // integral, beyond 32 bits
        default:
        {
            uint64_t bits = (uint64_t(mRandom()) << 32) | mRandom();
            double value;
            std::memcpy(&value, &bits, sizeof value);
            return std::isfinite(value) ? value : 1e300;
        }
        }
    }

    float Float()
    {
        uint32_t bits = mRandom();
        float value;
        std::memcpy(&value, &bits, sizeof value);
        switch (Below(3))
        {
        case 0: return float(int(Below(201)) - 100) / 4.0f;
        case 1: return std::isfinite(value) ? value : 3.25e38f;
        default: return float(Uniform());
        }
    }

    cString Text()
    {
        static const char16_t kPieces[][4] = {u"a", u"Z", u" ", u"\"", u"\\", u"/", u"'", u"\n", u"\r",
                                              u"\t", u"\a", u"\v", u"\b", u"\f", u"\x01", u"\x1f", u"\x7f",
                                              u"\u00e9", u"\u20ac", u"\U0001F600", u"{", u"}", u"[", u"]",
                                              u":", u",", u"#", u"//", u"/*", u"0", u"\uffff", {0xD800},
                                              {0xDC00}};
        cString text;
        const int n = Below(8);
        for (int i = 0; i < n; ++i)
            text += kPieces[Below(sizeof kPieces / sizeof kPieces[0])];
        return text;
    }

    cString Key()
    {
        if (mIdentifierKeys)
        {
            static const char16_t* const kNames[] = {u"a", u"b", u"_c", u"d2", u"Value", u"true", u"null", u"x_y"};
            return kNames[Below(8)];
        }
        return Below(3) ? cString(cUtils::FmtStr(u"k%u", unsigned(Below(20)))) : Text();
    }

    unsigned Below(unsigned n) { return n ? mRandom() % n : 0; }

private:
    double Uniform() { return double(mRandom()) / 4294967296.0; }

    void Value(cVariant& value, int depth)
    {
        switch (Below(depth < 4 ? 14 : 11))
        {
        case 0: break;
        case 1: value = Below(2) == 1; break;
        case 2: value = int(mRandom()); break;
        case 3: value = Float(); break;
        case 4: value = Double(); break;
        case 5: value = Below(2) ? std::numeric_limits<double>::infinity() : std::nan(""); break;
        case 6: value = cVector3(Float(), 1.5f, -2); break;
        case 7: value = cColor4(0.25f, 0.5f, 1, 1); break;
        case 8:
        case 9:
        case 10: value = Text(); break;
        case 11:
        case 12:
        {
            cVariantArray array;
            const int n = Below(4);
            for (int i = 0; i < n; ++i)
                Value(array.Append(), depth + 1);
            value = array;
            break;
        }
        default:
        {
            cCollection* sub = new cCollection;
            value = sub;
            Fill(sub, depth + 1);
        }
        }
    }

    std::mt19937 mRandom;
    bool mIdentifierKeys;
};

// Runs python3 with the script in dir (its first argument) and returns its standard output; a
// failed run fails the calling test.
inline std::string Python(const std::string& script, const std::string& dir)
{
    TestSupport::ChildProcess child("/usr/bin/python3", {"-c", "import sys, json, struct\n" + script, dir});
    EXPECT_TRUE(child.Started());
    const TestSupport::ChildResult result = child.Wait(std::chrono::seconds(120));
    EXPECT_TRUE(result.exited && result.exitCode == 0) << child.StdErr();
    return child.StdOut();
}

inline void SaveFile(const std::string& path, const std::string& bytes)
{
    std::ofstream out(path, std::ios::binary);
    out << bytes;
}

inline std::string LoadFile(const std::string& path)
{
    std::ifstream in(path, std::ios::binary);
    return std::string(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

// Reads a real file through a file stream.
inline void ReadFile(const std::string& path, cCollection* into, bool directives = true)
{
    cFileStream file;
    ASSERT_TRUE(file.Open(Wide(path), true, false)) << path;
    cJsonReader reader(file);
    reader.SetDirectives(directives);
    reader.ReadAllToCollection(into);
}

}  // namespace JsonTest
