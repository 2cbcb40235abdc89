// Random operation sequences on cString and cAString against std::u16string and std::string
// models: after every step the text, the length, the terminator and the capacity rule must
// agree, and every earlier copy of the string must still hold the text it had when copied.
#include "Base/String.h"

#include <gtest/gtest.h>

#include <random>
#include <string>
#include <vector>

#include "ChildProcess.h"
#include "Platform/Text.h"
#include "StringTestSupport.h"

using namespace Quenstrel::Common;

namespace
{

// Left undefined on purpose of use: a string type without a specialization below cannot compile in
// these tests, so a new class needs its own character type, model type, alphabet and white-space
// rule.
template <class S>
struct tModel;

template <>
struct tModel<cString>
{
    typedef char16_t C;
    typedef std::u16string M;
    // Letters in both cases, separators, white space the wide trims remove (U+3000 and the
    // vertical tab) and a character above ASCII that folds to nothing.
    static constexpr const char16_t* kAlphabet = u"aAbBc ,\t\v\u3000\u00e9";
    // White space comes from the platform helper, so the model follows the same wide rule on every
    // character, including those above ASCII.
    static bool IsWhite(C c) { return Quenstrel::Platform::IsSpace(c); }
    static const C* Text(const cString& s) { return s; }
};

// The narrow alphabet holds a vertical tab that this IsWhite does not list, so a trim has to stop
// there. The byte 0xE9 is negative where char is signed, which exercises the unsigned ordering.
template <>
struct tModel<cAString>
{
    typedef char C;
    typedef std::string M;
    static constexpr const char* kAlphabet = "aAbBc ,\t\v\xe9";
    static bool IsWhite(C c) { return c == ' ' || c == '\t' || c == '\n' || c == '\r'; }
    static const C* Text(const cAString& s) { return s; }
};

// Adds 32 to the ASCII capitals, so 'B' (66) becomes 'b' (98), and returns other characters
// unchanged, U+00E9 and byte 0xE9 among them.
template <class C>
C Fold(C c)
{
    return (c >= 'A' && c <= 'Z') ? C(c + 32) : c;
}

// Search that ignores ASCII case. The bound adds the needle length to i instead of subtracting it
// from the text length, so a needle longer than the text cannot wrap the unsigned arithmetic. An
// empty needle would match at once, so both callers rule it out first.
template <class M>
size_t FindFold(const M& text, const M& needle, size_t from)
{
    for (size_t i = from; i + needle.size() <= text.size(); ++i)
    {
        size_t k = 0;
        while (k < needle.size() && Fold(text[i + k]) == Fold(needle[k]))
            ++k;
        if (k == needle.size())
            return i;
    }
    return M::npos;
}

// Model for Replace and ReplaceAll. A single replacement returns the index of the match or -1;
// replacing all returns the number of matches, 0 for none. A negative from counts as 0, and an
// empty needle or one that cannot fit behind from changes nothing.
template <class M>
int ModelReplace(M& m, const M& find, const M& with, int from, bool cs, bool all)
{
    const int none = all ? 0 : -1;
    size_t f = from < 0 ? 0 : size_t(from);
    if (find.empty() || f >= m.size() || find.size() + f > m.size())
        return none;
    int count = 0;
    size_t pos = f;
    for (;;)
    {
        size_t i = cs ? m.find(find, pos) : FindFold(m, find, pos);
        if (i == M::npos)
            break;
        m.replace(i, find.size(), with);
        if (!all)
            return int(i);
        ++count;
        // The search goes on behind the inserted text, so a replacement that contains the needle
        // is not searched again: "aAa" with "a" to "aa", ignoring case, ends after 3 replacements
        // as "aaaaaa".
        pos = i + with.size();
        if (pos + find.size() > m.size())
            break;
    }
    return all ? count : -1;
}

// The standard compare promises no more than the sign of its result, so it is reduced to -1, 0 or
// 1 before it is held against the string's value.
template <class M>
int Sign(int x)
{
    return x < 0 ? -1 : (x > 0 ? 1 : 0);
}

// Compares folded characters as unsigned values. A position past the end reads as 0, so a proper
// prefix sorts first, and two zeros end the loop as equal. This needs texts without embedded NULs,
// which the alphabets guarantee.
template <class M>
int ModelCompareFold(const M& a, const M& b)
{
    typedef typename std::make_unsigned<typename M::value_type>::type U;
    for (size_t i = 0;; ++i)
    {
        U x = i < a.size() ? U(Fold(a[i])) : 0, y = i < b.size() ? U(Fold(b[i])) : 0;
        if (x != y)
            return x < y ? -1 : 1;
        if (x == 0)
            return 0;
    }
}

template <class S>
class StringModel : public ::testing::Test
{
protected:
    typedef tModel<S> tM;
    typedef typename tM::C C;
    typedef typename tM::M M;

