/*
 * Exercises cFileStream on real files: the tests prepare and inspect them with the standard
 * library, so that a mistake in the stream can't hide behind its own reading. Each test gets its
 * own fixture, whose Native gives a path for the standard library and whose Lib gives the same
 * file's path in the form the stream takes. Opening calls are tried both ways of failing, by
 * return value and by exception, and the whole-file helpers at sizes that don't fit 32 bits. The
 * one test that changes process-wide limits does so in a child process.
 */
#include "IO/FileStream.h"

#include <sys/resource.h>
#include <sys/stat.h>
#include <unistd.h>

#include <csignal>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>

#include <gtest/gtest.h>

#include "Base/Exception.h"
#include "ChildProcess.h"
#include "FailureRecorder.h"
#include "Platform/FileSystem.h"
#include "Platform/LastError.h"

using namespace Quenstrel::Common;
namespace fs = std::filesystem;

namespace
{

// The temporary stream is destroyed at the end of the statement, so the content is on disk and the
// file closed before the caller opens it. An existing file is cut to nothing first.
void Touch(const std::string& nativePath, const std::string& content)
{
    std::ofstream(nativePath, std::ios::binary) << content;
}

std::string Contents(const std::string& nativePath)
{
    std::ifstream in(nativePath, std::ios::binary);
    return std::string(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

// Units from 0x80 up all become '?', which keeps failure messages printable but makes different
// non-ASCII texts look equal. Compare such texts as cString.
std::string Narrow(const cString& text)
{
    std::string out;
    for (int i = 0; i < text.Length(); ++i)
        out += text[i] < 0x80 ? char(text[i]) : '?';
    return out;
}

std::string Bytes(const tArray<unsigned char>& bytes)
{
    std::string out;
    for (int i = 0; i < bytes.Count(); ++i)
        out += char(bytes[i]);
    return out;
}

// In a child: both whole-file writers under a 1000-byte file-size limit; exits with 10 plus one
// bit per writer that threw (13: both did).
void WriteUnderSizeLimit(const cString& path)
{
    // By default this signal kills the process at the limit. Ignored, it lets the write fail with
    // an error that the stream can turn into an exception.
    signal(SIGXFSZ, SIG_IGN);
    // The hard limit is lowered too, which an unprivileged process can't undo, so this must never
    // run in the test process itself.
    const rlimit limit{1000, 1000};
    setrlimit(RLIMIT_FSIZE, &limit);
    tArray<unsigned char> bytes;
    bytes.SetCount(5000);
    int thrown = 0;
    try
    {
        cFileStream::WriteAll(path, bytes);
    }
    catch (const cStreamException&)
    {
        thrown |= 1;
    }
    try
    {
        // 3000 ASCII units plus the three bytes of the UTF-8 mark make 3003 bytes, again well over
        // the limit of 1000.
        cFileStream::WriteAll(path, cString(std::u16string_view(std::u16string(3000, u'x'))), 65001);
    }
    catch (const cStreamException&)
    {
        thrown |= 2;
    }
    // Leaves without running exit handlers or static destructors, which belong to the parent. Both
    // bits set give 10 + 1 + 2 = 13.
    _exit(10 + thrown);
}

class cFileStreamTest : public ::testing::Test
{
protected:
    cString Lib(const std::string& name) const
    {
        const std::u16string path = Quenstrel::Platform::PathFromNative(mDir.File(name));
        return cString(std::u16string_view(path));
    }
    std::string Native(const std::string& name) const { return mDir.File(name); }

    TestSupport::TempDir mDir;
};

TEST_F(cFileStreamTest, OpenFailsAsAskedAndStaysClosed)
{
    cFileStream stream;
    // The second argument asks for read-only access, the third for an exception instead of a false
    // return.
    EXPECT_FALSE(stream.Open(Lib("missing"), true, false));
    EXPECT_FALSE(stream.IsOpen());
    EXPECT_EQ(Quenstrel::Platform::LastError(), 2u);
    try
    {
        stream.Open(Lib("missing"), false, true);
        FAIL() << "no exception";
    }
    catch (const cLastErrorException& e)
    {
        EXPECT_NE(Narrow(e.Message()).find("cannot find the file"), std::string::npos) << Narrow(e.Message());
    }
    EXPECT_FALSE(stream.IsOpen());
    // A closed stream counts as read-only, even though the open that just failed asked for
    // writing.
    EXPECT_TRUE(stream.IsReadOnly());
    EXPECT_THROW(stream.Create(Lib("nofolder/x"), true), cLastErrorException);
    EXPECT_FALSE(stream.Append(Lib("nofolder/x"), false));
}

TEST_F(cFileStreamTest, ReadersShareAndWritersExclude)
{
    Touch(Native("f"), "abc");
    cFileStream first, second, writer;
    ASSERT_TRUE(first.Open(Lib("f"), true, false));
    EXPECT_TRUE(second.Open(Lib("f"), true, false));
    // One writer is refused while readers hold the file, whichever way it asks: opening, appending
    // or creating. It gets in once both readers have closed.
    EXPECT_FALSE(writer.Open(Lib("f"), false, false));
    EXPECT_EQ(Quenstrel::Platform::LastError(), 32u);
    EXPECT_FALSE(writer.Append(Lib("f"), false));
    EXPECT_FALSE(writer.Create(Lib("f"), false));
    EXPECT_EQ(Contents(Native("f")), "abc");  // the refused creation truncated nothing
    first.Close();
    second.Close();
    EXPECT_TRUE(writer.Open(Lib("f"), false, false));
}

TEST_F(cFileStreamTest, CreateAppendTruncateAndClose)
{
    Touch(Native("old"), "old contents");
    cFileStream stream;
    ASSERT_TRUE(stream.Create(Lib("old"), true));
    EXPECT_EQ(stream.Size(), 0u);
    EXPECT_FALSE(stream.IsReadOnly());
    EXPECT_EQ(Narrow(stream.Name()), Narrow(Lib("old")));
    stream.Write("0123456789", 10);
    EXPECT_TRUE(stream.Close());
    EXPECT_EQ(Narrow(stream.Name()), "");
    EXPECT_TRUE(stream.IsReadOnly());

    // Append goes after the last byte of an existing file and creates a missing one.
    ASSERT_TRUE(stream.Append(Lib("old"), true));
    // The position starts behind the ten bytes written before, so "AB" lands at offsets 10 and 11.
    EXPECT_EQ(stream.Position(), 10u);
    stream.Write("AB", 2);
    stream.Close();
    EXPECT_EQ(Contents(Native("old")), "0123456789AB");
    ASSERT_TRUE(stream.Append(Lib("new"), true));
    stream.Write("x", 1);
    stream.Close();
    EXPECT_EQ(Contents(Native("new")), "x");

    // Truncate cuts at the position.
    Touch(Native("hundred"), std::string(100, 'h'));
    ASSERT_TRUE(stream.Open(Lib("hundred"), false, true));
    EXPECT_EQ(stream.SetPosition(10), 10u);
    EXPECT_TRUE(stream.Truncate());
    EXPECT_EQ(stream.Size(), 10u);
    EXPECT_TRUE(stream.Flush());
    // Past the end is allowed; before the start is refused.
    EXPECT_EQ(stream.Seek(5, soEnd), 15u);
    // 15 - 100 lies before the start: the call returns the all-ones value and leaves the position
    // at 15. The file itself stays at ten bytes, because seeking past the end without writing adds
    // nothing.
    EXPECT_EQ(stream.Seek(-100, soCurrent), 0xFFFFFFFFu);
    EXPECT_EQ(stream.Position(), 15u);
    stream.Close();
    EXPECT_EQ(Contents(Native("hundred")), std::string(10, 'h'));
}

TEST_F(cFileStreamTest, MisuseIsReported)
{
    Touch(Native("f"), "abc");
    TestSupport::FailureRecorder failures;
    cFileStream stream;
    EXPECT_FALSE(stream.Close());
    EXPECT_TRUE(failures.Saw(u"IsOpen()"));
    ASSERT_TRUE(stream.Open(Lib("f"), true, false));
    EXPECT_FALSE(stream.Open(Lib("f"), true, false));
    EXPECT_TRUE(failures.Saw(u"!IsOpen()"));
    EXPECT_EQ(stream.Write("x", 1), 0u);
    EXPECT_FALSE(stream.Truncate());
    EXPECT_TRUE(failures.Saw(u"!mReadOnly"));
    // Forgets the earlier failures, so that Last() below can only be the one SetSize reports.
    failures.Reset();
    EXPECT_EQ(stream.SetSize(1), 0u);
    EXPECT_NE(failures.Last().find("Windows file size can not be set. Use truncate."), std::string::npos);
    EXPECT_EQ(Contents(Native("f")), "abc");
}

TEST_F(cFileStreamTest, WholeFiles)
{
    tArray<unsigned char> bytes;
    Touch(Native("empty"), "");
    // Bytes already in the array show that ReadAll replaces the content instead of appending to
    // it.
    bytes.Append(reinterpret_cast<const unsigned char*>("junk"), 4);
    cFileStream::ReadAll(Lib("empty"), bytes);
    EXPECT_EQ(bytes.Count(), 0);
    cFileStream::WriteAll(Lib("written"), bytes);
    EXPECT_EQ(Contents(Native("written")), "");

    bytes.Append(reinterpret_cast<const unsigned char*>("a\0b"), 3);
    cFileStream::WriteAll(Lib("written"), bytes);
    EXPECT_EQ(Contents(Native("written")), std::string("a\0b", 3));
    tArray<unsigned char> back;
    cFileStream::ReadAll(Lib("written"), back);
    EXPECT_EQ(Bytes(back), std::string("a\0b", 3));
    EXPECT_THROW(cFileStream::ReadAll(Lib("missing"), back), cLastErrorException);

    // The mark decides, not the code page.
    Touch(Native("utf8"), "\xEF\xBB\xBF" "caf\xC3\xA9");
    // The file starts with the UTF-8 mark, so the last two bytes become one character although
    // 1252 is passed.
    EXPECT_EQ(cFileStream::ReadAll(Lib("utf8"), 1252), cString(u"caf\u00e9"));
    cFileStream::WriteAll(Lib("text"), cString(u"caf\u00e9"), 65001);
    // The literal is in two pieces because "caf" consists of hex digits and would be swallowed by
    // the escape before it.
    EXPECT_EQ(Contents(Native("text")), "\xEF\xBB\xBF" "caf\xC3\xA9");
    // Code page 1252 writes no mark and one byte for the last letter. The four bytes also replace
    // eight, so nothing of the longer file may remain.
    cFileStream::WriteAll(Lib("text"), cString(u"caf\u00e9"), 1252);
    EXPECT_EQ(Contents(Native("text")), "caf\xE9");
}

TEST_F(cFileStreamTest, WholeFileReadRefusesWhatNoArrayHolds)
{
    // Sparse files: 2 GiB and 4 GiB + 1 byte. Neither may come back cut or wrapped.
    for (const uint64_t size : {uint64_t(1) << 31, (uint64_t(1) << 32) + 1})
    {
        std::error_code error;
        Touch(Native("huge"), "");
        fs::resize_file(Native("huge"), size, error);
        if (error)
            GTEST_SKIP() << "the temporary folder takes no sparse file: " << error.message();
        tArray<unsigned char> bytes;
        // 2^31 is one more than a signed 32-bit count can hold, and 2^32 + 1 cut to 32 bits would
        // pass for a file of one byte.
        EXPECT_THROW(cFileStream::ReadAll(Lib("huge"), bytes), cStreamException) << size;
        EXPECT_EQ(bytes.Count(), 0);
        EXPECT_THROW(cFileStream::ReadAll(Lib("huge"), 65001), cStreamException) << size;
    }
}

TEST_F(cFileStreamTest, Size64TellsWhatThe32BitSizeWraps)
{
    for (const uint64_t size : {uint64_t(0), uint64_t(1) << 32, (uint64_t(1) << 32) + 1, uint64_t(1) << 33})
    {
        std::error_code error;
        Touch(Native("huge"), "");
        fs::resize_file(Native("huge"), size, error);
        if (error)
            GTEST_SKIP() << "the temporary folder takes no sparse file: " << error.message();
        cFileStream stream;
        ASSERT_TRUE(stream.Open(Lib("huge"), true, false));
        // A value that matches no tested size, so a call that returns true without storing
        // anything is noticed, also for the empty file.
        uint64_t whole = 1234;
        EXPECT_TRUE(stream.Size64(whole));
        EXPECT_EQ(whole, size);
        // Size() keeps the low 32 bits: 2^32 and 2^33 both read as 0, and 2^32 + 1 reads as 1.
        EXPECT_EQ(stream.Size(), unsigned(size));
    }
}

TEST_F(cFileStreamTest, WholeFileWriteReportsAShortWrite)
{
    // A file-size limit cuts the write short; the writer must say so instead of leaving a cut
    // file behind as if all went well.
    const cString path = Lib("limited");
    // The statement runs in a child process, so the lowered limit and the ignored signal end with
    // it.
    EXPECT_EXIT(WriteUnderSizeLimit(path), ::testing::ExitedWithCode(13), "");
}

}  // namespace
