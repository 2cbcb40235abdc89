// The portable half of the HTTP layer: URL and header splitting, the redirect rules, and that
// every error the layer reports has a text.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "Platform/Http.h"
#include "Platform/LastError.h"

namespace QP = Quenstrel::Platform;

namespace
{

// Two codes divide the failures: 12006 when the text doesn't begin with http or https and "://",
// and 12005 when the scheme is fine but the host, port or length is not.
TEST(Http, SplitsUrlsIntoWhatARequestNeeds)
{
    struct sCase
    {
        std::u16string mUrl;
        uint32_t mError;  // 0: splits
        // The defaults let a failing row give just its URL and code, as the parts are compared
        // only after a successful split.
        bool mSecure = false;
        std::string mHost = {};
        int mPort = 0;
        std::string mPath = {};
    };
    // An absent or empty port becomes 80 or 443 by scheme, and 0 and 65536 are out of range. User
    // information ends at the last "@" before the path, so "u@s:p@a" leaves host "a". The fragment
    // is dropped. Characters outside ASCII are escaped as UTF-8 bytes, an escape already there
    // such as "%41" is kept, and a lone surrogate becomes U+FFFD, that is "%EF%BF%BD".
    const sCase cases[] = {
        {u"http://a", 0, false, "a", 80, "/"},
        {u"HTTPS://Example.org", 0, true, "Example.org", 443, "/"},
        {u"hTtP://a:8080/x/y?q=1&r=2#frag", 0, false, "a", 8080, "/x/y?q=1&r=2"},
        {u"http://a?q", 0, false, "a", 80, "/?q"},
        {u"http://a#only", 0, false, "a", 80, "/"},
        {u"https://user:pw@a:81/p", 0, true, "a", 81, "/p"},
        {u"https://u@s:p@a/p", 0, true, "a", 443, "/p"},
        {u"http://[::1]:90/v", 0, false, "[::1]", 90, "/v"},
        {u"http://a:/x", 0, false, "a", 80, "/x"},
        {u"http://a/\u00E9 b\t\"<|>", 0, false, "a", 80, "/%C3%A9%20b%09%22%3C%7C%3E"},
        {u"http://a/\U0001F600%41", 0, false, "a", 80, "/%F0%9F%98%80%41"},
        {std::u16string(u"http://a/") + char16_t(0xD800) + u"x", 0, false, "a", 80, "/%EF%BF%BDx"},
        {u"http://a/q?u=http://b", 0, false, "a", 80, "/q?u=http://b"},
        {u"ws://a/", 12006}, {u"wss://a/", 12006}, {u"ftp://a/", 12006}, {u"a/b", 12006},
        {u"a:80/x?u=http://b", 12006}, {u"://a", 12006}, {u"http:/a", 12006},
        {u"http://", 12005}, {u"http:///x", 12005}, {u"http://a:0/", 12005}, {u"http://a:65536/", 12005},
        {u"http://a:8x/", 12005}, {u"http://a:-1/", 12005}, {u"http://a b/", 12005}, {u"http://\u00E9/", 12005},
        {u"http://[::1/", 12005}, {u"http://[]/", 12005}, {u"http://[::1]x/", 12005}, {u"http://a\r\nX: y/", 12005},
        {u"http://user@/", 12005},
    };
    for (const sCase& c : cases)
    {
        // Each UTF-16 unit is simply cut to a char, which is good enough for a label in the
        // failure message.
        SCOPED_TRACE(std::string(c.mUrl.begin(), c.mUrl.end()));
        QP::HttpUrl url;
        QP::SetLastError(0);
        const bool ok = QP::SplitHttpUrl(c.mUrl, url);
        EXPECT_EQ(ok, c.mError == 0);
        // Checked for successful rows too: a split that works must leave the last error at the 0
        // set above.
        EXPECT_EQ(QP::LastError(), c.mError);
        if (!ok)
            continue;
        EXPECT_EQ(url.secure, c.mSecure);
        EXPECT_EQ(url.host, c.mHost);
        EXPECT_EQ(url.port, c.mPort);
        EXPECT_EQ(url.path, c.mPath);
    }
}

TEST(Http, HostAndPathTakeUpToTwoThousandCharacters)
{
    // Host and path each have this limit to themselves, so both tests below stand exactly at it
    // and then one character over.
    const std::u16string most(QP::kMaxHttpUrlPart, u'a');
    const std::u16string tooMany(QP::kMaxHttpUrlPart + 1, u'a');
    QP::HttpUrl url;
    EXPECT_TRUE(QP::SplitHttpUrl(u"http://" + most + u"/", url));
    EXPECT_EQ(url.host.size(), QP::kMaxHttpUrlPart);
    EXPECT_FALSE(QP::SplitHttpUrl(u"http://" + tooMany + u"/", url));
    EXPECT_EQ(QP::LastError(), 12005u);
    // The path counts from its "/" with the query, before any escape grows it.
    const std::u16string path = u"/" + std::u16string(QP::kMaxHttpUrlPart - 3, u'\u00E9') + u"?q";
    // One "/", the limit less 3 letters and the two characters of "?q" add up to exactly the
    // limit, so this passes only if the fragment isn't counted.
    ASSERT_TRUE(QP::SplitHttpUrl(u"http://a" + path + u"#and a long fragment that does not count", url));
    // U+00E9 is two bytes in UTF-8 and becomes "%C3%A9", six characters, so the resulting path may
    // be far longer than the limit.
    EXPECT_EQ(url.path.size(), 1 + (QP::kMaxHttpUrlPart - 3) * 6 + 2);
    EXPECT_FALSE(QP::SplitHttpUrl(u"http://a" + path + u"x", url));
    EXPECT_EQ(QP::LastError(), 12005u);
}

TEST(Http, HeaderTextSplitsAtCrLfAndNothingElse)
{
    struct sCase
    {
        std::u16string mText;
        bool mOk;
        std::vector<std::string> mLines = {};
    };
    // Empty lines are skipped, but a CR or LF outside a pair, a zero character, or a line without
    // a valid ASCII name before its colon fails the whole text. The value may hold tabs and
    // further colons, and its other characters come out as UTF-8. The row with the zero gives its
    // length, since the literal would otherwise end there.
    const sCase cases[] = {
        {u"", true, {}},
        {u"\r\n\r\n", true, {}},
        {u"A: 1", true, {"A: 1"}},
        {u"A: 1\r\n\r\nB:2\r\n", true, {"A: 1", "B:2"}},
        {u"X-Name: caf\u00E9\tend", true, {"X-Name: caf\xC3\xA9\tend"}},
        {u"A: a:b:c", true, {"A: a:b:c"}},
        {u"A: 1\rB: 2", false}, {u"A: 1\nB: 2", false}, {u"A: 1\r\n\nB: 2", false}, {u"A: 1\r", false},
        {u"\nA: 1", false}, {u"A: 1\r\r\n", false}, {std::u16string(u"A: 1\0", 5), false}, {u"A 1", false},
        {u":1", false}, {u"A B: 1", false}, {u" A: 1", false}, {u"\tA: 1", false}, {u"A\u00E9: 1", false},
        {u"A(b): 1", false}, {u"A: 1\r\nB", false},
    };
    for (const sCase& c : cases)
    {
        // Printed with escapes, so that the CR, LF and zero characters that tell the rows apart
        // can be seen in a failure message.
        SCOPED_TRACE(testing::PrintToString(std::string(c.mText.begin(), c.mText.end())));
        // The marker proves two things: success replaces the old content instead of adding to it,
        // and failure leaves it alone, even when the first line was good as in "A: 1\r\nB".
        std::vector<std::string> lines = {"left alone on failure"};
        QP::SetLastError(0);
        EXPECT_EQ(QP::SplitHttpHeaders(c.mText, lines), c.mOk);
        if (c.mOk)
            EXPECT_EQ(lines, c.mLines);
        else
        {
            EXPECT_EQ(QP::LastError(), 12153u);
            EXPECT_EQ(lines, std::vector<std::string>{"left alone on failure"});
        }
    }
}

TEST(Http, VerbsAreTokens)
{
    // An empty verb means GET. A null expectation marks a verb that must be refused with 87, such
    // as one with a space or line break that would spill into the rest of the request line.
    const std::pair<std::u16string, const char*> cases[] = {
        {u"", "GET"}, {u"GET", "GET"}, {u"PATCH", "PATCH"}, {u"M-SEARCH", "M-SEARCH"},
        {u"GET /x HTTP/1.1\r\nX:", nullptr}, {u"G T", nullptr}, {u"G\u00C9T", nullptr}, {u"GET\r\n", nullptr},
    };
    for (const auto& [verb, expected] : cases)
    {
        std::string out;
        EXPECT_EQ(QP::HttpVerbBytes(verb, out), expected != nullptr);
        if (expected)
            EXPECT_EQ(out, expected);
        else
            EXPECT_EQ(QP::LastError(), 87u);
    }
}

TEST(Http, RedirectsFollowTheirStatusCountAndScheme)
{
    struct sCase
    {
        int mStatus;
        bool mFromSecure;
        const char* mTarget;
        int mFollowed;
        bool mFollows;
    };
    // The limit passed below is 10, so a request that has followed 9 redirects may follow one more
    // and one that has followed 10 may not. Going from https to http is refused however the scheme
    // is spelled, while http to https is allowed.
    const sCase cases[] = {
        {301, false, "http://b/", 0, true},  {302, false, "http://b/", 9, true},  {303, true, "https://b/", 0, true},
        {307, false, "HTTPS://b/", 0, true}, {308, false, "http://b/", 0, true},  {302, false, "http://b/", 10, false},
        {302, true, "http://b/", 0, false},  {302, true, "HTTP://b/", 0, false},  {300, false, "http://b/", 0, false},
        {304, false, "http://b/", 0, false}, {200, false, "http://b/", 0, false}, {302, false, "ftp://b/", 0, false},
        {302, false, "", 0, false},
    };
    for (const sCase& c : cases)
        EXPECT_EQ(QP::FollowsHttpRedirect(c.mStatus, c.mFromSecure, c.mTarget, c.mFollowed, 10), c.mFollows)
            << c.mStatus << " " << c.mTarget << " after " << c.mFollowed;

    struct sVerbCase
    {
        int mStatus;
        const char* mVerb;
        const char* mAfter;
        bool mKeepsBody;
    };
    // 301, 302 and 303 turn these verbs into GET and drop the body, except that HEAD stays HEAD.
    // 307 and 308 keep the verb and the body, though HEAD has none to keep.
    const sVerbCase verbs[] = {
        {301, "POST", "GET", false}, {302, "PUT", "GET", false},  {303, "DELETE", "GET", false},
        {303, "HEAD", "HEAD", false}, {307, "POST", "POST", true}, {308, "PUT", "PUT", true},
        {307, "HEAD", "HEAD", false},
    };
    for (const sVerbCase& c : verbs)
    {
        // Starts as the opposite of what is expected, so the check passes only if the call really
        // sets it.
        bool keep = !c.mKeepsBody;
        EXPECT_EQ(QP::RedirectedHttpVerb(c.mStatus, c.mVerb, &keep), c.mAfter) << c.mStatus << " " << c.mVerb;
        EXPECT_EQ(keep, c.mKeepsBody) << c.mStatus << " " << c.mVerb;
    }
}

TEST(Http, EveryErrorOfTheLayerHasAText)
{
    // The list is kept by hand, so a code that is not in it goes unchecked. Only the presence of a
    // text is tested, not its wording.
    for (uint32_t code : {8u, 87u, 12002u, 12005u, 12006u, 12007u, 12017u, 12029u, 12030u, 12031u, 12037u, 12038u,
                          12045u, 12152u, 12153u, 12157u, 12175u, 12183u})
        EXPECT_NE(QP::KnownErrorText(code), nullptr) << code;
}

}  // namespace
