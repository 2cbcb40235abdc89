/*
 * Checks an XML reader against small documents held in memory, against what the matching writer
 * produces, and against files written by a Python child process. Most cases run one of two paths:
 * a walk by hand, where every descent is paired with an ascent and attributes are read before
 * content, or a single call that reads everything into a collection. Trees and failures are turned
 * into short texts, so an expectation is one string that also fixes kinds, order and position.
 * Three tests compare timings between two documents instead of using absolute limits, which keeps
 * a loaded machine from deciding the result.
 */
#include "Data/XmlReader.h"

#include <algorithm>
#include <chrono>
#include <cstring>
#include <fstream>
#include <functional>
#include <random>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "Base/TextManager.h"
#include "ChildProcess.h"
#include "Data/Collection.h"
#include "Data/Variant.h"
#include "Data/XmlWriter.h"
#include "FailureRecorder.h"
#include "Growth.h"
#include "IO/FileStream.h"
#include "IO/MemoryStream.h"
#include "Platform/CodePage.h"

using namespace Quenstrel::Common;
using TestSupport::ChildProcess;
using TestSupport::TempDir;

namespace
{

std::string Utf8(const std::u16string& pText) { return Quenstrel::Platform::Utf16ToUtf8(pText); }
std::string Utf8(const cString& pText) { return Utf8(std::u16string(pText.View())); }
cString Wide(const std::string& pText) { return cString(std::u16string_view(Quenstrel::Platform::Utf8ToUtf16(pText))); }

// A reader over bytes that the object holds.
class Reading
{
public:
    // The stream takes its pointer from mBytes after the move, not from pBytes: a short string
    // keeps its characters inside the object, so the argument's address would be of no use once
    // the constructor returns.
    explicit Reading(std::string pBytes)
        : mBytes(std::move(pBytes)), mStream(mBytes.data(), unsigned(mBytes.size())), mReader(mStream)
    {
    }
    cXmlReader* operator->() { return &mReader; }
    cXmlReader& operator*() { return mReader; }

private:
    // Members are built in this order and destroyed in reverse: the stream points into mBytes and
    // the reader uses the stream. Moving mBytes below mStream would hand the stream the data of a
    // string that does not exist yet.
    std::string mBytes;
    cMemoryStream mStream;
    cXmlReader mReader;
};

// A collection the test holds a reference on.
struct Tree
{
    cCollection* root = new cCollection;
    Tree() { root->AddRef(); }
    ~Tree() { root->Release(); }
    // A copy would release the same reference a second time in its destructor, so copying is ruled
    // out.
    Tree(const Tree&) = delete;
    Tree& operator=(const Tree&) = delete;
    cCollection* operator->() const { return root; }
};

// Declared ahead because the two overloads call each other: a variant holding a collection dumps
// the collection, which dumps the variant of each entry.
std::string Dump(const cCollection* pCollection);

// A value with its kind: 5 is an integer, 5.0 a double, '5' a string.
std::string Dump(const cVariant& pValue)
{
    switch (pValue.Type())
    {
    case vtNone: return "none";
    case vtBool: return pValue.AsBool() ? "true" : "false";
    case vtInteger: return std::to_string(pValue.AsInteger());
    // The leading d keeps the double 1.5, shown as d1.5, apart from the text '1.5' and from
    // integers.
    case vtDouble: return "d" + Utf8(pValue.ToString(false, false));
    case vtString: return "'" + Utf8(pValue.AsString()) + "'";
    case vtArray:
    {
        // The length test in the loop adds a separator once something follows the bracket, so no
        // items give [], one gives [7] and two give [7, 8].
        std::string text = "[";
        const cCollection* items = pValue.AsArray().Collection();
        // Follows the collection's own order, so an expected dump also fixes the order in which
        // entries were added.
        for (auto* item = items->Items().FirstItem(); item; item = item->mOrdNext)
            text += (text.size() > 1 ? ", " : "") + Dump(item->mValue);
        return text + "]";
    }
    case vtCollection: return Dump(pValue.AsCollection());
    // Kinds without a case above are marked with a question mark. The Single value in the
    // dictionary test arrives here and shows as ?1.5.
    default: return "?" + Utf8(pValue.ToString(false, false));
    }
}

std::string Dump(const cCollection* pCollection)
{
    std::string text = "{";
    for (auto* item = pCollection->Items().FirstItem(); item; item = item->mOrdNext)
        text += (text.size() > 1 ? ", " : "") + Utf8(item->mKey) + ": " + Dump(item->mValue);
    return text + "}";
}

// The document read whole at the top level.
std::string ReadAll(const std::string& pXml, bool pKeyAttribute = false)
{
    Reading r(pXml);
    Tree tree;
    // The second argument selects the dictionary form, which has its own test below. The third
    // lets a leading attribute named key name the entry instead of the element.
    r->ReadAllToCollection(tree.root, false, pKeyAttribute);
    return Dump(tree.root);
}

// The failure's message text and position, or "no failure".
std::string Failure(const std::function<void()>& pRead)
{
    // Only the token exception becomes a text. An exception of another type passes through to the
    // test framework and fails the test there.
    try
    {
        pRead();
    }
    catch (const cTokenException& e)
    {
        // The text is the message key itself unless a KeyText has replaced it, which is why many
        // expectations below are bare key names followed by line and column.
        return Utf8(e.Text()) + " at " + std::to_string(e.Line()) + ":" + std::to_string(e.Column());
    }
    return "no failure";
}

std::string ReadAllFailure(const std::string& pXml)
{
    return Failure([&] {
        Reading r(pXml);
        Tree tree;
        r->ReadAllToCollection(tree.root, false, false);
    });
}

// While it lives, a key has a text with a placeholder, so a message shows what it was built with.
class KeyText
{
public:
    // Only the pointer to the key is kept for the destructor, so the key has to outlive the
    // object. The callers pass string literals, which do.
    KeyText(const char16_t* pKey, const char16_t* pText) : mKey(pKey) { cTextManager::Instance()->AddText(pKey, pText); }
    // The text manager is one shared instance, so the change would leak into later tests. Giving
    // the key itself as its text brings back the bare key names that they expect.
    ~KeyText() { cTextManager::Instance()->AddText(mKey, mKey); }
    KeyText(const KeyText&) = delete;
    KeyText& operator=(const KeyText&) = delete;

private:
    const char16_t* mKey;
};

std::string WriterBytes(const std::function<void(cXmlWriter&)>& pWrite)
{
    cDynMemoryStream stream;
    cXmlWriter writer(stream);
    pWrite(writer);
    // Copied by size, not up to a terminator, and before the stream goes out of scope. The writer
    // is still alive here, so this relies on its output having reached the stream by the time
    // pWrite returns.
    return std::string(static_cast<const char*>(stream.Buffer()), stream.Size());
}

cVariantArray Array(std::initializer_list<cVariant> pItems)
{
    cVariantArray array;
    for (const cVariant& item : pItems)
        array.Append(item);
    return array;
}

}  // namespace

