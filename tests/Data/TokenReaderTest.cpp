/*
 * Runs cTokenReader over bytes in memory, temporary files and a stream that trickles, and compares
 * the outcome with tables of expected text. A Reading owns the bytes, the stream and the reader of
 * one run; Dump, Positions or FailureOf then flattens the tokens, places or thrown key into one
 * string. The typed readers go through Outcome, and Rest adds what a call left unread, so that a
 * row can check the value and where reading stopped. Number values and decoded texts are checked
 * against a python3 child process. The expected keys hold while no message texts are registered,
 * so the one test that registers them does it in a child process.
 */
#include "Data/TokenReader.h"

#include <sys/stat.h>

#include <chrono>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <functional>
#include <random>
#include <sstream>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "Base/TextManager.h"
#include "ChildProcess.h"
#include "FailureRecorder.h"
#include "IO/MemoryStream.h"
#include "Platform/CodePage.h"

using namespace Quenstrel::Common;
using TestSupport::TempDir;

namespace
{

std::string Utf8(const std::u16string& text) { return Quenstrel::Platform::Utf16ToUtf8(text); }
// The length is passed along, so a zero unit inside the text does not end the copy.
std::string Utf8(const cString& text) { return Utf8(std::u16string(text, size_t(text.Length()))); }

// Puts the low byte of each unit first: U+4E2D becomes 2D 4E. A surrogate pair is simply two
// units, so its halves keep their order. No mark is added; callers that want one put it in front.
std::string LittleEndian(const std::u16string& text)
{
    std::string bytes;
    for (char16_t c : text)
        bytes += {char(c & 0xFF), char(c >> 8)};
    return bytes;
}

// The mirror of LittleEndian, high byte first: U+4E2D becomes 4E 2D.
std::string BigEndian(const std::u16string& text)
{
    std::string bytes;
    for (char16_t c : text)
        bytes += {char(c >> 8), char(c & 0xFF)};
    return bytes;
}

// A reader over bytes that the object holds; pSetup runs before the first read.
class Reading
{
public:
    // Code page 65001 is UTF-8. The table of definitions may stay null: "#define" and substitution
    // work without one, and a test passes its own table when it wants to look into it afterwards.
    explicit Reading(std::string pBytes, unsigned pCodePage = 65001, cTokenReader::tDefines* pDefines = nullptr)
        : mBytes(std::move(pBytes)), mStream(mBytes.data(), unsigned(mBytes.size())), mReader(mStream, pDefines, pCodePage)
    {
    }
    cTokenReader* operator->() { return &mReader; }
    cTokenReader& operator*() { return mReader; }

private:
    // The order of these three members matters. C++ initialises members as they are declared, so
    // the bytes are in their final place before mStream takes their address, and mReader is given
    // a stream that already exists. Destruction runs the other way round, reader first.
    std::string mBytes;
    cMemoryStream mStream;
    cTokenReader mReader;
};

// A stream that hands out at most a few bytes per read, as a pipe or a socket may.
class cTrickleStream : public cStream
{
public:
    // pPiece must be at least 1. With 0 the first read would return no bytes, which is also what a
    // read at the end returns.
    cTrickleStream(std::string pBytes, unsigned pPiece) : mBytes(std::move(pBytes)), mPiece(pPiece) {}
    unsigned Size() const override { return unsigned(mBytes.size()); }
    unsigned SetSize(unsigned) override { return Size(); }

protected:
    unsigned __Position() const override { return mPosition; }
    // The position stays where it is: the stream can be read forwards only, and a reader that
    // relied on going back would get the wrong bytes.
    unsigned __Seek(int, eStreamOrigin) override { return mPosition; }
    unsigned __Read(void* pBuffer, unsigned pSize) override
    {
        // The least of what is asked for, the piece and what is left. The subtraction cannot wrap,
        // because mPosition grows by at most what is left. With 10 bytes, a piece of 7 and a
        // request for 5000, the reads return 7, 3 and then 0 for the end.
        unsigned n = std::min({pSize, mPiece, unsigned(mBytes.size()) - mPosition});
        std::memcpy(pBuffer, mBytes.data() + mPosition, n);
        mPosition += n;
        return n;
    }
    unsigned __Write(const void*, unsigned) override { return 0; }

private:
    std::string mBytes;
    unsigned mPiece;
    unsigned mPosition = 0;
};

// Indexes the names by the numeric value of the type, so they must stay in the order of
// eTokenType. The cast to unsigned makes a negative value large, and so it too gives "?" instead
// of reading outside the ten names.
const char* TypeName(eTokenType pType)
{
    static const char* names[] = {"none", "ident", "int", "float", "str", "sym", "eol", "line", "word", "eof"};
    return unsigned(pType) < 10 ? names[pType] : "?";
}

// Every token to the end: "ident:x sym:= int:31 eof"; a failure ends the list with its key.
std::string Dump(cTokenReader& pReader)
{
    std::string out;
    try
    {
        // The limit turns a reader that never reaches tokEOF into a failed comparison, since the
        // list then lacks its closing "eof", instead of a test that hangs.
        for (int i = 0; i < 10000; ++i)
        {
            const eTokenType type = pReader.ReadToken();
            out += TypeName(type);
            if (type == tokEOF)
                return out;
            // An end-of-line token is listed by its name alone: with mEolTokens on, "a\nb" gives
            // "ident:a eol ident:b eof". An empty string token still gets its colon, as "str:".
            if (type != tokEOL)
                out += ":" + Utf8(pReader.Token());
            out += " ";
        }
    }
    catch (const cTokenException& e)
    {
        // The tokens read before the failure stay in the list, so a row can show how far reading
        // came. The place of the failure is left out here; FailureOf gives it.
        out += "fail:" + Utf8(e.Text());
    }
    return out;
}

// Every token with its line and column: "a@1:1 b@2:1".
std::string Positions(cTokenReader& pReader)
{
    // The line and the column are asked for after the read and belong to the token just delivered.
    // A cTokenException is not caught here, so the texts given to this helper must be free of
    // errors.
    std::string out;
    while (pReader.ReadToken() != tokEOF)
        out += Utf8(pReader.Token()) + "@" + std::to_string(pReader.LineNo()) + ":" + std::to_string(pReader.ColumnNo()) + " ";
    return out;
}

// "key (line,column)" of the cTokenException that pRun throws, "no failure" otherwise.
std::string FailureOf(const std::function<void()>& pRun)
{
    // Only cTokenException is turned into text; another exception passes on to the test framework
    // and fails the test. While no text is registered under a key, Text() gives the key itself,
    // and the expected strings in the tables build on that.
    try
    {
        pRun();
    }
    catch (const cTokenException& e)
    {
        return Utf8(e.Text()) + " (" + std::to_string(e.Line()) + "," + std::to_string(e.Column()) + ")";
    }
    return "no failure";
}

std::string ReadAll(cTokenReader& pReader)
{
    // Reads on for the sake of the exception that may come; the tokens are dropped. FailureOf
    // wraps this call where a row expects a key.
    while (pReader.ReadToken() != tokEOF)
    {
    }
    return "done";
}

// The whole decoded text, exactly: no comments, and nothing in it ends the run.
std::u16string DecodedText(cTokenReader& pReader)
{
    pReader.mComments = false;
    // U+0001 serves as a stop that does not occur in the texts decoded here, so the run reaches
    // the end of the stream. For an empty text ReadUntil gives tokEOF rather than an empty run,
    // and that case is answered separately.
    if (pReader.ReadUntil(u'\x01', 0, 0, false) == tokEOF)
        return std::u16string();
    return std::u16string(pReader.Token(), size_t(pReader.Token().Length()));
}

std::string WriteFile(const std::string& pPath, const std::string& pBytes)
{
    // The stream is a temporary, so it is flushed and closed at the end of this statement and the
    // file is complete when the path is returned. Binary mode keeps the bytes as given, which the
    // UTF-16 files need.
    std::ofstream(pPath, std::ios::binary) << pBytes;
    return pPath;
}

// Runs python3 with the script and one line of input per request, and gives one line per answer.
std::vector<std::string> Python(const char* pScript, const std::vector<std::string>& pRequests)
{
    // A request must not contain a line break, because the script takes one line as one request.
    // Callers with arbitrary bytes send them through Hex.
    TestSupport::ChildProcess python("/usr/bin/python3", {"-c", pScript});
    EXPECT_TRUE(python.Started());
    std::string input;
    for (const std::string& r : pRequests)
        input += r + "\n";
    python.WriteStdin(input);
    // The scripts loop over sys.stdin until it ends. Without closing it, python would wait for
    // more lines and Wait would run into its limit of 120 seconds.
    python.CloseStdin();
    const TestSupport::ChildResult result = python.Wait(std::chrono::seconds(120));
    EXPECT_TRUE(result.exited && result.exitCode == 0) << python.StdErr();
    std::vector<std::string> answers;
    std::istringstream lines(python.StdOut());
    for (std::string line; std::getline(lines, line);)
        answers.push_back(line);
    EXPECT_EQ(answers.size(), pRequests.size());
    // The expectations above do not stop the test, so the list is brought to the size of the
    // requests. Callers can then index an answer for each request even after python failed; the
    // missing ones are empty and fail their own comparison.
    answers.resize(pRequests.size());
    return answers;
}

std::string Hex(const std::string& pBytes)
{
    static const char digits[] = "0123456789abcdef";
    std::string out;
    // The loop variable is unsigned because a plain char may be negative from 0x80 on, and the
    // shift would then give a negative index. 0xE9 gives "e9", high digit first, as python's hex()
    // writes it.
    for (unsigned char b : pBytes)
        out += {digits[b >> 4], digits[b & 15]};
    return out;
}

std::string Unhex(const std::string& pHex)
{
    std::string out;
    // Takes two digits at a time: "2d4e" gives the bytes 2D 4E. The condition i + 1 < size()
    // leaves out a single digit at the end, and an empty text gives no bytes. std::stoi throws
    // when a pair does not start with a hex digit.
    for (size_t i = 0; i + 1 < pHex.size(); i += 2)
        out += char(std::stoi(pHex.substr(i, 2), nullptr, 16));
    return out;
}

// Six significant digits hide the rounding of float values: 0.1f widened to double is
// 0.100000001..., yet prints as "0.1". The tables can so hold short numbers such as 0.501961 for
// 128/255. An infinite value prints as "inf".
std::string Num(double pValue)
{
    char text[40];
    std::snprintf(text, sizeof text, "%.6g", pValue);
    return text;
}

// Lists the values in the order of the arguments, as the comma fold runs from left to right:
// Nums(1, 2.5) builds "(1,2.5," and then turns the last comma into the closing bracket. At least
// one value is needed, or the opening bracket would be overwritten instead.
template <class... T>
std::string Nums(T... pValues)
{
    std::string out = "(";
    ((out += Num(double(pValues)) + ","), ...);
    out.back() = ')';
    return out;
}

using tSetup = std::function<void(cTokenReader&)>;
// A row without options needs something to call: an empty std::function would throw
// std::bad_function_call when the loop runs it.
void NoSetup(cTokenReader&) {}

// ---------------------------------------------------------------------------------------------

TEST(cTokenReader, DeliversEachKindOfToken)
{
    // Some rows fix rules that are easy to break. A sign directly before a digit belongs to the
    // number, so "1-2" is 1 and -2. Symbols take the longest match from the left: "&&&=>" gives
    // "&&", "&", "=", ">". Only a small "x" opens a hexadecimal number, whose token text is the
    // decimal value, while other numbers keep their input text. Without escapes a backslash is
    // plain text, so the next quote closes the string. A line break inside a string becomes a
    // blank.
    struct sCase
    {
        const char* mText;
        const char* mTokens;
    } cases[] = {
        {"", "eof"},
        {"   \t ", "eof"},
        {"x = 0x1F;", "ident:x sym:= int:31 sym:; eof"},
        {"0x", "int:0 eof"},
        {"0X1F", "int:0 ident:X1F eof"},
        {"0xFFFFFFFFF 0xffffffff 0x0g", "int:4294967295 int:4294967295 int:0 ident:g eof"},
        {".5 1.5e-3 1e 1E+ 12 -7 +2 a+1", "float:.5 float:1.5e-3 float:1e float:1E+ int:12 int:-7 int:+2 ident:a int:+1 eof"},
        {"1-2", "int:1 int:-2 eof"},
        {"_a1 B_2c z", "ident:_a1 ident:B_2c ident:z eof"},
        {"<=>&&&=>", "sym:<= sym:> sym:&& sym:& sym:= sym:> eof"},
        {"== != <= >= ++ -- ** << >> && || +- *= //", "sym:== sym:!= sym:<= sym:>= sym:++ sym:-- sym:** sym:<< sym:>> sym:&& "
                                                   "sym:|| sym:+ sym:- sym:* sym:= eof"},
        {"( ) { } [ ] < > = + - * / & | % \\ . , ; : $ ^ ! ? ~ @",
         "sym:( sym:) sym:{ sym:} sym:[ sym:] sym:< sym:> sym:= sym:+ sym:- sym:* sym:/ sym:& sym:| sym:% sym:\\ "
         "sym:. sym:, sym:; sym:: sym:$ sym:^ sym:! sym:? sym:~ sym:@ eof"},
        // Comments: a block comment is one blank, a line comment ends a token.
        {"a/**/b abc//x\nc", "ident:a ident:b ident:abc ident:c eof"},
        {"a/*/ b */c", "ident:a ident:c eof"},
        {"a/**//**/b/*\n*//**/", "ident:a ident:b eof"},
        {"/* never closed", "eof"},
        {"// only a comment", "eof"},
        {"1/2", "int:1 sym:/ int:2 eof"},
        // Strings.
        {"'single' \"double\" '' \"\"", "str:single str:double str: str: eof"},
        {"\"a//b\" '/*' \"it's\"", "str:a//b str:/* str:it's eof"},
        {"'a\nb'", "str:a b eof"},
        {"'a\\'b'", "str:a\\ ident:b fail:cTokenReader_UnclosedString"},
        // A comment right after a closing quote is a comment.
        {"\"x\"//c\ny", "str:x ident:y eof"},
        {"'x'/*c*/y", "str:x ident:y eof"},
        // Line breaks are blanks.
        {"a\r\nb\rc\n\nd\te", "ident:a ident:b ident:c ident:d ident:e eof"},
    };
    for (const sCase& c : cases)
    {
        Reading r(c.mText);
        EXPECT_EQ(Dump(*r), c.mTokens) << c.mText;
        // Reading past the end must be harmless and repeatable. This also holds after the row that
        // fails: the unclosed string has used up the stream, so the next read finds the end.
        EXPECT_EQ(r->ReadToken(), tokEOF) << "tokEOF again after the end: " << c.mText;
    }
}

TEST(cTokenReader, OptionsChangeTheTokens)
{
    // Each row changes an option away from its default, apart from the last, which shows the
    // default beside "no substitution". Turning substitution off leaves "#define" itself at work:
    // the definition line is still taken out of the text. With end-of-line tokens on, "\r\n" and a
    // lone "\r" count as one break each, a break inside a block comment gives no token, and a
    // break inside a string is kept as it is instead of becoming a blank.
    struct sCase
    {
        const char* mOption;
        tSetup mSetup;
        const char* mText;
        const char* mTokens;
    } cases[] = {
        {"no decimal point", [](cTokenReader& r) { r.mDecimalPoint = false; }, "1.5 .5", "int:1 sym:. int:5 sym:. int:5 eof"},
        {"no sign", [](cTokenReader& r) { r.mSignBeforeNumber = false; }, "-3 +4", "sym:- int:3 sym:+ int:4 eof"},
        {"no directives", [](cTokenReader& r) { r.mDirectives = false; }, "#x #", "sym:# ident:x sym:# eof"},
        {"no comments", [](cTokenReader& r) { r.mComments = false; }, "a//b/*c*/",
         "ident:a sym:/ sym:/ ident:b sym:/ sym:* ident:c sym:* sym:/ eof"},
        {"eol tokens", [](cTokenReader& r) { r.mEolTokens = true; }, "a // note\nb", "ident:a eol ident:b eof"},
        {"eol tokens", [](cTokenReader& r) { r.mEolTokens = true; }, "a\r\n\r\nb\rc\n", "ident:a eol eol ident:b eol ident:c eol eof"},
        {"eol tokens", [](cTokenReader& r) { r.mEolTokens = true; }, "a/*\n*/b 'x\ny'", "ident:a ident:b str:x\ny eof"},
        {"escapes", [](cTokenReader& r) { r.mStringEscapes = true; }, "'a\\\\' 'b\\'c' \"\\n\\\"\"",
         "str:a\\ str:b'c str:\n\" eof"},
        {"escapes", [](cTokenReader& r) { r.mStringEscapes = true; }, "'ab\\", "fail:cTokenReader_UnclosedString"},
        {"no substitution", [](cTokenReader& r) { r.mDefineSubstitution = false; }, "#define N 5\nx = N",
         "ident:x sym:= ident:N eof"},
        {"substitution", NoSetup, "#define N 5\nx = N", "ident:x sym:= int:5 eof"},
    };
    for (const sCase& c : cases)
    {
        Reading r(c.mText);
        // The options must be set before Dump asks for its first token; they apply to tokens read
        // from then on.
        c.mSetup(*r);
        EXPECT_EQ(Dump(*r), c.mTokens) << c.mOption << ": " << c.mText;
    }
}

TEST(cTokenReader, FailsWithTheKeyAtTheTokenStart)
{
    // The place is where the offending token starts, not where the fault shows: "1..2" fails at
    // column 1 although the second point is in column 3. An unexpected end is reported at the last
    // character read, so "#include" gives column 8. Columns count decoded characters, not bytes:
    // the two bytes C3 A9 are one character in column 1. Names of definitions are compared without
    // regard to case, so "n" clashes with "N".
    struct sCase
    {
        const char* mText;
        const char* mFailure;
    } cases[] = {
        {"1..2", "cTokenReader_DuplicateDecimalPoint (1,1)"},
        {"x .5.1", "cTokenReader_DuplicateDecimalPoint (1,3)"},
        {"1e5e", "cTokenReader_DuplicateExponent (1,1)"},
        {"1e5.2", "cTokenReader_DecimalPointAfterExponent (1,1)"},
        {"a `", "cTokenReader_UnrecognizedTokenType (1,3)"},
        {"\xC3\xA9", "cTokenReader_UnrecognizedTokenType (1,1)"},
        {"\x01", "cTokenReader_UnrecognizedTokenType (1,1)"},
        // The line where the stream ends, the column of the opening quote.
        {"x\n  'abc\ndef", "cTokenReader_UnclosedString (3,3)"},
        {"#pragma", "cTokenReader_UnrecognizedDirective (1,2)"},
        {"x #", "cTokenReader_UnexprectedEndOfFile (1,3)"},
        {"#5", "cTokenReader_IdentifierExpected (1,2)"},
        {"#include", "cTokenReader_UnexprectedEndOfFile (1,8)"},
        {"#include x", "cTokenReader_StringExpected (1,10)"},
        {"#include 'no such folder/no such file'", "cTokenReader_CannotFindIncludeFile (1,10)"},
        {"#define", "cTokenReader_UnexprectedEndOfFile (1,7)"},
        {"#define 5", "cTokenReader_IdentifierExpected (1,9)"},
        {"#define N 1\n#define N 2", "cTokenReader_MacroAlredyDefined (2,9)"},
        {"#define N 1\n#define n 2", "cTokenReader_MacroAlredyDefined (2,9)"},
        // Within a directive "#" is no directive of its own: a run of them cannot nest.
        {"##", "cTokenReader_IdentifierExpected (1,2)"},
        {"#define #define", "cTokenReader_IdentifierExpected (1,9)"},
        // Definitions that lead back to themselves stop at the nesting limit.
        // The innermost reader reports: the definition " A" has its name in column 2.
        {"#define A A\nA", "cTokenReader_NestingTooDeep (1,2)"},
        {"#define A x B\n#define B A\nA", "cTokenReader_NestingTooDeep (1,2)"},
    };
    for (const sCase& c : cases)
    {
        Reading r(c.mText);
        EXPECT_EQ(FailureOf([&] { ReadAll(*r); }), c.mFailure) << c.mText;
    }

    // A long run of "#" fails at once instead of nesting one directive per "#".
    Reading hashes(std::string(200000, '#'));
    // The second "#" is refused as the name of the first directive, so the other 199998 are not
    // looked at.
    EXPECT_EQ(FailureOf([&] { ReadAll(*hashes); }), "cTokenReader_IdentifierExpected (1,2)");
}

TEST(cTokenReader, CountsLinesAndColumns)
{
    struct sCase
    {
        const char* mText;
        const char* mPositions;
    } cases[] = {
        {"a\r\nb\nc", "a@1:1 b@2:1 c@3:1 "},
        {"\nx", "x@2:1 "},
        {"\r\nx", "x@2:1 "},
        {"\rx\r\r\ny", "x@2:1 y@4:1 "},
        {"ab cd\nab cd", "ab@1:1 cd@1:4 ab@2:1 cd@2:4 "},
        {"/*\n\n*/x", "x@3:3 "},
        {"a // c\n\tb", "a@1:1 b@2:2 "},
        // A token's line is where it ends.
        {"'s\nt' u", "s t@2:1 u@2:4 "},
        {"x\n", "x@1:1 "},
    };
    for (const sCase& c : cases)
    {
        Reading r(c.mText);
        EXPECT_EQ(Positions(*r), c.mPositions) << c.mText;
    }

    // The column offset moves ColumnNo only, not the column of an error.
    Reading r("ab `");
    // The token starts in column 1, so ColumnNo gives 11.
    r->mColumnOffset = 10;
    r->ReadToken();
    EXPECT_EQ(r->ColumnNo(), 11);
    EXPECT_EQ(FailureOf([&] { r->ReadToken(); }), "cTokenReader_UnrecognizedTokenType (1,4)");
}

TEST(cTokenReader, UnreadTokenDeliversItOnceMore)
{
    // The first token comes out of the definition of L, so the token being unread belongs to a
    // nested reader and not to the outer text. It must come back before the "2" that the
    // definition still holds and before the "x" behind it.
    Reading r("#define L 1 2\nL x");
    EXPECT_FALSE(r->EOS());
    ASSERT_EQ(r->ReadToken(), tokInteger);
    r->UnreadToken();
    EXPECT_FALSE(r->EOS());
    // The unread token comes before the rest of the definition.
    EXPECT_EQ(Dump(*r), "int:1 int:2 ident:x eof");
    EXPECT_TRUE(r->EOS());
    // The end can be unread like a token. EOS stays true, because no text comes back with it, and
    // the next read gives tokEOF again.
    r->UnreadToken();
    EXPECT_TRUE(r->EOS());
    EXPECT_EQ(r->ReadToken(), tokEOF);

    // Unreading twice is a misuse by the caller and is reported as a failure that the recorder
    // collects, not thrown as a cTokenException. The first call here takes back the tokEOF just
    // read and is allowed; the second has no read in between and is the one reported.
    TestSupport::FailureRecorder failures;
    r->UnreadToken();
    EXPECT_EQ(failures.Count(), 0u);
    r->UnreadToken();
    ASSERT_EQ(failures.Count(), 1u);
    EXPECT_NE(failures.Last().find("Only one token can be unread"), std::string::npos) << failures.Last();
}

TEST(cTokenReader, EndOfStreamWaitsForALiveNestedReader)
{
    Reading r("#define L 1 2\nL");
    ASSERT_EQ(r->ReadToken(), tokInteger);
    EXPECT_FALSE(r->EOS()) << "the definition still holds \"2\"";
    ASSERT_EQ(r->ReadToken(), tokInteger);
    // True as soon as the definition and the outer text are both used up, before a read has
    // delivered tokEOF.
    EXPECT_TRUE(r->EOS());
    EXPECT_EQ(r->ReadToken(), tokEOF);

    // Blanks left over still count as text.
    Reading blanks("x  ");
    blanks->ReadToken();
    // EOS tells whether text is left, not whether a token is left. A loop that runs until EOS can
    // therefore still be handed tokEOF when the text ends in blanks.
    EXPECT_FALSE(blanks->EOS());
    Reading empty("");
    // An empty stream is known to be at its end before the first read.
    EXPECT_TRUE(empty->EOS());
    EXPECT_EQ(empty->ReadToken(), tokEOF);
    EXPECT_EQ(Utf8(empty->Token()), "");
}

TEST(cTokenReader, ConvertsTokensToNumbers)
{
    // The conversions take the text of whatever token was read and do not fail on the wrong kind:
    // an identifier is 0 as an integer, and a string can be true. Values outside the range of int
    // stop at its limits, and a fraction is cut off, so "1.9" gives 1. For true the whole text
    // must match, in any case. The lowest int is written as -2147483647 - 1 because 2147483648
    // does not fit an int literal.
    struct sCase
    {
        const char* mText;
        int mInteger;
        bool mBool;
    } cases[] = {
        {"42", 42, false},
        {"-7", -7, false},
        {"2147483647", 2147483647, false},
        {"99999999999", 2147483647, false},
        {"-2147483649", -2147483647 - 1, false},
        {"0x10", 16, false},
        {"TRUE", 0, true},
        {"true_", 0, false},
        {"'tRuE'", 0, true},
        {"1.9", 1, false},
    };
    for (const sCase& c : cases)
    {
        Reading r(c.mText);
        r->ReadToken();
        EXPECT_EQ(r->TokenAsInteger(), c.mInteger) << c.mText;
        EXPECT_EQ(r->TokenAsBool(), c.mBool) << c.mText;
    }
}

// Number tokens: their text is the input, and their value is python's float() and the C
// locale's strtod, to the last bit.
TEST(cTokenReader, NumbersReadAsPythonAndStrtodReadThem)
{
    // The fixed numbers lie where a conversion goes wrong first: at the largest double and beyond
    // it, at the smallest denormal and about half of it, and at ties. 9007199254740993 is 2^53 +
    // 1, halfway between two doubles; the long number ending in 3125 lies exactly halfway between
    // 1 and the next double, and the one ending in 3124 just below that.
    std::vector<std::string> numbers = {
        "0", "1", "0.1", ".5", "1.", "1e23", "8.98846567431158e307", "1.7976931348623157e308", "1e400",
        "2.2250738585072011e-308", "4.9e-324", "2.4703282292062327e-324", "1e-400", "9007199254740993",
        "9007199254740992.5", "123456789012345678901234567890", "0.30000000000000004", "-0.0", "+3.25E+2",
        "7.038531e-26", "1.00000000000000011102230246251565404236316680908203125",
        "1.00000000000000011102230246251565404236316680908203124", "-1e-7", "5e-324", "000123.4500"};
    // The seed goes into failure messages so that a failing run can be made again. The numbers are
    // drawn with % straight from std::mt19937, whose sequence the standard fixes; the library's
    // distributions may differ between implementations.
    const uint32_t seed = TestSupport::TestSeed();
    std::mt19937 random(seed);
    for (int i = 0; i < 400; ++i)
    {
        std::string n;
        if (random() % 4 == 0)
            n += random() % 2 ? "-" : "+";
        // One to 25 digits come first, more than the 17 that tell any two doubles apart, so the
        // digits beyond them have to be rounded correctly too. Leading zeros can occur.
        const int digits = 1 + int(random() % 25);
        for (int d = 0; d < digits; ++d)
            n += char('0' + random() % 10);
        if (random() % 2)
        {
            // Between 0 and 19 digits follow, so a number such as "12." with nothing behind the
            // point can occur as well.
            n += '.';
            for (int d = int(random() % 20); d > 0; --d)
                n += char('0' + random() % 10);
        }
        if (random() % 2)
        {
            n += random() % 2 ? 'e' : 'E';
            if (random() % 2)
                n += random() % 2 ? "-" : "+";
            // The exponent goes up to 329, past both ends of the range of double, so that overflow
            // to infinity and underflow to zero occur too.
            n += std::to_string(random() % 330);
        }
        numbers.push_back(n);
    }

    const std::vector<std::string> bits = Python(
        "import sys, struct\n"
        "for line in sys.stdin:\n"
        "    print(struct.pack('<d', float(line.strip())).hex())\n",
        numbers);
    std::string text;
    for (const std::string& n : numbers)
        text += n + " ";
    Reading r(text);
    for (size_t i = 0; i < numbers.size(); ++i)
    {
        const eTokenType type = r->ReadToken();
        const std::string& n = numbers[i];
        // Fatal, because once a token and numbers[i] are out of step the comparisons after it mean
        // nothing.
        ASSERT_EQ(Utf8(r->Token()), n) << "seed " << seed;
        const bool isFloat = n.find_first_of(".eE") != std::string::npos;
        EXPECT_EQ(type, isFloat ? tokFloat : tokInteger) << n;
        const double value = r->TokenAsFloat();
        const double reference = std::strtod(n.c_str(), nullptr);
        // The bytes are compared instead of the values, since == would take -0.0 and 0.0 for the
        // same.
        EXPECT_EQ(std::memcmp(&value, &reference, sizeof value), 0) << n;
        uint64_t raw;
        std::memcpy(&raw, &value, sizeof raw);
        char hex[17];
        // Writes the lowest byte first whatever the byte order of the machine, to match python's
        // "<d". For 1.0, whose bits are 3FF0000000000000, both sides give "000000000000f03f". The
        // terminator of one pair is overwritten by the next, and the 17th byte holds the last one.
        for (int b = 0; b < 8; ++b)
            std::snprintf(hex + 2 * b, 3, "%02x", unsigned((raw >> (8 * b)) & 0xFF));
        EXPECT_EQ(hex, bits[i]) << n << " seed " << seed;
    }
    EXPECT_EQ(r->ReadToken(), tokEOF);

    // An exponent without digits is still one float token; it reads as strtod reads it.
    Reading partial("1e 2.5E- 3e+");
    // The unfinished exponent is part of the token but adds nothing to the value: "2.5E-" is 2.5.
    for (double expected : {1.0, 2.5, 3.0})
    {
        EXPECT_EQ(partial->ReadToken(), tokFloat);
        EXPECT_EQ(partial->TokenAsFloat(), expected);
    }
}

// ---- The raw operations ----

TEST(cTokenReader, ReadsRawRunsLinesAndWords)
{
    // ReadUntil looks for up to three units in a row, with 0 for those not used. With false as the
    // last argument it leaves them in the stream, so the NextIs calls below still find "<". NextIs
    // likewise moves on only when its last argument is true, which is why the same question can be
    // asked twice before the stream ends.
    Reading until("text<b");
    EXPECT_EQ(until->ReadUntil(u'<', 0, 0, false), tokString);
    EXPECT_EQ(Utf8(until->Token()), "text");
    EXPECT_TRUE(until->NextIs(u'<', u'b', 0, false));
    EXPECT_FALSE(until->NextIs(u'<', u'b', u'c', false)) << "beyond the end reads as 0";
    EXPECT_TRUE(until->NextIs(u'<', u'b', 0, true));
    EXPECT_TRUE(until->EOS());
    EXPECT_EQ(until->ReadUntil(u'<', 0, 0, false), tokEOF);

    Reading unterminated("text");
    // A missing stop is no failure: the rest of the stream is the run. A caller that needs the
    // stop has to check for it.
    EXPECT_EQ(unterminated->ReadUntil(u'<', 0, 0, false), tokString);
    EXPECT_EQ(Utf8(unterminated->Token()), "text");

    Reading consumed("a b-->rest");
    // With true the three units "-->" are read as well, but they are not part of the token, and
    // reading goes on right behind them.
    EXPECT_EQ(consumed->ReadUntil(u'-', u'-', u'>', true), tokString);
    EXPECT_EQ(Utf8(consumed->Token()), "a b");
    EXPECT_EQ(Dump(*consumed), "ident:rest eof");

    Reading lines("one\r\n\r\n\r\ntwo");
    EXPECT_EQ(lines->ReadLine(), tokLine);
    EXPECT_EQ(Utf8(lines->Token()), "one");
    EXPECT_EQ(lines->LineNo(), 4);
    EXPECT_EQ(Dump(*lines), "ident:two eof");
    EXPECT_EQ(lines->ReadLine(), tokEOF);

    // A comment ends the line's text; lines holding only comments are passed over.
    Reading comments("a b // c\n// d\n\n  e");
    EXPECT_EQ(comments->ReadLine(), tokLine);
    // The blank before the comment stays in the text; ReadLine does not trim. The same holds for
    // blanks at the start of a line, as the next result shows.
    EXPECT_EQ(Utf8(comments->Token()), "a b ");
    EXPECT_EQ(comments->ReadLine(), tokLine);
    EXPECT_EQ(Utf8(comments->Token()), "  e");
    EXPECT_EQ(comments->LineNo(), 4);
    // Unreading works for a whole line just as for a token, and the text comes back unchanged.
    comments->UnreadToken();
    EXPECT_EQ(comments->ReadLine(), tokLine);
    EXPECT_EQ(Utf8(comments->Token()), "  e");

    Reading skip("a b\nc");
    skip->ReadToken();
    skip->SkipLine();
    EXPECT_EQ(Dump(*skip), "ident:c eof");

    Reading words("FF8000, next\tw3\n");
    std::string got;
    // A word runs to the next blank and is not split by kind, so "FF8000," keeps its comma and may
    // start with a digit or a letter.
    for (eTokenType t; (t = words->ReadWord()) != tokEOF;)
        got += std::string(TypeName(t)) + ":" + Utf8(words->Token()) + " ";
    EXPECT_EQ(got, "word:FF8000, word:next word:w3 ");
    // Directives are recognised by ReadWord too, with the same place as in ReadToken: the name
    // after the "#".
    EXPECT_EQ(FailureOf([&] { Reading w("#x"); w->ReadWord(); }), "cTokenReader_UnrecognizedDirective (1,2)");

    // With end-of-line tokens on, a line break still parts words.
    Reading eolWords("ab\ncd");
    eolWords->mEolTokens = true;
    ASSERT_EQ(eolWords->ReadWord(), tokWord);
    EXPECT_EQ(Utf8(eolWords->Token()), "ab");
    ASSERT_EQ(eolWords->ReadWord(), tokWord);
    EXPECT_EQ(Utf8(eolWords->Token()), "cd");

    Reading eol("a\nb c");
    eol->mEolTokens = true;
    eol->ReadToken();
    eol->ReadEOL();
    eol->ReadToken();
    // The failing call has already taken the "c", so the call after it finds the end of the
    // stream, which passes as the end of a line.
    EXPECT_EQ(FailureOf([&] { eol->ReadEOL(); }), "cTokenReader_EndOfLineExpected (2,3)");
    eol->ReadEOL();
}

TEST(cTokenReader, TokensLongerThanTheWindowArriveWhole)
{
    // The identifier has 2 + 1048576 characters, far more than is read in one block, so its text
    // has to be put together from many pieces.
    const std::string identifier = "id" + std::string(1 << 20, 'x');
    const std::string string(12345, 's');
    const std::string number(7000, '7');
    Reading r(identifier + " '" + string + "' " + number + ".5 " + identifier);
    // Whatever unit is set here must not show in the results; 1 is the smallest that makes sense.
    r->SetTokenAllocUnit(1);
    ASSERT_EQ(r->ReadToken(), tokIdentifier);
    EXPECT_EQ(Utf8(r->Token()), identifier);
    ASSERT_EQ(r->ReadToken(), tokString);
    EXPECT_EQ(Utf8(r->Token()), string);
    ASSERT_EQ(r->ReadToken(), tokFloat);
    EXPECT_EQ(Utf8(r->Token()), number + ".5");
    ASSERT_EQ(r->ReadToken(), tokIdentifier);
    // The long identifier comes once more after shorter tokens, so text left over from them would
    // show in its length.
    EXPECT_EQ(r->Token().Length(), int(identifier.size()));
    EXPECT_EQ(r->ReadToken(), tokEOF);
}

// ---- Encodings ----

// UTF-8 with characters cut by every block edge, against python's decoding with replacement.
TEST(cTokenReader, DecodesUtf8AcrossBlockEdgesAsPythonDoes)
{
    // Invalid bytes matter as much as valid ones, because the reader must put the same number of
    // U+FFFD in the same places as python does, wherever a block ends. A sequence cut by the edge
    // of a block has to be judged as if the edge were not there.
    const uint32_t seed = TestSupport::TestSeed();
    std::mt19937 random(seed);
    const char* pieces[] = {"\xC3\xA9", "\xD0\x96", "\xE2\x82\xAC", "\xE4\xB8\xAD", "\xF0\x9F\x98\x80", "\xF4\x8F\xBF\xBF",
                            // Invalid: a lone continuation, a cut sequence, an overlong form, a
                            // surrogate, bytes that start nothing.
                            "\x80", "\xE2\x82", "\xC0\xAF", "\xED\xA0\x80", "\xF5", "\xFF", "\xF0\x9F\x98"};
    std::vector<std::string> texts;
    // Eight texts, each opening with one more "p" than the last. Of 20 picks, 13 are taken from
    // the pieces and the others are the letters "n" to "t", so valid, broken and plain characters
    // follow each other in many combinations.
    for (int prefix = 0; prefix < 8; ++prefix)
    {
        std::string text(size_t(prefix), 'p');
        while (text.size() < 40000)
        {
            const unsigned pick = random() % 20;
            text += pick < 13 ? pieces[pick] : std::string(1, char('a' + pick));
        }
        texts.push_back(text);
    }
    // ASCII but for one sequence across or before each edge: held back, its bytes must leave
    // room for as many characters as the window has, also when they turn out to be invalid.
    for (const char* piece : {"\xF0\x9F\x98\x80", "\xE2\x82", "\xC3"})
    {
        // The number of bytes that should lie before the edge: two for the pieces with at least
        // two bytes, one for the single lead byte.
        const size_t held = std::min<size_t>(std::strlen(piece), 2);
        std::string ascii;
        for (size_t edge = 5000; edge < 40000; edge += 4900 - held)
        {
            // Fills up with "q" so that the piece starts held bytes before the edge. For the
            // four-byte piece the first round adds 4998 letters, and the piece takes bytes 4998 to
            // 5001, two on each side of 5000. The next edge is 5000 + 4898 = 9898, and 9898 - 2 -
            // 5002 = 4894 letters lead up to it.
            ascii.append(edge - held - ascii.size(), 'q');
            ascii += piece;
        }
        // The closing "q" makes sure that the last sequence is followed by text and does not meet
        // the end of the stream.
        texts.push_back(ascii + "q");
    }

    // Each edge of the reads (5000 bytes, then what fills the buffer behind the bytes held
    // back) cuts a character in some text.
    std::vector<bool> cut(7, false);
    // Replays the reads to prove that the texts do what they are made for. Seven edges are looked
    // at; the last lies at 5000 + 6 * 4900 = 34400 at most, within the length of the texts. The
    // sizes follow the blocks of the reader, so a change there has to be repeated here and in the
    // loop that builds the texts.
    for (const std::string& text : texts)
    {
        size_t position = 5000;
        for (size_t edge = 0; edge < cut.size() && position < text.size(); ++edge)
        {
            // The number of bytes at the end of this block that start a character without
            // finishing it. They are held back and take up room in the next read, which is why the
            // next edge moves closer by as many bytes.
            const int held = Quenstrel::Platform::IncompleteTail(65001, text.data(), int(position));
            cut[edge] = cut[edge] || held > 0;
            position += 4900 - size_t(held);
        }
    }
    for (size_t edge = 0; edge < cut.size(); ++edge)
        EXPECT_TRUE(cut[edge]) << "no text cuts a character at edge " << edge << " (seed " << seed << ")";

    // Hex keeps a text on one line and gets bytes that are not valid UTF-8 through python's text
    // input unharmed.
    std::vector<std::string> requests;
    for (const std::string& text : texts)
        requests.push_back(Hex(text));
    const std::vector<std::string> answers = Python(
        "import sys\n"
        "for line in sys.stdin:\n"
        "    print(bytes.fromhex(line.strip()).decode('utf-8', 'replace').encode('utf-16-le').hex())\n",
        requests);
    for (size_t i = 0; i < texts.size(); ++i)
    {
        const std::string expected = Unhex(answers[i]);
        Reading r(texts[i]);
        const std::u16string got = DecodedText(*r);
        // Compared inside EXPECT_TRUE so that a mismatch prints two lengths and not tens of
        // thousands of characters. The expected bytes are halved because a UTF-16 unit has two.
        EXPECT_TRUE(LittleEndian(got) == expected) << "text " << i << " (seed " << seed << "): " << got.size() << " characters, "
                                                    << expected.size() / 2 << " expected";
    }
}

// A double-byte page through the system's converter: a lead byte at the end of a block waits
// for its trail byte in the next.
TEST(cTokenReader, DecodesADoubleBytePageAcrossBlockEdgesAsPythonDoes)
{
    std::mt19937 random(TestSupport::TestSeed());
    // The piece 83 41 has a trail byte that is also the letter "A" in ASCII. If its lead byte were
    // decoded alone at the end of a block, an "A" would appear in the text. The single bytes
    // between the pairs keep the pairs from starting at even positions only.
    const char* pieces[] = {"\x82\xA0", "\x82\xF1", "\x83\x41", "\x88\x9F", "\x93\xFA", "\xB1", "k", "9"};
    std::string mixed;
    while (mixed.size() < 30000)
        mixed += pieces[random() % 8];
    std::string edges;
    // A lead byte is the last byte before each edge: the first round adds 4999 letters, so 82 is
    // at 4999 and A0 at 5000. One byte is then held back, and the next edge comes 4899 bytes
    // later.
    for (size_t edge = 5000; edge < 30000; edge += 4900 - 1)
    {
        edges.append(edge - 1 - edges.size(), 'k');
        edges += "\x82\xA0";
    }
    // The "x" in front moves the mixed text by one byte, so its characters meet the edges at other
    // places.
    const std::vector<std::string> texts = {mixed, edges, "x" + mixed};
    std::vector<std::string> requests;
    for (const std::string& text : texts)
        requests.push_back(Hex(text));
    const std::vector<std::string> answers = Python(
        "import sys\n"
        "for line in sys.stdin:\n"
        "    print(bytes.fromhex(line.strip()).decode('cp932').encode('utf-16-le').hex())\n",
        requests);
    for (size_t i = 0; i < texts.size(); ++i)
    {
        Reading r(texts[i], 932);
        const std::u16string got = DecodedText(*r);
        // Four hex digits stand for one UTF-16 unit, hence the division by 4.
        EXPECT_TRUE(LittleEndian(got) == Unhex(answers[i])) << "text " << i << ": " << got.size() << " characters, "
                                                            << answers[i].size() / 4 << " expected";
    }
}

TEST(cTokenReader, ReadsUtf16OfEitherOrderWithOrWithoutMark)
{
    // Thirteen picks in sixteen are ASCII, whose high byte is zero, and without a mark the bytes
    // are all there is to show the order. The pairs put in afterwards replace two units by two, so
    // the length stays the same. With the two bytes of a mark in front, the pair at 2498 takes
    // bytes 4998 to 5001 and is cut by the edge at 5000.
    std::u16string text;
    std::mt19937 random(TestSupport::TestSeed());
    while (text.size() < 16000)
    {
        const unsigned pick = random() % 16;
        if (pick == 15)
            text += u"\U0001F601";
        else
            text += pick < 11 ? char16_t(u'a' + pick) : pick < 13 ? u' ' : pick == 13 ? u'\u00E9' : u'\u4E2D';
    }
    // Surrogate pairs across the edges of the first block and of the refills.
    for (size_t at : {2498u, 2501u, 7397u, 7401u, 12296u, 12302u})
        text.replace(at, 2, u"\U0001F601");

    struct sCase
    {
        const char* mName;
        std::string mBytes;
    } cases[] = {
        {"LE with mark", "\xFF\xFE" + LittleEndian(text)},
        {"BE with mark", "\xFE\xFF" + BigEndian(text)},
        {"LE without mark", LittleEndian(text)},
        {"BE without mark", BigEndian(text)},
    };
    // The reader is given the UTF-8 page in all four cases and still has to see that the bytes are
    // UTF-16.
    for (const sCase& c : cases)
    {
        Reading r(c.mBytes);
        EXPECT_TRUE(DecodedText(*r) == text) << c.mName;
    }

    // The last character of a short stream arrives; half a code unit at the end does not.
    Reading shortText(std::string("\xFF\xFE" "a\0b\0c", 7));
    // Seven bytes: the mark, "a", "b" and the first half of "c". The length is passed because the
    // literal contains zeros, and the literal is split so that the "a" is not read as part of the
    // escape before it.
    EXPECT_EQ(Dump(*shortText), "ident:ab eof");
    // Eight bytes, high byte first. The "1" stands in a literal of its own, since "\01" would be a
    // single octal escape.
    Reading bigEndian(std::string("\xFE\xFF\0x\0=\0" "1", 8));
    EXPECT_EQ(Dump(*bigEndian), "ident:x sym:= int:1 eof");
}

// Code page 0xFFFFFFFF reads the bytes as UTF-16LE code units whatever they look like.
TEST(cTokenReader, RawUtf16IsNeverDetected)
{
    // The marks must stay in the text as ordinary units and must not be skipped. The last text has
    // the bytes 0A and 0D inside units that are no line breaks; its length is given explicitly.
    const std::u16string texts[] = {
        u"\uFEFFab",            // bytes FF FE: a little-endian mark
        u"\uFFFEab",            // bytes FE FF: a big-endian mark
        u"\uBBEF\u61BFbc",      // bytes EF BB BF 61: a UTF-8 mark
        u"\u6261\u6463",        // bytes "abcd": plain ASCII
        std::u16string(u"\u0a00b\u0d00", 3),
    };
    for (const std::u16string& text : texts)
    {
        Reading r(LittleEndian(text), cTokenReader::kRawUtf16);
        EXPECT_TRUE(DecodedText(*r) == text) << Hex(LittleEndian(text));
    }
}

TEST(cTokenReader, DecodesTheCodePageItIsGiven)
{
    // The page decides only for bytes that are not valid UTF-8. E9 before a "t" is not, so it is
    // "é" in 1252 and U+FFFD under 65001. C3 A9 is valid, so it gives "é" even with 1252, where
    // the page itself would make two characters of it.
    struct sCase
    {
        const char* mBytes;
        unsigned mCodePage;
        const char* mTokens;
    } cases[] = {
        {"'\xE9t\xE9'", 1252, "str:\xC3\xA9t\xC3\xA9 eof"},
        {"'\x80'", 1252, "str:\xE2\x82\xAC eof"},
        {"'\xE9t\xE9'", 65001, "str:\xEF\xBF\xBDt\xEF\xBF\xBD eof"},
        // A UTF-8 text is UTF-8 whatever the page; its mark is skipped.
        {"'\xC3\xA9t\xC3\xA9'", 1252, "str:\xC3\xA9t\xC3\xA9 eof"},
        {"\xEF\xBB\xBFx 'y'", 1252, "ident:x str:y eof"},
        {"'\xE9'", 28591, "str:\xC3\xA9 eof"},
    };
    for (const sCase& c : cases)
    {
        Reading r(c.mBytes, c.mCodePage);
        EXPECT_EQ(Dump(*r), c.mTokens) << c.mBytes << " in " << c.mCodePage;
    }
    Reading mark("\xEF\xBB\xBFx y", 65001);
    // The mark takes up no column: the first character after it is in column 1.
    EXPECT_EQ(Positions(*mark), "x@1:1 y@1:3 ");
}

// Raw reads are repeated until a block is full: a stream that trickles gives the same text.
TEST(cTokenReader, ReadsWholeBlocksFromAStreamThatTrickles)
{
    // Every seventh item is a surrogate pair, four bytes in UTF-8; the others mix characters of
    // one, two and three bytes.
    std::u16string text;
    for (int i = 0; text.size() < 30000; ++i)
        text += i % 7 ? u"word\u00E9\u4E2D " : u"\U0001F601 ";
    std::string utf8 = Utf8(text);
    struct sCase
    {
        const char* mName;
        std::string mBytes;
    } cases[] = {{"UTF-8", utf8}, {"UTF-16LE", "\xFF\xFE" + LittleEndian(text)}, {"UTF-16BE", BigEndian(text)}};
    for (const sCase& c : cases)
        for (unsigned piece : {1u, 7u, 4999u})
        {
            // One byte at a time splits each unit and sequence, 7 is odd and so also stops inside
            // UTF-16 units, and 4999 falls one byte short of a block of 5000. The stream is
            // declared before the reader that uses it.
            cTrickleStream stream(c.mBytes, piece);
            cTokenReader reader(stream, nullptr, 65001);
            EXPECT_TRUE(DecodedText(reader) == text) << c.mName << " in pieces of " << piece;
        }
}

// ---- Directives ----

TEST(cTokenReader, DefinitionsHoldTheRestOfTheirLine)
{
    // The table lies outside the reader so that it can be looked into, and it is declared first
    // because the reader uses it for as long as it lives.
    cTokenReader::tDefines defines;
    Reading r("#define A  1 // c\n#define B\n\n\n#define C 'x' /* */ y\n# DEFINE Lower 2\n#define D", 65001, &defines);
    // The definitions themselves deliver no tokens, and the empty lines between them do not
    // either.
    EXPECT_EQ(Dump(*r), "eof");
    EXPECT_EQ(r->LineNo(), 7);
    // A value starts right behind the name and keeps its blanks. A block comment counts as one
    // blank, so the blank before it, the comment and the blank after it make the three between 'x'
    // and y. A line comment is cut off, but the blank before it stays. The lookups "b" and "LOWER"
    // show that case does not matter, just as it does not for the word DEFINE.
    struct sCase
    {
        const char16_t* mName;
        const char* mText;
    } cases[] = {{u"A", "  1 "}, {u"b", ""}, {u"C", " 'x'   y"}, {u"LOWER", " 2"}, {u"D", ""}};
    EXPECT_EQ(defines.Count(), 5);
    for (const sCase& c : cases)
    {
        const auto* item = defines.Find(c.mName);
        // Fatal, because the next line reads through the pointer.
        ASSERT_NE(item, nullptr) << Quenstrel::Platform::Utf16ToUtf8(c.mName);
        EXPECT_EQ(Utf8(item->mValue), c.mText) << Quenstrel::Platform::Utf16ToUtf8(c.mName);
    }
}

TEST(cTokenReader, SubstitutesDefinedNames)
{
    // Substitution goes on inside a substituted text, so TWO becomes ONE ONE and then 1 1. A name
    // defined as nothing vanishes, and a long row of such names must not pile up as nested
    // readers. The DEF row runs a directive out of a definition: X is known once DEF has been
    // substituted.
    struct sCase
    {
        std::string mText;
        const char* mTokens;
    } cases[] = {
        {"#define N 5\nx = N", "ident:x sym:= int:5 eof"},
        {"#define N 5\nn", "int:5 eof"},
        {"#define PAIR 1, 2\n<PAIR>", "sym:< int:1 sym:, int:2 sym:> eof"},
        {"#define ONE 1\n#define TWO ONE ONE\nTWO ONE", "int:1 int:1 int:1 eof"},
        {"#define E\nE x E", "ident:x eof"},
        {"#define E\n" + std::string() + "E E E E E E E E E E E E E E E E E E E E E E E E E E E E E E E E E E E E E", "eof"},
        // A definition's text is UTF-16, read back as it is.
        {"#define S '\xE4\xB8\xAD\xE6\x96\x87' \xE2\x82\xAC\nS", "str:\xE4\xB8\xAD\xE6\x96\x87 fail:cTokenReader_UnrecognizedTokenType"},
        {"#define S '\xC3\xA9\xE2\x82\xAC'\nS", "str:\xC3\xA9\xE2\x82\xAC eof"},
        // The names of a directive are never substituted.
        {"#define N M\n#define N 2", "fail:cTokenReader_MacroAlredyDefined"},
        {"#define Q include\n#Q", "fail:cTokenReader_UnrecognizedDirective"},
        {"#define DEF #define X 7\nDEF\nX", "int:7 eof"},
    };
    for (const sCase& c : cases)
    {
        Reading r(c.mText);
        EXPECT_EQ(Dump(*r), c.mTokens) << c.mText;
    }

    Reading words("#define W abc def\nW z");
    std::string got;
    while (words->ReadWord() != tokEOF)
        got += Utf8(words->Token()) + " ";
    // ReadWord substitutes as well, and the blanks in the definition part its words.
    EXPECT_EQ(got, "abc def z ");

    // An error inside a definition is reported by the definition's reader.
    Reading inner("#define BAD 1 `\n\n  BAD");
    EXPECT_EQ(FailureOf([&] { ReadAll(*inner); }), "cTokenReader_UnrecognizedTokenType (1,4)");
}

// One limit of 32 on nested readers, for definitions and includes together.
TEST(cTokenReader, NestingStopsAtItsLimit)
{
    // Dk stands for the name before it, so reading Dk takes k + 1 nested readers. D31 needs
    // exactly 32 and delivers its "x"; D32 would need 33 and fails.
    std::string text = "#define D0 x\n";
    for (int k = 1; k <= cTokenReader::kMaxNesting; ++k)
        text += "#define D" + std::to_string(k) + " D" + std::to_string(k - 1) + "\n";
    Reading r(text + "D31 D32");
    EXPECT_EQ(Dump(*r), "ident:x fail:cTokenReader_NestingTooDeep");

    TempDir dir;
    const std::string self = dir.File("self.txt");
    WriteFile(self, "x\n#include '" + self + "'");
    Reading include("#include '" + self + "'");
    std::string tokens;
    try
    {
        while (include->ReadToken() != tokEOF)
            tokens += Utf8(include->Token());
    }
    catch (const cTokenException& e)
    {
        EXPECT_EQ(Utf8(e.FileName()), self);
        EXPECT_EQ(e.Line(), 2);
        tokens += " " + Utf8(e.Text());
    }
    EXPECT_EQ(tokens, std::string(32, 'x') + " cTokenReader_NestingTooDeep");

    // An include that uses definitions counts both.
    const std::string deep = dir.File("deep.txt");
    // D31 fits when read from the outer text, as the first check shows, but inside the included
    // file one reader is already taken. D30 in the outer text needs 31 and has closed its readers
    // again before the include starts.
    WriteFile(deep, "D31");
    Reading mixed(text + "D30\n#include '" + deep + "'");
    EXPECT_EQ(Dump(*mixed), "ident:x fail:cTokenReader_NestingTooDeep");
}

// Definitions that use the name before them twice double the work per line: the substituted
// text is counted across every nested reader and stops at its budget, however shallow the
// nesting. Below the budget such definitions deliver every token.
TEST(cTokenReader, SubstitutionStopsAtItsBudget)
{
    // Dk is the name before it twice with a comma between, so doubling(k) delivers 2^k ones. The
    // nesting stays at k + 1.
    const auto doubling = [](int pLines) {
        std::string text = "#define D0 1\n";
        for (int k = 1; k <= pLines; ++k)
            text += "#define D" + std::to_string(k) + " D" + std::to_string(k - 1) + ",D" + std::to_string(k - 1) + "\n";
        return text + "D" + std::to_string(pLines);
    };
    Reading fits(doubling(12));
    int ones = 0;
    // Adds 1 for each "1" and 0 for the commas.
    while (fits->ReadToken() != tokEOF)
        ones += fits->Token() == u"1";
    EXPECT_EQ(ones, 1 << 12);

    // Without the budget the text would deliver 2^31 tokens, for days. Each token here comes
    // out of one substitution, and each substitution costs the budget at least its least cost,
    // so the failure must come before that many tokens; reading stops there if it does not.
    constexpr long long kMostTokens = cTokenReader::kSubstitutionBudget / cTokenReader::kSubstitutionMinCost + 1;
    // Thirty lines nest 31 readers, one below the limit of 32, so that the budget and not the
    // nesting has to stop the reading.
    Reading tooMuch(doubling(30));
    long long tokens = 0;
    const std::string failure = FailureOf([&] {
        // The count is checked before the read, so a reader without a working budget is left after
        // kMostTokens + 1 tokens, and the check below fails instead of running on.
        while (tokens <= kMostTokens && tooMuch->ReadToken() != tokEOF)
            ++tokens;
    });
    // The first 34 characters are the key and the blank after it. The place is left out, because
    // it depends on which nested reader ran out of budget.
    EXPECT_EQ(failure.substr(0, 34), "cTokenReader_SubstitutionTooLarge ");
    EXPECT_LE(tokens, kMostTokens);
}

TEST(cTokenReader, IncludesRegularFilesOnly)
{
    TempDir dir;
    const std::string inc = WriteFile(dir.File("inc.txt"), "x y\n#define K 7");
    const std::string bad = WriteFile(dir.File("bad.txt"), "ok\n\n   `");
    const std::string wide = WriteFile(dir.File("wide.txt"), "\xFE\xFF" + BigEndian(u"'w\u00E9' = 1"));
    const std::string decimals = WriteFile(dir.File("decimals.txt"), "1.5");
    const std::string lines = WriteFile(dir.File("lines.txt"), "\nx // c\n");
    std::filesystem::create_directory(dir.File("folder"));
    // Opening a FIFO for reading waits until somebody writes to it. The reader must therefore
    // refuse it without such an open, or the test would hang.
    ASSERT_EQ(mkfifo(dir.File("fifo").c_str(), 0600), 0);

    Reading r("a #include '" + inc + "' b K");
    // The text goes on right behind the directive, on the same line, and K is known there although
    // the included file defined it: both readers share the definitions.
    EXPECT_EQ(Dump(*r), "ident:a ident:x ident:y ident:b int:7 eof");

    Reading encoded("#include \"" + wide + "\"");
    // The encoding is found for each file by itself: the outer text is UTF-8 and the included one
    // is UTF-16 with a big-endian mark.
    EXPECT_EQ(Dump(*encoded), "str:w\xC3\xA9 sym:= int:1 eof");

    // The included file reports its own name, line and column.
    Reading failing("\n\n#include '" + bad + "'");
    try
    {
        ReadAll(*failing);
        ADD_FAILURE() << "no failure";
    }
    catch (const cTokenException& e)
    {
        EXPECT_EQ(Utf8(e.FileName()), bad);
        EXPECT_EQ(e.Line(), 3);
        EXPECT_EQ(e.Column(), 4);
        EXPECT_EQ(Utf8(e.Message()), bad + "(3,4): cTokenReader_UnrecognizedTokenType");
    }

    // The included file reads with the outer reader's options.
    Reading options("#include '" + decimals + "'");
    // Set on the outer reader before its first read; the included file is opened later and has to
    // take the option over.
    options->mDecimalPoint = false;
    EXPECT_EQ(Dump(*options), "int:1 sym:. int:5 eof");
    Reading eol("#include '" + lines + "'");
    eol->mEolTokens = true;
    EXPECT_EQ(Dump(*eol), "eol ident:x eol eof") << "from its first character on";

    for (const char* name : {"folder", "fifo", "missing"})
    {
        Reading refused("\n  #include '" + dir.File(name) + "' x");
        EXPECT_EQ(FailureOf([&] { ReadAll(*refused); }), "cTokenReader_CannotFindIncludeFile (2,12)") << name;
    }
}

// ---- Typed readers ----

using tRead = std::function<std::string(cTokenReader&)>;

// The value read, or "fail:key".
std::string Outcome(const std::string& pText, const tRead& pRead, bool pDirectives = true)
{
    // Directives can be switched off because a colour such as #FF0000 starts with the sign that
    // otherwise opens a directive.
    Reading r(pText);
    r->mDirectives = pDirectives;
    try
    {
        return pRead(*r);
    }
    catch (const cTokenException& e)
    {
        return "fail:" + Utf8(e.Text());
    }
}

std::string Rest(cTokenReader& pReader)
{
    // Empty when the typed reader used up the text, otherwise the tokens it left: "42 x" read as
    // an integer gives "42" and " then ident:x eof". Since Dump catches failures, an error in the
    // rest shows up in the result too.
    const std::string rest = Dump(pReader);
    return rest == "eof" ? "" : " then " + rest;
}

// An optional read that finds something else returns null, which becomes the word "null" here.
std::string Text(const char16_t* pText) { return pText ? Quenstrel::Platform::Utf16ToUtf8(pText) : "null"; }

TEST(cTokenReader, ReadsScalarValues)
{
    // The result of ReadEnum is the index in this list, found without regard to case: "GREEN"
    // gives 1. The list is closed by a null entry.
    const char16_t* colours[] = {u"red", u"green", nullptr};
    // The value is read before the rest: the two sides of a "+" come in no fixed order.
    const tRead integer = [](cTokenReader& r) { const std::string v = std::to_string(r.ReadInteger()); return v + Rest(r); };
    const tRead real = [](cTokenReader& r) { const std::string v = Num(r.ReadFloat()); return v + Rest(r); };
    // The text holds degrees and the result is in radians, so 180 gives 3.14159.
    const tRead angle = [](cTokenReader& r) { return Num(r.ReadAngle()); };
    const tRead rational = [](cTokenReader& r) { const std::string v = Num(r.ReadRational()); return v + Rest(r); };
    const tRead boolean = [](cTokenReader& r) { return std::string(r.ReadBool() ? "true" : "false"); };
    const tRead enumeration = [&](cTokenReader& r) { return std::to_string(r.ReadEnum(colours)); };
    const tRead quoted = [](cTokenReader& r) { return Utf8(r.ReadString()); };
    const tRead hexa = [](cTokenReader& r) { const std::string v = std::to_string(r.ReadHexaInteger()); return v + Rest(r); };
    // A word of up to six digits gets FF as its alpha, so "FFF" gives FF000FFF; eight digits bring
    // their own. The comma in "FF8000," belongs to the word and makes it seven characters long, so
    // the alpha is not filled in and stays 00.
    const tRead colour = [](cTokenReader& r) {
        char text[16];
        std::snprintf(text, sizeof text, "%08X", r.ReadHexaColor());
        return text + Rest(r);
    };
    const tRead address = [](cTokenReader& r) {
        char text[16];
        std::snprintf(text, sizeof text, "%08X", r.ReadIPAddress());
        return text + Rest(r);
    };
    // Makes a reader for one expected text. The arguments are captured by value because the reader
    // is called long after this function has returned. The returned pointer is made into a string
    // before Rest reads on, since later tokens may change what it points to.
    const auto symbol = [](const char16_t* pExpected, bool pOptional) -> tRead {
        return [=](cTokenReader& r) { const std::string v = Text(r.ReadSymbol(pExpected, pOptional)); return v + Rest(r); };
    };
    const auto identifier = [](const char16_t* pExpected, bool pOptional) -> tRead {
        return [=](cTokenReader& r) { const std::string v = Text(r.ReadIdentifier(pExpected, pOptional)); return v + Rest(r); };
    };
    // An optional read that does not match leaves its token for the next one: "x" read as an
    // optional "(" gives null, then ident:x. "-0x10" is no hexadecimal number with a sign: the
    // "-0" ends before the "x". "1/0" is divided as floating point and gives inf without a
    // failure. ReadHexaInteger keeps 32 bits, so nine F digits give -1, and it takes the comma of
    // "1f," along with the word.
    struct sCase
    {
        const char* mText;
        tRead mRead;
        const char* mResult;
    } cases[] = {
        {"42 x", integer, "42 then ident:x eof"},
        {"-0x10", integer, "0 then ident:x10 eof"},
        {"1.5", integer, "fail:cTokenReader_IntegerExpected"},
        {"", integer, "fail:cTokenReader_UnexprectedEndOfFile"},
        {"2 1.25", real, "2 then float:1.25 eof"},
        {"x", real, "fail:cTokenReader_NumberExpected"},
        {"  ", real, "fail:cTokenReader_UnexprectedEndOfFile"},
        {"180", angle, "3.14159"},
        {"-90.0", angle, "-1.5708"},
        {"30000/1001", rational, "29.97"},
        {"25 x", rational, "25 then ident:x eof"},
        {"24:1", rational, "24"},
        {"1/0", rational, "inf"},
        {"1/x", rational, "fail:cTokenReader_IntegerExpected"},
        {"1.5/2", rational, "fail:cTokenReader_IntegerExpected"},
        {"TRUE", boolean, "true"},
        {"False", boolean, "false"},
        {"yes", boolean, "fail:cTokenReader_InvalidBoolValue"},
        {"1", boolean, "fail:cTokenReader_IdentifierExpected"},
        {"", boolean, "fail:cTokenReader_UnexprectedEndOfFile"},
        {"GREEN", enumeration, "1"},
        {"blue", enumeration, "fail:cTokenReader_InvalidEnumValue"},
        {"'red'", enumeration, "fail:cTokenReader_IdentifierExpected"},
        {"'s t'", quoted, "s t"},
        {"s", quoted, "fail:cTokenReader_StringExpected"},
        {"", quoted, "fail:cTokenReader_UnexprectedEndOfFile"},
        {"ff", hexa, "255"},
        {"0x1F", hexa, "31"},
        {"FFFFFFFFF", hexa, "-1"},
        {"zz", hexa, "0"},
        {"1f, 2", hexa, "31 then int:2 eof"},
        {"", hexa, "fail:cTokenReader_UnexprectedEndOfFile"},
        {"FF8000", colour, "FFFF8000"},
        {"80FF8000", colour, "80FF8000"},
        {"FFF", colour, "FF000FFF"},
        {"FF8000,", colour, "00FF8000"},
        {"", colour, "fail:cTokenReader_UnexprectedEndOfFile"},
        {"192.168.0.1 2.5", address, "0100A8C0 then float:2.5 eof"},
        {"0.0.0.255", address, "FF000000"},
        {"10.0.0.256", address, "fail:cTokenReader_0_255Expected"},
        {"-1.0.0.0", address, "fail:cTokenReader_0_255Expected"},
        {"1.2.3", address, "fail:cTokenReader_Expected"},
        {"1.2.3.x", address, "fail:cTokenReader_IntegerExpected"},
        // A required text is compared before the kind and the end of the stream.
        {"( x", symbol(u"(", false), "( then ident:x eof"},
        {"", symbol(u"(", false), "fail:cTokenReader_Expected"},
        {"x", symbol(u"x", false), "fail:cTokenReader_SymbolExpected"},
        {"x", symbol(nullptr, false), "fail:cTokenReader_SymbolExpected"},
        {"", symbol(nullptr, false), "fail:cTokenReader_UnexprectedEndOfFile"},
        {"x", symbol(u"(", true), "null then ident:x eof"},
        {"x", symbol(nullptr, true), "null then ident:x eof"},
        {"<=", symbol(u"<=", true), "<="},
        {"ABC", identifier(u"abc", false), "ABC"},
        {"abd", identifier(u"abc", false), "fail:cTokenReader_Expected"},
        {"'abc'", identifier(u"abc", false), "fail:cTokenReader_IdentifierExpected"},
        {"5", identifier(nullptr, false), "fail:cTokenReader_IdentifierExpected"},
        {"", identifier(u"abc", true), "null"},
        {"abc", identifier(nullptr, true), "abc"},
    };
    for (const sCase& c : cases)
        EXPECT_EQ(Outcome(c.mText, c.mRead), c.mResult) << c.mText;
}

TEST(cTokenReader, IPAddressRestoresTheDecimalPoint)
{
    // The parts of an address would read as a float such as 10.0 with the decimal point on, so the
    // option has to change while they are read. The four texts leave ReadIPAddress in different
    // ways: with success, on a value out of range, on a missing part and at the end of the stream.
    for (const char* text : {"10.0.0.1", "10.0.0.256", "10.0", ""})
        for (bool before : {true, false})
        {
            Reading r(text);
            r->mDecimalPoint = before;
            // What is returned or thrown does not matter here; FailureOf is used to catch the
            // exception so that the option can be checked afterwards.
            FailureOf([&] { r->ReadIPAddress(); });
            EXPECT_EQ(r->mDecimalPoint, before) << text;
        }

    // The parts may come from a definition that is being read: its reader reads with the
    // options of the moment.
    Reading defined("#define HOST 2.5 127.0.0.1 1.5\nHOST 3.5");
    // Three reads take turns inside one definition: 2.5 with the decimal point on, the address
    // with it off, and then 1.5 as a float again. A nested reader that copied the options once,
    // when it was opened, would split the address wrongly.
    EXPECT_EQ(defined->ReadFloat(), 2.5);
    EXPECT_EQ(defined->ReadIPAddress(), 0x0100007Fu);
    EXPECT_EQ(Dump(*defined), "float:1.5 float:3.5 eof");
}

TEST(cTokenReader, ReadsVectorsRotationsAndRectangles)
{
    // A size other than 2 or 3 means 4. With pScalar one number may stand for all components.
    const auto vector = [](int pSize, bool pScalar) -> tRead {
        return [=](cTokenReader& r) {
            if (pSize == 2)
            {
                const cVector2 v = r.ReadVector2(pScalar);
                return Nums(v.x, v.y) + Rest(r);
            }
            if (pSize == 3)
            {
                const cVector3 v = r.ReadVector3(pScalar);
                return Nums(v.x, v.y, v.z) + Rest(r);
            }
            const cVector4 v = r.ReadVector4(pScalar);
            return Nums(v.x, v.y, v.z, v.w) + Rest(r);
        };
    };
    // The parts come in the order yaw, pitch, roll and are turned from degrees to radians: 90
    // gives 1.5708.
    const tRead rotation = [](cTokenReader& r) {
        const cRotation v = r.ReadRotation();
        return Nums(v.yaw, v.pitch, v.roll) + Rest(r);
    };
    const tRead irect = [](cTokenReader& r) {
        const tRect<int> v = r.ReadIRect();
        return Nums(v.left, v.top, v.right, v.bottom) + Rest(r);
    };
    const tRead rect = [](cTokenReader& r) {
        const tRect<float> v = r.ReadRect();
        return Nums(v.left, v.top, v.right, v.bottom) + Rest(r);
    };
    // The "<" is optional, but once it is there the ">" is required. Where a scalar is allowed and
    // no "<" is found, one number is the whole value, so "2, 3" gives (2,2,2) and leaves the comma
    // and the 3 unread. Without that permission the same start requires a comma and the remaining
    // components.
    struct sCase
    {
        const char* mText;
        tRead mRead;
        const char* mResult;
    } cases[] = {
        {"2", vector(3, true), "(2,2,2)"},
        {"2, 3", vector(3, true), "(2,2,2) then sym:, int:3 eof"},
        {"<1, 2, 3>", vector(3, true), "(1,2,3)"},
        {"1, -2.5, 3e1 x", vector(3, false), "(1,-2.5,30) then ident:x eof"},
        {"2", vector(3, false), "fail:cTokenReader_Expected"},
        {"<1, 2, 3", vector(3, false), "fail:cTokenReader_Expected"},
        {"<1, 2, x>", vector(3, false), "fail:cTokenReader_NumberExpected"},
        {"<1;2>", vector(2, false), "fail:cTokenReader_Expected"},
        {"<1,2>", vector(2, false), "(1,2)"},
        {"-1", vector(2, true), "(-1,-1)"},
        {"<1,2,3,4>", vector(4, true), "(1,2,3,4)"},
        {"0.5", vector(4, true), "(0.5,0.5,0.5,0.5)"},
        {"<0, 90, 180>", rotation, "(0,1.5708,3.14159)"},
        {"-45,0,360", rotation, "(-0.785398,0,6.28319)"},
        {"90", rotation, "fail:cTokenReader_Expected"},
        {"1,2,3,4", irect, "(1,2,3,4)"},
        {"<-1, 2, 3, 4> 5", irect, "(-1,2,3,4) then int:5 eof"},
        {"1,2,3.5,4", irect, "fail:cTokenReader_IntegerExpected"},
        {"<0.5, 1, 2, 3.25>", rect, "(0.5,1,2,3.25)"},
        {"0.5, 1, 2", rect, "fail:cTokenReader_Expected"},
    };
    for (const sCase& c : cases)
        EXPECT_EQ(Outcome(c.mText, c.mRead), c.mResult) << c.mText;
}

TEST(cTokenReader, ReadsMatricesAndTransformations)
{
    const std::string identity = "(1,0,0,0,0,1,0,0,0,0,1,0,0,0,0,1)";
    // Prints the elements row by row, which is also the order in the text: the row 1 to 16 comes
    // back in the same order.
    const tRead matrix = [](cTokenReader& r) {
        const cMatrix4 m = r.ReadMatrix4();
        std::string out = "(";
        for (int i = 0; i < 16; ++i)
            out += Num(m.m[i / 4][i % 4]) + (i < 15 ? "," : ")");
        return out + Rest(r);
    };
    // The value can be held as a matrix or as components, and the prefix shows which form was
    // read. A matrix is only compared with the identity.
    const tRead transformation = [&](cTokenReader& r) {
        const cTransformation t = r.ReadTransformation();
        std::string out = t.PrimaryIsMatrix() ? "matrix " : "components ";
        if (t.PrimaryIsMatrix())
            out += t.Matrix() == cMatrix4::Identity ? "identity" : "other";
        else
        {
            const cVector3& tr = t.Translation();
            const cRotation& ro = t.Rotation();
            const cVector3& sc = t.Scale();
            out += Nums(tr.x, tr.y, tr.z) + Nums(ro.yaw, ro.pitch, ro.roll) + Nums(sc.x, sc.y, sc.z);
        }
        return out + Rest(r);
    };
    // Brackets may stand around the whole matrix, around its rows, or both. The first row sets the
    // form: after a bracketed one, a row without brackets fails. The letter T in either case
    // announces components, with the rotation in degrees; another identifier is taken as the start
    // of a matrix and fails at its first number, as "U" does.
    struct sCase
    {
        const char* mText;
        tRead mRead;
        std::string mResult;
    } cases[] = {
        {"1,0,0,0, 0,1,0,0, 0,0,1,0, 0,0,0,1", matrix, identity},
        {"<1,0,0,0>, <0,1,0,0>, <0,0,1,0>, <0,0,0,1>", matrix, identity},
        {"[1,0,0,0, 0,1,0,0, 0,0,1,0, 0,0,0,1]", matrix, identity},
        {"[<1,0,0,0>, <0,1,0,0>, <0,0,1,0>, <0,0,0,1>]", matrix, identity},
        {"[[1,0,0,0],[0,1,0,0],[0,0,1,0],[0,0,0,1]] x", matrix, identity + " then ident:x eof"},
        {"1,2,3,4,5,6,7,8,9,10,11,12,13,14,15,16", matrix, "(1,2,3,4,5,6,7,8,9,10,11,12,13,14,15,16)"},
        {"[[1,0,0,0],[0,1,0,0],[0,0,1,0],[0,0,0,1]", matrix, "fail:cTokenReader_Expected"},
        {"[[1,0,0,0],0,1,0,0]", matrix, "fail:cTokenReader_Expected"},
        {"1,0,0,0, 0,1,0,0, 0,0,1,0", matrix, "fail:cTokenReader_Expected"},
        {"t 0,0,0, 0,0,0, 1,1,1", transformation, "components (0,0,0)(0,0,0)(1,1,1)"},
        {"T 1,2,3, 0,90,0, 1,1,1", transformation, "components (1,2,3)(0,1.5708,0)(1,1,1)"},
        {"T <1,2,3>, <0,90,0>, <1,1,2>", transformation, "components (1,2,3)(0,1.5708,0)(1,1,2)"},
        {"T [1,2,3], [0,90,0], [1,1,1]", transformation, "components (1,2,3)(0,1.5708,0)(1,1,1)"},
        {"T [1,2,3, 0,90,0, 1,1,1]", transformation, "components (1,2,3)(0,1.5708,0)(1,1,1)"},
        {"T [1,2,3], [0,90,0], [1,1,1", transformation, "fail:cTokenReader_Expected"},
        {"T 1,2,3", transformation, "fail:cTokenReader_Expected"},
        {"'T' 1,2,3, 0,0,0, 1,1,1", transformation, "fail:cTokenReader_IdentifierExpected"},
        {"[[1,0,0,0],[0,1,0,0],[0,0,1,0],[0,0,0,1]]", transformation, "matrix identity"},
        {"U", transformation, "fail:cTokenReader_NumberExpected"},
    };
    for (const sCase& c : cases)
        EXPECT_EQ(Outcome(c.mText, c.mRead), c.mResult) << c.mText;
}

TEST(cTokenReader, ReadsColours)
{
    // pIntensity allows a single grey level, which fills red, green and blue: 0.5 gives
    // (0.5,0.5,0.5,1).
    const auto colour = [](bool pIntensity) -> tRead {
        return [=](cTokenReader& r) {
            const cColor4 c = r.ReadColor(pIntensity);
            return Nums(c.r, c.g, c.b, c.a) + Rest(r);
        };
    };
    // Square brackets hold 0 to 255, so 128 becomes 128/255 = 0.501961; angle brackets and bare
    // numbers are taken as they are. Without an alpha it is 1. A grey level before a "#" colour
    // scales red, green and blue but not alpha: 0.5 with #80FF8000 gives 0.5, 0.25098, 0 and the
    // alpha 0.501961.
    struct sCase
    {
        const char* mText;
        bool mDirectives;
        tRead mRead;
        const char* mResult;
    } cases[] = {
        {"0.5", true, colour(true), "(0.5,0.5,0.5,1)"},
        {"[255, 128, 0]", true, colour(true), "(1,0.501961,0,1)"},
        {"[255, 128, 0, 51]", true, colour(false), "(1,0.501961,0,0.2)"},
        {"<0.1, 0.2, 0.3>", true, colour(true), "(0.1,0.2,0.3,1)"},
        {"<0.1, 0.2, 0.3, 0.4>", true, colour(false), "(0.1,0.2,0.3,0.4)"},
        {"0.1, 0.2, 0.3", true, colour(false), "(0.1,0.2,0.3,1)"},
        {"0.1, 0.2, 0.3, 0", true, colour(false), "(0.1,0.2,0.3,0)"},
        {"0.5, #FF0000", false, colour(true), "(0.5,0,0,1)"},
        {"0.5, #80FF8000", false, colour(true), "(0.5,0.25098,0,0.501961)"},
        {"#80FF0000", false, colour(true), "(1,0,0,0.501961)"},
        {"#FF8000 x", false, colour(false), "(1,0.501961,0,1) then ident:x eof"},
        // The "," after a grey level stays read when no "#" follows it.
        {"0.5, 7", false, colour(true), "(0.5,0.5,0.5,1) then int:7 eof"},
        {"0.5 x", true, colour(true), "(0.5,0.5,0.5,1) then ident:x eof"},
        {"#FF0000", true, colour(true), "fail:cTokenReader_UnrecognizedDirective"},
        {"[1, 2]", true, colour(true), "fail:cTokenReader_Expected"},
        {"<1, 2, 3", true, colour(true), "fail:cTokenReader_Expected"},
        {"0.5", true, colour(false), "fail:cTokenReader_Expected"},
        {"", true, colour(true), "fail:cTokenReader_UnexprectedEndOfFile"},
    };
    for (const sCase& c : cases)
        EXPECT_EQ(Outcome(c.mText, c.mRead, c.mDirectives), c.mResult) << c.mText;
}

TEST(cTokenReader, ReadsNumberArrays)
{
    const tRead floats = [](cTokenReader& r) {
        tArray<float> out;
        // The array is not empty when it is handed over. The 9 is missing from the results, so
        // ReadFloatArray replaces what was there instead of adding to it.
        out.Append(9.0f);
        r.ReadFloatArray(out);
        std::string text = "[";
        for (int i = 0; i < out.Count(); ++i)
            text += Num(out[i]) + (i + 1 < out.Count() ? "," : "");
        return text + "]" + Rest(r);
    };
    const tRead integers = [](cTokenReader& r) {
        tArray<int> out;
        r.ReadIntegerArray(out);
        std::string text = "[";
        for (int i = 0; i < out.Count(); ++i)
            text += std::to_string(out[i]) + (i + 1 < out.Count() ? "," : "");
        return text + "]" + Rest(r);
    };
    // The list goes on as long as a comma follows, and an empty text is an empty list. After a
    // comma the end of the stream is accepted, so "1," gives one number. A blank behind the comma
    // counts as text, so "1, " goes on to read a number and fails. An opened "<" needs at least
    // one number and the closing ">".
    struct sCase
    {
        const char* mText;
        tRead mRead;
        const char* mResult;
    } cases[] = {
        {"<1, 2.5, 3>", floats, "[1,2.5,3]"},
        {"", floats, "[]"},
        {"<>", floats, "fail:cTokenReader_NumberExpected"},
        {"<>", integers, "fail:cTokenReader_IntegerExpected"},
        {"1,", floats, "[1]"},
        {"1, ", floats, "fail:cTokenReader_UnexprectedEndOfFile"},
        {"1,2,3 x", integers, "[1,2,3] then ident:x eof"},
        {"1 2", integers, "[1] then int:2 eof"},
        {"<1,2", integers, "fail:cTokenReader_Expected"},
        {"<1,2> 3", integers, "[1,2] then int:3 eof"},
        {"1.5", integers, "fail:cTokenReader_IntegerExpected"},
    };
    for (const sCase& c : cases)
        EXPECT_EQ(Outcome(c.mText, c.mRead), c.mResult) << c.mText;
}

TEST(cTokenReader, ReadsStringDictionaries)
{
    const tRead dictionary = [](cTokenReader& r) {
        cTokenReader::tDefines out;
        // An entry from before the read; it must be gone afterwards.
        out.Add(u"old", u"gone");
        r.ReadStringDictionary(out);
        std::string text = "{";
        // Looks the keys up in a fixed order, so the result does not depend on the order in the
        // table. The lookup ignores case, while mKey prints the key as it was given: "{A=1;b=;}".
        // The count at the end would show an entry under another name.
        for (const char16_t* key : {u"a", u"b", u"old"})
            if (const auto* item = out.Find(key))
                text += Utf8(item->mKey) + "=" + Utf8(item->mValue) + ";";
        return text + "}" + std::to_string(out.Count()) + Rest(r);
    };
    // A key and its value stand in two groups, one after the other. The first string of a group is
    // not checked against a fixed text: 's' for both works as well as 'k' and 'v'. A key whose
    // value group is missing fails, and so does a group with one string.
    struct sCase
    {
        const char* mText;
        const char* mResult;
    } cases[] = {
        {"{ 'd' { 's' 'a' } { 's' '1' } }", "{a=1;}1"},
        {"{ 'd' {'k' 'A'} {'v' '1'} {'k' 'b'} {'v' ''} } x", "{A=1;b=;}2 then ident:x eof"},
        {"{ 'd' }", "{}0"},
        // A key given twice, in any case, is refused.
        {"{ 'd' {'k' 'a'} {'v' '1'} {'k' 'A'} {'v' '2'} }", "fail:cTokenReader_DuplicateKey"},
        {"{ 'd' { 's' 'a' } }", "fail:cTokenReader_Expected"},
        {"{ 'd' x", "fail:cTokenReader_Expected"},
        {"{ 5 }", "fail:cTokenReader_StringExpected"},
        {"{ 'd' { 's' }", "fail:cTokenReader_StringExpected"},
        {"{ 'd' { 's' ", "fail:cTokenReader_UnexprectedEndOfFile"},
        {"[ 'd' ]", "fail:cTokenReader_Expected"},
    };
    for (const sCase& c : cases)
        EXPECT_EQ(Outcome(c.mText, dictionary), c.mResult) << c.mText;
}

// ---- Messages ----

TEST(cTokenReader, MessagesAreNeverCut)
{
    // A file name longer than the formatting ring's slots.
    TempDir dir;
    std::string path = dir.Path();
    // Six folder names of 200 characters make a path of more than 1200. They are created level by
    // level, because create_directory makes only the last folder of a path.
    for (int i = 0; i < 6; ++i)
    {
        path += "/" + std::string(200, char('a' + i));
        std::filesystem::create_directory(path);
    }
    path += "/bad.txt";
    WriteFile(path, "`");
    Reading r("#include '" + path + "'");
    try
    {
        ReadAll(*r);
        ADD_FAILURE() << "no failure";
    }
    catch (const cTokenException& e)
    {
        // The whole path must appear in front of the place and the key.
        EXPECT_EQ(Utf8(e.Message()), path + "(1,1): cTokenReader_UnrecognizedTokenType");
    }

    // Registered texts format their one argument, however long; in a child, so that the texts
    // stay unregistered for the other tests.
    GTEST_FLAG_SET(death_test_style, "threadsafe");
    // In the "threadsafe" style the child starts the test program afresh and runs this test up to
    // here again, so the paths compared are those the child made itself. It exits with 0 when both
    // messages are right, and prints them so that a failure can be read. The first message takes
    // the long file name as its argument, the second the comma that was expected where "2" stands
    // in column 3.
    EXPECT_EXIT(
        {
            cTextManager::Instance()->AddText(u"cTokenReader_CannotFindIncludeFile", u"Cannot open \"%s\"");
            cTextManager::Instance()->AddText(u"cTokenReader_Expected", u"'%s' expected");
            const std::string missing = path + "x";
            const std::string a = FailureOf([&] { Reading m("#include '" + missing + "'"); ReadAll(*m); });
            const std::string b = FailureOf([] { Reading m("1 2"); m->ReadVector2(false); });
            const bool good = a == "Cannot open \"" + missing + "\" (1,10)" && b == "',' expected (1,3)";
            std::fprintf(stderr, "%s\n%s\n", a.c_str(), b.c_str());
            std::exit(good ? 0 : 1);
        },
        ::testing::ExitedWithCode(0), "");
}

}  // namespace
