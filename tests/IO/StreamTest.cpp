#include "IO/Stream.h"

#include <atomic>
#include <condition_variable>
#include <cstring>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include <gtest/gtest.h>

#include "FailureRecorder.h"
#include "Hex.h"
#include "IO/MemoryStream.h"
#include "StreamTestSupport.h"

using namespace Quenstrel::Common;
using StreamTest::Bytes;
using StreamTest::Contents;
using StreamTest::Units;

namespace
{

// A stream as a file behaves: a seek may go past the end, and the size it reports may be more
// than it can still deliver (a file cut short under its reader).
class cFileLikeStream : public cStream
{
public:
    explicit cFileLikeStream(std::string pBytes, const char16_t* pName = u"file.bin")
        : mBytes(std::move(pBytes)), mReported(unsigned(mBytes.size())), mName(pName)
    {
    }
    // Sets the reported size apart from the bytes held. Reporting 20 over 10 bytes makes length
    // calculations promise data that __Read then cannot deliver.
    void ReportSize(unsigned pSize) { mReported = pSize; }

    const char16_t* Name() const override { return mName; }
    unsigned Size() const override { return mReported; }
    unsigned SetSize(unsigned pSize) override { return mReported = pSize; }

protected:
    unsigned __Position() const override { return mPosition; }
    // The sum is made in long long, so a negative offset gives a negative target instead of
    // wrapping around. Such a target is clamped to 0, while nothing clamps at the upper end.
    // Seeking from the end counts from the reported size, not from the bytes really held.
    unsigned __Seek(int pOffset, eStreamOrigin pOrigin) override
    {
        const long long base = pOrigin == soBegin ? 0 : pOrigin == soCurrent ? mPosition : mReported;
        const long long target = base + pOffset;
        mPosition = target < 0 ? 0 : unsigned(target);
        return mPosition;
    }
    // Delivers what is really there, whatever the reported size says. The comparison before the
    // subtraction matters: at position 10 over 3 bytes the unsigned difference would wrap to a
    // huge count, while here it is 0.
    unsigned __Read(void* pBuffer, unsigned pSize) override
    {
        const unsigned left = mPosition < mBytes.size() ? unsigned(mBytes.size()) - mPosition : 0;
        const unsigned n = pSize < left ? pSize : left;
        std::memcpy(pBuffer, mBytes.data() + mPosition, n);
        mPosition += n;
        return n;
    }
    unsigned __Write(const void*, unsigned) override { return 0; }

private:
    std::string mBytes;
    unsigned mReported;
    unsigned mPosition = 0;
    const char16_t* mName;
};

// Expects a fresh stream, since it writes at the current position and then rewinds to 0. Returning
// the same stream lets a caller chain SetPosition to start somewhere other than the beginning.
cDynMemoryStream& Fill(cDynMemoryStream& stream, const std::string& bytes)
{
    stream.Write(bytes.data(), unsigned(bytes.size()));
    stream.SetPosition(0);
    return stream;
}

// True when another thread can take the stream's lock at once: nothing is left held.
bool FreeForOthers(const cStream& stream)
{
    bool taken = false;
    // The question is asked from a second thread because a lock that admits its own holder again
    // would look free from this one. The thread gives back what it took, so the check leaves the
    // lock as it found it.
    std::thread other([&] {
        taken = stream.TryLock();
        if (taken)
            stream.Unlock();
    });
    // The join must come before taken is read: it is a plain bool written by the other thread.
    other.join();
    return taken;
}

}  // namespace