TEST(cXmlReader, WalksWhatTheWriterWrote)
{
    const std::string bytes = WriterBytes([](cXmlWriter& w) {
        w.Descend(u"Config");
        w.WriteAttribute(u"version", 3);
        w.WriteAttribute(u"title", u"a \"b\" & <c>\r\nd");
        w.Descend(u"first");
        w.WriteContent(u"  x < y  ");
        w.Ascend();
        w.Descend(u"skipped");
        w.Descend(u"deep");
        w.Ascend();
        w.Ascend();
        w.Descend(u"p:last");
        w.WriteAttribute(u"n", 1.5);
        w.Ascend();
        w.Ascend();
    });
    Reading r(bytes);
    // The root was written as Config and is asked for as config: names match without regard to
    // case. The call also uses up the version attribute, so the next attribute read is title.
    EXPECT_EQ(Utf8(r->DescendMain(u"config", true)), "3");
    cString name, value;
    ASSERT_TRUE(r->ReadAttribute(name, value));
    EXPECT_EQ(Utf8(name), "title");
    EXPECT_EQ(Utf8(value), "a \"b\" & <c>\r\nd");
    EXPECT_FALSE(r->ReadAttribute(name, value));
    ASSERT_TRUE(r->Descend(name));
    EXPECT_EQ(Utf8(name), "first");
    cString content;
    EXPECT_TRUE(r->ReadContent(content));
    // The two blanks at each end are trimmed, while those around the less-than sign stay.
    EXPECT_EQ(Utf8(content), "x < y");
    r->Ascend();
    // Passes over the element named skipped together with its child deep, and matches prefix and
    // name in another case.
    ASSERT_TRUE(r->DescendSpec(u"P:LAST"));
    EXPECT_TRUE(r->ReadSpecAttribute(u"n", value));
    EXPECT_EQ(Utf8(value), "1.5");
    EXPECT_FALSE(r->ReadContent(content));
    r->Ascend();
    EXPECT_FALSE(r->Descend(name));
    // Leaves the root. Nothing follows it, so the next descent returns false instead of failing.
    r->Ascend();
    EXPECT_FALSE(r->Descend(name));
}

TEST(cXmlReader, DescendMainChecksRootAndVersion)
{
    struct Case
    {
        const char* xml;
        bool needVersion;
        const char* result;  // the version, or the failure
    };
    // The version may stand between other attributes. When it is missing, the position is that of
    // the last value read: in the final case the quoted 1 starts at column 11. An empty document
    // counts as having the wrong root, at 1:1.
    const Case cases[] = {
        {"<Config version='2'/>", true, "2"},
        {"<?xml version=\"1.0\"?><!-- c --><config a='1' version=\"7\" b='2'></config>", true, "7"},
        {"<config/>", false, ""},
        {"<other version='2'/>", true, "not a config at 1:2"},
        {"", true, "not a config at 1:1"},
        {"<config a='1'/>", true, "cXmlReader_MissingVersionNumber at 1:11"},
    };
    // The placeholder is filled with the name that was asked for, not the one found: a root named
    // other still gives "not a config".
    KeyText text(u"cXmlReader_FileIsNotA", u"not a %s");
    for (const Case& c : cases)
    {
        std::string result;
        // When the descent throws, result stays empty and the comparison below uses the failure
        // text instead.
        const std::string failure = Failure([&] {
            Reading r(c.xml);
            result = Utf8(r->DescendMain(u"config", c.needVersion));
        });
        EXPECT_EQ(failure == "no failure" ? result : failure, c.result) << c.xml;
    }
}

TEST(cXmlReader, ReadContentResolvesTrimsAndTakesCData)
{
    struct Case
    {
        const char* xml;
        bool has;
        std::u16string content;
    };
    const Case cases[] = {
        {"<a> x &amp; y </a>", true, u"x & y"},
        {"<a><![CDATA[ <b> ]]></a>", true, u"<b>"},
        {"<a>1<![CDATA[&amp;]]>2<![CDATA[]]]]>3</a>", true, u"1&amp;2]]3"},
        {"<a/>", false, u"unchanged"},
        {"<a></a>", false, u""},
        {"<a>  \t </a>", false, u""},
        {"<a>&apos;q&apos; &quot;d&quot; &lt;&gt;</a>", true, u"'q' \"d\" <>"},
        {"<a>&#65;&#x42;&#X43;&#x1F600;&#128512;</a>", true, u"ABC\U0001F600\U0001F600"},
        {"<a>&#x10FFFF;&#x110000;&#0;&#-1;&#x;</a>", true, u"\U0010FFFF????"},
        {"<a>&eacute;&nbsp;&unknown;&amp</a>", true, u"\u00e9\u00a0??amp"},
        {"<a>=b</a>", true, u"=b"},
        {"<a>>x</a>", true, u">x"},
        {"<a x='1'>>=</a>", true, u">="},
        {"<a>line\r\nbreak&#xA;kept</a>", true, u"line break\nkept"},
        {"<a>#include \"/etc/passwd\"</a>", true, u"#include \"/etc/passwd\""},
        {"<a>/* not */ // a comment</a>", true, u"/* not */ // a comment"},
    };
    for (const Case& c : cases)
    {
        Reading r(c.xml);
        cString name;
        ASSERT_TRUE(r->Descend(name)) << c.xml;
        // The starting text tells two empty results apart: a self-closed element leaves the
        // argument untouched, while an element with an end tag but no text sets it to empty. Both
        // return false.
        cString content(u"unchanged");
        EXPECT_EQ(r->ReadContent(content), c.has) << c.xml;
        EXPECT_EQ(Utf8(content), Utf8(c.content)) << c.xml;
        EXPECT_FALSE(r->ReadContent(content)) << c.xml << ": content is read once";
    }

    // References in texts of every length around the room the resolver has on the stack.
    for (int count : {1, 18, 19, 60, 1000})
    {
        // Only xml gets the opening text; the second variable, text, starts empty and collects
        // what the references should resolve to.
        std::string xml = "<a v='", text;
        for (int i = 0; i < count; ++i)
        {
            // Each round adds 14 characters that resolve to 4 UTF-16 units: the sign, a surrogate
            // pair and the b. So 18 and 19 rounds give 252 and 266 raw characters, one count on
            // each side of 256.
            xml += "&lt;&#x1F600;b";
            // The literal is split because a hex escape takes every hex digit that follows, and b
            // is one.
            text += "<\xF0\x9F\x98\x80" "b";
        }
        // The first 6 characters are the start of the tag up to the opening quote, so the same
        // references are repeated as content. The right side is evaluated before anything is
        // appended and therefore does not contain the closing quote.
        xml += "'>" + xml.substr(6) + "</a>";
        Reading r(xml);
        cString name, value;
        ASSERT_TRUE(r->Descend(name));
        ASSERT_TRUE(r->ReadAttribute(name, value));
        EXPECT_EQ(Utf8(value), text) << count;
        cString content;
        ASSERT_TRUE(r->ReadContent(content));
        EXPECT_EQ(Utf8(content), text) << count;
    }
}

