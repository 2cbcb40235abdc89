/*
 * Tests how cGestureRecognizer records the points of a stroke and matches them against gesture
 * strings. The tables pin single rules: ties, letter case, merging, dropping and the recording
 * distance. The random tests work in two ways, drawing a known word and reading it back, and
 * feeding arbitrary points to both the recognizer and sReference, a plain second implementation.
 * Recognize() leaves the final moves in mPoints in place of the recorded points, so a test that
 * still needs the points copies them beforehand, and no recognizer is asked twice.
 */
#include "Math/GestureRecognizer.h"

#include <cmath>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "FailureRecorder.h"
#include "MathTestSupport.h"

using namespace Quenstrel::Common;

namespace
{

cGestureRecognizer WithGestures(const std::vector<std::u16string>& gestures, bool exact = false)
{
    cGestureRecognizer r;
    for (const auto& g : gestures)
        r.mGestures.Append(cString(g.c_str()));
    r.mExact = exact;
    return r;
}

// The recognizer as described, step by step, with a full merge pass after every drop.
struct sReference
{
    // y grows downwards: D wants a positive y and U a negative one. A zero move fits no letter. A
    // NaN fails every directed letter but passes the != 0 of H or V.
    static bool Fits(char16_t c, const cVector2& m)
    {
        switch (c)
        {
        case u'D': case u'd': return m.y > 0;
        case u'U': case u'u': return m.y < 0;
        case u'L': case u'l': return m.x < 0;
        case u'R': case u'r': return m.x > 0;
        case u'H': case u'h': return m.x != 0;
        case u'V': case u'v': return m.y != 0;
        default: return false;
        }
    }
    // Compacts in place: j is the last move kept and k the next one read, so writes never overtake
    // reads. Moves of 10, 20 and -5 along x become 30 and -5. Zero and NaN moves have no sign, so
    // they join nothing and keep their neighbours apart.
    static void Merge(std::vector<cVector2>& moves)
    {
        if (moves.size() < 2)
            return;
        size_t j = 0;
        for (size_t k = 1; k < moves.size(); ++k)
        {
            cVector2& a = moves[j];
            const cVector2& b = moves[k];
            if ((a.x > 0 && b.x > 0) || (a.x < 0 && b.x < 0))
                a.x += b.x;
            else if ((a.y > 0 && b.y > 0) || (a.y < 0 && b.y < 0))
                a.y += b.y;
            else
                moves[++j] = b;
        }
        moves.resize(j + 1);
    }
    // Returns the index of the first fitting gesture or -1, and leaves in moves whatever remained
    // at that point. Every failed round removes one move, so the loop ends.
    static int Recognize(const std::vector<cVector2>& points, const std::vector<std::u16string>& gestures, bool exact,
                         std::vector<cVector2>& moves)
    {
        moves.clear();
        if (points.size() < 2)
            return -1;
        for (size_t i = 1; i < points.size(); ++i)
        {
            const cVector2 d = points[i] - points[i - 1];
            // Equal sizes go to the horizontal axis, so (3, -3) becomes (3, 0). A NaN in either
            // difference fails the comparison and gives a vertical move (0, d.y).
            moves.push_back(std::fabs(d.x) >= std::fabs(d.y) ? cVector2(d.x, 0) : cVector2(0, d.y));
        }
        Merge(moves);
        for (;;)
        {
            for (size_t g = 0; g < gestures.size(); ++g)
            {
                if (gestures[g].size() != moves.size())
                    continue;
                size_t i = 0;
                while (i < moves.size() && Fits(gestures[g][i], moves[i]))
                    ++i;
                if (i == moves.size())
                    return int(g);
            }
            if (exact || moves.empty())
                return -1;
            size_t shortest = 0;
            for (size_t i = 1; i < moves.size(); ++i)
            {
                const float li = std::fabs(moves[i].x) + std::fabs(moves[i].y);
                const float ls = std::fabs(moves[shortest].x) + std::fabs(moves[shortest].y);
                // One coordinate of a move is zero, so the sum of absolutes is its length. The
                // first NaN counts as the shortest and stays chosen: lengths 4, NaN, 1 pick the
                // second. The strict < keeps the first of equal lengths.
                if (!std::isnan(ls) && (std::isnan(li) || li < ls))
                    shortest = i;
            }
            moves.erase(moves.begin() + long(shortest));
            Merge(moves);
            // Leaving before another round keeps an empty gesture string, which would have just as
            // many letters as there are moves left, from matching.
            if (moves.empty())
                return -1;
        }
    }
};

std::vector<cVector2> Points(const cGestureRecognizer& r)
{
    std::vector<cVector2> points;
    for (int i = 0; i < r.mPoints.Count(); ++i)
        points.push_back(r.mPoints[i]);
    return points;
}

// Compares bytes rather than values: a NaN has to equal itself here, and 0 has to differ from -0.
bool SameBits(const std::vector<cVector2>& a, const std::vector<cVector2>& b)
{
    return a.size() == b.size() && (a.empty() || std::memcmp(a.data(), b.data(), a.size() * sizeof(cVector2)) == 0);
}

// A stroke spelling letters (R, L, U, D), each a run of steps longer than the minimum distance
// with a sideways jitter that never outweighs a step; between the steps come wobbles closer
// than the minimum distance, which must not be recorded.
void Draw(cGestureRecognizer& r, const std::u16string& letters, MathTest::Random& random)
{
    cVector2 at(random.Uniform(-500, 500), random.Uniform(-500, 500));
    r.Start(at);
    const float min = r.mMinDistance;
    for (char16_t letter : letters)
    {
        const cVector2 dir = letter == u'R' ? cVector2(1, 0) : letter == u'L' ? cVector2(-1, 0) : letter == u'D' ? cVector2(0, 1) : cVector2(0, -1);
        const cVector2 side(dir.y, dir.x);
        const int steps = 1 + int(random.Uniform(0, 6));
        float offset = 0;
        for (int s = 0; s < steps; ++s)
        {
            for (int w = int(random.Uniform(0, 3)); w > 0; --w)
            {
                const float angle = random.Uniform(0, 6.28f), radius = random.Uniform(0, min * 0.99f);
                r.MoveTo(at + cVector2(std::cos(angle), std::sin(angle)) * radius);
            }
            // The offset can swing from -min to min, a sideways change of 2 * min, which stays
            // below the shortest step of 2.2 * min. So the letter's axis wins in every recorded
            // difference.
            const float step = random.Uniform(min * 2.2f, min * 6);
            const float newOffset = random.Uniform(-min, min);
            at += dir * step + side * (newOffset - offset);
            offset = newOffset;
            r.MoveTo(at);
        }
    }
}

}  // namespace