TEST(cStreamException, MessageNamesTheStreamAndThePosition)
{
    const cStreamException error(u"data.bin", 26, u"x");
    // The position is printed as eight upper-case hexadecimal digits, padded with zeros: 26 is
    // 0x1A and becomes 0000001A.
    EXPECT_TRUE(error.Message().Equals(u"Stream I/O error\n\nStream: data.bin\nPosition: 0000001A\n\nx"));
    EXPECT_TRUE(error.StreamName().Equals(u"data.bin"));
    EXPECT_EQ(error.Position(), 26u);
    EXPECT_TRUE(error.Text().Equals(u"x"));

    // Longer than one formatted piece can be: nothing is cut.
    const cString name(u'n', 3000);
    const cString detail(u'd', 3000);
    // The largest unsigned position fills all eight digits, and both 3000-unit strings must come
    // through whole.
    EXPECT_EQ(Units(cStreamException(name, 0xFFFFFFFFu, detail).Message()),
              u"Stream I/O error\n\nStream: " + Units(name) + u"\nPosition: FFFFFFFF\n\n" + Units(detail));
}

// Giving Read a word turns a short read into an exception, while without the word the same
// shortage only shows in the returned count. Both forms are run from the same position here, so
// the difference comes from the word alone.
TEST(cStream, ShortReadWithAWordThrowsWhereTheReadBegan)
{
    cDynMemoryStream stream;
    Fill(stream, "0123456789");
    stream.SetPosition(5);
    char out[8];
    try
    {
        // Eight bytes are asked for at position 5 of 10, so five can be delivered. The exception
        // then reports 5, where the read began, although the stream itself has moved on to 10.
        stream.Read(out, 8, u"quad");
        // FAIL() records the failure and returns from the test, so the handler below does not run
        // for it.
        FAIL() << "no exception";
    }
    catch (const cStreamException& e)
    {
        EXPECT_EQ(e.Position(), 5u);
        EXPECT_TRUE(e.StreamName().Equals(u""));
        // Without a registered text the key is the message.
        EXPECT_TRUE(e.Text().Equals(StreamTest::ReadFailureText::kKey));
    }
    // The bytes that were there stay read.
    EXPECT_EQ(stream.Position(), 10u);
    EXPECT_EQ(std::string(out, 5), "56789");
    // The throw left Read in the middle of its work, so this shows that the lock is released on
    // that way out too.
    EXPECT_TRUE(FreeForOthers(stream));

    stream.SetPosition(5);
    EXPECT_EQ(stream.Read(out, 8), 5u);
    EXPECT_EQ(stream.Read(out, 8), 0u);

    // Registered only now, because the check above relies on the key still being its own text. It
    // has to live until the message below has been built, and its destructor puts the key back for
    // later tests.
    const StreamTest::ReadFailureText wording;
    cFileLikeStream file("abc", u"data.bin");
    try
    {
        // Four bytes are wanted from three, and the word "int" takes the place of %s in the
        // registered text.
        file.Read(out, 4, u"int");
        FAIL() << "no exception";
    }
    catch (const cStreamException& e)
    {
        EXPECT_TRUE(e.Message().Equals(u"Stream I/O error\n\nStream: data.bin\nPosition: 00000000\n\nFailed to read int"));
    }
}

TEST(cStream, FailThrowsAtTheCurrentPosition)
{
    cFileLikeStream file("abcdef", u"x.dat");
    file.SetPosition(4);
    try
    {
        file.Fail(u"broken");
        FAIL() << "no exception";
    }
    catch (const cStreamException& e)
    {
        EXPECT_TRUE(e.StreamName().Equals(u"x.dat"));
        EXPECT_EQ(e.Position(), 4u);
        EXPECT_TRUE(e.Text().Equals(u"broken"));
    }
    const cStreamWrapper wrapper(file);
    EXPECT_EQ(&wrapper.Stream(), &file);
    // The file is moved after the wrapper was made, and the failure reports 2. The wrapper
    // therefore asks the stream for its position when it fails and does not remember the one it
    // was built at.
    file.SetPosition(2);
    try
    {
        wrapper.Fail(u"again");
        FAIL() << "no exception";
    }
    catch (const cStreamException& e)
    {
        EXPECT_EQ(e.Position(), 2u);
        EXPECT_TRUE(e.Text().Equals(u"again"));
    }
}