// A character that no entity name holds ends the comparison with the names the reader knows,
// a NUL as well.
TEST(cXmlReader, ReferencesWithStrayCharactersAreUnknown)
{
    // The length is given because the text contains NULs, at which a plain literal would be cut
    // off. It has to be counted again whenever the literal changes; a smaller number would lose
    // the end tag.
    const std::string xml("<a v='&lt\0x;&amp\0;'>&lt\0x;&gt\0;&apos\0;&eacute\0;&l-t;</a>", 56);
    Reading r(xml);
    cString name, value;
    ASSERT_TRUE(r->Descend(name));
    ASSERT_TRUE(r->ReadAttribute(name, value));
    // Comparing only up to the NUL would find the known names lt and amp here. Each reference
    // becomes a single question mark instead, two in the attribute and five in the content.
    EXPECT_EQ(Utf8(value), "??");
    cString content;
    ASSERT_TRUE(r->ReadContent(content));
    EXPECT_EQ(Utf8(content), "?????");
}

TEST(cXmlReader, AttributesInEitherQuotesWithEntities)
{
    // Covers blanks around the equals sign, the other kind of quote inside a value, and a
    // backslash, which is an ordinary character here and not an escape.
    Reading r("<a one='1' two = \"2\" three='x\"y' four=\"it&apos;s\" five='a\\b' six='&#x1F600;'>t</a>");
    cString name;
    ASSERT_TRUE(r->Descend(name));
    std::string seen;
    cString value;
    while (r->ReadAttribute(name, value))
        seen += Utf8(name) + "=" + Utf8(value) + ";";
    EXPECT_EQ(seen, "one=1;two=2;three=x\"y;four=it's;five=a\\b;six=\xf0\x9f\x98\x80;");
    cString content;
    // Content can still be read after the attribute loop has ended with false.
    EXPECT_TRUE(r->ReadContent(content));
    EXPECT_EQ(Utf8(content), "t");
}

TEST(cXmlReader, SkipsCommentsAndProcessingInstructionsBetweenElements)
{
    // The comment and the processing instruction inside a stand where its first child is looked
    // for, and the empty comment stands before its end tag, so both the search for a child and the
    // search for the end have to pass over them.
    Reading r("<?xml version='1.0'?>\n<!-- a <b> comment -->\n<a><!-- c --><?pi x?><b/><!----></a><!-- after -->");
    cString name;
    ASSERT_TRUE(r->Descend(name));
    EXPECT_EQ(Utf8(name), "a");
    ASSERT_TRUE(r->Descend(name));
    EXPECT_EQ(Utf8(name), "b");
    r->Ascend();
    EXPECT_FALSE(r->Descend(name));
    r->Ascend();
    EXPECT_FALSE(r->Descend(name));
}

TEST(cXmlReader, DescendSpecSkipsOtherChildren)
{
    // The element c has a child of its own, so skipping it means finding its matching end and not
    // just the next tag.
    Reading r("<a><c><x/></c><b k='1'/><d/></a>");
    cString name;
    ASSERT_TRUE(r->Descend(name));
    ASSERT_TRUE(r->DescendSpec(u"b"));
    cString value;
    EXPECT_TRUE(r->ReadSpecAttribute(u"k", value));
    r->Ascend();
    // The search passes over d and stops at the end of a. It does not leave a, so the Ascend below
    // is still needed.
    EXPECT_FALSE(r->DescendSpec(u"b"));
    r->Ascend();
    EXPECT_FALSE(r->Descend(name));
}

TEST(cXmlReader, MalformedInputFailsWithTheReadersKeys)
{
    struct Case
    {
        const char* xml;
        const char* failure;
    };
    // The position is that of the token that did not fit: in the first case the u after the child
    // stands in column 9, since text is not accepted behind a child element. When the input ends
    // inside a tag, it is that of the last token read. For a mismatched end tag it is the name
    // after the prefix if there is one, so p:ac against p:ab gives column 11. A DOCTYPE is refused
    // at its exclamation mark, and a blank between the slash and the closing sign is allowed.
    const Case cases[] = {
        {"<a>t<b/>u</a>", "cTokenReader_Expected at 1:9"},
        {"<a></b>", "cXmlReader_MismatchingElementEnd at 1:6"},
        {"</a>", "cXmlReader_UnmatchedElementEnd at 1:3"},
        {"<a><1/></a>", "cTokenReader_IdentifierExpected at 1:5"},
        {"<a x='1></a>", "cTokenReader_UnclosedString at 1:6"},
        {"<a x></a>", "cTokenReader_Expected at 1:5"},
        {"<a x=1></a>", "cTokenReader_StringExpected at 1:6"},
        {"<a x=", "cTokenReader_UnexprectedEndOfFile at 1:5"},
        {"<a", "cTokenReader_UnexprectedEndOfFile at 1:2"},
        {"<a/ >", "no failure"},
        {"<a/x>", "cTokenReader_Expected at 1:4"},
        {"<!DOCTYPE a><a/>", "cTokenReader_IdentifierExpected at 1:2"},
        {"<a:>", "cTokenReader_IdentifierExpected at 1:4"},
        {"text", "cTokenReader_Expected at 1:1"},
        {"<a>\n\n  <b>x</b> y\n</a>", "cTokenReader_Expected at 3:12"},
        {"<a><![CDATA x]]></a>", "cTokenReader_Expected at 1:13"},
        {"<a><![cdatum[x]]></a>", "cTokenReader_Expected at 1:7"},
        // End tags match their start tags without regard to case, prefix and all.
        {"<Ab_1></aB_1>", "no failure"},
        {"<p:Ab><q:x/></P:aB>", "no failure"},
        {"<ab></abc>", "cXmlReader_MismatchingElementEnd at 1:7"},
        {"<abc></ab>", "cXmlReader_MismatchingElementEnd at 1:8"},
        {"<p:ab></p:ac>", "cXmlReader_MismatchingElementEnd at 1:11"},
        {"<p:ab></q:ab>", "cXmlReader_MismatchingElementEnd at 1:11"},
        {"<p:ab></pab>", "cXmlReader_MismatchingElementEnd at 1:9"},
        {"<p:ab></p:ab:c>", "cTokenReader_Expected at 1:13"},
    };
    for (const Case& c : cases)
        EXPECT_EQ(ReadAllFailure(c.xml), c.failure) << c.xml;
}

TEST(cXmlReader, NamedChecksFailWithTheNameInTheirText)
{
    KeyText section(u"cXmlReader_SectionExpected", u"section %s expected");
    KeyText attribute(u"cXmlReader_AttributeExpected", u"attribute %s expected");
    // The failure stands at column 5, the name of the child c that was found where b was asked
    // for. In the next case a has no child, and the position is a's own name in column 2.
    EXPECT_EQ(Failure([] {
                  Reading r("<a><c/></a>");
                  r->CheckDescend(u"a");
                  r->CheckDescend(u"b");
              }),
              "section b expected at 1:5");
    EXPECT_EQ(Failure([] {
                  Reading r("<a/>");
                  r->CheckDescend(u"a");
                  r->CheckDescend(u"b");
              }),
              "section b expected at 1:2");
    // The attribute y is read and passed over in the search for x, so the failure stands at y's
    // value in column 6.
    EXPECT_EQ(Failure([] {
                  Reading r("<a y='1'/>");
                  r->CheckDescend(u"a");
                  cString value;
                  r->CheckReadAttribute(u"x", value);
              }),
              "attribute x expected at 1:6");
}