    // The sequence of steps depends on this seed alone, so the same seed replays the same
    // operations.
    std::mt19937 mRandom{TestSupport::TestSeed()};

    int Rand(int lo, int hi) { return std::uniform_int_distribution<int>(lo, hi)(mRandom); }
    // Lengths run from 0 to maxLength inclusive, so empty arguments turn up regularly and the
    // steps must cope with them.
    M RandomText(int maxLength)
    {
        M alphabet(tM::kAlphabet);
        M t;
        int n = Rand(0, maxLength);
        for (int i = 0; i < n; ++i)
            t += alphabet[size_t(Rand(0, int(alphabet.size()) - 1))];
        return t;
    }
    // RandomText(1) is empty half of the time, which gives 'a'; otherwise one of the first four
    // letters is drawn. That makes 'a' come up in 5 of 8 calls, so character searches often hit.
    C RandomChar() { return RandomText(1).empty() ? C('a') : M(tM::kAlphabet)[size_t(Rand(0, 3))]; }
    // A needle that often occurs: a piece of the text itself, or a short random text.
    M Needle(const M& m)
    {
        if (!m.empty() && Rand(0, 1))
        {
            size_t pos = size_t(Rand(0, int(m.size()) - 1));
            // substr cuts the piece at the end of the text, so the needle may be shorter than the
            // count drawn but is not empty.
            return m.substr(pos, size_t(Rand(1, 3)));
        }
        return RandomText(2);
    }

    // The length must stay strictly below Size() because the capacity includes the place of the
    // terminator. A failing ASSERT leaves just this function, so Run has to look for fatal
    // failures itself.
    static void Check(const S& s, const M& m, const char* step, int iteration)
    {
        ASSERT_EQ(s.Length(), int(m.size())) << step << " at " << iteration;
        ASSERT_TRUE(s.Equals(m.c_str())) << step << " at " << iteration;
        ASSERT_EQ(tM::Text(s)[s.Length()], C(0)) << step << " at " << iteration;
        ASSERT_LT(s.Length(), s.Size()) << step << " at " << iteration;
    }