TEST(cVoidStream, SwallowsWritesAndReadsNothing)
{
    // Write reports the full count as if the data had been stored, yet size and position stay 0,
    // and neither Seek nor SetSize can change that. Code that checks its write counts can
    // therefore run against the sink unchanged.
    cVoidStream sink;
    char data[100] = {};
    EXPECT_EQ(sink.Write(data, 100), 100u);
    EXPECT_EQ(sink.Size(), 0u);
    EXPECT_EQ(sink.Position(), 0u);
    EXPECT_EQ(sink.Read(data, 10), 0u);
    EXPECT_TRUE(sink.EOS());
    EXPECT_EQ(sink.Seek(5, soBegin), 0u);
    EXPECT_EQ(sink.SetSize(50), 0u);
    EXPECT_TRUE(cString(sink.Name()).Equals(u""));
    // Everything copied into it counts as copied.
    cDynMemoryStream source;
    Fill(source, "abcdef");
    // The maximum of 100 is cut to the six bytes the source holds, which travel as blocks of 4 and
    // 2.
    EXPECT_EQ(sink.Copy(source, 100, 4), 6u);
}

// Writers on several threads each put whole blocks of their own byte; with the transfers locked
// no block is ever split by another's.
TEST(cStream, TransfersFromSeveralThreadsDoNotInterleave)
{
    constexpr int kThreads = 4;
    constexpr int kBlocks = 300;
    constexpr unsigned kBlock = 1000;  // not a divisor of the growth unit: blocks straddle growths
    cDynMemoryStream stream;
    // The mutex, the condition and the counter form a starting gate. Each writer adds itself to
    // ready and waits until all four have arrived, so that the writes overlap instead of the first
    // thread finishing before the last one starts.
    std::mutex mutex;
    std::condition_variable go;
    int ready = 0;
    std::vector<std::thread> writers;
    for (int t = 0; t < kThreads; ++t)
        writers.emplace_back([&, t] {
            const std::vector<char> block(kBlock, char('A' + t));
            {
                std::unique_lock<std::mutex> lock(mutex);
                ++ready;
                // Each arrival wakes the waiting threads, which test the predicate again. The last
                // arrival finds ready at 4 and does not wait at all.
                go.notify_all();
                go.wait(lock, [&] { return ready == kThreads; });
            }
            for (int i = 0; i < kBlocks; ++i)
                stream.Write(block.data(), kBlock);
        });
    // The stream, the mutex and the counter are captured by reference, so the writers must have
    // ended before the contents are read and before these locals go away.
    for (auto& w : writers)
        w.join();

    const std::string bytes = Contents(stream);
    // Four writers with 300 blocks of 1000 bytes give 1,200,000 bytes. A write that landed on top
    // of another would leave the stream shorter. The assertion also stops the test before the loop
    // below relies on whole blocks.
    ASSERT_EQ(bytes.size(), size_t(kThreads) * kBlocks * kBlock);
    int counts[kThreads] = {};
    for (size_t at = 0; at < bytes.size(); at += kBlock)
    {
        const std::string block = bytes.substr(at, kBlock);
        // A block must consist of its own first byte repeated 1000 times, so a single foreign byte
        // inside it fails the comparison.
        ASSERT_EQ(block, std::string(kBlock, block[0])) << "block at " << at;
        ++counts[block[0] - 'A'];
    }
    // Whole blocks and the right total would still allow one writer's block to stand in for
    // another's; the count for each letter rules that out.
    for (int count : counts)
        EXPECT_EQ(count, kBlocks);
}