TEST(cXmlReader, AnElementLeftOpenAtTheEndIsLeftSilently)
{
    Reading r("<a><b><c>text");
    cString name;
    ASSERT_TRUE(r->Descend(name));
    ASSERT_TRUE(r->Descend(name));
    // Leaving b has to skip the open c and its text and then meets the end of the input. That is
    // not a failure here, unlike an end inside a tag.
    r->Ascend();
    EXPECT_FALSE(r->Descend(name));
    r->Ascend();
    EXPECT_FALSE(r->Descend(name));
}

TEST(cXmlReader, CollectionsFromElements)
{
    struct Case
    {
        const char* xml;
        // When set, an attribute named key gives the entry its name, but only as the first
        // attribute; in second place it is an ordinary entry.
        bool keyAttribute;
        const char* dump;
    };
    // A repeat directly behind its namesake turns the entry into an array, while one further away
    // gets a number: a, b, a gives a, b, a1. Attributes follow the same rule, and a repeat that
    // differs only in case, A after a, becomes A1. An element with nothing but text becomes that
    // value; with attributes or children, the text moves to $content. Inside an array element the
    // names of the items do not matter. The ten digits of e stay a text although the number would
    // fit a 32-bit integer.
    const Case cases[] = {
        {"<a>5</a><a>6</a>", false, "{a: [5, 6]}"},
        {"<a>x</a><b/><a>y</a>", false, "{a: 'x', b: {}, a1: 'y'}"},
        {"<p n='1'>t</p>", false, "{p: {n: 1, $content: 't'}}"},
        {"<r a='true' b='ON' c='12' d='1.5' e='1234567890' f='x y'/>", false,
         "{r: {a: true, b: true, c: 12, d: d1.5, e: '1234567890', f: 'x y'}}"},
        {"<r x='1' x='2'/>", false, "{r: {x: [1, 2]}}"},
        {"<r a='1' b='2' A='3' c='4'>t</r>", false, "{r: {a: 1, b: 2, A1: 3, c: 4, $content: 't'}}"},
        {"<r><quenstrel:array key='m'><item>1</item><other>2</other></quenstrel:array></r>", false,
         "{r: {m: [1, 2]}}"},
        {"<r><quenstrel:array key='m'><item>1</item><quenstrel:array key='m'><item>2</item><item>3</item>"
         "</quenstrel:array></quenstrel:array></r>",
         false, "{r: {m: [1, [2, 3]]}}"},
        {"<r><quenstrel:array key='m'><i k='1'/><i>t</i></quenstrel:array></r>", false, "{r: {m: [{k: 1}, 't']}}"},
        {"<x key='k' v='1'/>", true, "{k: {v: 1}}"},
        {"<x key='k' v='1'/>", false, "{x: {key: 'k', v: 1}}"},
        {"<x v='1' key='k'/>", true, "{x: {v: 1, key: 'k'}}"},
        {"<x key='k'>5</x><x key='k'>6</x>", true, "{k: [5, 6]}"},
        {"<r><a>1</a><a><b>2</b></a><a>3</a></r>", false, "{r: {a: [1, {b: 2}, 3]}}"},
        {"<r><a>t<b>2</b></a></r>", false, "{r: {a: {$content: 't', b: 2}}}"},
        {"", false, "{}"},
    };
    for (const Case& c : cases)
        EXPECT_EQ(ReadAll(c.xml, c.keyAttribute), c.dump) << c.xml;
}

// Repeated names that are not next to each other number on: base, base1, base2, ..., the first
// key the collection does not hold yet, whatever else took some of them.
TEST(cXmlReader, RepeatedNamesTakeTheFirstFreeNumberedKey)
{
    // No arrays are expected although a and A stand side by side at indexes 3 and 4: by then the
    // entry before A is a1, not a, so A is numbered like the others. The names a5, a1, a2 and b1
    // take numbers that the counting then has to step over.
    const std::vector<std::string> names = {"a", "b", "a5", "a", "A", "a1", "b", "a", "a",  "b", "c",
                                            "a2", "a", "b1", "b", "a", "a", "B", "a", "a5", "a"};
    // What the plain rule gives, one name after the other.
    Tree elements, attributes;
    std::string xml = "<r>", tag = "<r";
    for (size_t i = 0; i < names.size(); ++i)
    {
        const cString name = Wide(names[i]);
        // Builds the expected tree through the collection's own search for a free key, one name at
        // a time, so the reader is held to the same result however it finds its numbers.
        elements->InsertEmpty(elements->GetUniqueKey(name, true), true) = int(i);
        attributes->InsertEmpty(attributes->GetUniqueKey(name, true), true) = int(i);
        xml += "<" + names[i] + ">" + std::to_string(i) + "</" + names[i] + ">";
        tag += " " + names[i] + "='" + std::to_string(i) + "'";
    }
    // The dumps compare spelling, order and values at once. Each value is the index of its name,
    // so two swapped entries would show.
    EXPECT_EQ(ReadAll(xml + "</r>"), "{r: " + Dump(elements.root) + "}");
    EXPECT_EQ(ReadAll(tag + "/>"), "{r: " + Dump(attributes.root) + "}");
}

// Every repeat must not search the numbers from 1 again: that made such documents take
// minutes, growing with the square of the repeats. Measured against a control of the same size
// read just before under the same load: the same keys ("a", "b", "a1", "b1", ...) written as they
// are, so that only the numbering differs. A search from 1 makes the repeats thousands of times
// slower; a tree of another size would measure the caches as well. Nor may the names of one tag
// be compared with each other: the control's tag of distinct names reads no slower than as many
// elements do.
TEST(cXmlReader, ManyAlternatingNamesReadInLinearTime)
{
    constexpr int kPairs = 10000;
    // pNumbered: every name after the first pair written with the number it reads as.
    const auto documents = [](bool pNumbered) {
        std::string elements = "<r>", tag = "<r";
        for (int i = 0; i < kPairs; ++i)
        {
            // Pair 0 stays without a number in both documents because the first a and b keep their
            // names. From pair 1 on the control spells out a1, b1 and so on, the keys that the
            // repeats are given.
            const std::string n = pNumbered && i ? std::to_string(i) : std::string();
            elements += "<a" + n + "/><b" + n + "/>";
            tag += " a" + n + "='1' b" + n + "='2'";
        }
        return std::vector<std::string>{elements + "</r>", tag + "/>"};
    };
    const std::vector<std::string> repeated = documents(false), control = documents(true);
    // The first form has the names as elements, the second as attributes of a single tag.
    for (size_t form = 0; form < repeated.size(); ++form)
    {
        const auto read = [](const std::string& pXml, Tree& pTree) {
            Reading r(pXml);
            r->ReadAllToCollection(pTree.root, false, false);
        };
        // Each run builds and releases a tree of its own, so both sides carry the same cost for
        // that.
        const double ratio = TestSupport::GrowthRatio([&] { Tree tree; read(control[form], tree); },
                                                      [&] { Tree tree; read(repeated[form], tree); });
        EXPECT_LT(ratio, 10.0) << repeated[form].substr(0, 20);

        const int pairs = kPairs;
        Tree tree;
        // Read once more outside the measurement to check the result. The names alternate, so
        // nothing becomes an array: 10000 pairs give 20000 entries, ending with b9999, and a10000
        // must not exist.
        read(repeated[form], tree);
        const cVariant* root = nullptr;
        ASSERT_TRUE(tree->Find(u"r", root, -1));
        ASSERT_EQ(root->Type(), vtCollection);
        const cCollection* collection = root->AsCollection();
        EXPECT_EQ(collection->Count(), 2 * pairs);
        const std::string last = std::to_string(pairs - 1);
        EXPECT_EQ(Utf8(collection->Items().Last()->mKey), "b" + last);
        EXPECT_TRUE(collection->ContainsKey(Wide("a" + last)));
        EXPECT_TRUE(collection->ContainsKey(u"a1") && collection->ContainsKey(u"b"));
        EXPECT_FALSE(collection->ContainsKey(Wide("a" + std::to_string(pairs))));
    }
    const auto read = [](const std::string& pXml) {
        Tree tree;
        Reading r(pXml);
        r->ReadAllToCollection(tree.root, false, false);
    };
    // Both control documents hold the same 20000 distinct names, once as elements and once in one
    // tag. Checking each attribute against all those before it would show up here.
    EXPECT_LT(TestSupport::GrowthRatio([&] { read(control[0]); }, [&] { read(control[1]); }), 10.0);
}