    // Applies one random operation per round to the string and to its model, then compares both.
    // Variables taken before the switch describe the state the operation started from.
    void Run(int iterations)
    {
        S s;
        M m;
        std::vector<std::pair<S, M>> copies;
        for (int it = 0; it < iterations; ++it)
        {
            // Appending or inserting the string into itself can double it, so a long text loses 60
            // characters at the front before the next step. The cut precedes oldSize and
            // oldLength, which must describe the string as the step sees it.
            if (m.size() > 120)
            {
                s.Remove(0, 60);
                m.erase(0, 60);
            }
            const int oldSize = s.Size();
            const int oldLength = s.Length();
            int expectedSize = -1;  // set by the writers that follow the capacity rule
            const char* step = "";
            // The range is wider than the numbered cases: 25 to 27 fall to the queries, and
            // operations with two labels come up twice as often.
            switch (Rand(0, 27))
            {
            case 0:
            {
                step = "Append text";
                M t = RandomText(5);
                s.Append(t.c_str());
                m += t;
                // Capacity rule: the buffer size stays when the new text and its terminator fit,
                // otherwise it becomes exactly length + 1. With size 4, "abc" plus two characters
                // gives 6. For an empty argument no size is expected.
                if (!t.empty())
                    expectedSize = int(m.size()) < oldSize ? oldSize : int(m.size()) + 1;
                break;
            }
            case 1:
            {
                step = "Append string";
                S t(RandomText(5).c_str());
                s += t;
                m += tM::Text(t);
                break;
            }
            case 2:
            {
                step = "Append itself";
                // The source is the buffer being written, so it must be read correctly even when
                // the append has to grow it. The model appends a copy of itself to stay clear of
                // the same question.
                s.Append(s);
                m += M(m);
                break;
            }
            case 3:
            {
                step = "Append own tail";
                // k may equal the length; the pointer then stands on the terminator and the append
                // adds nothing.
                int k = Rand(0, int(m.size()));
                s.Append(tM::Text(s) + k);
                m += m.substr(size_t(k));
                break;
            }
            case 4:
            {
                step = "Insert";
                M t = RandomText(4);
                int pos = Rand(-3, int(m.size()) + 3);
                s.Insert(t.c_str(), pos);
                if (!t.empty())
                {
                    // The model is still unchanged here, so pos is judged against the old length:
                    // at or past the end appends, below 0 inserts at the front.
                    if (pos >= int(m.size()))
                        m += t;
                    else
                        m.insert(size_t(pos < 0 ? 0 : pos), t);
                    expectedSize = int(m.size()) < oldSize ? oldSize : int(m.size()) + 1;
                }
                break;
            }
            case 5:
            {
                step = "Insert itself";
                int pos = Rand(-1, int(m.size()) + 1);
                M t = m;
                s.Insert(s, pos);
                if (!t.empty())
                {
                    if (pos >= int(m.size()))
                        m += t;
                    else
                        m.insert(size_t(pos < 0 ? 0 : pos), t);
                }
                break;
            }
            case 6:
            {
                step = "Remove";
                int pos = Rand(-5, int(m.size()) + 2), count = Rand(-2, 8);
                s.Remove(pos, count);
                // A negative position uses up part of the count: position -1 with count 3 removes
                // the first two characters. If nothing of the count is left, the text stays.
                long long p = pos, c = count;
                if (p < 0)
                {
                    c += p;
                    p = 0;
                }
                if (!m.empty() && p < (long long)m.size() && c >= 1)
                    m.erase(size_t(p), size_t(c));
                break;
            }
            case 7:
            {
                step = "RemoveFromEnd";
                int n = Rand(-1, int(m.size()) + 1);
                s.RemoveFromEnd(n);
                // A count of at least the length empties the text, while zero or a negative one
                // leaves it alone.
                if (n >= int(m.size()))
                    m.clear();
                else if (n > 0)
                    m.erase(m.size() - size_t(n));
                break;
            }
            case 8:
            case 9:
            {
                step = "Replace";
                M find = Needle(m), with = RandomText(3);
                int from = Rand(-2, int(m.size()));
                bool cs = Rand(0, 1);
                // Both the returned index and, through Check below, the resulting text must match
                // the model.
                int got = s.Replace(find.c_str(), with.c_str(), from, cs);
                int want = ModelReplace(m, find, with, from, cs, false);
                ASSERT_EQ(got, want) << step << " at " << it;
                break;
            }
            case 10:
            case 11:
            {
                step = "ReplaceAll";
                M find = Needle(m), with = RandomText(3);
                int from = Rand(-2, int(m.size()));
                bool cs = true;
                int got;
                // The narrow ReplaceAll is called without a case flag, so cs stays true for the
                // model. The branch has to be if constexpr because both calls would otherwise be
                // compiled for both classes.
                if constexpr (std::is_same<S, cString>::value)
                {
                    cs = Rand(0, 1);
                    got = s.ReplaceAll(S(find.c_str()), S(with.c_str()), from, cs);
                }
                else
                    got = s.ReplaceAll(S(find.c_str()), S(with.c_str()), from);
                int want = ModelReplace(m, find, with, from, cs, true);
                ASSERT_EQ(got, want) << step << " at " << it;
                break;
            }
            case 12:
            {
                step = "SetLength";
                int n = Rand(0, int(m.size()) + 5);
                s.SetLength(n);
                // Setting the length it already has carries no expectation about the size.
                if (n != oldLength)
                    expectedSize = n < oldSize ? oldSize : n + 1;
                m.resize(size_t(n), C(' '));
                break;
            }
            case 13:
            {
                step = "Set";
                M t = RandomText(10);
                s = t.c_str();
                m = t;
                // This also holds for an empty text: assigning it keeps the old capacity.
                expectedSize = int(m.size()) < oldSize ? oldSize : int(m.size()) + 1;
                break;
            }
            case 14:
            {
                step = "SubStr in place";
                int pos = Rand(-3, int(m.size()) + 1), count = Rand(-1, 8);
                bool self = Rand(0, 1);
                // In the self case src is a second owner of the buffer, so SubStr works on a
                // shared buffer that is also its source. srcModel is taken before the call, since
                // s changes in it.
                S src = self ? s : S(RandomText(8).c_str());
                M srcModel = tM::Text(src);
                if (self)
                    s.SubStr(s, pos, count);
                else
                    s.SubStr(src, pos, count);
                long long p = pos, c = count;
                if (p >= (long long)srcModel.size() || c < 1)
                    m.clear();
                else
                {
                    // With position -3 and count 8, three characters lie before the text and the
                    // first five are taken.
                    if (p < 0)
                    {
                        c += p;
                        p = 0;
                    }
                    m = c > 0 ? srcModel.substr(size_t(p), size_t(c)) : M();
                }
                break;
            }
            case 15:
            {
                step = "SubStr";
                int pos = Rand(-3, int(m.size()) + 1), count = Rand(-1, 8);
                S sub = s.SubStr(pos, count);
                long long p = pos, c = count;
                M want;
                if (p < (long long)m.size() && c >= 1)
                {
                    if (p < 0)
                    {
                        c += p;
                        p = 0;
                    }
                    if (c > 0)
                        want = m.substr(size_t(p), size_t(c));
                }
                Check(sub, want, step, it);
                // A returned substring is sized exactly to its text, 1 when empty, whatever spare
                // capacity s has.
                ASSERT_EQ(sub.Size(), want.empty() ? 1 : int(want.size()) + 1);
                break;
            }
            case 16:
            {
                // Kind 0 trims the left, 1 the right and 2 both sides, which is why each side is
                // tested by excluding the other.
                int kind = Rand(0, 2);
                step = kind == 0 ? "TrimLeft" : kind == 1 ? "TrimRight" : "Trim";
                if (kind != 1)
                    s.TrimLeft();
                if (kind != 0)
                    s.TrimRight();
                if (kind != 1)
                {
                    size_t k = 0;
                    while (k < m.size() && tM::IsWhite(m[k]))
                        ++k;
                    m.erase(0, k);
                }
                // The left loop may have removed everything, so back() is guarded against an empty
                // model.
                if (kind != 0)
                    while (!m.empty() && tM::IsWhite(m.back()))
                        m.pop_back();
                break;
            }
            case 17:
            {
                step = "case";
                bool upper = Rand(0, 1);
                if (upper)
                    s.ToUpper();
                else
                    s.ToLower();
                for (C& c : m)
                    c = upper ? ((c >= 'a' && c <= 'z') ? C(c - 32) : c) : Fold(c);
                break;
            }
            case 18:
            {
                step = "SetChar";
                // An empty text has no valid index, so the step does nothing; the checks after the
                // switch still run.
                if (m.empty())
                    break;
                int i = Rand(0, int(m.size()) - 1);
                C c = RandomChar();
                s.SetChar(i, c);
                m[size_t(i)] = c;
                break;
            }
            case 19:
            {
                step = Rand(0, 1) ? "Clear" : "Reset";
                // The first letter of the drawn name picks the call. Clear on a text keeps the
                // size; for Reset and for an already empty string no size is asserted here.
                if (step[0] == 'C')
                {
                    s.Clear();
                    if (oldLength > 0)
                        expectedSize = oldSize;
                }
                else
                    s.Reset();
                m.clear();
                break;
            }
            case 20:
            {
                step = "prepend";
                M t = RandomText(3);
                s -= t.c_str();
                m.insert(0, t);
                break;
            }
            case 21:
            {
                step = "concatenate";
                M t = RandomText(4);
                bool behind = Rand(0, 1);
                // Both orders are needed because text + string and string + text are separate
                // operators.
                S sum = behind ? s + t.c_str() : t.c_str() + s;
                M want = behind ? m + t : t + m;
                Check(sum, want, step, it);
                ASSERT_EQ(sum.Size(), int(want.size()) + 1);
                break;
            }
            case 22:
            case 23:
            {
                step = "keep a copy";
                copies.emplace_back(s, m);
                // Equal pointers prove that copying took no new buffer, so later writers really
                // meet a shared one.
                ASSERT_EQ(tM::Text(copies.back().first), tM::Text(s)) << "a copy shares the buffer";
                if (copies.size() > 12)
                    copies.erase(copies.begin());
                break;
            }
            case 24:
            {
                step = "continue on a copy";
                if (copies.empty())
                    break;
                size_t i = size_t(Rand(0, int(copies.size()) - 1));
                // s shares its buffer with the kept copy again, and the next write must separate
                // them without touching that copy.
                s = copies[i].first;
                m = copies[i].second;
                ASSERT_EQ(tM::Text(copies[i].first), tM::Text(s));
                break;
            }
            default:
            {
                step = "queries";
                M needle = Needle(m);
                int from = Rand(-2, int(m.size()) + 1);
                size_t f = from < 0 ? 0 : size_t(from);
                int wantFind = -1, wantFindCS = -1;
                // An empty needle, a start at or past the end, or a needle too long for the rest
                // must give -1.
                if (!needle.empty() && f < m.size() && needle.size() + f <= m.size())
                {
                    size_t a = FindFold(m, needle, f), b = m.find(needle, f);
                    wantFind = a == M::npos ? -1 : int(a);
                    wantFindCS = b == M::npos ? -1 : int(b);
                }
                ASSERT_EQ(s.Find(needle.c_str(), from), wantFind) << it;
                ASSERT_EQ(s.FindCS(needle.c_str(), from), wantFindCS) << it;
                C c = RandomChar();
                size_t ci = f < m.size() ? m.find(c, f) : M::npos;
                ASSERT_EQ(s.CharIdx(c, from), ci == M::npos ? -1 : int(ci)) << it;
                size_t li = m.rfind(c);
                ASSERT_EQ(s.CharLastIdx(c), li == M::npos ? -1 : int(li)) << it;
                ASSERT_EQ(Sign<M>(s.Compare(needle.c_str())), ModelCompareFold(m, needle)) << it;
                ASSERT_EQ(s == needle.c_str(), ModelCompareFold(m, needle) == 0) << it;
                // Compared as exact values: CompareCS must return -1, 0 or 1. The standard traits
                // order char as unsigned, so the byte 0xE9 sorts above the letters in the model
                // too.
                ASSERT_EQ(s.CompareCS(needle.c_str()), Sign<M>(m.compare(needle))) << it;
                ASSERT_EQ(s.CompareCS(S(needle.c_str())), Sign<M>(m.compare(needle))) << it;
                bool prefix = needle.size() <= m.size() && m.compare(0, needle.size(), needle) == 0;
                ASSERT_EQ(s.CheckPrefix(needle.c_str(), true), prefix) << it;
                // The length test comes first, because the subtraction would wrap for a needle
                // longer than the text.
                bool postfix =
                    needle.size() <= m.size() && m.compare(m.size() - needle.size(), needle.size(), needle) == 0;
                ASSERT_EQ(s.CheckPostfix(needle.c_str(), true), postfix) << it;
                break;
            }
            }
            Check(s, m, step, it);
            if (expectedSize >= 0)
            {
                ASSERT_EQ(s.Size(), expectedSize) << step << " at " << it;
            }
            // Copies are checked after each step, so a write that leaks into a shared buffer is
            // reported at the step that did it.
            for (const auto& copy : copies)
                Check(copy.first, copy.second, "a copy changed", it);
            // Stops at the first mismatch; later steps would start from a string and a model that
            // already differ.
            if (::testing::Test::HasFatalFailure())
                return;
        }
    }
};

typedef ::testing::Types<cString, cAString> StringTypes;
TYPED_TEST_SUITE(StringModel, StringTypes);

TYPED_TEST(StringModel, RandomOperationsMatchTheModel)
{
    this->Run(40000);
}

}  // namespace