TEST(cStream, CopyMovesTheSourceBytesInBlocks)
{
    struct sCase
    {
        const char* source;
        unsigned sourcePosition;
        unsigned max;
        unsigned block;
        const char* expected;
    };
    // The amount copied is the smaller of max and what the source has left. At position 6 of 10
    // with a max of 10 that is 4 bytes, and ten bytes in blocks of 3 move as 3, 3, 3 and 1. A max
    // of 0xFFFFFFFF simply means the whole rest.
    const sCase cases[] = {
        {"0123456789", 6, 10, 4, "6789"},
        {"0123456789", 0, 10, 3, "0123456789"},
        {"0123456789", 0, 0xFFFFFFFFu, 1, "0123456789"},
        {"0123456789", 2, 5, 100, "23456"},
        {"0123456789", 10, 10, 4, ""},
        {"0123456789", 0, 0, 4, ""},
        {"", 0, 10, 4, ""},
    };
    for (const sCase& c : cases)
    {
        cDynMemoryStream source;
        Fill(source, c.source).SetPosition(c.sourcePosition);
        cDynMemoryStream destination;
        // One byte is written first so that the destination stands at 1. The copy must go on from
        // there and keep the ">", not start again at 0.
        destination.Write(">", 1);
        const unsigned expected = unsigned(strlen(c.expected));
        EXPECT_EQ(destination.Copy(source, c.max, c.block), expected) << c.source << " " << c.sourcePosition;
        EXPECT_EQ(Contents(destination), std::string(">") + c.expected);
        // The source moves by exactly the copied amount, even when the block size is larger than
        // that, as with a block of 100 for five bytes.
        EXPECT_EQ(source.Position(), c.sourcePosition + expected);
    }

    // A fixed destination takes what fits; the count is still the source's.
    char data[3] = {};
    cMemoryStream fixed(data, sizeof(data), false);
    cDynMemoryStream source;
    Fill(source, "abcdef");
    // The first block of four already overfills the three-byte buffer, and the second block of two
    // finds no room, yet all six are counted. The return value therefore cannot tell a caller
    // whether the destination kept everything.
    EXPECT_EQ(fixed.Copy(source, 100, 4), 6u);
    EXPECT_EQ(std::string(data, 3), "abc");
}

TEST(cStream, CompareLooksAtTheBytesFromBothPositions)
{
    struct sCase
    {
        const char* a;
        unsigned aPosition;
        const char* b;
        unsigned bPosition;
        unsigned max;
        unsigned block;
        bool equal;
        // Reading goes by whole blocks and stops after the first one that differs. With blocks of
        // 3, "abcdefgh" against "abcdXfgh" differs at index 4, inside the second block, so both
        // streams end at 6 and not at 4 or 5.
        unsigned read;  // what each position advanced by
    };
    // The lengths compared are those left after each position: "abc" from 0 has three bytes and
    // "abc" from 1 has two, so the answer is false with nothing read. A max of 0 makes even "abc"
    // and "xyz" equal, because no byte is looked at.
    const sCase cases[] = {
        {"abcdef", 0, "abcdef", 0, 100, 4, true, 6},
        {"abcdef", 0, "abcdeX", 0, 100, 1, false, 6},
        {"abcdef", 0, "Xbcdef", 0, 100, 4, false, 4},
        {"abcdefgh", 0, "abcdXfgh", 0, 100, 3, false, 6},
        {"..abc", 2, "abc", 0, 100, 2, true, 3},
        // Differences past the maximum do not count.
        {"abcdef", 0, "abcXYZ", 0, 3, 2, true, 3},
        // Lengths that differ give false before anything is read.
        {"abcdef", 0, "abcdefg", 0, 100, 4, false, 0},
        {"abc", 0, "abc", 1, 100, 4, false, 0},
        {"", 0, "", 0, 100, 4, true, 0},
        {"abc", 0, "xyz", 0, 0, 4, true, 0},
    };
    for (const sCase& c : cases)
    {
        cDynMemoryStream a, b;
        Fill(a, c.a).SetPosition(c.aPosition);
        Fill(b, c.b).SetPosition(c.bPosition);
        EXPECT_EQ(a.Compare(b, c.max, c.block), c.equal) << c.a << " / " << c.b;
        // Both positions are checked after unequal results as well, since a caller that goes on
        // reading depends on the two streams having moved by the same amount.
        EXPECT_EQ(a.Position(), c.aPosition + c.read) << c.a << " / " << c.b;
        EXPECT_EQ(b.Position(), c.bPosition + c.read) << c.a << " / " << c.b;
    }
}