// 64-character element names that differ only where the strings' sampled hash never looks:
// each is still found in a few probes, so the document reads in linear time (one shared chain
// took minutes). Measured against a document of the same shape whose names differ where the
// sample looks, read just before under the same load: a shared chain is thousands of times
// slower.
TEST(cXmlReader, NamesAlikeInTheSampledHashReadInLinearTime)
{
    constexpr int kCount = 80000;
    // Writes i in base 26 into four places of an otherwise equal text. Number 27 gives the digits
    // b, b, a, a, which land at places 1, 2, 4 and 5 when alike is set. Four digits cover 456976
    // numbers, so the 80000 names are all distinct.
    const auto name = [](int i, bool alike) {
        static const int kUnsampled[] = {1, 2, 4, 5};  // the sample takes every third at this length
        static const int kSampled[] = {0, 3, 6, 9};
        std::string text(64, 'x');
        for (int k = 0; k < 4; ++k)
        {
            text[size_t(alike ? kUnsampled[k] : kSampled[k])] = char('a' + i % 26);
            i /= 26;
        }
        return text;
    };
    const auto readDocument = [&](bool alike, Tree& tree) {
        std::string xml = "<r>";
        for (int i = 0; i < kCount; ++i)
            xml += "<" + name(i, alike) + ">" + std::to_string(i) + "</" + name(i, alike) + ">";
        xml += "</r>";
        // Started after the document has been built, so only copying it into the stream and
        // reading it are timed.
        const auto start = std::chrono::steady_clock::now();
        Reading r(xml);
        r->ReadAllToCollection(tree.root, false, false);
        return std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
    };
    Tree control;
    const double controlSeconds = readDocument(false, control);
    Tree tree;
    const double seconds = readDocument(true, tree);
    // The factor leaves room for noise, and the 2 seconds keep a very short control time from
    // making the limit too tight.
    EXPECT_LT(seconds, 50 * controlSeconds + 2.0) << "against " << controlSeconds << " s";
    const cVariant* root = nullptr;
    ASSERT_TRUE(tree->Find(u"r", root, -1));
    ASSERT_EQ(root->Type(), vtCollection);
    const cCollection* read = root->AsCollection();
    // With distinct names there are no arrays and no numbered keys, so the count must equal the
    // number of elements.
    ASSERT_EQ(read->Count(), kCount);
    for (int i : {0, 1, kCount / 2, kCount - 1})
        EXPECT_TRUE(read->ContainsKey(Wide(name(i, true)))) << i;
}

TEST(cXmlReader, CollectionRoundTripThroughTheWriter)
{
    Tree tree;
    tree->Insert(u"t", true, false);
    tree->Insert(u"on", cVariant(u"ON", false), false);
    tree->Insert(u"i", 12, false);
    tree->Insert(u"d", 1.5, false);
    tree->Insert(u"s", cVariant(u"caf\u00e9 & <more> \"q\" 'a' \U0001F600", false), false);
    cCollection* sub = tree->InsertSubcollection(u"sub", false);
    sub->Insert(u"x", -3, false);
    // A collection with nothing but $content is written as plain text, so it comes back as the
    // text itself and not as a collection.
    sub->InsertSubcollection(u"inner", false)->Insert(u"$content", cVariant(u"deep text", false), false);
    tree->Insert(u"list", Array({1, 2, 3}), false);
    tree->Insert(u"one", Array({7}), false);
    tree->Insert(u"none", cVariantArray(), false);
    tree->Insert(u"after", cVariant(u"line1\nline2", false), false);

    const std::string bytes = WriterBytes([&](cXmlWriter& w) {
        w.Descend(u"root");
        // With true, simple values ahead of the first collection go out as attributes of root. The
        // entry named after, behind the collections, comes back as a child element.
        w.WriteFromCollection(tree.root, true);
        w.Ascend();
    });
    // Some differences from the tree above are expected: the text ON reads as true, the array of
    // one item is just 7, and the empty array has no entry.
    EXPECT_EQ(ReadAll(bytes),
              "{root: {t: true, on: true, i: 12, d: d1.5, s: 'caf\xc3\xa9 & <more> \"q\" 'a' \xf0\x9f\x98\x80', "
              "sub: {x: -3, inner: 'deep text'}, list: [1, 2, 3], one: 7, after: 'line1\nline2'}}");

    // Read after the root, only its child elements come back.
    Reading r(bytes);
    // The descent leaves the attributes unread, and reading into a collection from here does not
    // pick them up, so t, on, i, d and s are missing.
    r->DescendMain(u"root", false);
    Tree children;
    r->ReadAllToCollection(children.root, false, false);
    EXPECT_EQ(Dump(children.root), "{sub: {x: -3, inner: 'deep text'}, list: [1, 2, 3], one: 7, after: 'line1\nline2'}");
}

// The losses the dialect documents, each through the writer and back.
TEST(cXmlReader, RoundTripLossesAreTheDocumentedOnes)
{
    struct Case
    {
        const char* what;
        std::function<void(cCollection*)> build;
        const char* dump;
    };
    const Case cases[] = {
        {"an array whose first item is an array lends it its items",
         [](cCollection* c) { c->Insert(u"m", Array({cVariant(Array({1, 2})), cVariant(Array({3, 4}))}), false); },
         "{m: [1, 2, [3, 4]]}"},
        {"an array of one array is that array", [](cCollection* c) { c->Insert(u"m", Array({cVariant(Array({1, 2}))}), false); },
         "{m: [1, 2]}"},
        {"an array in an array after a value keeps its level",
         [](cCollection* c) { c->Insert(u"m", Array({5, cVariant(Array({1, 2}))}), false); }, "{m: [5, [1, 2]]}"},
        {"a one-item array is its item, an empty one is gone",
         [](cCollection* c) {
             c->Insert(u"one", Array({7}), false);
             c->Insert(u"none", cVariantArray(), false);
         },
         "{one: 7}"},
        {"a text of digits reads as a number, blanks around a text are trimmed",
         [](cCollection* c) {
             c->Insert(u"n", cVariant(u"12", false), false);
             c->Insert(u"t", cVariant(u"  x  ", false), false);
             c->Insert(u"b", cVariant(u"ON", false), false);
             c->Insert(u"e", cVariant(u"", false), false);
         },
         "{n: 12, t: 'x', b: true, e: {}}"},
    };
    for (const Case& c : cases)
    {
        Tree tree;
        c.build(tree.root);
        const std::string bytes = WriterBytes([&](cXmlWriter& w) {
            w.Descend(u"root");
            // With false, simple values are written as elements too, so the losses listed here do
            // not come from attributes.
            w.WriteFromCollection(tree.root, false);
            w.Ascend();
        });
        EXPECT_EQ(ReadAll(bytes), std::string("{root: ") + c.dump + "}") << c.what;
    }
}

