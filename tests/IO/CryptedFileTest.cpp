/*
 * Tests the encrypted file container through real files in a temporary directory: its layout, what
 * enters its key, conversion in place and the refusal of damaged input. Files are written by the
 * library and inspected as raw bytes, or the other way round, with helpers that bypass the
 * library's own streams. The file key is a setting shared by the whole process, so the fixture
 * puts the default back after each test. Conversions are also run against open handles and
 * concurrent writers, and a python3 script with openssl decrypts one file independently.
 */
#include "IO/CryptedFile.h"

#include <sys/stat.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <random>
#include <string>
#include <thread>
#include <vector>

#include <gtest/gtest.h>

#include "Base/Exception.h"
#include "Base/Utils.h"
#include "ChildProcess.h"
#include "Hex.h"
#include "IO/FileStream.h"
#include "IO/RiffRW.h"
#include "IO/Stream.h"
#include "Platform/FileSystem.h"

using namespace Quenstrel::Common;
namespace fs = std::filesystem;

namespace
{

// Reads the raw bytes as they lie on disk, without the library, so that layout checks don't depend
// on the code under test.
std::string Contents(const std::string& nativePath)
{
    std::ifstream in(nativePath, std::ios::binary);
    return std::string(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

void Put(const std::string& nativePath, const std::string& bytes)
{
    // The temporary stream is closed at the end of the statement, so the file is complete when Put
    // returns. An existing file is replaced.
    std::ofstream(nativePath, std::ios::binary) << bytes;
}

// Low byte first, as RIFF stores its sizes: 24 becomes 18 00 00 00.
std::string U32(unsigned v)
{
    return std::string{char(v), char(v >> 8), char(v >> 16), char(v >> 24)};
}

// Each byte passes through uint8_t first; a char of 0x80 or more could otherwise be sign-extended
// and spill ones into the higher bytes. The caller makes sure that four bytes exist at the offset.
unsigned GetU32(const std::string& bytes, size_t at)
{
    return unsigned(uint8_t(bytes[at])) | unsigned(uint8_t(bytes[at + 1])) << 8 | unsigned(uint8_t(bytes[at + 2])) << 16 |
           unsigned(uint8_t(bytes[at + 3])) << 24;
}

// Only for comparisons and messages: any unit outside ASCII becomes '?', so the text can't be
// turned back.
std::string Narrow(const cString& text)
{
    std::string out;
    for (int i = 0; i < text.Length(); ++i)
        out += text[i] < 0x80 ? char(text[i]) : '?';
    return out;
}

tArray<unsigned char> Array(const std::string& bytes)
{
    tArray<unsigned char> array;
    // Empty input skips Append and gives an array with no elements.
    if (!bytes.empty())
        array.Append(reinterpret_cast<const unsigned char*>(bytes.data()), int(bytes.size()));
    return array;
}

std::string String(const tArray<unsigned char>& bytes)
{
    std::string out;
    for (int i = 0; i < bytes.Count(); ++i)
        out += char(bytes[i]);
    return out;
}

// Gives each test a directory of its own and two spellings of a path in it: Lib for calls into the
// library, Native for the standard library and the system.
class cCryptedFileTest : public ::testing::Test
{
protected:
    // Runs even when a test stopped at a failed assertion, so a file key set there can't leak into
    // the next test.
    void TearDown() override { cCryptedFile::SetFileKey(nullptr); }

    cString Lib(const std::string& name) const
    {
        const std::u16string path = Quenstrel::Platform::PathFromNative(mDir.File(name));
        return cString(std::u16string_view(path));
    }
    std::string Native(const std::string& name) const { return mDir.File(name); }

    // A null key means that the caller adds no key of its own. Exceptions from ReadAll pass
    // through, which the tests for missing and broken files rely on.
    std::string ReadBack(const std::string& name, const unsigned char* key = nullptr) const
    {
        tArray<unsigned char> bytes;
        cCryptedFile::ReadAll(Lib(name), bytes, key);
        return String(bytes);
    }

    // Several tests count the entries of this directory to find leftovers, so helper files must
    // not be put here without need.
    TestSupport::TempDir mDir;
};

TEST_F(cCryptedFileTest, LayoutAndRoundTrip)
{
    // The data is filled up to a multiple of 16: 17 bytes take 32, while 16 stay 16 with no extra
    // block, and an empty content has no data at all.
    struct sCase
    {
        int mLength;
        unsigned mPadded;
    } cases[] = {{0, 0}, {5, 16}, {15, 16}, {16, 16}, {17, 32}, {1000, 1008}};
    std::mt19937 random(TestSupport::TestSeed());
    for (const sCase& c : cases)
    {
        SCOPED_TRACE(c.mLength);
        std::string content(size_t(c.mLength), '\0');
        for (char& b : content)
            b = char(random());
        cCryptedFile::WriteAll(Lib("f.bin"), Array(content));
        const std::string file = Contents(Native("f.bin"));
        // The fixed part is 32 bytes: 12 for the RIFF header with its form type, 12 for the SIZE
        // chunk and 8 for the header of DATA. The RIFF size leaves out its own first 8 bytes. For
        // 17 bytes of content the file has 64 bytes and the RIFF size says 56.
        ASSERT_EQ(file.size(), 32u + c.mPadded);
        EXPECT_EQ(file.substr(0, 4), "RIFF");
        EXPECT_EQ(GetU32(file, 4), 24u + c.mPadded);
        EXPECT_EQ(file.substr(8, 8), "QNCRSIZE");
        EXPECT_EQ(GetU32(file, 16), 4u);
        // SIZE keeps the true length, which is how the reader knows where the padding begins.
        EXPECT_EQ(GetU32(file, 20), unsigned(c.mLength));
        EXPECT_EQ(file.substr(24, 4), "DATA");
        EXPECT_EQ(GetU32(file, 28), c.mPadded);
        EXPECT_TRUE(cCryptedFile::IsCrypted(Lib("f.bin")));
        EXPECT_EQ(ReadBack("f.bin"), content);
    }
    // The pointer form, with null data for an empty content.
    cCryptedFile::WriteAll(Lib("p.bin"), nullptr, 0);
    EXPECT_EQ(ReadBack("p.bin"), "");
    cCryptedFile::WriteAll(Lib("p.bin"), "hello", 5);
    // The second write to the same name replaces the first content entirely.
    EXPECT_EQ(ReadBack("p.bin"), "hello");
}

TEST_F(cCryptedFileTest, NameAndKeysDecide)
{
    const std::string content = "the quick brown fox jumps over the lazy dog";
    const unsigned char key[16] = {1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 12, 13, 14, 15, 16};
    const unsigned char other[16] = {9};
    cCryptedFile::WriteAll(Lib("keyed.dat"), Array(content), key);
    EXPECT_EQ(ReadBack("keyed.dat", key), content);
    // A wrong or absent caller key raises no exception. The length still matches because SIZE is
    // stored unencrypted; only the bytes differ.
    for (const unsigned char* wrong : {static_cast<const unsigned char*>(nullptr), other})
    {
        const std::string got = ReadBack("keyed.dat", wrong);
        EXPECT_EQ(got.size(), content.size());
        EXPECT_NE(got, content);
    }
    // Under another name the same file decrypts to other bytes of the same length.
    fs::rename(Native("keyed.dat"), Native("moved.dat"));
    // The file name is part of the key material, so a renamed file can be read with the right key
    // and still give other bytes.
    EXPECT_NE(ReadBack("moved.dat", key), content);
    EXPECT_EQ(ReadBack("moved.dat", key).size(), content.size());

    // The file key is a setting: another one gives other files; null brings the default back.
    cCryptedFile::WriteAll(Lib("default.dat"), Array(content));
    const std::string written = Contents(Native("default.dat"));
    unsigned char fileKey[32];
    for (int i = 0; i < 32; ++i)
        fileKey[i] = uint8_t(i * 7 + 1);
    cCryptedFile::SetFileKey(fileKey);
    EXPECT_NE(ReadBack("default.dat"), content);
    cCryptedFile::WriteAll(Lib("custom.dat"), Array(content));
    EXPECT_EQ(ReadBack("custom.dat"), content);
    // The 32 bytes in front are equal for contents of equal length, so only the encrypted data is
    // compared.
    EXPECT_NE(Contents(Native("custom.dat")).substr(32), written.substr(32));
    cCryptedFile::SetFileKey(nullptr);
    // The file written before the key was changed reads correctly again, so null restores the very
    // default that was in force at first.
    EXPECT_EQ(ReadBack("default.dat"), content);
}

TEST_F(cCryptedFileTest, PlainFilesPassThrough)
{
    Put(Native("plain.txt"), "just text");
    EXPECT_FALSE(cCryptedFile::IsCrypted(Lib("plain.txt")));
    // ReadAll hands back a file without the container unchanged, so callers need not ask IsCrypted
    // first.
    EXPECT_EQ(ReadBack("plain.txt"), "just text");
    EXPECT_THROW(cCryptedFile::IsCrypted(Lib("missing")), cLastErrorException);
    EXPECT_THROW(ReadBack("missing"), cLastErrorException);
}

TEST_F(cCryptedFileTest, EnsureConvertsInPlace)
{
    // The length 14 is given because the literal contains a zero byte, where the string would
    // otherwise end. The conversions must carry that byte through.
    const std::string content = std::string("binary\0content", 14) + std::string(100, 'z');
    Put(Native("doc.cfg"), content);
    cCryptedFile::EnsureDecrypted(Lib("doc.cfg"));  // plain: nothing happens
    EXPECT_EQ(Contents(Native("doc.cfg")), content);

    cCryptedFile::EnsureCrypted(Lib("doc.cfg"));
    EXPECT_TRUE(cCryptedFile::IsCrypted(Lib("doc.cfg")));
    const std::string crypted = Contents(Native("doc.cfg"));
    cCryptedFile::EnsureCrypted(Lib("doc.cfg"));  // already: nothing happens
    // The bytes are compared, not just the state: encrypting again would wrap the container in
    // another one.
    EXPECT_EQ(Contents(Native("doc.cfg")), crypted);
    EXPECT_EQ(ReadBack("doc.cfg"), content);

    cCryptedFile::EnsureDecrypted(Lib("doc.cfg"));
    EXPECT_EQ(Contents(Native("doc.cfg")), content);

    // An empty file becomes an empty encrypted content.
    Put(Native("empty"), "");
    cCryptedFile::EnsureCrypted(Lib("empty"));
    // Only the fixed part remains, with a plain length of 0 and a DATA chunk of 0 bytes.
    EXPECT_EQ(Contents(Native("empty")).size(), 32u);
    EXPECT_EQ(ReadBack("empty"), "");

    // Nothing but the file itself is left beside it.
    int entries = 0;
    // The two expected names count 1 and any other entry counts 100, so a sum of 2 means that both
    // are there and nothing else: one leftover would give 102.
    for (const auto& entry : fs::directory_iterator(mDir.Path()))
        entries += entry.path().filename() == "doc.cfg" || entry.path().filename() == "empty" ? 1 : 100;
    EXPECT_EQ(entries, 2);
}

TEST_F(cCryptedFileTest, AFailedConversionLeavesTheFile)
{
    // A read-only file cannot be replaced: the conversion fails, the file stays as it was and
    // the converted copy beside it is gone.
    Put(Native("locked.cfg"), "keep me");
    chmod(Native("locked.cfg").c_str(), 0444);
    EXPECT_THROW(cCryptedFile::EnsureCrypted(Lib("locked.cfg")), cLastErrorException);
    EXPECT_EQ(Contents(Native("locked.cfg")), "keep me");
    int entries = 0;
    for (const auto& entry : fs::directory_iterator(mDir.Path()))
    {
        (void)entry;
        ++entries;
    }
    // One entry means that no converted copy stayed behind after the failure.
    EXPECT_EQ(entries, 1);
}

// The message of the sharing violation, which a conversion of a file held elsewhere gives.
bool IsSharingViolation(const cLastErrorException& pError)
{
    // Compares message texts. The expected one is taken from the library for code 32, so no
    // wording is fixed here.
    return pError.Message() == cString(cUtils::LastErrorStr(32, nullptr));
}

// A file that another handle has open, for writing or for reading, is not converted: the
// conversion fails with the sharing violation and the file stays; what a writer then writes
// is in the file, and converted with it once the handle is closed.
TEST_F(cCryptedFileTest, ConversionOfAFileHeldElsewhereFailsWithTheSharingViolation)
{
    // Covers both directions, each with a holder that writes and one that only reads, since a mere
    // reader must block the conversion too.
    const struct
    {
        bool mToCrypted;
        bool mHolderWrites;
    } cases[] = {{true, true}, {true, false}, {false, true}, {false, false}};
    for (const auto& c : cases)
    {
        SCOPED_TRACE(::testing::Message() << "to crypted " << c.mToCrypted << ", holder writes " << c.mHolderWrites);
        std::string content = "first line\n";
        if (c.mToCrypted)
            Put(Native("held.cfg"), content);
        else
            cCryptedFile::WriteAll(Lib("held.cfg"), Array(content));
        const std::string before = Contents(Native("held.cfg"));
        auto convert = [&] {
            if (c.mToCrypted)
                cCryptedFile::EnsureCrypted(Lib("held.cfg"));
            else
                cCryptedFile::EnsureDecrypted(Lib("held.cfg"));
        };
        {
            // The inner scope bounds the holder's life: it is open during the first conversion,
            // which must fail, and closed before the second, which must succeed.
            cFileStream holder;
            ASSERT_TRUE(holder.Open(Lib("held.cfg"), !c.mHolderWrites, false));
            try
            {
                convert();
                ADD_FAILURE() << "converted a file held elsewhere";
            }
            catch (const cLastErrorException& e)
            {
                EXPECT_TRUE(IsSharingViolation(e)) << Narrow(e.Message());
            }
            // The refused conversion must leave every byte in place, whichever form the file had.
            EXPECT_EQ(Contents(Native("held.cfg")), before);
            // Lines are added only to the plain form. Behind the container they would not belong
            // to the content, and the comparison below would miss them.
            if (c.mHolderWrites && c.mToCrypted)
            {
                // Without the seek the line would overwrite the start of the file instead of
                // following it.
                holder.Seek(0, soEnd);
                const std::string line = "written meanwhile\n";
                ASSERT_EQ(holder.Write(line.data(), unsigned(line.size())), line.size());
                content += line;
            }
            holder.CloseChecked();
        }
        convert();
        EXPECT_EQ(cCryptedFile::IsCrypted(Lib("held.cfg")), c.mToCrypted);
        // In the case with a writer the content is now "first line" and "written meanwhile", so
        // the conversion took up what arrived after it had been refused.
        EXPECT_EQ(ReadBack("held.cfg"), content);
        int entries = 0;
        for (const auto& entry : fs::directory_iterator(mDir.Path()))
        {
            (void)entry;
            ++entries;
        }
        EXPECT_EQ(entries, 1);
        // The next case starts with an empty directory, which the count of entries above needs.
        fs::remove(Native("held.cfg"));
    }
}

// Writers that append to the plain form while it is converted back and forth: every line a
// writer closed without error is in the file at the end.
TEST_F(cCryptedFileTest, ConversionsNeverLoseAConcurrentWritersBytes)
{
    Put(Native("shared.log"), "");
    constexpr int kWriters = 3;
    constexpr int kConversions = 40;
    std::atomic<bool> done{false};
    // Each thread appends only to its own inner vector, and the outer one keeps its size, so no
    // lock is needed. The main thread reads them after the joins.
    std::vector<std::vector<std::string>> written(kWriters);
    std::vector<std::thread> writers;
    // Stops and joins the writers when a failed assertion leaves the test early; destroying a
    // thread that is still joinable ends the process. It is declared after all that the threads
    // use, so it is destroyed first and they never touch dead objects.
    struct sJoin
    {
        std::atomic<bool>& mDone;
        std::vector<std::thread>& mThreads;
        ~sJoin()
        {
            mDone = true;
            for (std::thread& thread : mThreads)
                thread.join();
        }
    } join{done, writers};
    for (int w = 0; w < kWriters; ++w)
        writers.emplace_back([&, w] {
            for (int i = 0; !done.load(); ++i)
            {
                cFileStream file;
                if (!file.Open(Lib("shared.log"), false, false))  // held by another: try again
                {
                    std::this_thread::yield();
                    continue;
                }
                // Only the plain form takes lines: bytes behind the encrypted form are not content.
                char head[4] = {};
                // Fewer than four bytes count as plain, which lets the first line into the file
                // while it is still empty. The check holds until the close, because a conversion
                // is refused while this handle is open.
                const bool crypted = file.Read(head, 4) == 4 && std::string(head, 4) == "RIFF";
                if (crypted)
                {
                    file.Close();
                    std::this_thread::yield();
                    continue;
                }
                // Writer and counter make each line unique, as in "1:27". The counter also moves
                // on when an attempt is skipped, so gaps in the numbers are normal.
                const std::string line = std::to_string(w) + ":" + std::to_string(i) + "\n";
                // Reading the head moved the position, so the line needs a seek to the end or it
                // would land inside the first lines.
                file.Seek(0, soEnd);
                file.Write(line.data(), unsigned(line.size()));
                file.CloseChecked();  // throws when the line did not arrive
                // Recorded only after the checked close, so the list holds just those lines whose
                // arrival was confirmed.
                written[w].push_back(line);
                std::this_thread::yield();
            }
        });
    int refused = 0;
    // Even rounds encrypt and odd ones decrypt, and each is repeated until it succeeds. A refusal
    // because a writer holds the file is expected here; any other error fails the test.
    for (int c = 0; c < kConversions; ++c)
        for (;;)
        {
            try
            {
                if (c % 2 == 0)
                    cCryptedFile::EnsureCrypted(Lib("shared.log"));
                else
                    cCryptedFile::EnsureDecrypted(Lib("shared.log"));
                break;
            }
            catch (const cLastErrorException& e)
            {
                ASSERT_TRUE(IsSharingViolation(e)) << Narrow(e.Message());
                ++refused;
                std::this_thread::yield();
            }
        }
    done = true;
    for (std::thread& writer : writers)
        writer.join();
    // The threads are joined already, and joining them a second time in sJoin's destructor would
    // throw. With an empty vector it has nothing left to do.
    writers.clear();
    // The last round, number 39, decrypts already, so this call changes nothing now. It keeps the
    // check below valid should kConversions become odd.
    cCryptedFile::EnsureDecrypted(Lib("shared.log"));
    const std::string content = Contents(Native("shared.log"));
    size_t lines = 0;
    for (int w = 0; w < kWriters; ++w)
        for (const std::string& line : written[w])
        {
            ++lines;
            EXPECT_NE(content.find(line), std::string::npos) << "lost " << line;
        }
    // Every recorded line was found above; equal numbers also rule out lines that are doubled or
    // that no writer recorded.
    EXPECT_EQ(std::count(content.begin(), content.end(), '\n'), long(lines)) << refused << " conversions refused";
}

TEST_F(cCryptedFileTest, BrokenFilesAreRefused)
{
    // The RIFF size is made to fit the body, counting the four bytes of the form type, so that a
    // case fails for its own defect and not for a wrong outer size.
    auto file = [](const std::string& body) { return "RIFF" + U32(unsigned(4 + body.size())) + "QNCR" + body; };
    const std::string size5 = "SIZE" + U32(4) + U32(5);
    // The first three cases break rules on lengths: 20 is no multiple of 16, a plain length of 5
    // can't come from 0 bytes of data, and 17 exceeds the 16 present. Later ones break the
    // container itself, such as SIZE and DATA in the wrong order or a chunk that ends early.
    struct sCase
    {
        const char* mName;
        std::string mBytes;
        const char* mMessage;  // a cMessageException's text, or "" for another exception
    } cases[] = {
        {"data of 20 bytes", file(size5 + "DATA" + U32(20) + std::string(20, 'x')), "Invalid encrypted data size"},
        {"data of 0 bytes", file(size5 + "DATA" + U32(0)), "Invalid encrypted data size"},
        {"plain length over the data", file("SIZE" + U32(4) + U32(17) + "DATA" + U32(16) + std::string(16, 'x')),
         "Invalid encrypted data size"},
        // The RIFF size covers the claim, the file does not: refused before any allocation.
        {"data beyond the file", "RIFF" + U32(0x7FFFFFF0u) + "QNCR" + size5 + "DATA" + U32(0x7FFFFF00u) + "x",
         "Invalid encrypted data size"},
        {"chunks swapped", file("DATA" + U32(16) + std::string(16, 'x') + size5), ""},
        {"size chunk too short", file("SIZE" + U32(2) + "ab"), ""},
        {"cut in the data", file(size5 + "DATA" + U32(16) + "short"), ""},
    };
    for (const sCase& c : cases)
    {
        SCOPED_TRACE(c.mName);
        Put(Native("broken"), c.mBytes);
        try
        {
            ReadBack("broken");
            ADD_FAILURE() << "no exception";
        }
        catch (const cMessageException& e)
        {
            // With an empty mMessage this comparison fails, so those cases accept only an
            // exception of another kind, which the next handler takes.
            EXPECT_EQ(Narrow(e.Message()), c.mMessage);
        }
        catch (const cException& e)
        {
            EXPECT_STREQ(c.mMessage, "") << Narrow(e.Message());
        }
    }
    // A path without a file name has no key material.
    fs::create_directory(Native("dir"));
    // The name is repeated over the key bytes, so an empty one would leave nothing to repeat.
    EXPECT_THROW(cCryptedFile::WriteAll(Lib("dir") + u"\\", "x", 1), cMessageException);
}

// The format read back by a script of its own: python3 parses the container and derives the
// key material, and the openssl command decrypts.
TEST_F(cCryptedFileTest, AgreesWithAnIndependentReader)
{
    unsigned char fileKey[32];
    // The cast keeps the low byte where the product outgrows it: for i = 20 it is 260, and 0xA5 ^
    // 0x104 gives A1. The key must be set before WriteAll, which uses the one in force.
    for (int i = 0; i < 32; ++i)
        fileKey[i] = uint8_t(0xA5 ^ (i * 13));
    cCryptedFile::SetFileKey(fileKey);
    const unsigned char callerKey[16] = {0xDE, 0xAD, 0xBE, 0xEF, 1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 12};
    const std::string content = "Ctrl\xC3\xA9 \x01\x02 content of forty-one bytes, or so!!";
    // The accented letter tests how names enter the key: by the low byte of the UTF-16 unit, here
    // E9, and not by the UTF-8 bytes C3 A9.
    cCryptedFile::WriteAll(Lib("Script\xC3\xA9.bin"), Array(content), callerKey);

    // Each of the 32 bytes of m is a name byte XOR a file key byte XOR a caller key byte, with
    // name and caller key repeated as needed. The first is 'S' 0x53 ^ 0xA5 ^ 0xDE = 0x28. The
    // first half becomes the AES-128 key, the second the initial vector. The data has no padding
    // scheme that openssl could strip, hence -nopad and the cut to the plain length at the end.
    const char* script =
        "import struct,sys,subprocess\n"
        "path,name,filekey,callerkey=sys.argv[1],sys.argv[2],bytes.fromhex(sys.argv[3]),bytes.fromhex(sys.argv[4])\n"
        "d=open(path,'rb').read()\n"
        "tag,size,form=struct.unpack_from('<4sI4s',d,0)\n"
        "assert tag==b'RIFF' and form==b'QNCR' and size==len(d)-8\n"
        "cid,n,plain=struct.unpack_from('<4sII',d,12)\n"
        "assert cid==b'SIZE' and n==4\n"
        "cid,n=struct.unpack_from('<4sI',d,24)\n"
        "assert cid==b'DATA' and n%16==0 and n==len(d)-32\n"
        "units=name.encode('utf-16-le')\n"
        "low=[units[2*i] for i in range(len(units)//2)]\n"
        "m=bytes(low[i%len(low)]^filekey[i]^callerkey[i%16] for i in range(32))\n"
        "out=subprocess.run(['openssl','enc','-d','-aes-128-cbc','-nopad','-K',m[:16].hex(),'-iv',m[16:].hex()],"
        "input=d[32:],stdout=subprocess.PIPE,check=True).stdout\n"
        "sys.stdout.write(out[:plain].hex())\n";
    // The name is passed apart from the path because only the name, without its directory, enters
    // the key. Keys and result travel as hex, so no byte can be changed by text handling on the
    // way.
    TestSupport::ChildProcess python("/usr/bin/python3",
                                     {"-c", script, Native("Script\xC3\xA9.bin"), "Script\xC3\xA9.bin",
                                      TestSupport::Hex(fileKey, 32), TestSupport::Hex(callerKey, 16)});
    ASSERT_TRUE(python.Wait(std::chrono::seconds(30)).exited) << python.StdErr();
    // A failed check in the script leaves no output, so it shows up here as a mismatch with
    // python's error text beside it.
    EXPECT_EQ(python.StdOut(), TestSupport::Hex(content)) << python.StdErr();
}

}  // namespace

namespace
{

// A private file stays private through both conversions.
TEST_F(cCryptedFileTest, ConversionsKeepTheAccessRights)
{
    Put(Native("private.cfg"), "password=secret");
    chmod(Native("private.cfg").c_str(), 0600);
    // Asks the system anew on each call, since a conversion may put another file in the old one's
    // place, and keeps only the permission bits.
    auto mode = [&] {
        struct stat st;
        stat(Native("private.cfg").c_str(), &st);
        return st.st_mode & 0777;
    };
    cCryptedFile::EnsureCrypted(Lib("private.cfg"));
    EXPECT_TRUE(cCryptedFile::IsCrypted(Lib("private.cfg")));
    EXPECT_EQ(mode(), 0600u);
    cCryptedFile::EnsureDecrypted(Lib("private.cfg"));
    EXPECT_EQ(mode(), 0600u);
    EXPECT_EQ(Contents(Native("private.cfg")), "password=secret");
}

}  // namespace