// A stream whose position lies past its end (a file seeked beyond it) has nothing to give.
TEST(cStream, CopyAndCompareCountNothingPastTheEnd)
{
    cFileLikeStream past("abc");
    // Position 10 over a size of 3 is accepted. An unsigned 3 - 10 would give nearly 4 GB left to
    // read, so the remaining length has to be taken as 0 instead.
    EXPECT_EQ(past.SetPosition(10), 10u);
    cDynMemoryStream destination;
    EXPECT_EQ(destination.Copy(past, 100, 4), 0u);
    EXPECT_EQ(destination.Size(), 0u);

    cFileLikeStream alsoPast("xyz");
    alsoPast.SetPosition(7);
    // Both streams have nothing left, which makes them equal even though their bytes differ.
    EXPECT_TRUE(past.Compare(alsoPast, 100, 4));
    cDynMemoryStream filled;
    Fill(filled, "abc");
    // Three bytes against none is a difference in length, so the answer comes without a read and
    // filled stays at 0. The opposite order is tried as well, because the length check must hold
    // from either side.
    EXPECT_FALSE(filled.Compare(past, 100, 4));
    EXPECT_FALSE(past.Compare(filled, 100, 4));
    EXPECT_EQ(filled.Position(), 0u);
}

TEST(cStream, ShortSourceBlockThrowsAndReleasesTheLock)
{
    cFileLikeStream cut("0123456789", u"cut.bin");
    cut.ReportSize(20);  // claims more than it can deliver
    cDynMemoryStream destination;
    try
    {
        // Twenty bytes are promised and ten exist. Blocks of 4 succeed at 0 and 4, and the third
        // finds only two bytes at 8, so the exception names the source and position 8.
        destination.Copy(cut, 100, 4);
        FAIL() << "no exception";
    }
    catch (const cStreamException& e)
    {
        EXPECT_TRUE(e.StreamName().Equals(u"cut.bin"));
        EXPECT_EQ(e.Position(), 8u);
    }
    // The two bytes read for the broken block are not passed on: the destination holds complete
    // blocks only.
    EXPECT_EQ(Contents(destination), "01234567");
    EXPECT_TRUE(FreeForOthers(destination));

    cFileLikeStream cutAgain("0123456789");
    cutAgain.ReportSize(20);
    cDynMemoryStream other;
    // Twenty bytes match the size the cut stream reports, so the comparison gets past its length
    // check. The first eight bytes agree, and the second block then comes up short and throws.
    Fill(other, "0123456789abcdefghij");
    EXPECT_THROW(other.Compare(cutAgain, 100, 8), cStreamException);
    EXPECT_TRUE(FreeForOthers(other));
}

TEST(cStream, BlockSizeOfZeroIsRefused)
{
    // With the recorder in place a failed check is counted and the code behind it goes on, so the
    // return values after the refusal can be examined.
    TestSupport::FailureRecorder failures;
    cDynMemoryStream source, destination, other;
    Fill(source, "abc");
    Fill(other, "abc");
    EXPECT_EQ(destination.Copy(source, 100, 0), 0u);
    EXPECT_EQ(destination.Size(), 0u);
    EXPECT_EQ(source.Position(), 0u);
    EXPECT_FALSE(other.Compare(source, 100, 0));
    // One failed check for each of the two calls; neither moved a byte or a position.
    EXPECT_EQ(failures.Count(), 2u);

    // With nothing to move the block size does not matter.
    failures.Reset();
    // Both streams are put at their ends. The amount to move is then 0, and the block size is not
    // checked at all, so the same calls pass without a failure.
    source.SetPosition(3);
    other.SetPosition(3);
    EXPECT_EQ(destination.Copy(source, 100, 0), 0u);
    EXPECT_TRUE(other.Compare(source, 100, 0));
    EXPECT_EQ(failures.Count(), 0u);
}