// Random trees through the writer and back: the reader must give the writer's tree back as far as
// the dialect keeps it (texts as texts, no empty or one-item arrays, no empty texts).
TEST(cXmlReader, RandomCollectionsRoundTrip)
{
    const uint32_t seed = TestSupport::TestSeed();
    // The generator's sequence is fixed by the standard, and the numbers are cut down with a
    // remainder, not a library distribution, so a reported seed gives the same trees elsewhere.
    std::mt19937 random(seed);
    // Held in a std::function because the lambda calls itself through its captured name.
    std::function<void(cCollection*, int)> fill = [&](cCollection* pInto, int pDepth) {
        const int count = int(random() % 6);
        for (int i = 0; i < count; ++i)
        {
            // The index at the end keeps keys in one collection distinct even if the random part
            // repeats, as in k17_0 and k17_1. Equal names would come back as arrays or with
            // numbers.
            const cString key = Wide("k" + std::to_string(random() % 1000) + "_" + std::to_string(i));
            // From depth 4 on only texts and integers are drawn, which ends the recursion.
            const unsigned kind = random() % (pDepth < 4 ? 4 : 2);
            std::u16string text;
            for (int n = 1 + int(random() % 12); n > 0; --n)
            {
                const char16_t pool[] = u"ab<>&\"' \t\u00e9\u4e2d\r\n;#/*!?=";
                // The size in bytes is halved because a char16_t takes two, and one is taken off
                // for the terminating NUL, which must not be drawn.
                text += pool[random() % (sizeof(pool) / 2 - 1)];
            }
            text = u"v" + text + u"w";  // nothing to trim, never a number
            if (kind == 0)
                pInto->Insert(key, cVariant(cString(std::u16string_view(text)), false), false);
            else if (kind == 1)
                pInto->Insert(key, int(random() % 100000) - 50000, false);
            else if (kind == 2)
                fill(pInto->InsertSubcollection(key, false), pDepth + 1);
            else
            {
                cVariantArray items;
                // Two to four items, never one, because an array of one item comes back as the
                // bare item.
                for (int n = 2 + int(random() % 3); n > 0; --n)
                    items.Append(cVariant(int(random() % 100)));
                pInto->Insert(key, items, false);
            }
        }
    };
    for (int round = 0; round < 50; ++round)
    {
        Tree tree;
        fill(tree.root, 0);
        const std::string bytes = WriterBytes([&](cXmlWriter& w) {
            w.Descend(u"root");
            // Even rounds use attributes and odd rounds use elements. The attributes of root are
            // not returned by the read below, so an even round can only be held to not having more
            // entries than were written.
            w.WriteFromCollection(tree.root, round % 2 == 0);
            w.Ascend();
        });
        Reading r(bytes);
        r->DescendMain(u"root", false);
        Tree back;
        r->ReadAllToCollection(back.root, false, false);
        // Attributes are not children: only the element form gives every entry back.
        if (round % 2)
            EXPECT_EQ(Dump(back.root), Dump(tree.root)) << "seed " << seed << " round " << round;
        else
            EXPECT_LE(back->Count(), tree->Count());
    }
}

TEST(cXmlReader, DictionaryFormConvertsByType)
{
    struct Case
    {
        const char* xml;
        const char* result;
    };
    // Here the type attribute decides the kind, so the String 12 stays a text. The two b items are
    // not neighbours and still join into one array at the place of the first, where the element
    // form would have made a b1. Other elements between the items are passed over. The attributes
    // have to come in the order key, type, value: with type first, the read fails as if key were
    // missing.
    const Case cases[] = {
        {"<d><item key='a' type='Int32' value='7'/></d>", "{a: 7}"},
        {"<d><item key='b' type='boolean' value='true'/><skip/><item key='f' type='Single' value='1.5'/>"
         "<item key='g' type='Double' value='0.25'/><item key='s' type='String' value='12'/>"
         "<item key='b' type='Boolean' value='off'/></d>",
         "{b: [true, false], f: ?1.5, g: d0.25, s: '12'}"},
        {"<d><item key='c' type='Color' value='1'/></d>", "cXmlReader_UnhandledDataType"},
        {"<d><item type='Int32' key='a' value='7'/></d>", "cXmlReader_AttributeExpected"},
        {"<d><item key='a' type='Int32'/></d>", "cXmlReader_AttributeExpected"},
    };
    for (const Case& c : cases)
    {
        Tree tree;
        std::string failure = Failure([&] {
            Reading r(c.xml);
            r->DescendMain(u"d", false);
            r->ReadAllToCollection(tree.root, true, false);
        });
        // Cuts off the position, which these cases do not fix. A text without " at " is kept
        // whole, because find then returns npos and substr takes everything.
        failure = failure.substr(0, failure.find(" at "));
        EXPECT_EQ(failure == "no failure" ? Dump(tree.root) : failure, c.result) << c.xml;
    }
}

TEST(cXmlReader, ValueReadersReadTypedValues)
{
    Reading r("<v pos='&lt;1, 2.5, -3&gt;' flag=\"true\"><![CDATA[#FF8000]]></v>");
    cString name;
    ASSERT_TRUE(r->Descend(name));
    // Opens the next attribute's value as a token source of its own. Until AscendValue closes it,
    // no other value may be opened.
    ASSERT_TRUE(r->DescendAttributeValue(name));
    EXPECT_EQ(Utf8(name), "pos");
    // The references are resolved before the value reader sees the text, so the vector's brackets
    // arrive as real characters.
    EXPECT_EQ(Utf8(r->Value()), "<1, 2.5, -3>");
    const cVector3 v = r->ValueReader()->ReadVector3(false);
    EXPECT_EQ(v.x, 1.0f);
    EXPECT_EQ(v.y, 2.5f);
    EXPECT_EQ(v.z, -3.0f);
    r->AscendValue();
    // Outside an opened value there is no value reader, and the pointer is null.
    EXPECT_EQ(r->ValueReader(), nullptr);
    ASSERT_TRUE(r->DescendAttributeValue(name));
    EXPECT_TRUE(r->ValueReader()->ReadBool());
    r->AscendValue();
    EXPECT_FALSE(r->DescendAttributeValue(name));
    // "#" is a colour, not a directive, in a value.
    ASSERT_TRUE(r->DescendContentValue());
    const cColor4 colour = r->ValueReader()->ReadColor(true);
    // The digits FF, 80 and 00 are 255, 128 and 0, each divided by 255. Only the middle one is no
    // exact float value, so it gets a tolerance.
    EXPECT_EQ(colour.r, 1.0f);
    EXPECT_NEAR(colour.g, 128.0f / 255.0f, 1e-6);
    EXPECT_EQ(colour.b, 0.0f);
    r->AscendValue();
    EXPECT_FALSE(r->DescendContentValue());
}