TEST(cGestureRecognizer, Strokes)
{
    const struct
    {
        std::vector<std::u16string> gestures;
        std::vector<cVector2> points;
        bool exact;
        // Index into gestures, or -1. In the second row the moves are 50 right, 6 down, 50 right,
        // which fit neither string; dropping the 6 joins the others to 100 right, and R at index 0
        // fits. The third row is exact and gives up before that drop.
        int expected;
    } cases[] = {
        {{u"R", u"RD"}, {{0, 0}, {50, 0}, {50, 40}}, false, 1},
        {{u"R", u"RD"}, {{0, 0}, {50, 0}, {50, 6}, {100, 6}}, false, 0},
        {{u"R", u"RD"}, {{0, 0}, {50, 0}, {50, 6}, {100, 6}}, true, -1},
        {{u"U", u"R", u"H"}, {{0, 0}, {3, -3}}, false, 1},
        {{u"U", u"H"}, {{0, 0}, {-3, 3}}, false, 1},
        {{u"RX", u"rd"}, {{0, 0}, {50, 0}, {50, 40}}, false, 1},
        {{u"RX"}, {{0, 0}, {50, 0}, {50, 40}}, false, -1},
        {{u"R"}, {{0, 0}}, false, -1},
        {{u"", u"R"}, {{0, 0}, {0, 0}}, false, -1},
        // Runs of one direction become one move; V and H take either way.
        {{u"VHV"}, {{0, 0}, {0, -10}, {0, -20}, {30, -20}, {60, -21}, {60, 40}}, true, 0},
        {{u"DLUR", u"dlur"}, {{0, 0}, {0, 9}, {-9, 9}, {-9, 0}, {0, 0}}, true, 0},
        // Letters fold in ASCII only: a fullwidth R is just another character.
        {{u"\uFF32", u"r"}, {{0, 0}, {9, 0}}, false, 1},
        // The shortest move goes first, the first of equal ones: then the two Ds join.
        {{u"RD", u"DR"}, {{0, 0}, {0, 20}, {7, 20}, {7, 40}, {14, 40}}, false, 1},
    };
    for (size_t i = 0; i < sizeof cases / sizeof cases[0]; ++i)
    {
        cGestureRecognizer r = WithGestures(cases[i].gestures, cases[i].exact);
        // Appended directly, so mMinDistance has no say in which points the table can use.
        for (const cVector2& p : cases[i].points)
            r.mPoints.Append(p);
        EXPECT_EQ(r.Recognize(), cases[i].expected) << "case " << i;
    }
}

// The limit is inclusive and its sign does not matter: (3, 4) is exactly 5 away and is recorded
// for 5 and for -5. A limit of 0 records even a repeated point, and a NaN in the limit or the
// point records nothing.
TEST(cGestureRecognizer, MoveToRecordsFromTheMinimumDistanceOn)
{
    const struct
    {
        float minDistance;
        cVector2 to;
        bool recorded;
    } cases[] = {
        {5, {3, 4}, true}, {5, {3, 3.99f}, false}, {5, {-5, 0}, true}, {-5, {3, 3.99f}, false}, {-5, {3, 4}, true},
        {0, {0, 0}, true}, {NAN, {1000, 0}, false}, {5, {NAN, 0}, false}, {5, {INFINITY, 0}, true},
    };
    for (const auto& c : cases)
    {
        cGestureRecognizer r;
        r.mMinDistance = c.minDistance;
        r.Start({0, 0});
        r.MoveTo(c.to);
        EXPECT_EQ(r.mPoints.Count(), c.recorded ? 2 : 1) << c.minDistance << " " << c.to.x << "," << c.to.y;
    }

    // A second Start discards the stroke so far instead of adding to it.
    cGestureRecognizer r;
    r.Start({1, 1});
    r.Start({2, 2});
    ASSERT_EQ(r.mPoints.Count(), 1);
    EXPECT_EQ(r.mPoints[0], cVector2(2, 2));
}

