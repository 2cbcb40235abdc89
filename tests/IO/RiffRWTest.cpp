/*
 * Checks a RIFF container writer and reader byte by byte, mostly in memory and once through a real
 * file. Text and U32 fields are joined into the exact bytes expected from the writer or fed to the
 * reader, so a layout error cannot cancel out between the two. Writing goes Descend, Write,
 * Ascend, then Finish; the stream is rewound before a reader is built on it. Bad input is expected
 * to raise exceptions carrying a key and a byte position, while misuse of the interface is looked
 * up in a failure recorder. Each test builds its own streams and shares no state with the others.
 */
#include "IO/RiffRW.h"

#include <chrono>
#include <fstream>
#include <iterator>
#include <string>

#include <gtest/gtest.h>

#include "ChildProcess.h"
#include "FailureRecorder.h"
#include "IO/FileStream.h"
#include "IO/MemoryStream.h"
#include "Platform/FileSystem.h"

using namespace Quenstrel::Common;

namespace
{

// Gives plain text for comparing with literals. Each unit from 0x80 up becomes one '?', so the
// length is kept.
std::string Narrow(const cString& text)
{
    std::string out;
    for (int i = 0; i < text.Length(); ++i)
        out += text[i] < 0x80 ? char(text[i]) : '?';
    return out;
}

std::string Bytes(const cMemoryStream& stream)
{
    // The explicit size matters: size fields contain zero bytes, at which a plain C string would
    // stop.
    return std::string(static_cast<const char*>(stream.Buffer()), stream.Size());
}

// Little-endian on any host, because it shifts instead of copying memory: U32(15) gives the bytes
// 0F 00 00 00.
std::string U32(unsigned v)
{
    return std::string{char(v), char(v >> 8), char(v >> 16), char(v >> 24)};
}

// A reader over bytes held by the test.
struct sSource
{
    explicit sSource(std::string bytes) : mBytes(std::move(bytes)), mStream(mBytes.data(), unsigned(mBytes.size())) {}
    // Must stay declared before mStream: members are initialised in declaration order, and mStream
    // takes its pointer and size from this string.
    std::string mBytes;
    cMemoryStream mStream;
};

TEST(cRiffWriter, LayoutOfContainersAndChunks)
{
    {
        cDynMemoryStream out;
        cRiffWriter writer(out, RiffFourCC("TEST"));
        writer.Finish();
        // The RIFF size leaves out its own 8-byte header, so an empty container counts just the 4
        // bytes of the form type.
        EXPECT_EQ(Bytes(out), "RIFF" + U32(4) + "TEST");
    }
    {
        cDynMemoryStream out;
        cRiffWriter writer(out, RiffFourCC("TEST"));
        writer.Descend(RiffFourCC("ABCD"));
        writer.Write("xyz", 3);
        writer.Finish();  // closes the open chunk too; no pad byte after the odd size
        // 15 is 4 for the form type, 8 for the chunk header and 3 for the data.
        EXPECT_EQ(Bytes(out), "RIFF" + U32(15) + "TEST" + "ABCD" + U32(3) + "xyz");
    }
    {
        cDynMemoryStream out;
        cRiffWriter writer(out, RiffFourCC("TEST"));
        writer.Descend(RiffFourCC("OUTR"));
        writer.Descend(RiffFourCC("INNR"));
        writer.Write("ab", 2);
        writer.Ascend();
        writer.Ascend();
        writer.Descend(RiffFourCC("NEXT"));
        writer.Write("0123456789", 10);
        // Offsets count from the start of the open chunk's data, not of the file, so "ABC"
        // replaces bytes 2 to 4 of NEXT.
        EXPECT_EQ(writer.Seek(2, soBegin), 2u);
        writer.Write("ABC", 3);
        EXPECT_EQ(writer.Size(), 10u);  // the largest extent stays
        // The chunk holds 10 bytes, so 10 is its end and 11 lies outside. The writer must stay
        // usable after the throw, since Finish follows.
        EXPECT_THROW(writer.Seek(11, soBegin), cRiffException);
        writer.Finish();
        // OUTR holds INNR's 8-byte header and 2 data bytes, hence 10. With its own header it takes
        // 18 bytes, as does NEXT with its 10 bytes of data.
        EXPECT_EQ(Bytes(out), "RIFF" + U32(4 + 18 + 18) + "TEST" + "OUTR" + U32(10) + "INNR" + U32(2) + "ab" + "NEXT" +
                                  U32(10) + "01ABC56789");
        // The last write stopped at offset 5 of NEXT, yet Finish has to leave the stream at its
        // end, so that anything written next would not overwrite the chunk.
        EXPECT_EQ(out.Position(), out.Size());
    }
}

TEST(cRiffReader, ReadsWhatTheWriterWrote)
{
    cDynMemoryStream out;
    {
        cRiffWriter writer(out, RiffFourCC("TEST"));
        writer.Descend(RiffFourCC("OUTR"));
        writer.Descend(RiffFourCC("INNR"));
        writer.Write("ab", 2);
        writer.Ascend();
        writer.Ascend();
        writer.Descend(RiffFourCC("AAAA"));
        writer.Ascend();
        writer.Descend(RiffFourCC("BBBB"));
        writer.Write("b", 1);
        writer.Finish();
    }
    // Finish left the position at the end, so without this the reader would find no header.
    out.SetPosition(0);
    unsigned formType = 0;
    cRiffReader reader(out, formType, RiffFourCC("TEST"));
    EXPECT_EQ(formType, RiffFourCC("TEST"));
    reader.DescendChk(RiffFourCC("OUTR"));
    EXPECT_EQ(reader.Size(), 10u);
    reader.DescendChk(RiffFourCC("INNR"));
    // Zeroed and one byte larger than the chunk, so the two bytes read are terminated for the
    // string comparison.
    char two[3] = {};
    EXPECT_EQ(reader.Read(two, 5), 2u);  // never past the chunk
    EXPECT_STREQ(two, "ab");
    EXPECT_TRUE(reader.EOS());
    EXPECT_EQ(reader.Seek(0, soEnd), 2u);
    EXPECT_THROW(reader.Seek(3, soBegin), cRiffException);
    reader.Ascend();
    reader.Ascend();
    // Starts at the top level after OUTR and has to pass over the empty AAAA to find BBBB.
    EXPECT_TRUE(reader.DescendTo(RiffFourCC("BBBB")));
    reader.Ascend();
    // A failed search uses up the remaining chunks, which is why the reader is at its end
    // afterwards.
    EXPECT_FALSE(reader.DescendTo(RiffFourCC("CCCC")));
    EXPECT_TRUE(reader.EOS());
}

TEST(cRiffReader, FormatErrorsNameTheirPlace)
{
    const std::string header = "RIFF" + U32(4 + 8 + 2) + "TEST";
    struct sCase
    {
        const char* mName;
        std::string mBytes;
        unsigned mExpected;       // the form type asked for
        const char* mKey;         // "" when the constructor succeeds
        // Offset of the field at fault: 0 for the RIFF tag, 4 for the size, 8 for the form type.
        unsigned mPosition;
    } cases[] = {
        {"not RIFF", "RIFX" + U32(4) + "TEST", 0, "cRiffReader_NotARiffStream", 0},
        {"other form", header + "ABCD" + U32(2) + "xy", RiffFourCC("ELSE"), "cRiffReader_FileTypeMismatch", 8},
        {"size below 4", "RIFF" + U32(3) + "TEST", 0, "cRiffReader_InvalidRiffSize", 4},
        {"good", header + "ABCD" + U32(2) + "xy", 0, "", 0},
    };
    for (const sCase& c : cases)
    {
        SCOPED_TRACE(c.mName);
        sSource source(c.mBytes);
        unsigned formType = 0;
        try
        {
            cRiffReader reader(source.mStream, formType, c.mExpected);
            // Reached only if the constructor did not throw, so a case that expects a key fails
            // here.
            EXPECT_STREQ(c.mKey, "");
            // A wrong chunk id: the position of its id field, from inside the wrong chunk.
            try
            {
                reader.DescendChk(RiffFourCC("WXYZ"));
                ADD_FAILURE() << "no exception";
            }
            catch (const cRiffException& e)
            {
                EXPECT_EQ(Narrow(e.Text()), "cRiffReader_ChunkTypeMismatch");
                EXPECT_EQ(e.Position(), 12u);
                // The mismatch is raised after entering the chunk, so the size is that of ABCD and
                // the caller would still have to Ascend.
                EXPECT_EQ(reader.Size(), 2u);
            }
        }
        catch (const cRiffException& e)
        {
            EXPECT_EQ(Narrow(e.Text()), c.mKey);
            EXPECT_EQ(e.Position(), c.mPosition);
        }
    }
    // A short header is a stream error.
    sSource shortSource("RIFF" + U32(4));
    unsigned formType = 0;
    // Only 8 of the 12 header bytes exist, so reading the form type runs out of data.
    EXPECT_THROW(cRiffReader(shortSource.mStream, formType, 0), cStreamException);
}

TEST(cRiffReader, ChunksNeverClaimMoreThanTheirParentHolds)
{
    struct sCase
    {
        const char* mName;
        std::string mBody;  // after "RIFF", size, "TEST"
        bool mFits;
    } cases[] = {
        {"exact", "ABCD" + U32(2) + "xy", true},
        {"one too many", "ABCD" + U32(3) + "xy", false},
        {"huge", "ABCD" + U32(0xFFFFFFF0u) + "xy", false},
        {"header only", "ABCD" + U32(0), true},
    };
    for (const sCase& c : cases)
    {
        SCOPED_TRACE(c.mName);
        // The outer size always matches the real body, which leaves the chunk's own size as the
        // one thing that can be wrong.
        sSource source("RIFF" + U32(4 + unsigned(c.mBody.size())) + "TEST" + c.mBody);
        unsigned formType = 0;
        cRiffReader reader(source.mStream, formType, 0);
        unsigned id = 0;
        if (c.mFits)
        {
            reader.Descend(id);
            reader.Ascend();
            EXPECT_TRUE(reader.EOS());
        }
        else
        {
            try
            {
                reader.Descend(id);
                ADD_FAILURE() << "no exception";
            }
            catch (const cRiffException& e)
            {
                // In "huge", adding the size to the data offset 20 wraps in 32 bits: 0xFFFFFFF0 +
                // 20 gives 4, which looks in range. The check must not be fooled by that.
                EXPECT_EQ(Narrow(e.Text()), "cRiffReader_ChunkSizeOutOfParent");
                EXPECT_EQ(e.Position(), 12u);
            }
        }
    }
    // Fewer than 8 bytes left for a header.
    sSource source("RIFF" + U32(4 + 5) + "TEST" + "ABCDE");
    unsigned formType = 0, id = 0;
    cRiffReader reader(source.mStream, formType, 0);
    EXPECT_THROW(reader.Descend(id), cStreamException);
}

TEST(cRiffReader, DestructorNeverThrows)
{
    // An inner container whose body claims more than the outer chunk holds: the inner reader's
    // destructor would seek the outer reader out of its chunk.
    const std::string inner = "RIFF" + U32(4 + 20) + "INNR";
    // The inner size of 24 puts its end at offset 32 of CHNK, which holds only 12 bytes.
    sSource source("RIFF" + U32(4 + 8 + unsigned(inner.size())) + "OUTR" + "CHNK" + U32(unsigned(inner.size())) + inner);
    unsigned formType = 0;
    cRiffReader outer(source.mStream, formType, 0);
    outer.DescendChk(RiffFourCC("CHNK"));
    // The inner braces end the reader's life within the macro, so its destructor is covered as
    // well as its constructor.
    EXPECT_NO_THROW({ cRiffReader innerReader(outer, formType, 0); });
}

TEST(cRiffReader, MisuseAndMessages)
{
    TestSupport::FailureRecorder failures;
    cDynMemoryStream out;
    cRiffWriter writer(out, RiffFourCC("TEST"));
    char c;
    EXPECT_EQ(writer.Read(&c, 1), 0u);
    EXPECT_NE(failures.Last().find("RiffWriter is not readable"), std::string::npos);
    writer.SetSize(1);
    EXPECT_NE(failures.Last().find("RiffWriter is not sizeable"), std::string::npos);
    // No chunk is open here, so there is no parent to return to. The failure is recorded without a
    // throw, and the container must still finish as readable.
    writer.Ascend();
    EXPECT_TRUE(failures.Saw(u"mParentStates.Count()"));
    writer.Finish();

    out.SetPosition(0);
    unsigned formType = 0;
    cRiffReader reader(out, formType, 0);
    EXPECT_EQ(reader.Write("x", 1), 0u);
    EXPECT_NE(failures.Last().find("RiffReader is not writable"), std::string::npos);
    reader.SetSize(1);
    EXPECT_NE(failures.Last().find("RiffReader is not sizable"), std::string::npos);

    const cRiffException noPosition(u"s", cRiffException::kNoPosition, u"m");
    EXPECT_EQ(Narrow(noPosition.Message()), "RIFF stream I/O error\n\nStream: s\nPosition: ???\n\nm");
    const cRiffException at(u"s", 0x1A, u"m");
    // A known position is printed as eight upper-case hex digits, padded with zeros.
    EXPECT_EQ(Narrow(at.Message()), "RIFF stream I/O error\n\nStream: s\nPosition: 0000001A\n\nm");
}

TEST(cRiffReader, FilesAgainstAnIndependentWalker)
{
    TestSupport::TempDir dir;
    const std::u16string native = Quenstrel::Platform::PathFromNative(dir.File("tree.riff"));
    const cString path{std::u16string_view(native)};
    {
        cFileStream file;
        file.Create(path, true);
        cRiffWriter writer(file, RiffFourCC("TREE"));
        writer.Descend(RiffFourCC("ROOT"));
        for (int i = 0; i < 3; ++i)
        {
            writer.Descend(RiffFourCC("LEAF"));
            writer.Write("leafdata", unsigned(i * 3 + 1));
            writer.Ascend();
        }
        writer.Ascend();
        writer.Descend(RiffFourCC("TAIL"));
        // TAIL is still open, so Finish has to complete it before the file is closed and handed to
        // other readers.
        writer.Finish();
        file.Close();
    }
    EXPECT_TRUE(cRiffReader::IsRiffFile(path, RiffFourCC("TREE")));
    // An expected form type of 0 accepts any form.
    EXPECT_TRUE(cRiffReader::IsRiffFile(path, 0));
    EXPECT_FALSE(cRiffReader::IsRiffFile(path, RiffFourCC("ELSE")));

    // python3 walks the file with struct, knowing that ROOT holds chunks and the rest data.
    const char* walker =
        "import struct,sys\n"
        "d=open(sys.argv[1],'rb').read()\n"
        "tag,size,form=struct.unpack_from('<4sI4s',d,0)\n"
        "assert tag==b'RIFF' and size==len(d)-8, (tag,size,len(d))\n"
        "def walk(o,end,depth):\n"
        "  while o<end:\n"
        "    cid,n=struct.unpack_from('<4sI',d,o)\n"
        "    print(' '*depth+cid.decode()+' '+str(n))\n"
        "    if cid==b'ROOT': walk(o+8,o+8+n,depth+1)\n"
        "    o+=8+n\n"
        "  assert o==end\n"
        "print(form.decode())\n"
        "walk(12,len(d),1)\n";
    // The script steps by 8 plus the size with no padding, so a pad byte after the odd LEAF sizes
    // 1 and 7 would break its walk.
    TestSupport::ChildProcess python("/usr/bin/python3", {"-c", walker, dir.File("tree.riff")});
    ASSERT_TRUE(python.Wait(std::chrono::seconds(30)).exited) << python.StdErr();
    // ROOT is 36 because its leaves take 9, 12 and 15 bytes with their headers. The indent shows
    // the depth.
    EXPECT_EQ(python.StdOut(), "TREE\n ROOT 36\n  LEAF 1\n  LEAF 4\n  LEAF 7\n TAIL 0\n") << python.StdErr();

    // Short files are no RIFF files; a missing one cannot be opened.
    std::ofstream(dir.File("short"), std::ios::binary) << "RIFF" << U32(4) << "ABC";
    // The temporary stream above closes at the end of its statement, so its 11 bytes, one less
    // than a full header, are written before the check.
    const std::u16string shortNative = Quenstrel::Platform::PathFromNative(dir.File("short"));
    EXPECT_FALSE(cRiffReader::IsRiffFile(cString(std::u16string_view(shortNative)), 0));
    EXPECT_THROW(cRiffReader::IsRiffFile(path + u"-missing", 0), cLastErrorException);
}

}  // namespace