// A document is outside data: "#include" must not open a file and "#define" must not rename
// anything, neither in the markup nor in a value the caller reads with a value reader.
TEST(cXmlReader, DirectivesAreNeverRun)
{
    TempDir dir;
    const std::string path = dir.File("included.txt");
    // The stream is a temporary and closes at the end of this statement, so the file is complete
    // before anything could read it. It has to exist: an include that ran would then change the
    // outcome, not just fail to open.
    std::ofstream(path) << "x='1' 42";
    const std::string include = "#include \"" + path + "\"";

    // Column 4 is the number sign itself, which shows that it was taken as an ordinary token where
    // an attribute name was due. In the next line it stands in column 6, where the quoted value
    // was due.
    EXPECT_EQ(ReadAllFailure("<a " + include + " />"), "cTokenReader_IdentifierExpected at 1:4");
    EXPECT_EQ(ReadAllFailure("<a b=" + include + " />"), "cTokenReader_StringExpected at 1:6");
    EXPECT_EQ(ReadAllFailure("<#define a b/>"), "cTokenReader_IdentifierExpected at 1:2");

    for (const std::string& xml : {"<a v='" + include + "'/>", "<a>" + include + "</a>"})
    {
        Reading r(xml);
        cString name;
        ASSERT_TRUE(r->Descend(name));
        // The third character tells the two forms apart: a blank if the tag goes on to an
        // attribute, the closing sign if content follows.
        const bool opened = xml[2] == ' ' ? r->DescendAttributeValue(name) : r->DescendContentValue();
        ASSERT_TRUE(opened) << xml;
        // Positions in a value count from its own start, so this is 1:1 and not the place in the
        // document.
        EXPECT_EQ(Failure([&] { r->ValueReader()->ReadInteger(); }), "cTokenReader_IntegerExpected at 1:1") << xml;
        r->AscendValue();
    }
    {
        Reading r("<a v='#define N 5\nN'/>");
        cString name;
        ASSERT_TRUE(r->Descend(name));
        ASSERT_TRUE(r->DescendAttributeValue(name));
        // The directive comes out as separate plain tokens, first the sign and then the word.
        EXPECT_EQ(Utf8(cString(r->ValueReader()->ReadSymbol())), "#");
        EXPECT_EQ(Utf8(cString(r->ValueReader()->ReadIdentifier())), "define");
        r->AscendValue();
    }
}

TEST(cXmlReader, NestingDeeperThanTheLimitFails)
{
    auto nested = [](int pDepth) {
        std::string xml;
        for (int i = 0; i < pDepth; ++i)
            xml += "<e>";
        xml += "x";
        for (int i = 0; i < pDepth; ++i)
            xml += "</e>";
        return xml;
    };
    EXPECT_EQ(Reading(nested(1)).operator->()->MaxDepth(), 512);
    EXPECT_EQ(ReadAllFailure(nested(512)), "no failure");
    // Each start tag is three characters long, so 512 of them fill columns 1 to 1536. The next one
    // opens at 1537, and its name, where the failure stands, is at 1538.
    EXPECT_EQ(ReadAllFailure(nested(513)), "cXmlReader_NestingTooDeep at 1:1538");
    // The same position for a far deeper document shows that the reader stops at the limit instead
    // of going on to the innermost element.
    EXPECT_EQ(ReadAllFailure(nested(100000)), "cXmlReader_NestingTooDeep at 1:1538");
    {
        // Walking by hand meets the same limit, and a limit of one's own.
        Reading r(nested(10));
        r->SetMaxDepth(3);
        cString name;
        EXPECT_TRUE(r->Descend(name));
        EXPECT_TRUE(r->Descend(name));
        EXPECT_TRUE(r->Descend(name));
        // Three tags fill 9 columns, so the fourth opens at 10 and its name stands at 11.
        EXPECT_EQ(Failure([&] { r->Descend(name); }), "cXmlReader_NestingTooDeep at 1:11");
    }
}

// Files as python writes them, in every encoding the token reader detects, long enough that
// the window is refilled many times.
TEST(cXmlReader, ReadsEveryEncodingWithAndWithoutMark)
{
    TempDir dir;
    // A raw literal, so the backslash escapes reach Python unchanged and Python turns them into
    // characters. The files are written in binary mode, which keeps line ends and marks as given.
    // The declared encoding is plain utf-16 for both byte orders, so the order has to be found
    // from the bytes.
    const std::string script = R"(
import sys, os
items = ''.join("  <i n='%d' t=\"caf\u00e9 &amp; \u4e2d \U0001F600\">line %d &apos;x&apos;</i>\r\n" % (i, i) for i in range(600))
def doc(encoding):
    return "<?xml version='1.0' encoding='%s'?>\n<!-- comment -->\n<Config version='2'>\n%s</Config>\n" % (encoding, items)
forms = {
    'utf-8': lambda: doc('utf-8').encode('utf-8'),
    'utf-8-mark': lambda: doc('utf-8').encode('utf-8-sig'),
    'utf-16le': lambda: doc('utf-16').encode('utf-16-le'),
    'utf-16le-mark': lambda: b'\xff\xfe' + doc('utf-16').encode('utf-16-le'),
    'utf-16be': lambda: doc('utf-16').encode('utf-16-be'),
    'utf-16be-mark': lambda: b'\xfe\xff' + doc('utf-16').encode('utf-16-be'),
}
for name, make in forms.items():
    open(os.path.join(sys.argv[1], name + '.xml'), 'wb').write(make())
)";
    // With -c the script is the program text, and the directory becomes sys.argv[1].
    ChildProcess python("/usr/bin/python3", {"-c", script, dir.Path()});
    ASSERT_TRUE(python.Started());
    const auto done = python.Wait(std::chrono::seconds(60));
    ASSERT_TRUE(done.exited && done.exitCode == 0) << python.StdErr();

    for (const char* form : {"utf-8", "utf-8-mark", "utf-16le", "utf-16le-mark", "utf-16be", "utf-16be-mark"})
    {
        cFileStream file;
        ASSERT_TRUE(file.Open(Wide(dir.File(std::string(form) + ".xml")), true, false)) << form;
        cXmlReader reader(file);
        EXPECT_EQ(Utf8(reader.DescendMain(u"config", true)), "2") << form;
        int count = 0;
        cString name;
        while (reader.Descend(name))
        {
            cString n, t, content;
            reader.CheckReadAttribute(u"n", n);
            reader.CheckReadAttribute(u"t", t);
            ASSERT_TRUE(reader.ReadContent(content)) << form;
            // The running number is checked on every item, so one lost or repeated where the
            // window is refilled shows up at that item.
            ASSERT_EQ(Utf8(n), std::to_string(count)) << form;
            ASSERT_EQ(Utf8(t), "caf\xc3\xa9 & \xe4\xb8\xad \xf0\x9f\x98\x80") << form << " item " << count;
            ASSERT_EQ(Utf8(content), "line " + std::to_string(count) + " 'x'") << form;
            reader.Ascend();
            ++count;
        }
        EXPECT_EQ(count, 600) << form;
        reader.Ascend();
        EXPECT_FALSE(reader.Descend(name)) << form;
    }
}