TEST(cStream, RawTextsTravelWithoutTerminators)
{
    cDynMemoryStream stream;
    stream.WriteText(u"ab");
    stream.WriteText(u"");
    stream.WriteText("cd");
    stream.WriteText("");
    EXPECT_EQ(Contents(stream), Bytes({'a', 0, 'b', 0, 'c', 'd'}));

    stream.SetPosition(0);
    // The dashes are markers: the one left in the last place shows that ReadText adds no
    // terminator, so a caller has to add its own.
    char16_t wide[3] = {u'-', u'-', u'-'};
    // The count is in characters, not bytes: two char16_t units take the position from 0 to 4.
    stream.ReadText(wide, 2);
    EXPECT_EQ(std::u16string(wide, 3), u"ab-");
    char narrow[3] = {'-', '-', '-'};
    // A count of zero or below reads nothing, and a negative one must not turn into a huge
    // unsigned size.
    stream.ReadText(narrow, 0);
    stream.ReadText(narrow, -5);
    EXPECT_EQ(stream.Position(), 4u);
    stream.ReadText(narrow, 2);
    EXPECT_EQ(std::string(narrow, 3), "cd-");
    stream.SetPosition(4);
    // Two bytes are left at position 4 and two wide characters need four. As with Read, the word
    // decides whether the shortage throws.
    EXPECT_THROW(stream.ReadText(wide, 2, u"text"), cStreamException);
    stream.SetPosition(4);
    EXPECT_NO_THROW(stream.ReadText(wide, 2));
}

TEST(cStream, ReadAllTextFollowsTheMarkOrTheDetectedEncoding)
{
    struct sCase
    {
        const char* name;
        std::string bytes;
        // Used only when neither a mark nor the detection settles the encoding. Bytes C3 A9
        // without a mark come out as one U+00E9 although the page is 1252, while a lone E9 is
        // looked up in that page.
        unsigned codePage;
        std::u16string expected;
    };
    // Inputs holding zero bytes are built from lists, and the last expected text has an explicit
    // length, because a plain literal would end at its first zero. The same two bytes 80 and 9F
    // give different texts under 1252 and 28591, which shows that the caller's page is really
    // used.
    const sCase cases[] = {
        {"utf8 mark", Bytes({0xEF, 0xBB, 0xBF, 'A', 'B'}), 1252, u"AB"},
        {"utf8 mark only", Bytes({0xEF, 0xBB, 0xBF}), 1252, u""},
        {"utf16be mark", Bytes({0xFE, 0xFF, 0, 'A'}), 1252, u"A"},
        {"utf16le mark", Bytes({0xFF, 0xFE, 'A', 0}), 1252, u"A"},
        {"utf16le mark only", Bytes({0xFF, 0xFE}), 1252, u""},
        {"utf16le mark, odd byte dropped", Bytes({0xFF, 0xFE, 'A', 0, 'B'}), 1252, u"A"},
        {"utf16le mark, one odd byte", Bytes({0xFF, 0xFE, 'A'}), 1252, u""},
        {"utf16le by line ends", Bytes({'a', 0, '\r', 0, '\n', 0}), 1252, u"a\r\n"},
        {"utf16be by shares", Bytes({0, 'a', 0, 'b'}), 1252, u"ab"},
        {"utf16le surrogates kept", Bytes({0xFF, 0xFE, 0x3D, 0xD8, 0x00, 0xDE}), 0, u"\U0001F600"},
        {"utf8 without mark", "h\xC3\xA9", 1252, u"h\u00E9"},
        {"ascii", "plain", 1252, u"plain"},
        {"8-bit in the caller's page", "caf\xE9", 1252, u"caf\u00E9"},
        {"8-bit, windows table", "\x80\x9F", 1252, u"\u20AC\u0178"},
        {"8-bit, latin-1", "\x80\x9F", 28591, u"\u0080\u009F"},
        {"binary in the caller's page", Bytes({'a', 0, 0xE9, 'b', 'c'}), 28591, std::u16string(u"a\0\u00E9bc", 5)},
    };
    for (const sCase& c : cases)
    {
        cDynMemoryStream stream;
        Fill(stream, c.bytes);
        EXPECT_EQ(Units(stream.ReadAllText(c.codePage)), c.expected) << c.name;
        // All bytes count as consumed, including a mark and an odd last byte that adds nothing to
        // the text.
        EXPECT_EQ(stream.Position(), c.bytes.size()) << c.name;
    }

    cDynMemoryStream empty;
    EXPECT_EQ(empty.ReadAllText(0).Length(), 0);
    // The whole size is read from the position: a stream not at its start ends early.
    cDynMemoryStream late;
    Fill(late, "abcdef").SetPosition(2);
    // Six bytes are asked for at position 2, where four remain, so the read fails instead of
    // returning "cdef".
    EXPECT_THROW(late.ReadAllText(0), cStreamException);
}