// The stray point is reported once and then serves as the start. The next one lies 13 to the right
// of it, adds no further failure and reads as R.
TEST(cGestureRecognizer, MoveToWithoutStartAssertsAndStarts)
{
    TestSupport::FailureRecorder failures;
    cGestureRecognizer r = WithGestures({u"R"});
    r.MoveTo({7, 7});
    EXPECT_TRUE(failures.Saw(u"mCount"));
    ASSERT_EQ(r.mPoints.Count(), 1);
    EXPECT_EQ(r.mPoints[0], cVector2(7, 7));
    r.MoveTo({20, 7});
    EXPECT_EQ(failures.Count(), 1u);
    EXPECT_EQ(r.Recognize(), 0);
}

TEST(cGestureRecognizer, DrawnLettersGiveTheirString)
{
    MathTest::Random random;
    const char16_t letters[] = u"RLUD";
    for (int round = 0; round < 300; ++round)
    {
        std::u16string word;
        const int length = 1 + int(random.Uniform(0, 8));
        while (int(word.size()) < length)
        {
            const char16_t c = letters[random.Bits() % 4];
            // Equal neighbours would be drawn as one run and read back as a single move, so the
            // word must not contain them.
            if (word.empty() || word.back() != c)
                word += c;
        }
        // Decoys first that differ from the word in one letter or in length.
        std::u16string decoy = word;
        decoy[random.Bits() % decoy.size()] = u'X';
        for (bool exact : {true, false})
        {
            // The word stands last, at index 3, behind a decoy whose X fits no move and two
            // strings one letter too long. It fits before anything is dropped, so both modes give
            // the same answer and mPoints keeps one move per letter.
            cGestureRecognizer r = WithGestures({decoy, word + u"R", word + u"L", word}, exact);
            Draw(r, word, random);
            ASSERT_EQ(r.Recognize(), 3) << std::string(word.begin(), word.end()) << (exact ? " exact" : "");
            ASSERT_EQ(r.mPoints.Count(), int(word.size()));
        }
    }
}

// Random strokes with wobbles, non-finite points and odd minimum distances, up to 10,000
// points, against the step-by-step reference: the same index and the same final moves.
TEST(cGestureRecognizer, AgreesWithTheStepByStepReading)
{
    MathTest::Random random;
    const float minDistances[] = {5, 0, -3, NAN, 0.5f};
    const char16_t alphabet[] = u"DULRHVdx";
    for (int round = 0; round < 400; ++round)
    {
        std::vector<std::u16string> gestures;
        for (int g = int(random.Uniform(0, 12)); g > 0; --g)
        {
            std::u16string text;
            for (int k = int(random.Uniform(0, 6)); k > 0; --k)
                text += alphabet[random.Bits() % 8];
            gestures.push_back(text);
        }
        cGestureRecognizer r = WithGestures(gestures, random.Bits() % 4 == 0);
        r.mMinDistance = minDistances[random.Bits() % 5];
        const int n = round % 50 == 0 ? 10000 : int(random.Uniform(0, 60));
        cVector2 at(0, 0);
        r.Start(at);
        for (int i = 1; i < n; ++i)
        {
            // Only the ordinary kinds advance at. A NaN or infinity carried into it would spoil
            // all the points that follow.
            const uint32_t kind = random.Bits() % 100;
            cVector2 p = at + cVector2(random.Uniform(-20, 20), random.Uniform(-20, 20));
            if (kind == 0)
                p.x = NAN;
            else if (kind == 1)
                p.y = -INFINITY;
            else if (kind == 2)
                p = at;
            else
                at = p;
            // Straight into the points too, so that non-finite ones get in whatever the distance.
            if (random.Bits() % 2)
                r.MoveTo(p);
            else
                r.mPoints.Append(p);
        }
        const std::vector<cVector2> points = Points(r);
        std::vector<cVector2> expectedMoves;
        const int expected = sReference::Recognize(points, gestures, r.mExact, expectedMoves);
        const int got = r.Recognize();
        ASSERT_EQ(got, expected) << "round " << round << " with " << points.size() << " points";
        ASSERT_GE(got, -1);
        // The cast matters: compared with an unsigned size, -1 would turn into a huge number.
        ASSERT_LT(got, int(gestures.size()));
        ASSERT_TRUE(SameBits(Points(r), expectedMoves)) << "round " << round;
    }
}