TEST(cXmlReader, MisuseIsAnAssertion)
{
    // Records failed assertions while the test carries on past them, so each misuse below can be
    // checked right after the call.
    TestSupport::FailureRecorder recorder;
    Reading r("<a v='1'>t</a>");
    r->Ascend();
    EXPECT_TRUE(recorder.Saw(u"mDepth"));
    // Cleared after each check, so that the next one cannot pass on an assertion recorded earlier.
    recorder.Reset();
    cString name;
    ASSERT_TRUE(r->Descend(name));
    r->AscendValue();
    EXPECT_TRUE(recorder.Saw(u"mValueReader"));
    recorder.Reset();
    ASSERT_TRUE(r->DescendAttributeValue(name));
    // The attribute's value opened above is still open, which is the misuse under test.
    r->DescendContentValue();
    EXPECT_TRUE(recorder.Saw(u"!mValueReader"));
}

// Texts many times the token reader's window, with references and line breaks spread over it,
// through the writer and back; and a stream that hands out a few bytes per read.
TEST(cXmlReader, LongTextsCrossTheWindow)
{
    std::u16string attribute, content;
    // The filler changes its length from round to round, so the special characters fall at ever
    // different distances from the edges of the window.
    for (int i = 0; attribute.size() < 23000; ++i)
        attribute += u"a&b<c>\"d'\r\n\u00e9\U0001F600" + std::u16string(size_t(i % 97), u'x');
    for (int i = 0; content.size() < 41000; ++i)
        content += u"line " + std::u16string(size_t(i % 211), u'y') + u" & <z>\t\u4e2d\n";
    // The generated text ends in a line break, which would be trimmed on reading. The brackets put
    // something other than a blank at both ends.
    content = u"[" + content + u"]";
    const std::string bytes = WriterBytes([&](cXmlWriter& w) {
        w.Descend(u"root");
        w.WriteAttribute(u"long", cString(std::u16string_view(attribute)));
        w.Descend(u"text");
        w.WriteContent(cString(std::u16string_view(content)));
        w.Ascend();
        w.Descend(u"after");
        w.Ascend();
        w.Ascend();
    });

    class cTrickleStream : public cStream
    {
    public:
        explicit cTrickleStream(const std::string& pBytes) : mBytes(pBytes) {}
        unsigned Size() const override { return unsigned(mBytes.size()); }
        unsigned SetSize(unsigned) override { return Size(); }

    protected:
        unsigned __Position() const override { return mPosition; }
        // Nothing is moved, only the current position is reported: this stream can be read forward
        // from the start and no other way.
        unsigned __Seek(int, eStreamOrigin) override { return mPosition; }
        unsigned __Read(void* pBuffer, unsigned pSize) override
        {
            // At most 7 bytes per call, an odd number, so characters of several bytes get cut
            // between two reads. At the end the remainder is 0, and so is the count returned. The
            // subtraction cannot wrap, because the position never moves past the size.
            const unsigned n = std::min({pSize, 7u, unsigned(mBytes.size()) - mPosition});
            std::memcpy(pBuffer, mBytes.data() + mPosition, n);
            mPosition += n;
            return n;
        }
        unsigned __Write(const void*, unsigned) override { return 0; }

    private:
        // Refers to the caller's string without copying it, so that string must outlive the
        // stream.
        const std::string& mBytes;
        unsigned mPosition = 0;
    };

    for (bool trickle : {false, true})
    {
        cMemoryStream memory(bytes.data(), unsigned(bytes.size()));
        cTrickleStream pieces(bytes);
        // The cast gives both branches the base class as their common type, since neither stream
        // class converts to the other.
        cStream& stream = trickle ? static_cast<cStream&>(pieces) : memory;
        cXmlReader reader(stream);
        reader.DescendMain(u"root", false);
        cString name, value;
        ASSERT_TRUE(reader.ReadAttribute(name, value)) << trickle;
        // Compared as a condition, so a failure does not print a text of more than 23000
        // characters.
        EXPECT_TRUE(std::u16string(value.View()) == attribute) << trickle;
        reader.CheckDescend(u"text");
        cString text;
        ASSERT_TRUE(reader.ReadContent(text)) << trickle;
        EXPECT_TRUE(std::u16string(text.View()) == content) << trickle;
        reader.Ascend();
        reader.CheckDescend(u"after");
        reader.Ascend();
        EXPECT_FALSE(reader.Descend(name)) << trickle;
    }
}

// Text gathered from many text runs and CDATA sections: each piece appended to a string of
// exactly the size needed copied all the text before it, and 16,000 pieces took 26 seconds.
// Measured against a document of a sixteenth of the pieces, in rounds that read both
// under the same load, the best read of each counting: linear reading does 16 times the work
// (and may take up to 4 times longer again, the longer text leaving the caches), quadratic 256
// times.
TEST(cXmlReader, ContentOfManyPiecesReadsInLinearTime)
{
    constexpr int kFewPieces = 4000;
    constexpr int kFactor = 16;
    const auto readPieces = [](int pieces) {
        std::string xml = "<r><t> ";
        // A piece is a CDATA section of 10 characters and a text run of 4, so the content must be
        // 14 characters per piece. The single blanks around them all are trimmed.
        for (int i = 0; i < pieces; ++i)
            xml += "<![CDATA[abcdefghij]]>text";
        xml += " </t><after/></r>";
        const auto start = std::chrono::steady_clock::now();
        Reading r(xml);
        r->DescendMain(u"r", false);
        r->CheckDescend(u"t");
        cString content;
        const bool has = r->ReadContent(content);
        // Taken before the checks, which would otherwise count as reading time.
        const double seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
        EXPECT_TRUE(has);
        EXPECT_EQ(content.Length(), 14 * pieces);
        // The length is part of the condition because substr throws when it starts beyond the end.
        // The loop stops at the first wrong piece, so one fault does not fill the log.
        for (int i = 0; i < pieces && content.Length() == 14 * pieces; ++i)
            if (content.View().substr(size_t(14 * i), 14) != u"abcdefghijtext")
            {
                ADD_FAILURE() << "piece " << i << " of " << pieces;
                break;
            }
        r->Ascend();
        r->CheckDescend(u"after");
        r->Ascend();
        cString name;
        EXPECT_FALSE(r->Descend(name));
        return seconds;
    };
    // With a factor of 16 the bound is 64, between the 16 of linear reading and the 256 of
    // quadratic reading.
    constexpr double kBound = 4 * kFactor;
    // Start values far above any real time, so that the first round replaces them.
    double few = 1e9, many = 1e9;
    for (int round = 0; round < 5; ++round)
    {
        // The best time is kept for each size, so a round slowed by other work can never make
        // either result worse. At most five rounds are run, fewer once the outcome is clear.
        few = std::min(few, readPieces(kFewPieces));
        many = std::min(many, readPieces(kFactor * kFewPieces));
        // Passed, or so far over that no load explains it.
        if (many < kBound * few || many > 4 * kBound * few)
            break;
    }
    EXPECT_LT(many, kBound * few) << "against " << few << " s";
}