TEST(cStream, WriteAllTextPutsTheMarkOfItsPage)
{
    struct sCase
    {
        std::u16string text;
        unsigned codePage;
        std::string expected;
    };
    // Pages 1200 and 65001 put their mark even before an empty text, while the 8-bit pages have
    // none. A character the page lacks becomes a question mark: U+20AC is 0x80 in 1252 but has no
    // place in 28591.
    const sCase cases[] = {
        {u"A", 1200, Bytes({0xFF, 0xFE, 'A', 0})},
        {u"A", 65001, Bytes({0xEF, 0xBB, 0xBF, 'A'})},
        {u"A", 1252, "A"},
        {u"", 1200, Bytes({0xFF, 0xFE})},
        {u"", 65001, Bytes({0xEF, 0xBB, 0xBF})},
        {u"", 1252, ""},
        {u"\u00E9\u20AC", 65001, "\xEF\xBB\xBF\xC3\xA9\xE2\x82\xAC"},
        {u"\u00E9\u20AC", 1252, "\xE9\x80"},
        {u"\u20AC", 28591, "?"},
        // A text ends at its first zero.
        {std::u16string(u"ab\0cd", 5), 1200, Bytes({0xFF, 0xFE, 'a', 0, 'b', 0})},
        {std::u16string(u"ab\0cd", 5), 65001, Bytes({0xEF, 0xBB, 0xBF, 'a', 'b'})},
        {std::u16string(u"ab\0cd", 5), 1252, "ab"},
    };
    for (const sCase& c : cases)
    {
        cDynMemoryStream stream;
        // The view carries the full length, so the five units of "ab", zero, "cd" are all handed
        // over, and the cut at the zero comes from the library and not from this call.
        stream.WriteAllText(cString(std::u16string_view(c.text)), c.codePage);
        EXPECT_EQ(TestSupport::Hex(Contents(stream)), TestSupport::Hex(c.expected)) << c.codePage;
    }
}

// Texts of every plane encoded by python3's codecs and by iconv, read back by the detection.
TEST(cStream, ReadAllTextAgreesWithPythonAndIconv)
{
    const std::vector<std::string> texts = {
        "plain ascii\r\nsecond line\r\n",
        "caf\xC3\xA9 na\xC3\xAFve \xE2\x82\xAC 100\n",
        "\xE6\x97\xA5\xE6\x9C\xAC\xE8\xAA\x9E\xE3\x81\xAE\xE6\x96\x87\n\xED\x95\x9C\xEA\xB5\xAD\xEC\x96\xB4\r\n",
        "emoji \xF0\x9F\x98\x80 and \xF0\x90\x8D\x88 beyond the plane\n",
    };
    for (const std::string& utf8 : texts)
    {
        const std::string units = StreamTest::Iconv("UTF-8", "UTF-16LE", utf8);
        // The bytes from iconv are taken as native char16_t units, two bytes each, which is right
        // only on a little-endian machine.
        const std::u16string expected(reinterpret_cast<const char16_t*>(units.data()), units.size() / 2);
        // In python "utf-8-sig" and "utf-16" write a mark of their own, and "utf-16-be" gets one
        // added below. "utf-8" and "utf-16-le" reach the reader bare and must be detected.
        for (const char* codec : {"utf-8", "utf-8-sig", "utf-16", "utf-16-le", "utf-16-be"})
        {
            std::string bytes = StreamTest::Python(
                std::string("sys.stdout.buffer.write(sys.stdin.buffer.read().decode('utf-8').encode('") + codec + "'))",
                utf8);
            if (std::string(codec) == "utf-16-be")
                bytes = Bytes({0xFE, 0xFF}) + bytes;  // python writes no mark for the explicit orders
            cDynMemoryStream stream;
            Fill(stream, bytes);
            EXPECT_EQ(Units(stream.ReadAllText(1252)), expected) << codec << ": " << utf8;
        }
        // Without a mark UTF-16 is told by its line ends next to zero bytes.
        if (utf8.find('\n') != std::string::npos)
            for (const char* order : {"UTF-16LE", "UTF-16BE"})
            {
                cDynMemoryStream stream;
                Fill(stream, StreamTest::Iconv("UTF-8", order, utf8));
                EXPECT_EQ(Units(stream.ReadAllText(1252)), expected) << order << ": " << utf8;
            }
    }
    // 8-bit text in the caller's page.
    const std::string latin = "\xC3\xA9t\xC3\xA9 \xC3\xA0 \xC3\x9F \xE2\x82\xAC \xC5\x93";
    const std::string units = StreamTest::Iconv("UTF-8", "UTF-16LE", latin);
    cDynMemoryStream stream;
    // In 1252 these letters are single bytes such as E9 followed by a plain "t", which is not
    // valid UTF-8, so the reader has to fall back on the page it was given.
    Fill(stream, StreamTest::Iconv("UTF-8", "CP1252", latin));
    EXPECT_EQ(Units(stream.ReadAllText(1252)), std::u16string(reinterpret_cast<const char16_t*>(units.data()), units.size() / 2));
}

TEST(cStream, WrittenTextsDecodeInPythonAndReadBack)
{
    const std::u16string text = u"Gr\u00FC\u00DFe \u20AC \u65E5\u672C \U0001F600\r\n";
    struct sCase
    {
        unsigned codePage;
        const char* codec;
    };
    // Both codecs expect and remove a mark, so the decoded text equals the original only if the
    // mark was written correctly.
    for (const sCase& c : {sCase{1200, "utf-16"}, sCase{65001, "utf-8-sig"}})
    {
        cDynMemoryStream stream;
        stream.WriteAllText(cString(std::u16string_view(text)), c.codePage);
        // The result is encoded again as UTF-16LE, which python writes without a mark, so it can
        // be compared unit by unit with the original.
        const std::string decoded = StreamTest::Python(
            std::string("sys.stdout.buffer.write(sys.stdin.buffer.read().decode('") + c.codec + "').encode('utf-16-le'))",
            Contents(stream));
        EXPECT_EQ(std::u16string(reinterpret_cast<const char16_t*>(decoded.data()), decoded.size() / 2), text) << c.codec;
        stream.SetPosition(0);
        // The mark just written decides the encoding, so no usable page has to be given.
        EXPECT_EQ(Units(stream.ReadAllText(0)), text) << c.codePage;
    }
}
